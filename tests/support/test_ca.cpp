#include "support/test_ca.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "support/dovecot.hpp"

namespace fs = std::filesystem;

namespace testing_support {

namespace {

void generate_test_certificates(const std::string& dir) {
  std::ofstream(dir + "/server.ext") << "subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n";
  std::ofstream(dir + "/other-name.ext") << "subjectAltName=DNS:mail.example.net\nbasicConstraints=CA:FALSE\n";
  const std::string q = "'" + dir + "'";
  run_command("cd " + q +
              " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key -out ca.pem"
              " -days 2 -subj '/CN=Quillmere Test CA'"
              " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout other-ca.key"
              " -out other-ca.pem -days 2 -subj '/CN=Other Test CA'"
              " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout server.key -out server.csr"
              " -subj '/CN=localhost'"
              " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2"
              " -extfile server.ext"
              // What a server may wrongly present: a certificate that signs
              // itself (its names right), one out of date, one for another
              // name (both signed by the authority).
              " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout self-signed.key"
              " -out self-signed.pem -days 2 -subj '/CN=localhost'"
              " -addext 'subjectAltName=DNS:localhost,IP:127.0.0.1'"
              " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out expired.pem"
              " -days -1 -extfile server.ext && cp server.key expired.key"
              " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout other-name.key"
              " -out other-name.csr -subj '/CN=mail.example.net'"
              " && openssl x509 -req -in other-name.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out other-name.pem"
              " -days 2 -extfile other-name.ext");
}

}  // namespace

std::string shared_certificates(const std::string& name, const std::function<void(const std::string&)>& generate) {
  // Named by the day: certificates valid for two days, made on the day they
  // are first used, are valid all of it.
  const auto day = std::chrono::duration_cast<std::chrono::days>(std::chrono::system_clock::now().time_since_epoch());
  const fs::path root = fs::path(QM_BINARY_DIR) / "test-certificates";
  const fs::path done = root / (name + "-" + std::to_string(day.count()));
  if (fs::exists(done / "complete")) return done.string();
  fs::create_directories(root);
  std::string pattern = (root / (name + "-new-XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  ::chmod(pattern.c_str(), 0755);
  generate(pattern);
  std::ofstream(fs::path(pattern) / "complete") << "";
  // Processes started together may each make a set: the first one renamed
  // into place is the one every process uses.
  if (::rename(pattern.c_str(), done.c_str()) != 0) {
    if (errno != EEXIST && errno != ENOTEMPTY) throw std::runtime_error("cannot keep the test certificates");
    std::error_code ignored;
    fs::remove_all(pattern, ignored);
  }
  return done.string();
}

void make_test_certificates(const std::string& dir) {
  const fs::path made = shared_certificates("servers", generate_test_certificates);
  // Copies: a test may replace a file of its own server's set.
  for (const auto& entry : fs::directory_iterator(made))
    fs::copy_file(entry.path(), fs::path(dir) / entry.path().filename(), fs::copy_options::overwrite_existing);
}

}  // namespace testing_support
