#pragma once

namespace platform {

// Keeps the system's GL driver out of this process. Call at the start of
// `main`, before any other thread exists: it changes the environment for a
// moment. The web engine's own processes still load their driver.
void keep_gl_driver_out_of_this_process();

}  // namespace platform
