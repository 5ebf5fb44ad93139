#pragma once

// The desktop's web browser as the program under test sees it: a default
// handler for http and https links, installed in a home folder's XDG data
// and configuration folders (as AppProcess sets them), that only writes each
// address it is given to a file.

#include <filesystem>
#include <string>
#include <vector>

namespace testing_support {

class FakeBrowser {
 public:
  explicit FakeBrowser(const std::filesystem::path& home);
  // The addresses opened so far, in order.
  std::vector<std::string> opened() const;
  // Waits (a safety bound of 30 s) until `count` addresses have been opened.
  std::vector<std::string> wait_for(std::size_t count) const;

 private:
  std::filesystem::path log_;
};

}  // namespace testing_support
