/*
 * Tests open_link against a recording opener: accepted links reach the opener once, in the
 * parser's normalised form, while refused schemes and non-addresses raise a user-facing message
 * and open nothing. An opener's own failure is reported behind a fixed prefix.
 */
#include "commands/links.hpp"

#include <gtest/gtest.h>

#include "support/desktop_fakes.hpp"
#include "support/failure_of.hpp"

namespace {

using testing_support::RecordingOpener;

TEST(OpenLink, HandsTheParsersFormToTheBrowser) {
  struct Case {
    const char* input;
    const char* opened;
  };
  const Case cases[] = {
      {"  https://example.com/a b  ", "https://example.com/a%20b"},
      {"HTTPS://EXAMPLE.COM", "https://example.com/"},
      {"\u00a0\u2003http://bücher.de/x?y#z\u3000", "http://xn--bcher-kva.de/x?y#z"},
      {"https:\\\\evil.com\\x", "https://evil.com/x"},
  };
  for (const Case& c : cases) {
    // A fresh opener per case keeps one case's recorded URIs out of the next.
    RecordingOpener opener;
    commands::open_link(opener, c.input);
    EXPECT_EQ(opener.uris, std::vector<std::string>{c.opened}) << c.input;
  }
}

TEST(OpenLink, RefusesOtherSchemesAndNonAddressesWithoutOpening) {
  struct Case {
    const char* input;
    const char* error;
  };
  // The tab inside "java\tscript" is dropped before the scheme is judged, so it is refused as
  // "javascript".
  const Case cases[] = {
      {"mailto:ann@example.org", "Quillmere does not open \"mailto\" links."},
      {"file:///etc/passwd", "Quillmere does not open \"file\" links."},
      {"javascript:alert(1)", "Quillmere does not open \"javascript\" links."},
      {"java\tscript:alert(1)", "Quillmere does not open \"javascript\" links."},
      {"not a url", "That link is not a valid address."},
      {"https://", "That link is not a valid address."},
      {"", "That link is not a valid address."},
      {"/relative/path", "That link is not a valid address."},
  };
  for (const Case& c : cases) {
    RecordingOpener opener;
    EXPECT_EQ(testing_support::failure_of([&] { commands::open_link(opener, c.input); }), c.error) << c.input;
    // Refusal happens before the opener is ever called.
    EXPECT_TRUE(opener.uris.empty());
  }
}

TEST(OpenLink, NamesTheOpenersFailure) {
  RecordingOpener opener;
  opener.failure = "No application is registered";
  EXPECT_EQ(testing_support::failure_of([&] { commands::open_link(opener, "https://example.com"); }),
            "Could not open the browser: No application is registered");
}

}  // namespace
