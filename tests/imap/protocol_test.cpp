// The response reader and the command writer, on raw server lines.

#include <gtest/gtest.h>

#include "imap/command.hpp"
#include "imap/response.hpp"

using namespace imap;

namespace {

template <class T>
T parse_as(const std::string& raw) {
  auto response = parse_response(raw);
  EXPECT_TRUE(std::holds_alternative<T>(response)) << raw;
  return std::get<T>(response);
}

std::string parse_failure(const std::string& raw) {
  try {
    parse_response(raw);
  } catch (const ParseError& e) {
    return e.what;
  }
  return "";
}

}  // namespace

TEST(ResponseParser, TaggedCompletionsWithAndWithoutCodeOrText) {
  struct Case {
    const char* raw;
    Status status;
    std::optional<std::string> code;
    std::string text;
  } cases[] = {
      {"A1 OK LOGIN completed\r\n", Status::ok, std::nullopt, "LOGIN completed"},
      {"A2 NO [AUTHENTICATIONFAILED] Authentication failed.\r\n", Status::no, "AUTHENTICATIONFAILED",
       "Authentication failed."},
      {"a3 bad Error in IMAP command\r\n", Status::bad, std::nullopt, "Error in IMAP command"},
      {"A4 OK [READ-WRITE] Select completed (0.001 + 0.000 secs).\r\n", Status::ok, "READ-WRITE",
       "Select completed (0.001 + 0.000 secs)."},
      {"A5 OK\r\n", Status::ok, std::nullopt, ""},  // no text at all
      {"A6 OK [COPYUID 1797228190 1 1] Moved UIDs.\r\n", Status::ok, "COPYUID 1797228190 1 1", "Moved UIDs."},
  };
  for (const auto& c : cases) {
    auto t = parse_as<Tagged>(c.raw);
    EXPECT_EQ(t.info.status, c.status) << c.raw;
    EXPECT_EQ(t.info.code, c.code) << c.raw;
    EXPECT_EQ(t.info.text, c.text) << c.raw;
  }
}

TEST(ResponseParser, UntaggedAnswers) {
  EXPECT_EQ(parse_as<Counter>("* 172 EXISTS\r\n").number, 172u);
  EXPECT_EQ(parse_as<Counter>("* 3 EXPUNGE\r\n").kind, Counter::expunge);
  auto bye = parse_as<UntaggedStatus>("* BYE Server shutting down.\r\n");
  EXPECT_EQ(bye.info.status, Status::bye);
  auto still = parse_as<UntaggedStatus>("* OK Still here\r\n");
  EXPECT_EQ(still.info.text, "Still here");
  auto validity = parse_as<UntaggedStatus>("* OK [UIDVALIDITY 3857529045] UIDs valid\r\n");
  EXPECT_EQ(validity.info.code, "UIDVALIDITY 3857529045");
  auto perm = parse_as<UntaggedStatus>("* OK [PERMANENTFLAGS (\\Deleted \\Seen \\*)] Limited\r\n");
  EXPECT_EQ(perm.info.code, "PERMANENTFLAGS (\\Deleted \\Seen \\*)");
  auto caps = parse_as<Capabilities>("* CAPABILITY IMAP4rev1 IDLE MOVE uidplus AUTH=XOAUTH2\r\n");
  EXPECT_EQ(caps.names, (std::vector<std::string>{"IMAP4REV1", "IDLE", "MOVE", "UIDPLUS", "AUTH=XOAUTH2"}));
  auto flags = parse_as<FlagList>("* FLAGS (\\Answered \\Flagged $Forwarded NonJunk)\r\n");
  EXPECT_EQ(flags.flags.size(), 4u);
  EXPECT_TRUE(parse_as<SearchResult>("* SEARCH\r\n").numbers.empty());
  EXPECT_EQ(parse_as<SearchResult>("* SEARCH 2 84 882\r\n").numbers, (std::vector<std::uint32_t>{2, 84, 882}));
  EXPECT_EQ(parse_as<SearchResult>("* SEARCH 5 7 (MODSEQ 917162500)\r\n").numbers.size(), 2u);
  EXPECT_EQ(parse_as<Continuation>("+ idling\r\n").text, "idling");
  EXPECT_EQ(parse_as<Continuation>("+\r\n").text, "");
  EXPECT_EQ(parse_as<Other>("* ENABLED CONDSTORE\r\n").name, "ENABLED");
}

