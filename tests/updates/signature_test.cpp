/*
 * Tests package-signature checking against minisign key pairs: a committed key, signature and
 * package fixture, the key embedded in the program, and fresh pairs made by running minisign. Each
 * case reads the key and the signature, verifies, and compares the message failure_of reports,
 * which is "(no failure)" when nothing throws. Cases cover prehashed and legacy signatures,
 * chunked verification, tampering, a wrong key, an edited trusted comment and malformed input.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/encoding.hpp"
#include "support/failure_of.hpp"
#include "updates/check.hpp"
#include "updates/minisign_keys.hpp"
#include "updates/signature.hpp"

namespace {

using testing_support::failure_of;
using updates_test::MinisignKey;

// Reads from the source tree through QM_SOURCE_DIR, so these tests need the committed fixture
// files.
std::string fixture(const std::string& name) {
  return updates_test::read_file(std::string(QM_SOURCE_DIR) + "/tests/fixtures/updates/" + name);
}

// Key, then signature, then verify; whichever step throws first supplies the message.
std::string check(const std::string& key, const std::string& signature, const std::string& package) {
  return failure_of([&] {
    updates::verify(updates::read_public_key(key), updates::read_signature(signature), package);
  });
}

TEST(PackageSignature, TheCommittedTripleVerifies) {
  EXPECT_EQ(fixture("release-key.b64").size(), 152u);
  EXPECT_EQ(check(fixture("release-key.b64"), fixture("package.bin.minisig.b64"), fixture("package.bin")),
            "(no failure)");
  // One appended byte must turn a pass into a mismatch.
  EXPECT_EQ(check(fixture("release-key.b64"), fixture("package.bin.minisig.b64"), fixture("package.bin") + "x"),
            "The signature does not match the package.");
}

TEST(PackageSignature, TheEmbeddedReleaseKeyReads) {
  EXPECT_EQ(updates::release_public_key.size(), 152u);
  EXPECT_EQ(failure_of([] { updates::read_public_key(updates::release_public_key); }), "(no failure)");
}

TEST(PackageSignature, PrehashedAndLegacySignaturesFromMinisign) {
  MinisignKey key;
  const std::string package(200000, 'q');
  EXPECT_EQ(check(key.public_key(), key.sign(package), package), "(no failure)");
  // The legacy flag signs the file itself rather than its hash, and must verify too.
  EXPECT_EQ(check(key.public_key(), key.sign(package, "legacy form", true), package), "(no failure)");
  // Fed in pieces, as a download arrives.
  updates::PackageVerifier verifier(updates::read_public_key(key.public_key()),
                                    updates::read_signature(key.sign(package)));
  // 7001 does not divide 200000: 28 full chunks cover 196028 bytes, and substr clamps the last
  // piece to 3972 bytes.
  for (std::size_t at = 0; at < package.size(); at += 7001) verifier.update(std::string_view(package).substr(at, 7001));
  EXPECT_EQ(failure_of([&] { verifier.finish(); }), "(no failure)");
}

TEST(PackageSignature, TamperedPackageOtherKeyAndEditedCommentAreRefused) {
  MinisignKey key, other;
  const std::string package = "#!/bin/sh\necho new\n";
  const std::string signature = key.sign(package, "quillmere 0.2.0");
  std::string tampered = package;
  // Byte 3 is 'b' (0x62), which becomes 'c' (0x63), giving "#!/cin/sh".
  tampered[3] ^= 1;
  EXPECT_EQ(check(key.public_key(), signature, tampered), "The signature does not match the package.");
  EXPECT_EQ(check(key.public_key(), key.sign(package, "legacy", true), tampered),
            "The signature does not match the package.");
  // A key that does not match the signature gives its own message rather than a mismatch.
  EXPECT_EQ(check(other.public_key(), signature, package), "The package was signed with another key.");
  EXPECT_EQ(check(key.public_key(), updates_test::with_trusted_comment(signature, "quillmere 9.0.0"), package),
            "The signature's trusted comment does not match.");
}

TEST(PackageSignature, MalformedKeysAndSignaturesAreRefused) {
  MinisignKey key;
  const std::string package = "payload";
  const std::string good = *platform::from_base64(key.sign(package));
  const std::string pub = *platform::from_base64(key.public_key());
  // Bad signatures: empty text, text that is not base64, one line, half a file, and a file whose
  // second line starts with "XX".
  for (const std::string& bad : {std::string(""), std::string("not base64!"), platform::base64("just one line\n"),
                                 platform::base64(good.substr(0, good.size() / 2)),
                                 platform::base64(std::string(good).replace(good.find("\n") + 1, 2, "XX"))}) {
    EXPECT_EQ(failure_of([&] { updates::read_signature(bad); }), "The package's signature could not be read.");
  }
  // Bad keys: empty text, a comment line alone, and a key line with its last five bytes cut.
  for (const std::string& bad : {std::string(""), platform::base64("untrusted comment: x\n"),
                                 platform::base64(pub.substr(0, pub.size() - 5) + "\n")}) {
    EXPECT_EQ(failure_of([&] { updates::read_public_key(bad); }), "The update key is not a minisign public key.");
  }
}

}  // namespace
