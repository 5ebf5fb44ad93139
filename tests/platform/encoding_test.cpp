/*
 * Tests the platform encoding helpers: hex and unpadded URL-safe base64 output, a known SHA-256
 * digest, HTML form encoding and decoding, UTF-8 validation and truncation by characters, and
 * random byte generation.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "error/error.hpp"
#include "platform/encoding.hpp"
#include "platform/random.hpp"

namespace {

// Views the string's own bytes without copying them, so the span is only usable while `s`'s data
// lives.
std::span<const unsigned char> bytes_of(std::string_view s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

TEST(LowerHex, AppendsTwoLowerCaseDigitsPerByte) {
  std::string out = "k:";
  const unsigned char bytes[] = {0x00, 0x0f, 0xa0, 0xff, 0x5c};
  // The digits are appended after what `out` already holds, so the prefix stays.
  lower_hex(bytes, out);
  EXPECT_EQ(out, "k:000fa0ff5c");
}

TEST(Base64Url, MatchesTheRfcAlphabetWithoutPadding) {
  struct {
    std::string in, out;
  } cases[] = {{"", ""}, {"f", "Zg"}, {"fo", "Zm8"}, {"foo", "Zm9v"}, {"foob", "Zm9vYg"},
               {"\xfb\xff\xfe", "-__-"}};
  for (const auto& c : cases) EXPECT_EQ(platform::base64url(bytes_of(c.in)), c.out) << c.in;
}

TEST(Sha256, KnownDigest) {
  std::string hex;
  lower_hex(platform::sha256("abc"), hex);
  EXPECT_EQ(hex, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(FormEncoding, EncodesAndDecodesLikeHtmlForms) {
  EXPECT_EQ(platform::form_encode("a b+c&d=é*-._~/"), "a+b%2Bc%26d%3D%C3%A9*-._%7E%2F");
  EXPECT_EQ(platform::form_body({{"x", "1 2"}, {"y", ""}, {"z&", "="}}), "x=1+2&y=&z%26=%3D");

  // The empty piece between "&&" yields no pair, malformed escapes are kept literally, a key
  // without "=" gets an empty value, and a %FF byte that is not valid UTF-8 becomes the
  // replacement character, leaving five pairs.
  auto pairs = platform::form_decode("code=4%2F0Ab+c&&state=s%3D&bad=%zz%4&flag&u=%C3%A9%FF");
  ASSERT_EQ(pairs.size(), 5u);
  EXPECT_EQ(pairs[0], (std::pair<std::string, std::string>{"code", "4/0Ab c"}));
  EXPECT_EQ(pairs[1], (std::pair<std::string, std::string>{"state", "s="}));
  EXPECT_EQ(pairs[2], (std::pair<std::string, std::string>{"bad", "%zz%4"}));
  EXPECT_EQ(pairs[3], (std::pair<std::string, std::string>{"flag", ""}));
  EXPECT_EQ(pairs[4], (std::pair<std::string, std::string>{"u", "é\xEF\xBF\xBD"}));
}

TEST(Utf8, ValidatesReplacesAndCountsCharacters) {
  EXPECT_TRUE(platform::is_valid_utf8("plain é 😀"));
  // Each input is a different kind of malformed or incomplete UTF-8 sequence.
  for (std::string bad : {"\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe2\x82", "\xff"})
    EXPECT_FALSE(platform::is_valid_utf8(bad)) << bad;
  // The count is in characters, not bytes: four characters here span far more than four bytes.
  EXPECT_EQ(platform::first_chars("äöü😀xyz", 4), "äöü😀");
  EXPECT_EQ(platform::first_chars("ab", 300), "ab");
}

TEST(RandomBytes, FillsTheWholeBufferDifferentlyEachTime) {
  std::set<std::string> seen;
  for (int i = 0; i < 4; ++i) {
    std::vector<unsigned char> buf(48, 0);
    platform::random_bytes(buf);
    std::string hex;
    lower_hex(buf, hex);
    seen.insert(hex);
  }
  // Four distinct 48-byte draws; a buffer left at zero or a repeated draw would shrink the set.
  EXPECT_EQ(seen.size(), 4u);
}

}  // namespace
