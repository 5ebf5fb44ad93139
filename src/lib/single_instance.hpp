#pragma once

// The shell's single-instance name: the GApplication's id, owned on the
// session bus while the program runs.

#include <gio/gio.h>

#include "updates/check.hpp"

namespace app {

// Gives the application's bus name up, so that a copy started next owns it
// and runs instead of handing itself over to this process. Without a session
// bus (no single instance then) there is nothing to give up. Safe to call
// from any thread; failures are ignored: the restart goes ahead.
class BusName final : public updates::SingleInstance {
 public:
  // `application` must outlive this object.
  explicit BusName(GApplication* application) : application_(application) {}
  void release() override;

 private:
  GApplication* application_;
};

}  // namespace app
