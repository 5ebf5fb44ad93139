#pragma once

#include <functional>
#include <string>

namespace testing_support {

// Makes a test certificate authority in `dir` (ca.pem, ca.key), a second one
// that signs nothing (other-ca.pem), and a server certificate signed by the
// first for localhost and 127.0.0.1 (server.pem, server.key); and the wrong
// ones a server may present: self-signed for those names (self-signed.pem),
// signed by the first but expired (expired.pem), or for mail.example.net only
// (other-name.pem), each with its .key. The files are copies of a set made
// once a day in the build folder: every test process would otherwise start
// ten openssl commands for its servers.
void make_test_certificates(const std::string& dir);

// The folder of the set called `name` made today by `generate` (given an
// empty folder), made by the first process that asks.
std::string shared_certificates(const std::string& name, const std::function<void(const std::string&)>& generate);

}  // namespace testing_support
