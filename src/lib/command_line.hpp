#pragma once

// What the entry point reads of the command line and the environment before
// any part of the shell (or any thread) exists.

namespace entry {

// True when an argument, the program name included, is exactly "-V" or
// exactly "--version".
bool version_requested(int argc, const char* const* argv);

// On Wayland (WAYLAND_DISPLAY present, even empty) WebKit's DMA-BUF renderer
// is turned off unless the user already chose a value for it; everywhere,
// WebKit's compositing mode is turned off unless the user chose a value for
// it (the web view draws without it). Must run before
// GTK or any thread starts: setenv races with threads that read the
// environment.
void prepare_web_environment();

}  // namespace entry