TEST(ResponseParser, ListEntries) {
  struct Case {
    const char* raw;
    std::vector<std::string> attributes;
    std::optional<char> delimiter;
    std::string name;
  } cases[] = {
      {"* LIST (\\HasNoChildren \\Drafts) \"/\" Drafts\r\n", {"\\HasNoChildren", "\\Drafts"}, '/', "Drafts"},
      {"* LIST () \"/\" INBOX\r\n", {}, '/', "INBOX"},
      {"* LIST (\\HasNoChildren) \"/\" Entw&APw-rfe\r\n", {"\\HasNoChildren"}, '/', "Entw&APw-rfe"},
      {"* LIST (\\HasNoChildren) \"/\" \"Say \\\"hi\\\" now\"\r\n", {"\\HasNoChildren"}, '/', "Say \"hi\" now"},
      {"* LIST (\\Noselect) NIL \"\"\r\n", {"\\Noselect"}, std::nullopt, ""},
      // A name sent as a literal may hold anything, line breaks included.
      {"* LIST () \".\" {7}\r\nA\r\nB C \r\n", {}, '.', "A\r\nB C "},
      {"* LIST (\\Subscribed) \"/\" Archive (\"CHILDINFO\" (\"SUBSCRIBED\"))\r\n", {"\\Subscribed"}, '/', "Archive"},
      // Names of raw 8-bit bytes, as atoms or quoted, kept byte for byte.
      {"* LIST () \"/\" Entw\xC3\xBCrfe\r\n", {}, '/', "Entw\xC3\xBCrfe"},
      {"* LIST (\\HasNoChildren) \".\" INBOX.\xD0\x91\xD1\x80\xD0\xBE\xD0\xB9\r\n", {"\\HasNoChildren"}, '.',
       "INBOX.\xD0\x91\xD1\x80\xD0\xBE\xD0\xB9"},
      {"* LIST () \"/\" \"Gel\xC3\xB6scht\"\r\n", {}, '/', "Gel\xC3\xB6scht"},
      {"* LSUB () \"/\" Caf\xE9\r\n", {}, '/', "Caf\xE9"},
      {"* LIST (\\Marked\xC3\xA9) \"/\" x\r\n", {"\\Marked\xC3\xA9"}, '/', "x"},
  };
  for (const auto& c : cases) {
    auto e = parse_as<ListEntry>(c.raw);
    EXPECT_EQ(e.attributes, c.attributes) << c.raw;
    EXPECT_EQ(e.delimiter, c.delimiter) << c.raw;
    EXPECT_EQ(e.name, c.name) << c.raw;
  }
}

TEST(ResponseParser, StatusAnswers) {
  auto all = parse_as<MailboxStatus>(
      "* STATUS INBOX (MESSAGES 100000 UIDNEXT 100001 UIDVALIDITY 1797228190 HIGHESTMODSEQ 18446744073709551615)\r\n");
  EXPECT_EQ(all.name, "INBOX");
  EXPECT_EQ(all.messages, 100000u);
  EXPECT_EQ(all.uid_next, 100001u);
  EXPECT_EQ(all.uid_validity, 1797228190u);
  EXPECT_EQ(all.highest_modseq, UINT64_MAX);
  // Items in any order, unknown ones skipped, a quoted name; what is not
  // there stays empty.
  auto some = parse_as<MailboxStatus>("* STATUS \"Sent Items\" (RECENT 0 uidnext 4 X-GUID (a b) UNSEEN 2)\r\n");
  EXPECT_EQ(some.name, "Sent Items");
  EXPECT_EQ(some.uid_next, 4u);
  EXPECT_FALSE(some.messages);
  EXPECT_FALSE(some.highest_modseq);
  EXPECT_TRUE(parse_as<MailboxStatus>("* STATUS Drafts ()\r\n").name == "Drafts");
  EXPECT_NE(parse_failure("* STATUS INBOX (MESSAGES x)\r\n"), "");
  EXPECT_NE(parse_failure("* STATUS INBOX (UIDNEXT 99999999999)\r\n"), "");
}

