/*
 * Reads minisign public keys and signature files, each given as base64 of the whole file, and
 * checks packages with OpenSSL's Ed25519. The readers decode the outer base64, split the text into
 * lines and decode the fixed-size binary lines. PackageVerifier checks the key id and the
 * trusted-comment signature when it is built. It then either hashes the arriving bytes with
 * BLAKE2b-512 or keeps them all, and finish verifies the package signature over the digest or the
 * bytes. verify runs the same three steps on bytes already in memory.
 */
#include "updates/signature.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "error/error.hpp"
#include "platform/encoding.hpp"

namespace updates {
namespace {

const char* const not_a_key = "The update key is not a minisign public key.";
const char* const unreadable = "The package's signature could not be read.";

// The lines of a file, without their line feeds (and a carriage return
// before one).
std::vector<std::string_view> lines_of(std::string_view text) {
  // A final line feed adds no empty line: "a\nb\n" gives two lines, while "a\n\nb" gives three
  // with an empty middle one.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

template <std::size_t N>
void copy_into(std::array<unsigned char, N>& out, std::string_view bytes) {
  // Copies exactly N bytes; every caller passes a view that the size checks have made exactly N
  // long.
  std::memcpy(out.data(), bytes.data(), N);
}

struct PkeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

bool ed25519_verify(const PublicKey& key, const unsigned char* sig, std::string_view message) {
  // Ed25519 runs in one-shot mode: DigestVerifyInit gets no digest, and the whole message goes to
  // a single DigestVerify call with a 64-byte signature.
  std::unique_ptr<EVP_PKEY, PkeyDeleter> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()));
  std::unique_ptr<EVP_MD_CTX, MdDeleter> ctx(EVP_MD_CTX_new());
  if (!pkey || !ctx) throw Error("The signature could not be checked.");
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
    throw Error("The signature could not be checked.");
  // A mismatch returns false; only a failure to set up the check throws.
  return EVP_DigestVerify(ctx.get(), sig, 64, reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

}  // namespace

PublicKey read_public_key(std::string_view base64_file) {
  auto file = platform::from_base64(base64_file);
  if (!file) throw Error(not_a_key);
  auto lines = lines_of(*file);
  if (lines.size() != 2 || !lines[0].starts_with("untrusted comment: ")) throw Error(not_a_key);
  auto key = platform::from_base64(lines[1]);
  // 42 bytes: the "Ed" tag, the 8-byte key id and the 32-byte key.
  if (!key || key->size() != 42 || key->substr(0, 2) != "Ed") throw Error(not_a_key);
  PublicKey out;
  copy_into(out.key_id, key->substr(2, 8));
  copy_into(out.key, key->substr(10, 32));
  return out;
}

Signature read_signature(std::string_view base64_file) {
  auto file = platform::from_base64(base64_file);
  if (!file) throw Error(unreadable);
  auto lines = lines_of(*file);
  if (lines.size() != 4 || !lines[0].starts_with("untrusted comment: ") ||
      !lines[2].starts_with("trusted comment: "))
    throw Error(unreadable);
  auto sig = platform::from_base64(lines[1]);
  auto global = platform::from_base64(lines[3]);
  // The signature line must decode to 74 bytes (2-byte tag, 8-byte key id, 64-byte signature), and
  // the last line to the 64-byte global signature.
  if (!sig || sig->size() != 74 || !global || global->size() != 64) throw Error(unreadable);
  Signature out;
  std::string_view algorithm = std::string_view(*sig).substr(0, 2);
  if (algorithm == "ED")
    out.prehashed = true;
  else if (algorithm == "Ed")
    out.prehashed = false;
  else
    throw Error(unreadable);
  copy_into(out.key_id, std::string_view(*sig).substr(2, 8));
  copy_into(out.signature, std::string_view(*sig).substr(10, 64));
  // Kept exactly as written, without trimming, because the global signature covers these bytes.
  out.trusted_comment = std::string(lines[2].substr(std::strlen("trusted comment: ")));
  copy_into(out.global_signature, *global);
  return out;
}

struct PackageVerifier::State {
  PublicKey key;
  Signature signature;
  std::unique_ptr<EVP_MD_CTX, MdDeleter> hash;
  std::string whole;  // the older form signs the file itself
};

PackageVerifier::PackageVerifier(const PublicKey& key, const Signature& signature)
    : state_(std::make_unique<State>(State{key, signature, nullptr, {}})) {
  // A different key id is refused before any signature check.
  if (key.key_id != signature.key_id) throw Error("The package was signed with another key.");
  std::string bound(reinterpret_cast<const char*>(signature.signature.data()), signature.signature.size());
  // The global signature covers the 64 signature bytes followed by the comment, which ties the
  // comment to this package signature.
  bound += signature.trusted_comment;
  if (!ed25519_verify(key, signature.global_signature.data(), bound))
    throw Error("The signature's trusted comment does not match.");
  if (signature.prehashed) {
    state_->hash.reset(EVP_MD_CTX_new());
    // Only the prehashed form keeps a hash context, and update and finish choose their path by
    // whether hash is set.
    if (!state_->hash || EVP_DigestInit_ex(state_->hash.get(), EVP_blake2b512(), nullptr) != 1)
      throw Error("The signature could not be checked.");
  }
}

PackageVerifier::~PackageVerifier() = default;

void PackageVerifier::update(std::string_view bytes) {
  if (state_->hash) {
    if (EVP_DigestUpdate(state_->hash.get(), bytes.data(), bytes.size()) != 1)
      throw Error("The signature could not be checked.");
  } else {
    // The older form needs every byte in memory until finish.
    state_->whole.append(bytes);
  }
}

void PackageVerifier::finish() {
  std::string message;
  if (state_->hash) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(state_->hash.get(), digest, &length) != 1)
      throw Error("The signature could not be checked.");
    // For BLAKE2b-512, length is 64, so the signed message is the 64-byte digest.
    message.assign(reinterpret_cast<const char*>(digest), length);
  } else {
    message = std::move(state_->whole);
  }
  if (!ed25519_verify(state_->key, state_->signature.signature.data(), message))
    throw Error("The signature does not match the package.");
}

void verify(const PublicKey& key, const Signature& signature, std::string_view package) {
  PackageVerifier verifier(key, signature);
  verifier.update(package);
  verifier.finish();
}

}  // namespace updates
