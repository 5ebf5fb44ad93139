#pragma once

#include "desktop/desktop.hpp"

namespace platform {

// The desktop's own opener through GIO: the default application for the
// address's scheme or the file's type, started without a shell and without
// waiting for it.
class GioOpener : public desktop::Opener {
 public:
  void open_uri(const std::string& uri) override;
  void open_file(const std::string& path) override;
};

}  // namespace platform