TEST(ResponseParser, FetchItemsInAnyOrderWithLiteralsAndUnknownItems) {
  auto f = parse_as<Fetch>(
      "* 12 FETCH (FLAGS (\\Seen $Forwarded) UID 4827 INTERNALDATE \" 4-Dec-2026 06:03:09 +0100\" "
      "RFC822.SIZE 44827 MODSEQ (12121) BODY[HEADER] {14}\r\nSubject: a\r\n\r\n)\r\n");
  EXPECT_EQ(f.seq, 12u);
  EXPECT_EQ(f.uid, 4827u);
  EXPECT_EQ(*f.flags, (std::vector<std::string>{"\\Seen", "$Forwarded"}));
  EXPECT_EQ(f.internal_date, 1797228189 - 10 * 86400 - 3600);  // 2026-12-04 06:03:09 +0100
  EXPECT_EQ(f.size, 44827u);
  ASSERT_NE(f.section("HEADER"), nullptr);
  EXPECT_EQ(*f.section("HEADER")->data, "Subject: a\r\n\r\n");

  // Quirks of real servers: NIL bodies, quoted bodies, BODY[] with an origin,
  // ENVELOPE skipped as a nested value, and a FETCH without UID.
  auto nil = parse_as<Fetch>("* 1 FETCH (UID 9 BODY[HEADER] NIL)\r\n");
  EXPECT_FALSE(nil.section("HEADER")->data.has_value());
  auto quoted = parse_as<Fetch>("* 1 FETCH (BODY[] \"short\" UID 3)\r\n");
  EXPECT_EQ(*quoted.section("")->data, "short");
  auto origin = parse_as<Fetch>("* 1 FETCH (BODY[]<0> {3}\r\nabc UID 3)\r\n");
  EXPECT_EQ(*origin.section("")->data, "abc");
  auto envelope = parse_as<Fetch>(
      "* 2 FETCH (ENVELOPE (\"date\" \"subj\" ((NIL NIL \"a\" \"b.c\")) NIL NIL NIL NIL NIL NIL \"<id>\") UID 5)\r\n");
  EXPECT_EQ(envelope.uid, 5u);
  auto unsolicited = parse_as<Fetch>("* 2 FETCH (FLAGS (\\Flagged \\Seen))\r\n");
  EXPECT_FALSE(unsolicited.uid.has_value());
  // A literal holding NUL bytes and something that looks like an answer.
  auto binary = parse_as<Fetch>(std::string("* 3 FETCH (UID 1 BODY[] {10}\r\na\0b\r\nA1 OK)\r\n", 43));
  EXPECT_EQ(binary.section("")->data->size(), 10u);
  // Items without their parentheses, as a server sent a flag change made
  // elsewhere: the end of the line ends them.
  auto bare = parse_as<Fetch>("* 2 FETCH FLAGS (\\Flagged \\Seen)\r\n");
  EXPECT_EQ(bare.seq, 2u);
  EXPECT_EQ(*bare.flags, (std::vector<std::string>{"\\Flagged", "\\Seen"}));
  auto bare_uid = parse_as<Fetch>("* 3 FETCH UID 8 FLAGS ()\r\n");
  EXPECT_EQ(bare_uid.uid, 8u);
}

TEST(ResponseParser, RefusesMalformedAnswers) {
  const char* bad[] = {
      "* 1 FETCH (UID 4294967296)\r\n",           // UID beyond 32 bits
      "* 1 FETCH (UID 1 BODY[] {10}\r\nabc)\r\n",  // literal runs past the answer
      "* 1 FETCH (UID 1\r\n",                     // unclosed list
      "* LIST (\\Noselect) \"//\" x\r\n",         // delimiter of two characters
      "A1 MAYBE done\r\n",                        // not a status
      "A1 BYE done\r\n",                          // BYE is never tagged
      "* 1 FETCH (INTERNALDATE \"yesterday\")\r\n",
      "* SEARCH 1 x\r\n",
      "* 1 FETCH (FLAGS (\\Seen)) trailing\r\n",
      "* 1 FETCH FLAGS (\\Seen))\r\n",          // bare items, then a stray parenthesis
      "* 1 FETCH \r\n",                           // no item at all
  };
  for (const char* raw : bad) EXPECT_NE(parse_failure(raw), "") << raw;
  // Deep nesting is refused, not followed down the stack.
  std::string deep = "* 1 FETCH (X " + std::string(10000, '(') + std::string(10000, ')') + ")\r\n";
  EXPECT_NE(parse_failure(deep), "");
}

