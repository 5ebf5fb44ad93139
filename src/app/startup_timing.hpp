#pragma once

#include <functional>

// Start-up timing: measured from the entry point's hand-over to the shell
// until the page's first drawing with data. Only active when QUILLMERE_TIMING
// is present in the environment.

namespace entry {

// Records the start instant; later calls change nothing.
void mark_start();

// The page's "ready" report. With QUILLMERE_TIMING present, the first call of
// the run writes "quillmere-ready-ms N" to standard error; when its value is
// exactly "exit", end_program is then called. Without it, nothing happens.
void mark_ready(const std::function<void()>& end_program);

}  // namespace entry
