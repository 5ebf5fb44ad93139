#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>

// Detached package signatures in minisign's format: an Ed25519 signature
// over the BLAKE2b-512 hash of the file ("ED"), or over the file itself in
// the older form ("Ed"), plus a second signature that binds the trusted
// comment to the first one.
namespace updates {

struct PublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};
};

// Reads the base64 of a whole public-key file (comment line and key line).
// Throws Error "The update key is not a minisign public key.".
PublicKey read_public_key(std::string_view base64_file);

struct Signature {
  bool prehashed = true;  // "ED"; false for the older "Ed"
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<unsigned char, 64> global_signature{};
};

// Reads the base64 of a whole signature file. Throws Error "The package's
// signature could not be read.".
Signature read_signature(std::string_view base64_file);

// Checks a package as its bytes arrive. Construction refuses a signature
// made with another key ("The package was signed with another key.") or
// whose trusted comment was changed ("The signature's trusted comment does
// not match."); finish() refuses a package whose bytes do not match ("The
// signature does not match the package.").
class PackageVerifier {
 public:
  PackageVerifier(const PublicKey& key, const Signature& signature);
  ~PackageVerifier();
  PackageVerifier(const PackageVerifier&) = delete;
  PackageVerifier& operator=(const PackageVerifier&) = delete;

  void update(std::string_view bytes);
  void finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The whole check on bytes held in memory.
void verify(const PublicKey& key, const Signature& signature, std::string_view package);

}  // namespace updates