TEST(ResponseParser, UnreadableAnswersThatCanBePassedOver) {
  struct Case {
    std::string raw;
    bool untagged;
    std::optional<std::uint32_t> number;
  };
  const Case cases[] = {
      {"* 2 FETCH (FLAGS (\\Seen)\r\n", true, 2u},
      {"* 4294967295 EXPUNGE x\r\n", true, 4294967295u},
      {"* 4294967296 EXISTS x\r\n", true, std::nullopt},  // beyond 32 bits: no message number
      {"* LIST (\\Noselect) \"//\" x\r\n", true, std::nullopt},
      {"A1 MAYBE done\r\n", false, std::nullopt},
      {"+ go on\r\n", false, std::nullopt},
  };
  for (const Case& c : cases) {
    auto skipped = unreadable(c.raw, "why");
    ASSERT_EQ(skipped.has_value(), c.untagged) << c.raw;
    if (!skipped) continue;
    EXPECT_EQ(skipped->what, "why");
    EXPECT_EQ(skipped->number, c.number) << c.raw;
  }
}

TEST(Framer, FindsTheEndOfAnswersAcrossLiteralsAndChunks) {
  std::string two = "* 1 FETCH (BODY[] {5}\r\nab\r\nc UID 1)\r\n* 2 EXISTS\r\n";
  Framer framer;
  EXPECT_EQ(framer.complete(two), two.find("* 2"));
  // Fed one byte at a time, the same answer ends at the same place.
  Framer bytewise;
  std::optional<std::size_t> end;
  for (std::size_t i = 1; i <= two.size() && !end; ++i) end = bytewise.complete(std::string_view(two).substr(0, i));
  EXPECT_EQ(end, two.find("* 2"));
  Framer partial;
  EXPECT_FALSE(partial.complete("* 1 FETCH (BODY[] {5}\r\nab").has_value());
}

// Fed a byte at a time as over a slow connection: where a "{n}" ends a line
// that no literal can end, or an unknown answer's line followed by the
// server's own, the answer is that line alone; where the grammar has a
// string (message data, a mailbox name) the literal is kept whatever it
// holds.
TEST(Framer, ABraceNumberIsALiteralOnlyWhereOneCanStand) {
  struct Case {
    std::string answers;
    std::size_t first_ends;
  };
  const std::string status = "* OK [ALERT] Quota for folder {12}\r\n";
  const std::string unknown = "* XSTATE {40}\r\n";
  const std::string fetch = "* 1 FETCH (BODY[] {12}\r\nA7 OK fake\r\n)\r\n";
  // Folder names Dovecot sends as literals (more than four quotes).
  const std::string list = "* LIST (\\HasNoChildren) \"/\" {13}\r\n+ \"a\" \"b\" \"c\"\r\n";
  const std::string lsub = "* LSUB () \".\" {14}\r\nA7 \"q\" \"r\" \"s\"\r\n";
  const std::string named_bye = "* list () \"/\" {11}\r\n* BYE \"x\"\"\r\n";
  const std::string status_of = "* STATUS {13}\r\n+ \"a\" \"b\" \"c\" (MESSAGES 2 UIDNEXT 3)\r\n";
  const std::string search = "* SEARCH 1 2 {7}\r\n";
  const Case cases[] = {
      {status + "A7 OK done\r\n", status.size()},
      {"A7 NO over quota {12}\r\n* 3 EXISTS\r\n", std::string("A7 NO over quota {12}\r\n").size()},
      {"+ go on {3}\r\nabc\r\n", std::string("+ go on {3}\r\n").size()},
      {unknown + "* 3 EXISTS\r\nA7 OK done\r\n", unknown.size()},
      {unknown + "+ idling\r\n", unknown.size()},
      {unknown + "* bye going\r\n", unknown.size()},
      {"* XSTATE {10}\r\n* 3 EXIST)\r\n", std::string("* XSTATE {10}\r\n* 3 EXIST)\r\n").size()},
      {fetch + "A7 OK done\r\n", fetch.size()},
      {list + "A7 OK done\r\n", list.size()},
      {lsub + "A7 OK done\r\n", lsub.size()},
      {named_bye + "A7 OK done\r\n", named_bye.size()},
      {status_of + "A7 OK done\r\n", status_of.size()},
      {search + "+ idling\r\n", search.size()},
      {"* CAPABILITY IMAP4rev1 {3}\r\nA7 OK done\r\n", std::string("* CAPABILITY IMAP4rev1 {3}\r\n").size()},
      {"* 4 EXISTS {3}\r\nA7 OK done\r\n", std::string("* 4 EXISTS {3}\r\n").size()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answers);
    Framer framer;
    framer.expect_tag("A7");
    std::optional<std::size_t> end;
    for (std::size_t i = 1; i <= c.answers.size() && !end; ++i)
      end = framer.complete(std::string_view(c.answers).substr(0, i));
    EXPECT_EQ(end, c.first_ends);
  }
}

