// The small queries on records: a host on this computer, a Gmail account, the
// unsubscribe destination shown to the user; and the text helpers under them.

#include <gtest/gtest.h>

#include "model/records.hpp"
#include "model/text.hpp"

namespace {

// The table shows the rules this check keeps. Surrounding Unicode white space is trimmed, case is
// ignored and brackets are stripped. Loopback IPv6 is accepted in full or short form, and so is
// any 127.x.y.z written as four plain decimal parts. Ports, zone suffixes, trailing dots,
// IPv4-mapped forms, leading zeros and other local names are refused.
TEST(ServerSettings, IsOnThisComputer) {
  const struct {
    const char* host;
    bool expected;
  } cases[] = {
      {"localhost", true},
      {"LocalHost", true},
      {"  localhost \t", true},
      {"\u00A0localhost\u3000", true},  // Unicode white space
      {"[::1]", true},
      {"[[::1]]", true},
      {"::1", true},
      {"0:0:0:0:0:0:0:1", true},
      {"0000:0000:0000:0000:0000:0000:0000:0001", true},
      {"127.0.0.1", true},
      {"127.45.6.7", true},
      {"127.255.255.255", true},
      {"[127.0.0.1]", true},
      {"localhost.", false},
      {"127.0.0.1:25", false},
      {"127.0.0.01", false},
      {"127.1", false},
      {"0177.0.0.1", false},
      {"::ffff:127.0.0.1", false},
      {"[::ffff:127.0.0.1]", false},
      {"::ffff:7f00:1", false},
      {"::127.0.0.1", false},
      {"[::1]:993", false},
      {"::1%lo", false},
      {"::2", false},
      {"::", false},
      {"0.0.0.0", false},
      {"128.0.0.1", false},
      {"126.255.255.255", false},
      {"", false},
      {"[]", false},
      {"mail.example.org", false},
      {"localhost.localdomain", false},
      {"ip6-localhost", false},
  };
  for (const auto& c : cases) {
    // Port, security and user are fixed, so only the host decides the answer.
    ServerSettings server{c.host, 143, Security::none, "u"};
    // The host is printed between quotes so that leading or trailing blanks show in a failure
    // message.
    EXPECT_EQ(server.is_on_this_computer(), c.expected) << '"' << c.host << '"';
  }
  // A NUL inside the text must not cut it short.
  ServerSettings nul{std::string("127.0.0.1\0.evil.example", 23), 25, Security::none, ""};
  EXPECT_FALSE(nul.is_on_this_computer());
}

// The oauth flag decides alone, even when there are no servers. Otherwise only the imap host
// counts: it is trimmed, compared without case, and must equal one of the two listed names
// exactly. A longer name that starts or ends with one of them is refused.
TEST(AccountSettings, IsGmail) {
  const auto imap = [](const char* host) { return ServerSettings{host, 993, Security::tls, "u"}; };
  const struct {
    const char* what;
    AccountSettings settings;
    bool expected;
  } cases[] = {
      {"oauth whatever the hosts", {imap("mail.example.org"), std::nullopt, true}, true},
      {"oauth without servers", {std::nullopt, std::nullopt, true}, true},
      {"no imap server", {std::nullopt, imap("imap.gmail.com"), false}, false},
      {"gmail host", {imap("imap.gmail.com"), std::nullopt, false}, true},
      {"google mail host", {imap("imap.googlemail.com"), std::nullopt, false}, true},
      {"capitals and blanks", {imap("  IMAP.Gmail.COM \n"), std::nullopt, false}, true},
      {"other host", {imap("imap.gmail.com.evil.example"), std::nullopt, false}, false},
      {"sub-domain", {imap("x.imap.gmail.com"), std::nullopt, false}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.settings.is_gmail(), c.expected) << c.what;
}

// The kind picks the field: mail reads the mailto text, while link and one-click read the https
// text, and a missing field gives no destination. Mail skips the first seven bytes by count, so
// MAILTO: works too, and stops at a question mark. Links skip eight bytes and keep the authority
// up to a slash, question mark or hash, dropping everything up to its last at sign.
TEST(Unsubscribe, Destination) {
  const auto none = std::optional<std::string>();
  const struct {
    const char* what;
    Unsubscribe data;
    const char* kind;
    std::optional<std::string> expected;
  } cases[] = {
      {"mail address", {none, "mailto:leave@list.example", false}, "mail", "leave@list.example"},
      {"mail address with a query", {none, "mailto:leave@list.example?subject=bye&body=x", false}, "mail",
       "leave@list.example"},
      {"bare scheme", {none, "mailto:", false}, "mail", ""},
      {"too short", {none, "mailto", false}, "mail", none},
      {"scheme skipped by count", {none, "MAILTO:a@b", false}, "mail", "a@b"},
      {"byte 7 inside a character", {none, "mailto\xC3\xA9x@y", false}, "mail", none},
      {"character right after the scheme", {none, "mailto:\xC3\xA9@y", false}, "mail", "\xC3\xA9@y"},
      {"no mailto", {"https://l.example/u", none, true}, "mail", none},
      {"host of a link", {"https://lists.example/unsub?id=1#top", none, true}, "one-click", "lists.example"},
      {"host with port", {"https://h:8443/p?q#f", none, false}, "link", "h:8443"},
      {"query right after the host", {"https://h.example?x=1", none, false}, "link", "h.example"},
      {"fragment right after the host", {"https://h.example#x", none, false}, "link", "h.example"},
      {"host only", {"https://h.example", none, false}, "link", "h.example"},
      {"bare scheme link", {"https://", none, false}, "link", ""},
      {"too short link", {"https:/", none, false}, "link", none},
      {"byte 8 inside a character", {"https:/\xC3\xA9x", none, false}, "link", none},
      {"user-info is not the host", {"https://bank.example@evil.example/x", none, true}, "one-click", "evil.example"},
      {"user and password", {"https://user:pw@evil.example:444/", none, false}, "link", "evil.example:444"},
      {"several at signs", {"https://a@b@evil.example", none, false}, "link", "evil.example"},
      {"at sign in the path only", {"https://lists.example/u/a@b", none, false}, "link", "lists.example"},
      {"at sign in the query only", {"https://lists.example?u=a@b", none, false}, "link", "lists.example"},
      {"bracketed IPv6 host", {"https://[2001:db8::1]:8443/x", none, false}, "link", "[2001:db8::1]:8443"},
      {"no https", {none, "mailto:a@b", false}, "link", none},
  };
  // A text shorter than the prefix gives nullopt. So does a prefix length that falls inside a
  // UTF-8 character, such as byte 7 of the two-byte é. A text exactly as long as the prefix gives
  // empty text.
  for (const auto& c : cases) EXPECT_EQ(c.data.destination(c.kind), c.expected) << c.what;
}

// Only code points the table treats as white space are trimmed, each decoded as a whole UTF-8
// sequence. U+00A0 counts, but a lone A0 byte or a truncated C2 does not, and zero-width space
// stays.
TEST(Text, TrimUnicodeSpace) {
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {" \t\r\n\v\f x y \t", "x y"},
      {"\u0085\u00A0\u1680\u2000\u200A\u2028\u2029\u202F\u205F\u3000x\u3000", "x"},
      {"\u200Bx\u200B", "\u200Bx\u200B"},  // zero-width space is not white space
      {"\xA0x\xA0", "\xA0x\xA0"},          // a lone byte A0 is not U+00A0
      {"\xC2", "\xC2"},
      {"", ""},
      {"   ", ""},
  };
  // The input text itself labels any failing case.
  for (const auto& c : cases) EXPECT_EQ(model::trim_unicode_space(c.text), c.expected) << c.text;
}

TEST(Text, ValidUtf8) {
  // Valid text, including the two-byte é, comes back byte for byte, and so does an embedded NUL
  // when the length is given explicitly.
  EXPECT_EQ(model::valid_utf8("plain é"), "plain é");
  EXPECT_EQ(model::valid_utf8(std::string("a\0b", 3)), std::string("a\0b", 3));
  // One replacement per maximal ill-formed subpart (Unicode 3.9, U+FFFD substitution).
  EXPECT_EQ(model::valid_utf8("\xE2\x82x"), "\xEF\xBF\xBDx");
  // F0 may not be followed by 80, so each of the three bytes is its own ill-formed part and gets
  // its own replacement. In the line above, E2 82 is a valid start cut short by x, so the pair
  // gets one replacement.
  EXPECT_EQ(model::valid_utf8("\xF0\x80\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  // ascii_lower changes only A to Z; the two-byte letters À and É stay as they are.
  EXPECT_EQ(model::ascii_lower("ÀbC-É"), "Àbc-É");
}

}  // namespace
