#pragma once

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "platform/encoding.hpp"
#include "support/temp_dir.hpp"

namespace updates_test {

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A key pair made with minisign for this test, and signatures made with it.
class MinisignKey {
 public:
  MinisignKey() {
    run("minisign -G -W -f -p " + dir_.file("k.pub") + " -s " + dir_.file("k.key"));
  }

  // The base64 of the public-key file, as the program embeds it.
  std::string public_key() const { return platform::base64(read_file(dir_.file("k.pub"))); }

  // The base64 of the signature file of `package`; `legacy` makes the older
  // form that signs the file itself.
  std::string sign(const std::string& package, const std::string& trusted_comment = "quillmere test",
                   bool legacy = false) const {
    write_file(dir_.file("package"), package);
    run("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + dir_.file("k.key") + " -m " +
        dir_.file("package") + " -t '" + trusted_comment + "'");
    return platform::base64(read_file(dir_.file("package.minisig")));
  }

 private:
  static void run(const std::string& command) {
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("failed: " + command);
  }
  testing_support::TempDir dir_;
};

// The signature file with its trusted comment line changed.
inline std::string with_trusted_comment(const std::string& base64_signature, const std::string& comment) {
  std::string file = *platform::from_base64(base64_signature);
  // The third line; "untrusted comment: " on the first line holds the same words.
  std::size_t start = file.find("\ntrusted comment: ") + 1;
  std::size_t end = file.find('\n', start);
  file.replace(start, end - start, "trusted comment: " + comment);
  return platform::base64(file);
}

}  // namespace updates_test