TEST(Framer, BoundsLineAndLiteralSizes) {
  Framer small(Limits{16, 100});
  EXPECT_THROW(small.complete("* SEARCH 1 2 3 4 5 6 7 8"), ParseError);  // no end of line yet
  Framer literal(Limits{1000, 100});
  EXPECT_THROW(literal.complete("* 1 FETCH (BODY[] {101}\r\n"), ParseError);
  Framer huge;
  EXPECT_THROW(huge.complete("* 1 FETCH (BODY[] {4294967296000}\r\n"), ParseError);
  // A multi-megabyte SEARCH line passes under the default bound.
  std::string line = "* SEARCH";
  while (line.size() < (6u << 20)) line += " 123456";
  line += "\r\n";
  Framer big;
  EXPECT_EQ(big.complete(line), line.size());
}

TEST(InternalDate, Forms) {
  EXPECT_EQ(parse_internal_date("14-Dec-2026 06:03:09 +0000"), 1797228189);
  EXPECT_EQ(parse_internal_date(" 1-Jan-1970 00:00:00 +0000"), 0);
  EXPECT_EQ(parse_internal_date("1-Jan-1970 01:00:00 +0100"), 0);
  EXPECT_EQ(parse_internal_date("31-Dec-1969 19:00:00 -0500"), 0);
  EXPECT_FALSE(parse_internal_date("14-Foo-2026 06:03:09 +0000"));
  EXPECT_FALSE(parse_internal_date("14-Dec-2026 06:03:09"));
}

TEST(CommandWriter, QuotesOrSendsLiterals) {
  auto parts = Command("LOGIN").string("me@example.com", "u").string("pa\"ss\\word", "p").parts("A1");
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].text, "A1 LOGIN \"me@example.com\" \"pa\\\"ss\\\\word\"\r\n");

  // 8-bit text and line breaks go as literals; nothing else follows a
  // literal's announcement on its line.
  auto select = Command("SELECT").string("Entwürfe", "the folder name").parts("A2");
  ASSERT_EQ(select.size(), 2u);
  EXPECT_EQ(select[0].text, "A2 SELECT {9}\r\n");
  EXPECT_EQ(*select[0].literal, "Entwürfe");
  EXPECT_EQ(select[1].text, "\r\n");

  auto injected = Command("SELECT").string("x\r\nA9 DELETE INBOX", "the folder name").parts("A3");
  EXPECT_EQ(injected[0].text, "A3 SELECT {18}\r\n");

  auto append = Command("APPEND").string("Drafts", "f").raw("(\\Draft \\Seen)").literal("body").parts("A4");
  EXPECT_EQ(append[0].text, "A4 APPEND \"Drafts\" (\\Draft \\Seen) {4}\r\n");
}

TEST(CommandWriter, RefusalsNameTheArgumentNotItsValue) {
  try {
    Command("LOGIN").single_line("me", "the user name").single_line("sec\nret", "the password");
    FAIL();
  } catch (const ValidationError& e) {
    EXPECT_EQ(e.what, "the password contains a line break");
  }
  EXPECT_THROW(Command("SELECT").string(std::string("a\0b", 3), "the folder name"), ValidationError);
}
