/*
 * Checks platform::base64 against the standard padded vectors in both directions, and checks that
 * reading accepts only canonical padded text.
 */
#include <gtest/gtest.h>

#include "platform/encoding.hpp"

TEST(Base64, RfcVectorsWithPadding) {
  struct {
    std::string in, out;
  } cases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},          {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff\xfe", "+//+"}};
  for (const auto& c : cases) {
    EXPECT_EQ(platform::base64(c.in), c.out) << c.in;
    EXPECT_EQ(platform::from_base64(c.out), c.in) << c.out;
  }
  // The XOAUTH2 initial response of RFC-style examples, control bytes included.
  EXPECT_EQ(platform::base64("user=a\x01" "auth=Bearer t\x01\x01"), "dXNlcj1hAWF1dGg9QmVhcmVyIHQBAQ==");
}

TEST(Base64, ReadingRefusesAnythingButCanonicalPaddedText) {
  // Zh== and Zm9= are refused because their last character carries nonzero bits that no byte uses;
  // spaces, newlines, URL-safe letters and padding in the middle are refused too.
  for (const char* bad : {"Zg", "Zg=", "Zh==", "Zm9=", "Z===", "====", "Zm 9v", "Zm9v\n", "Zm-v", "Zm_v", "Zg==Zg=="}) {
    EXPECT_EQ(platform::from_base64(bad), std::nullopt) << bad;
  }
  EXPECT_EQ(platform::from_base64_unpadded("Zg"), "f");
  // One leftover character holds only six bits, less than a byte.
  EXPECT_EQ(platform::from_base64_unpadded("+/,", "/,"), std::nullopt);  // a lone last character
  EXPECT_EQ(platform::from_base64_unpadded("+//+", "/,"), platform::from_base64_unpadded("+,,+", "/,"));
}
