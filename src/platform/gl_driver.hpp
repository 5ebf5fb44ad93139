#pragma once

#include <string>
#include <vector>

namespace platform {

// Keeps the system's GL driver out of this process. Call at the start of
// `main`, before any other thread exists: it changes the environment for a
// moment. The web engine's own processes still load their driver.
void keep_gl_driver_out_of_this_process();

// The variables that call set for this process and the web engine's alone
// (not those the user had set): the programs opened for the user start
// without them.
std::vector<std::string> own_gl_variables();

}  // namespace platform
