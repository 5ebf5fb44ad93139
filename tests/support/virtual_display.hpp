#pragma once

#include <sys/types.h>

#include <string>

namespace testing_support {

// A private X server (Xvfb) for tests that need a display; it picks a free
// display number itself and reports it, so test programs running side by side
// never race for one. DISPLAY of this process points at it from construction
// on. Stopped when the object goes away.
class VirtualDisplay {
 public:
  VirtualDisplay();
  ~VirtualDisplay();
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  const std::string& name() const { return name_; }

  // One display for the rest of the test program, for tests that initialise
  // GTK in this process: GTK stays bound to the display it opened first, so
  // a display per test would leave the later tests of the same process on a
  // server that is gone.
  static VirtualDisplay& for_process();

 private:
  pid_t pid_ = -1;
  std::string name_;
};

}  // namespace testing_support
