/*
 * Stands in for the desktop browser by writing three files under a home folder: a shell script
 * that appends its first argument to a log, a desktop entry that runs that script for http and
 * https links, and a mimeapps.list that makes that entry the default for both schemes. opened()
 * rereads the log on each call, and wait_for() polls it until enough lines appear.
 */
#include "support/fake_browser.hpp"

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace testing_support {
namespace fs = std::filesystem;

namespace {

void write(const fs::path& path, const std::string& text) {
  // Creates any missing parent folders, so each file can be written into a fresh home.
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

FakeBrowser::FakeBrowser(const fs::path& home) : log_(home / "browser" / "opened.txt") {
  const fs::path script = home / "browser" / "record-address";
  // printf '%s\n' writes the address verbatim on its own line, and >> appends, so each opened link
  // adds one line to the log.
  write(script, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + log_.string() + "'\n");
  // owner_all gives the owner read, write and execute, which the desktop entry's Exec line needs
  // to run the script.
  fs::permissions(script, fs::perms::owner_all);
  write(home / "data" / "applications" / "quillmere-test-browser.desktop",
        "[Desktop Entry]\nType=Application\nName=Test Browser\nExec=" + script.string() +
            " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n");
  write(home / "config" / "mimeapps.list",
        "[Default Applications]\nx-scheme-handler/http=quillmere-test-browser.desktop\n"
        "x-scheme-handler/https=quillmere-test-browser.desktop\n");
}

std::vector<std::string> FakeBrowser::opened() const {
  std::vector<std::string> out;
  std::ifstream in(log_);
  // A log that does not exist yet gives an empty vector, because the stream fails at the first
  // getline.
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::vector<std::string> FakeBrowser::wait_for(std::size_t count) const {
  // Only a browser that is never started reaches the bound, however busy the
  // machine.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  std::vector<std::string> now = opened();
  // Polls every 50 ms. When the 120 s bound passes it returns whatever was read, so callers must
  // check the size.
  while (now.size() < count && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    now = opened();
  }
  return now;
}

}  // namespace testing_support
