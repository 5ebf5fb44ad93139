#pragma once

#include <string>

namespace testing_support {

// Makes a test certificate authority in `dir` (ca.pem, ca.key), a second one
// that signs nothing (other-ca.pem), and a server certificate signed by the
// first for localhost and 127.0.0.1 (server.pem, server.key); and the wrong
// ones a server may present: self-signed for those names (self-signed.pem),
// signed by the first but expired (expired.pem), or for mail.example.net only
// (other-name.pem), each with its .key.
void make_test_certificates(const std::string& dir);

}  // namespace testing_support
