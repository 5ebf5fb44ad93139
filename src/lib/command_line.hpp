#pragma once

// What the entry point reads of the command line and the environment before
// any part of the shell (or any thread) exists.

#include <optional>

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

#ifdef QM_DRIVER
// The test driver's channel, built only into test and benchmark builds
// (QM_DRIVER): the descriptor named by QUILLMERE_DRIVER_FD, inherited from
// the process that started this one. The variable is read and removed (so no
// process started from here sees it). Only an open AF_UNIX stream socket
// above standard error whose peer is the parent process is taken; it is made
// close-on-exec, so the web engine's processes and the programs opened for
// the user never hold it. Anything else (a bad number, a standard stream, a
// closed descriptor, a file, a datagram socket, a socket made by another
// process) is ignored with one line on standard error. Must run before any
// thread: unsetenv races with threads that read the environment.
std::optional<int> take_driver_socket();
#endif

}  // namespace entry
