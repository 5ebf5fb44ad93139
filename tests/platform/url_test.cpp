/*
 * Checks platform::parse_url against a table of Node's WHATWG URL parser results, comparing
 * validity and the href, protocol, hostname, port and pathname of each input. Further tests pin
 * down how the query and the fragment are kept apart, how an absent query differs from an empty
 * one, the unbracketed IPv6 hostname, and that host bytes which are not UTF-8 are refused.
 */
#include "platform/url.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

// Fields hold Node's property strings as given: an absent port or hostname is the empty string,
// and protocol keeps its trailing colon.
struct NodeCase {
  const char* input;
  bool valid;
  const char* href;
  const char* protocol;
  const char* hostname;
  const char* port;
  const char* pathname;
};

// How Node's WHATWG URL reads each input (make_url_cases.js).
const NodeCase node_cases[] = {
#include "url_cases.inc"
};

TEST(Url, ReadsEveryInputAsNodesWhatwgParserDoes) {
  for (const NodeCase& c : node_cases) {
    SCOPED_TRACE(c.input);
    std::optional<platform::Url> url = platform::parse_url(c.input);
    // ASSERT_EQ returns from the whole test, so the first validity mismatch stops the remaining
    // cases.
    ASSERT_EQ(url.has_value(), c.valid);
    if (!url) continue;
    EXPECT_EQ(url->href(), c.href);
    // The scheme is stored without the colon that Node's protocol carries.
    EXPECT_EQ(url->scheme + ":", c.protocol);
    EXPECT_EQ(url->host.value_or(""), c.hostname);
    EXPECT_EQ(url->port ? std::to_string(*url->port) : "", c.port);
    EXPECT_EQ(url->path, c.pathname);
  }
}

TEST(Url, KeepsTheQueryAndFragmentApart) {
  std::optional<platform::Url> url = platform::parse_url("mailto:a@b.c?subject=x&body=y#z");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->path, "a@b.c");
  EXPECT_EQ(url->query, "subject=x&body=y");
  EXPECT_EQ(url->fragment, "z");
  EXPECT_FALSE(url->host);
  // A URL with no "?" has no query at all, while a bare "?" gives an empty query.
  EXPECT_FALSE(platform::parse_url("https://ex.com/")->query);
  EXPECT_EQ(platform::parse_url("https://ex.com/?")->query, "");
  EXPECT_EQ(platform::parse_url("https://[::1]:8443/")->hostname(), "::1");
}

TEST(Url, RefusesBytesThatAreNotUtf8InAHostName) {
  // The percent-encoded and the raw 0xFF byte are both refused, so percent-decoding of the host
  // comes before the UTF-8 check.
  EXPECT_FALSE(platform::parse_url("https://ex%FFample.com/"));
  EXPECT_FALSE(platform::parse_url("https://ex\xff" "ample.com/"));
}

}  // namespace
