/*
 * Tests how a search box's text is turned into a full-text match string and filters. term quotes
 * one token, doubling any inner quote mark, and adds a prefix "*" only when the token holds no
 * white space. parse splits the query into tokens and maps from:, to: and subject: onto column
 * names. It takes is:, has:, in:, after: and before: out as filters, and lists each text token,
 * without its quotes or prefix, in words.
 */
#include "search/query.hpp"

#include <gtest/gtest.h>

namespace {

using search::parse;
using search::term;

// Tab, U+00A0 and U+3000 count as white space and so turn off the prefix star. Malformed bytes are
// passed through unchanged.
TEST(SearchTerm, QuotesAndPrefix) {
  struct Case {
    const char* word;
    const char* expected;
  } cases[] = {
      {"invoice", "\"invoice\"*"},
      {"quarterly report", "\"quarterly report\""},
      {"say\"hi", "\"say\"\"hi\"*"},
      {"tab\there", "\"tab\there\""},
      {"no\u00a0break", "\"no\u00a0break\""},       // U+00A0 is white space
      {"ideo\u3000space", "\"ideo\u3000space\""},   // U+3000 too
      {"caf\u00e9", "\"caf\u00e9\"*"},
      {"\xff\xfe", "\"\xff\xfe\"*"},  // malformed UTF-8 is kept, not dropped
      {"a\xc0\xa0z", "\"a\xc0\xa0z\"*"},  // an overlong "space" is no white space
  };
  for (const Case& c : cases) EXPECT_EQ(term(c.word), c.expected) << c.word;
}

// Quotes join text across blanks, and an unclosed quote runs to the end. An unknown prefix, an
// empty "from:", an impossible date or an operator word like NEAR stays a quoted word, so no FTS
// syntax gets through. A query made only of filters gives no fts.
TEST(SearchParse, Tokens) {
  struct Case {
    const char* query;
    std::optional<std::string> fts;
    std::vector<std::string> words;
  } cases[] = {
      {"", std::nullopt, {}},
      {"   \t ", std::nullopt, {}},
      {"\"\" \"\"", std::nullopt, {}},
      {"a b", "\"a\"* \"b\"*", {"a", "b"}},
      {"a\xc0\xa0z", "\"a\xc0\xa0z\"*", {"a\xc0\xa0z"}},  // overlong bytes do not split a token
      {"\"a b\"", "\"a b\"", {"a b"}},
      {"a\"b c\"d", "\"ab cd\"", {"ab cd"}},
      {"\"unbalanced rest", "\"unbalanced rest\"", {"unbalanced rest"}},
      {"from:\"Ann Lee\"", "sender:\"Ann Lee\"", {"Ann Lee"}},
      {"from:", "\"from:\"*", {"from:"}},
      {"FROM:Alice", "sender:\"Alice\"*", {"Alice"}},
      {"to:bob subject:re:invoice", "recipients:\"bob\"* subject:\"re:invoice\"*", {"bob", "re:invoice"}},
      {"is:read has:attachments after:yesterday", "\"is:read\"* \"has:attachments\"* \"after:yesterday\"*",
       {"is:read", "has:attachments", "after:yesterday"}},
      {"after:2024-02-30", "\"after:2024-02-30\"*", {"after:2024-02-30"}},
      {"foo:bar", "\"foo:bar\"*", {"foo:bar"}},
      {"in:Archive", std::nullopt, {}},
      {"NEAR OR body:x *", "\"NEAR\"* \"OR\"* \"body:x\"* \"*\"*", {"NEAR", "OR", "body:x", "*"}},
  };
  for (const Case& c : cases) {
    search::Parsed p = parse(c.query);
    EXPECT_EQ(p.fts, c.fts) << c.query;
    EXPECT_EQ(p.words, c.words) << c.query;
  }
}

TEST(SearchParse, FiltersAndDates) {
  // The filters is:unread, in:Archive and after: are taken out, which leaves only the sender term
  // and the quoted phrase in fts.
  search::Parsed p = parse("from:alice \"quarterly report\" is:unread in:Archive after:2024-01-01");
  EXPECT_EQ(p.fts, "sender:\"alice\"* \"quarterly report\"");
  EXPECT_EQ(p.words, (std::vector<std::string>{"alice", "quarterly report"}));
  EXPECT_TRUE(p.unread);
  EXPECT_FALSE(p.flagged);
  EXPECT_FALSE(p.has_attachment);
  EXPECT_EQ(p.folder, "Archive");
  // after: becomes Unix seconds at UTC midnight: 2024-01-01 gives 1704067200.
  EXPECT_EQ(p.after, 1704067200);
  EXPECT_EQ(p.before, std::nullopt);
  EXPECT_FALSE(p.empty());

  // Prefix names and filter values are matched in any case, and the later in: replaces the earlier
  // one. 2024-02-29 is valid because 2024 is a leap year, giving 1704067200 + 59 × 86400 =
  // 1709164800.
  p = parse("IS:Flagged has:ATTACHMENT in:a in:b before:2024-02-29 before:2024-13-01");
  EXPECT_TRUE(p.flagged);
  EXPECT_TRUE(p.has_attachment);
  EXPECT_EQ(p.folder, "b");
  EXPECT_EQ(p.before, 1709164800);  // the invalid later one is a word, the valid one stays
  EXPECT_EQ(p.fts, "\"before:2024-13-01\"*");

  EXPECT_TRUE(parse("  ").empty());
  EXPECT_FALSE(parse("in:x").empty());
  // A filter alone makes the query non-empty, even when its date is the epoch and its value is 0.
  EXPECT_FALSE(parse("before:1970-01-01").empty());
  EXPECT_EQ(parse("before:1970-01-01").before, 0);
}

}  // namespace
