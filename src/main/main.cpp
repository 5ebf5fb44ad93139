#include <cstdio>
#include <optional>

#include "app/startup_timing.hpp"
#include "lib/app.hpp"
#include "lib/command_line.hpp"
#include "platform/gl_driver.hpp"
#include "version.hpp"

int main(int argc, char** argv) {
  // Answered before anything else is read or started, so it works with no
  // display, no session bus and no home directory.
  if (entry::version_requested(argc, argv)) {
    std::printf("quillmere %s\n", quillmere::version);
    return 0;
  }
  // Before anything else can start a process or a thread: the descriptor
  // must not leak into either.
#ifdef QM_DRIVER
  const std::optional<int> driver = entry::take_driver_socket();
#else
  const std::optional<int> driver;
#endif
  entry::prepare_web_environment();
  entry::mark_start();
  // Before the shell starts any thread: this changes the environment for a moment.
  platform::keep_gl_driver_out_of_this_process();
  return app::run(argc, argv, driver);
}
