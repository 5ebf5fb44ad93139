/*
 * Writes openssl extension files into a directory, then runs one shell chain of openssl commands
 * there. The chain makes two authorities, a correct server certificate, and three faulty ones.
 */
#include "support/test_ca.hpp"

#include <fstream>

#include "support/dovecot.hpp"

namespace testing_support {

void make_test_certificates(const std::string& dir) {
  std::ofstream(dir + "/server.ext") << "subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n";
  std::ofstream(dir + "/other-name.ext") << "subjectAltName=DNS:mail.example.net\nbasicConstraints=CA:FALSE\n";
  // Single quotes keep a directory path that contains spaces as one shell word for cd.
  const std::string q = "'" + dir + "'";
  // The steps are joined with &&, so a failing step stops all later ones. expired.pem is signed
  // again from server.csr with -days -1, so it shares the server key, which is copied to
  // expired.key. -CAcreateserial lets each signing by ca.pem work without a serial file already in
  // place.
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

}  // namespace testing_support
