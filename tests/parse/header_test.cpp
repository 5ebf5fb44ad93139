/*
 * Checks parse::parse_header on header blocks written as literal strings: senders, recipients,
 * decoded subjects, dates, message ids and thread keys, the focused and attachment flags, and the
 * bounds on overlong blocks and fields. Most tests are tables of cases run through the local
 * header() helper, which appends one line break so each block ends as a header block does. The
 * CRLF, bound and whole-message tests call parse_header directly. The tests also reach
 * encoded_words::decodable_alone, mime::bounded_header and parse_body, and use text::is_utf8 to
 * hold the parser to valid UTF-8 in every stored text.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "parse/encoded_words.hpp"
#include "parse/body.hpp"
#include "parse/header.hpp"
#include "parse/mime.hpp"
#include "parse/utf8.hpp"

namespace {

// Header blocks are written with LF; the parser treats CRLF alike.
parse::Header header(const std::string& block) { return parse::parse_header(block + "\n"); }

// Each row pairs one header block with the from_name and from_address it must yield. A bare
// address with no display name is repeated as the name. A group yields its first member, or two
// empty strings when the group has none, as the undisclosed-recipients and empty:; rows show.
TEST(ParseHeader, Senders) {
  struct Case {
    const char* block;
    const char* name;
    const char* address;
  };
  const Case cases[] = {
      {"From: Ann Lee <Ann@Example.COM>", "Ann Lee", "Ann@Example.COM"},
      {"From: ann@example.com", "ann@example.com", "ann@example.com"},
      {"From: <ann@example.com>", "ann@example.com", "ann@example.com"},
      {"Subject: no sender", "", ""},
      {"From: undisclosed-recipients:;", "", ""},
      {"From: team: , b@y.com;", "b@y.com", "b@y.com"},
      {"From: empty:;, Bo <bo@y.com>", "Bo", "bo@y.com"},
      {"From: =?utf-8?q?J=C3=BCrgen?= <j@x.de>", "Jürgen", "j@x.de"},
      {"From: =?iso-8859-1?q?J=FCrgen?= <j@x.de>", "Jürgen", "j@x.de"},
      // A decoded name may not carry a line break into recipient lines.
      {"From: =?utf-8?b?RXZpbA0KQmNjOiB4?= <e@x.com>", "Evil  Bcc: x", "e@x.com"},
      // International domains stay in the form they were written in.
      {"From: <Ann@XN--Bcher-kva.example>", "Ann@XN--Bcher-kva.example", "Ann@XN--Bcher-kva.example"},
      {"From: <ann@xn--bcher-kva.example>", "ann@xn--bcher-kva.example", "ann@xn--bcher-kva.example"},
      {"From: A <a@b\xC3\xBC" "cher.example>", "A", "a@b\xC3\xBC" "cher.example"},
      // No address: the name is still the sender.
      {"From: Display Name <>", "Display Name", ""},
      {"From: \"Doe, J\\\"ane\" <>", "Doe, J\"ane", ""},
      {"From: =?utf-8?q?J=C3=BCrgen?= <>", "Jürgen", ""},
      // Comments are no part of the name or the address.
      {"From: Mail Delivery System <> (bounce)", "Mail Delivery System", ""},
      {"From: (daemon) Mail (x) Delivery <> (bounce (nested \\) still))", "Mail Delivery", ""},
      {"From: \"A (not a comment)\" <>", "A (not a comment)", ""},
  };
  // Every expectation streams the block into its failure message, so a failing row names its own
  // input.
  for (const auto& c : cases) {
    auto h = header(c.block);
    EXPECT_EQ(h.from_name, c.name) << c.block;
    EXPECT_EQ(h.from_address, c.address) << c.block;
  }
}

// Each row is run as both a To and a Cc field. The *_list form joins display names, or bare
// addresses, with "; " for showing. The *_addresses form rebuilds a comma-separated line for a
// reply. There a name is quoted again when it holds a period, comma, parenthesis or other special
// character, as "J. Doe" shows. A name equal to its address is dropped, and group members are
// flattened into the line.
TEST(ParseHeader, RecipientsForDisplayAndReply) {
  struct Case {
    const char* to;
    const char* list;
    const char* addresses;
  };
  const Case cases[] = {
      {"\"Lee, Ann\" <ann@x.com>, bob@y.com", "Lee, Ann; bob@y.com", "\"Lee, Ann\" <ann@x.com>, bob@y.com"},
      {"\"Ann :-(\" <ann@x.com>, \"ACME (UK\" <c@y.com>, J. Doe <j@y.com>", "Ann :-(; ACME (UK; J. Doe",
       "\"Ann :-(\" <ann@x.com>, \"ACME (UK\" <c@y.com>, \"J. Doe\" <j@y.com>"},
      {"ann@x.com <ann@x.com>", "ann@x.com", "ann@x.com"},
      {"\"A <b> \\\"c\\\"; d\" <a@x.com>", "A <b> \"c\"; d", "\"A <b> \\\"c\\\"; d\" <a@x.com>"},
      {"team: a@x.com, b@y.com;", "a@x.com; b@y.com", "a@x.com, b@y.com"},
      {"undisclosed-recipients:;", "", ""},
      {"=?utf-8?q?Z=C3=B6e?= <z@x.com>", "Zöe", "Zöe <z@x.com>"},
      {"A <a@xn--bcher-kva.example>, b@b\xC3\xBC" "cher.example", "A; b@b\xC3\xBC" "cher.example",
       "A <a@xn--bcher-kva.example>, b@b\xC3\xBC" "cher.example"},
  };
  for (const auto& c : cases) {
    // One string feeds both fields, so each row also checks that To and Cc give identical results.
    auto h = header(std::string("To: ") + c.to + "\nCc: " + c.to);
    EXPECT_EQ(h.to_list, c.list) << c.to;
    EXPECT_EQ(h.to_addresses, c.addresses) << c.to;
    EXPECT_EQ(h.cc_list, c.list) << c.to;
    EXPECT_EQ(h.cc_addresses, c.addresses) << c.to;
  }
  // With neither field present, the checked recipient strings are empty strings, not missing
  // values.
  auto none = header("From: a@x.com");
  EXPECT_EQ(none.to_list, "");
  EXPECT_EQ(none.to_addresses, "");
  EXPECT_EQ(none.cc_list, "");
}

// A name that opens a right-to-left override (or another embedding or
// isolate) has it closed where it ends: the page shows these names before an
// address or another name, and a reply writes them back into a To line.
TEST(ParseHeader, NamesCloseTheirBidiControls) {
  // The From name leaves an override open. The To name, once decoded, leaves an isolate open. The
  // Cc name has a stray pop before an embedding. Each expected value ends with exactly the
  // character that closes what is still open, and the stray pop in the Cc name is gone from its
  // result.
  auto h = header("From: \"Ann \u202ELee\" <ann@x.org>\n"
                  "To: =?utf-8?b?Qm9iIOKBp1g=?= <bob@x.org>, carol@x.org\n"
                  "Cc: \"Dan\u202C \u202BY\" <dan@x.org>");
  EXPECT_EQ(h.from_name, "Ann \u202ELee\u202C");
  EXPECT_EQ(h.to_list, "Bob \u2067X\u2069; carol@x.org");
  EXPECT_EQ(h.to_addresses, "Bob \u2067X\u2069 <bob@x.org>, carol@x.org");
  EXPECT_EQ(h.cc_list, "Dan \u202BY\u202C");
  // The closing rule also holds for a name that comes with an empty address.
  EXPECT_EQ(header("From: \u202EMail Delivery <>").from_name, "\u202EMail Delivery\u202C");
}

// Names folded between their words read with the one space they had.
TEST(ParseHeader, FoldedNamesAreUnfoldedBeforeCleaning) {
  // Folds use both LF and CRLF, with a space or a tab as the continuation. Each fold reads as one
  // space, and the comma inside the quoted From name is kept as text rather than splitting the
  // name.
  auto h = header("From: \"Doe,\n John\" <j@x.com>\nTo: \"Very Long\r\n Name\" <x@y.z>, Plain\n\tFolded <p@q.r>");
  EXPECT_EQ(h.from_name, "Doe, John");
  EXPECT_EQ(h.to_list, "Very Long Name; Plain Folded");
  EXPECT_EQ(h.to_addresses, "Very Long Name <x@y.z>, Plain Folded <p@q.r>");
}

// Each row's subject must come out as UTF-8. The rows cover encoded words in utf-8, iso-8859-1 and
// koi8-r, raw 8-bit bytes read as Latin-1 (\xE9 becomes é), an unknown charset whose ASCII text
// passes through, and a fold. A block with no Subject gives an empty string.
TEST(ParseHeader, SubjectsAreDecodedToUtf8) {
  struct Case {
    const char* block;
    const char* subject;
  };
  const Case cases[] = {
      {"Subject: plain", "plain"},
      {"Subject: =?utf-8?b?w6l0w6k=?= and =?iso-8859-1?q?caf=E9?=", "été and café"},
      {"Subject: =?koi8-r?b?8NLJ18XU?=", "Привет"},
      {"Subject: raw \xE9t\xE9 latin", "raw été latin"},
      {"Subject: =?x-unknown?q?abc?=", "abc"},
      {"Subject: folded\n over two lines", "folded over two lines"},
      {"From: a@x.com", ""},
  };
  for (const auto& c : cases) {
    auto h = header(c.block);
    // Validity is checked apart from equality, so a failure shows which of the two rules broke.
    EXPECT_TRUE(parse::text::is_utf8(h.subject)) << c.block;
    EXPECT_EQ(h.subject, c.subject) << c.block;
  }
  // Unknown charsets never pass raw bytes through.
  auto odd = header("Subject: =?x-unknown?b?/w==?= \xFF\xFE");
  EXPECT_EQ(odd.subject, "? \xC3\xBF\xC3\xBE");
  // NUL is valid UTF-8, so it is ruled out by a separate check.
  EXPECT_EQ(odd.subject.find('\0'), std::string::npos);
}

// Writers that cut encoded words at any character boundary leave "=" padding
// inside a run of words of one charset; each word is decoded on its own.
// A character split between two words (an older writers' habit) still reads
// whole, and so does a word whose padding is missing.
TEST(ParseHeader, EncodedWordsAreDecodedOneByOne) {
  struct Case {
    const char* block;
    const char* text;
  };
  const Case cases[] = {
      // "Отчёт" and " за": 10 and 5 bytes, both padded.
      {"Subject: =?utf-8?b?0J7RgtGH0ZHRgg==?= =?UTF-8?B?INC30LA=?=", "Отчёт за"},
      {"Subject: =?utf-8?b?0J7RgtGH0ZHRgg==?=\n =?utf-8?b?INC30LA=?=\n =?utf-8?b?INGC0YDQtdGC0LjQuQ==?=",
       "Отчёт за третий"},
      // "€" split after its first byte.
      {"Subject: =?utf-8?b?4g==?= =?utf-8?b?gqw=?=", "€"},
      {"Subject: =?utf-8?b?w6l0w6k?= =?utf-8?q?_ok?=", "été ok"},
      {"Subject: =?utf-8?b?8J+YgA==?= =?utf-8?b?5Lit?=", "😀中"},
      {"From: =?utf-8?b?0J7RgtGH0ZHRgg==?= =?utf-8?b?INC30LA=?= <a@x.com>", "Отчёт за"},
      {"To: =?utf-8?b?0J7RgtGH0ZHRgg==?= =?utf-8?b?INC30LA=?= <a@x.com>", "Отчёт за"},
  };
  // Each row's leading field name picks the result to compare: Subject rows read subject, From
  // rows read from_name, and every other row reads to_list.
  for (const auto& c : cases) {
    auto h = header(c.block);
    const std::string& got = std::string(c.block).rfind("Subject", 0) == 0 ? h.subject
                             : std::string(c.block).rfind("From", 0) == 0  ? h.from_name
                                                                            : h.to_list;
    EXPECT_EQ(got, c.text) << c.block;
  }
  // Other fields and the body are left as they are; nothing to change gives
  // no copy.
  const std::string words = "=?utf-8?b?YQ==?= =?utf-8?b?Yg==?=";
  // decodable_alone rewrites only the Subject inside the header block. Its base64 words become
  // q-encoded words that each decode by themselves. The X-Other field and the body after the empty
  // line keep their original text.
  auto rewritten = parse::encoded_words::decodable_alone("X-Other: " + words + "\r\nSubject: " + words +
                                                         "\r\n\r\n" + words + "\r\n");
  ASSERT_TRUE(rewritten);
  EXPECT_EQ(*rewritten, "X-Other: " + words + "\r\nSubject: =?utf-8?q?a?= =?utf-8?q?b?=\r\n\r\n" + words + "\r\n");
  // Here the Subject follows the empty line, so it is body text. Nothing is rewritten and the
  // result is empty.
  EXPECT_FALSE(parse::encoded_words::decodable_alone("X-Other: " + words + "\r\n\r\nSubject: " + words));
  // A block without encoded words gives no rewrite either: nothing to change gives no copy.
  EXPECT_FALSE(parse::encoded_words::decodable_alone("Subject: plain\r\n"));
}

// Four spellings of one instant must give the same seconds value: 10:00 at +0200, 03:00 at -0500
// with no weekday, and 08:00 at +0000 or GMT are all 08:00 at +0000. An unreadable, empty or
// missing Date gives nullopt.
TEST(ParseHeader, Dates) {
  struct Case {
    const char* date;
    std::optional<std::int64_t> seconds;
  };
  const Case cases[] = {
      {"Date: Tue, 01 Dec 2026 10:00:00 +0200", 1796112000},
      {"Date: Tue, 01 Dec 2026 08:00:00 +0000", 1796112000},
      {"Date: 1 Dec 2026 03:00:00 -0500", 1796112000},
      {"Date: Tue, 01 Dec 2026 08:00:00 GMT", 1796112000},
      {"Date: garbage", std::nullopt},
      {"Date:", std::nullopt},
      {"Subject: no date", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(header(c.date).date, c.seconds) << c.date;
}

// Message-ID, In-Reply-To and References lose their angle brackets. References joins its ids with
// single spaces, even across folds and tabs, and is absent when the field holds no bracketed id.
// thread_key() takes the first References id, else In-Reply-To, else the Message-ID, and gives
// nullopt when all three are missing.
TEST(ParseHeader, IdsAndThreadKeys) {
  struct Case {
    const char* block;
    std::optional<std::string> message_id, in_reply_to, references, key;
  };
  const Case cases[] = {
      {"Message-ID: <m@x>\nReferences: <a@x> <b@y>\nIn-Reply-To: <b@y>", "m@x", "b@y", "a@x b@y", "a@x"},
      {"Message-ID: <m@x>\nIn-Reply-To: <b@y>", "m@x", "b@y", std::nullopt, "b@y"},
      {"Message-ID: <m@x>", "m@x", std::nullopt, std::nullopt, "m@x"},
      {"Subject: none", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"Message-ID: <m@x>\nReferences:\n <a@x>\n\t<b@y>  <c@z>", "m@x", std::nullopt, "a@x b@y c@z", "a@x"},
      {"Message-ID: <m@x>\nReferences: no ids here", "m@x", std::nullopt, std::nullopt, "m@x"},
  };
  for (const auto& c : cases) {
    auto h = header(c.block);
    EXPECT_EQ(h.message_id, c.message_id) << c.block;
    EXPECT_EQ(h.in_reply_to, c.in_reply_to) << c.block;
    EXPECT_EQ(h.references, c.references) << c.block;
    EXPECT_EQ(h.thread_key(), c.key) << c.block;
  }
}

// The fields are set by hand to reach cases the parser would not produce. A references value of
// only blanks is skipped, and the first blank-separated token of in_reply_to is taken. An empty
// in_reply_to falls through to message_id. With message_id reset as well, there is no key.
TEST(ParseHeader, ThreadKeySkipsBlankFields) {
  parse::Header h;
  h.references = "  \t ";
  h.in_reply_to = " p@x  q@y";
  h.message_id = "m@x";
  EXPECT_EQ(h.thread_key(), "p@x");
  h.in_reply_to = "";
  EXPECT_EQ(h.thread_key(), "m@x");
  h.message_id.reset();
  EXPECT_EQ(h.thread_key(), std::nullopt);
}

// focused is true by default. It turns false for a Precedence of bulk, list or junk, matched in
// any letter case after trimming but not as a prefix ("bulk-mail" stays focused). It also turns
// false for any List-Id or any non-blank List-Unsubscribe. When Precedence repeats, the last one
// decides, whatever the case of its field name.
TEST(ParseHeader, FocusedDecision) {
  struct Case {
    const char* block;
    bool focused;
  };
  const Case cases[] = {
      {"From: a@x.com", true},
      {"From: a@x.com\nPrecedence:  Bulk ", false},
      {"From: a@x.com\nPrecedence: list", false},
      {"From: a@x.com\nPrecedence: JUNK", false},
      {"From: a@x.com\nPrecedence: bulk-mail", true},
      {"From: a@x.com\nPrecedence: list\nPrecedence: normal", true},
      {"From: a@x.com\nPrecedence: normal\nprecedence: bulk", false},
      {"From: a@x.com\nList-Id: <news.x.com>", false},
      {"From: a@x.com\nList-Unsubscribe: <https://x.com/u>", false},
      {"From: a@x.com\nList-Unsubscribe:   ", true},
  };
  for (const auto& c : cases) EXPECT_EQ(header(c.block).focused, c.focused) << c.block;
}

// has_attachment follows only the top-level Content-Type. multipart/mixed in any letter case sets
// it, multipart/alternative and multipart/related do not, and a missing type leaves it false.
TEST(ParseHeader, AttachmentFlagFromTopLevelType) {
  struct Case {
    const char* type;
    bool has_attachment;
  };
  const Case cases[] = {
      {"Content-Type: Multipart/Mixed; boundary=\"b\"", true},
      {"Content-Type: multipart/mixed; boundary=b", true},
      {"Content-Type: multipart/alternative; boundary=b", false},
      {"Content-Type: multipart/related; boundary=b", false},
      {"Content-Type: text/plain", false},
      {"Subject: no type", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(header(std::string("From: a@x.com\n") + c.type).has_attachment, c.has_attachment) << c.type;
}

// One CRLF block is parsed three ways: without its closing empty line, with it, and followed by a
// multipart body. All three records must agree, so the parser stops at the empty line and does not
// need one.
TEST(ParseHeader, HeaderBlockAndWholeMessageParseAlike) {
  const std::string block =
      "From: Ann <a@x.com>\r\nTo: b@y.com\r\nSubject: Hi\r\nDate: Tue, 01 Dec 2026 08:00:00 +0000\r\n"
      "Message-ID: <m@x>\r\nContent-Type: multipart/mixed; boundary=b\r\n"
      "Authentication-Results: mx.y.com; dkim=pass header.d=x.com\r\n";
  const std::string whole = block + "\r\n--b\r\nContent-Type: text/plain\r\n\r\nbody\r\n--b--\r\n";
  auto a = parse::parse_header(block);
  auto b = parse::parse_header(block + "\r\n");
  auto c = parse::parse_header(whole);
  for (const auto* h : {&a, &b, &c}) {
    EXPECT_EQ(h->from_name, "Ann");
    EXPECT_EQ(h->subject, "Hi");
    EXPECT_EQ(h->date, 1796112000);
    EXPECT_EQ(h->message_id, "m@x");
    EXPECT_TRUE(h->has_attachment);
    // auth keeps the server id and the dkim verdict in this compact form; the header.d property is
    // not part of it.
    EXPECT_EQ(h->auth, "id=mx.y.com;dkim=pass");
  }
}

// Empty input, a line without a colon, control bytes and a lone NUL each give the default record:
// empty strings, no optional values, focused true and both flags false.
TEST(ParseHeader, UnreadableInputGivesTheEmptyRecord) {
  for (const std::string& input : {std::string(), std::string("garbage without colon"),
                                  std::string("\x01\x02\x03\xff", 4), std::string(1, '\0')}) {
    auto h = parse::parse_header(input);
    EXPECT_EQ(h.from_name, "");
    EXPECT_EQ(h.from_address, "");
    EXPECT_EQ(h.subject, "");
    EXPECT_EQ(h.auth, "");
    EXPECT_EQ(h.unsubscribe, "");
    EXPECT_FALSE(h.date);
    EXPECT_FALSE(h.message_id);
    EXPECT_FALSE(h.in_reply_to);
    EXPECT_FALSE(h.references);
    EXPECT_TRUE(h.focused);
    EXPECT_FALSE(h.has_attachment);
    EXPECT_FALSE(h.header_cut);
  }
  // Unreadable and longer than the bound: still the empty record, marked cut.
  const parse::Header noise = parse::parse_header(std::string(parse::mime::header_limit + 1, '\x01'));
  EXPECT_EQ(noise.subject, "");
  EXPECT_TRUE(noise.header_cut);
}

TEST(ParseHeader, NulInHeaderIsReplacedNotCut) {
  // The explicit length keeps the std::string constructor from stopping at the first NUL. Each NUL
  // inside a field becomes U+FFFD, the text after it is kept, and the address is read as usual.
  auto h = parse::parse_header(std::string("From: Ann\0Lee <a@x.com>\nSubject: Hello\0World\n\nbody\0kept\n", 56));
  EXPECT_EQ(h.subject, "Hello\uFFFDWorld");
  EXPECT_EQ(h.from_name, "Ann\uFFFDLee");
  EXPECT_EQ(h.from_address, "a@x.com");
}

TEST(ParseHeader, EveryTextIsValidUtf8WithoutNul) {
  // Invalid bytes sit in the name, the address, a quoted name, the Subject (with a q-encoded NUL
  // as well) and the Message-ID. Every text read back must be valid UTF-8 without NUL.
  const std::string block = std::string("From: \xFF\xFE <a\xC0@x.com>\nTo: \"N\xE9\" <b@y.com>\n") +
                            "Subject: nul =?utf-8?q?a=00b?= \x80\nMessage-ID: <\xFF@x>\n";
  auto h = parse::parse_header(block);
  for (const std::string* s : {&h.from_name, &h.from_address, &h.to_list, &h.to_addresses, &h.subject}) {
    EXPECT_TRUE(parse::text::is_utf8(*s)) << *s;
    EXPECT_EQ(s->find('\0'), std::string::npos);
  }
  ASSERT_TRUE(h.message_id);
  EXPECT_TRUE(parse::text::is_utf8(*h.message_id));
}

// Fields a sender made as long as they like: what is stored and shown is
// bounded, the start is kept, and a cut field says so. Each block is about
// ten megabytes unless the row says otherwise.
TEST(ParseHeader, HeadersAndFieldsAreBounded) {
  // 10 << 20 is 10,485,760 bytes, well past every limit the cases test.
  constexpr std::size_t big = 10u << 20;
  const std::string mark(parse::cut_mark);
  // grown appends whole pieces until the size is reached, so the result can pass size by less than
  // one piece.
  auto grown = [](std::string start, const std::string& piece, std::size_t size) {
    while (start.size() < size) start += piece;
    return start;
  };
  std::string list = "To: ";
  for (int i = 0; list.size() < big; ++i) list += "Person " + std::to_string(i) + " <p" + std::to_string(i) + "@x.org>,\r\n ";
  list += "last@x.org\r\n";
  struct Case {
    const char* name;
    std::string block;
    std::string subject;   // as parsed; a start followed by the mark when cut
    bool subject_cut;
    std::size_t to_count;  // addresses in the recipient line
    bool to_cut;
    bool block_cut;        // the record marks the block as cut
  };
  const std::string subject_line = grown("Subject: Big", " word", big) + "\r\n";
  // Expected values: a cut Subject starts with "Big word" and ends with the mark. A To list over
  // parse::list_limit keeps exactly list_limit addresses. A huge field before Subject and To cuts
  // the block before them, so both are lost while From survives. In the two edge rows the filler
  // is grown to header_limit - 2 or header_limit - 1 bytes, and its CRLF adds 2. The fields then
  // total exactly header_limit, which is whole, or header_limit + 1, which is cut.
  const Case cases[] = {
      {"a Subject on one line", "From: a@x.org\r\n" + subject_line + "To: b@x.org\r\n\r\n", "Big word", true, 0, false,
       true},
      {"a folded Subject", "From: a@x.org\r\n" + grown("Subject: Big", "\r\n word", big) + "\r\n", "Big word", true, 0,
       false, true},
      {"a To: list", "From: a@x.org\r\nSubject: List\r\n" + list, "List", false, parse::list_limit, true, true},
      {"a To: list of the limit's size", "Subject: Just\r\n" + [] {
         // Exactly list_limit addresses, each followed by ", ", make a line at the limit that must
         // not be marked cut.
         std::string to = "To: ";
         for (std::size_t i = 0; i < parse::list_limit; ++i) to += "p" + std::to_string(i) + "@x.org, ";
         return to + "\r\n";
       }(),
       "Just", false, parse::list_limit, false, false},
      {"a Subject of the limit's size", "Subject: " + std::string(parse::subject_limit, 's') + "\r\n",
       std::string(parse::subject_limit, 's'), false, 0, false, false},
      {"a field before them",
       "From: a@x.org\r\n" + grown("X-Filler: x", " filler", big) + "\r\nSubject: After\r\nTo: b@x.org\r\n", "", false,
       0, false, true},
      // As the sync fetches a longer block: its first bytes and one more.
      {"a block cut by the server",
       grown("From: a@x.org\r\nSubject: Kept\r\nX-Filler: x", " filler", big).substr(0, parse::mime::header_limit + 1),
       "Kept", false, 0, false, true},
      // Fields of exactly the bound (the empty line after them not counted)
      // are whole; one byte more is not.
      {"a block of the bound's size", grown("From: a@x.org\r\nSubject: Edge\r\nX-Filler: ", "x",
                                             parse::mime::header_limit - 2) + "\r\n\r\nBody\r\n",
       "Edge", false, 0, false, false},
      {"a block one byte over the bound", grown("From: a@x.org\r\nSubject: Edge\r\nX-Filler: ", "x",
                                                 parse::mime::header_limit - 1) + "\r\n\r\nBody\r\n",
       "Edge", false, 0, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const parse::Header h = parse::parse_header(c.block);
    if (c.subject_cut) {
      EXPECT_TRUE(h.subject.starts_with(c.subject));
      EXPECT_TRUE(h.subject.ends_with(mark));
      // The cut subject may hold at most subject_limit bytes plus the mark.
      EXPECT_LE(h.subject.size(), parse::subject_limit + mark.size());
    } else {
      EXPECT_EQ(h.subject, c.subject);
    }
    // Each kept address carries one '@', so counting them counts the addresses kept in the reply
    // line.
    EXPECT_EQ(static_cast<std::size_t>(std::count(h.to_addresses.begin(), h.to_addresses.end(), '@')), c.to_count);
    // A cut recipient list is marked by "; " and cut_mark at the end of to_list.
    EXPECT_EQ(h.to_list.ends_with("; " + mark), c.to_cut);
    // Only rows whose block starts with the From line expect a sender address.
    EXPECT_EQ(h.from_address, c.block.starts_with("From: a@x.org") ? "a@x.org" : "");
    EXPECT_EQ(h.header_cut, c.block_cut);
  }
}

// A header block cut at the bound keeps what shapes the body after it: the
// message still opens as the sender built it.
TEST(ParseHeader, ACutHeaderKeepsTheFieldsThatShapeTheBody) {
  // The filler is folded over many lines until it reaches twice header_limit. This puts
  // MIME-Version and Content-Type past the bound.
  std::string filler = "X-Filler: x";
  while (filler.size() < 2 * parse::mime::header_limit) filler += "\r\n folded filler";
  const std::string raw = "From: a@x.org\r\nSubject: Shaped\r\n" + filler +
                          "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/alternative; boundary=\"b\"\r\n\r\n"
                          "--b\r\nContent-Type: text/plain\r\n\r\nPlain words.\r\n--b\r\nContent-Type: text/html\r\n\r\n"
                          "<p>Html words.</p>\r\n--b--\r\n";
  std::string copy;
  bool cut = false;
  // bounded_header reports the cut through its out-parameter. The view it returns must stay within
  // 2 * header_limit + 400 bytes, though the raw header is longer than the bound.
  const std::string_view read = parse::mime::bounded_header(raw, copy, cut);
  EXPECT_TRUE(cut);
  EXPECT_LE(read.size(), 2 * parse::mime::header_limit + 400);
  // The Subject still reads from the start of the raw message. parse_body still splits the
  // multipart/alternative parts by the boundary declared after the cut.
  EXPECT_EQ(parse::parse_header(raw).subject, "Shaped");
  const parse::Body body = parse::parse_body(raw);
  EXPECT_EQ(body.text, "Plain words.");
  ASSERT_TRUE(body.html);
  EXPECT_NE(body.html->find("Html words."), std::string::npos);
}

}  // namespace
