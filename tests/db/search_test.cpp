#include "db/search.hpp"

#include <gmock/gmock.h>

#include "db/bodies.hpp"
#include "db/search_terms.hpp"
#include "support/store_fixture.hpp"

// Filters are written as designated initializers naming only what a case sets.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using store_test::ids;
using store_test::StoreTest;
using testing::HasSubstr;
using testing::IsSubsetOf;
using testing::Not;
using testing::UnorderedElementsAre;


constexpr std::int64_t kDay = 86400;
// 2024-02-29 12:00:00 UTC
constexpr std::int64_t kLeapNoon = 1709208000;

TEST(SearchBounds, FilterDates) {
  struct Case {
    const char* date;
    std::optional<std::int64_t> after, before;
    db::DateBounds expected;
  } cases[] = {
      // 29 February minus 12 months is 28 February, same time of day.
      {"past-year", std::nullopt, std::nullopt, {kLeapNoon - 366 * kDay, std::nullopt}},
      {"older-1y", std::nullopt, std::nullopt, {std::nullopt, kLeapNoon - 366 * kDay}},
      {"older-2y", std::nullopt, std::nullopt, {std::nullopt, kLeapNoon - (366 + 365) * kDay}},
      {"custom", 5, 9, {5, 9}},
      {"custom", std::nullopt, std::nullopt, {}},
      {"any", 5, 9, {}},
      {"", 5, 9, {}},
  };
  for (const Case& c : cases) {
    SearchFilters f{.date = c.date, .after = c.after, .before = c.before};
    EXPECT_EQ(db::filter_bounds(f, kLeapNoon), c.expected) << c.date;
  }
}

TEST(SearchStatement, ParametersNumberedInOrder) {
  SearchFilters filters{.account_id = 4, .has_attachment = true};
  auto statement = db::search_statement(search::parse("invoice in:Inbox is:unread"), filters, 0, 300);
  ASSERT_TRUE(statement);
  EXPECT_THAT(statement->sql, HasSubstr(" JOIN search_index s ON s.rowid = m.id WHERE search_index MATCH ?1 AND "
                                        "m.account_id = ?2 AND (f.name LIKE ?3 ESCAPE '\\' OR f.role = lower(?3)) "
                                        "AND m.has_attachment = 1 AND m.unread = 1 ORDER BY m.date DESC LIMIT 300"));
  ASSERT_EQ(statement->params.size(), 3u);
  EXPECT_EQ(std::get<std::string>(statement->params[0]), "\"invoice\"*");
  EXPECT_EQ(std::get<std::int64_t>(statement->params[1]), 4);
  EXPECT_EQ(std::get<std::string>(statement->params[2]), "Inbox");

  // Combined bounds: the later lower bound and the earlier upper bound win.
  SearchFilters past_year{.date = "past-year"};
  auto later = db::search_statement(search::parse("after:2024-01-01"), past_year, kLeapNoon, 10);
  EXPECT_EQ(std::get<std::int64_t>(later->params[0]), 1704067200);
  auto earlier = db::search_statement(search::parse("after:2020-01-01"), past_year, kLeapNoon, 10);
  EXPECT_EQ(std::get<std::int64_t>(earlier->params[0]), kLeapNoon - 366 * kDay);
  SearchFilters older{.date = "older-1y"};
  auto upper = db::search_statement(search::parse("before:2020-01-01"), older, kLeapNoon, 10);
  EXPECT_THAT(upper->sql, HasSubstr("WHERE m.date < ?1 ORDER BY"));
  EXPECT_EQ(std::get<std::int64_t>(upper->params[0]), 1577836800);

  // Only filters: nothing to search by.
  EXPECT_FALSE(db::search_statement(search::parse("  "), SearchFilters{.has_attachment = true, .date = "past-year"},
                                    kLeapNoon, 10));
  // Flags alone need no full-text join.
  EXPECT_THAT(db::search_statement(search::parse("is:unread"), {}, 0, 10)->sql, Not(HasSubstr("search_index")));
}

class Search : public StoreTest {
 protected:
  std::int64_t acc = add_account("me@x.org");
  std::int64_t inbox = add_folder(acc, "INBOX", "inbox");
  std::int64_t archive = add_folder(acc, "Archive", "archive");
  std::int64_t receipts = add_folder(acc, "Receipts_2024", "custom");
  std::int64_t other = add_account("o@x.org");
  std::int64_t other_inbox = add_folder(other, "Inbox", "custom");
};

TEST_F(Search, Results) {
  std::int64_t invoice = add_message(acc, inbox, {.date = 30, .from = "alice@shop.example", .subject = "Your invoice"});
  std::int64_t old_invoice = add_message(acc, archive, {.date = 10, .subject = "Invoices of 2020", .unread = false});
  std::int64_t receipt = add_message(acc, receipts, {.date = 20, .subject = "Receipt", .flagged = true});
  std::int64_t named_inbox = add_message(other, other_inbox, {.date = 40, .subject = "hello"});
  std::int64_t plain = add_message(acc, inbox, {.date = 50, .subject = "nothing here", .unread = false});

  struct Case {
    const char* query;
    SearchFilters filters;
    std::vector<std::int64_t> expected;
  } cases[] = {
      {"invoice", {}, {invoice, old_invoice}},
      {"from:alice", {}, {invoice}},
      {"subject:receipt", {}, {receipt}},
      {"invoice is:unread", {}, {invoice}},
      {"is:flagged", {}, {receipt}},
      {"in:inbox", {}, {plain, named_inbox, invoice}},  // role inbox, or a folder named so
      {"in:archive invoice", {}, {old_invoice}},
      {"in:Receipts_2024", {}, {receipt}},
      {"in:Receipts%", {}, {}},  // "%" is no wildcard
      {"in:Nowhere", {}, {}},
      {"invoice", {.account_id = other}, {}},
      {"before:1970-01-01", {}, {}},
      {"", {.has_attachment = true}, {}},
      // Hostile full-text input is quoted, never an error.
      {"\"\" NEAR OR ( * body:x", {}, {}},
      {"\xf0\x9f\x98\x80", {}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ids(db::search(conn, c.query, c.filters, 100, 300)), c.expected) << c.query;
  EXPECT_EQ(db::search(conn, "is:unread", {}, 100, 1).size(), 1u);  // the limit holds
}

TEST_F(Search, TwoPlacementsListTwice) {
  add_message(acc, inbox, {.subject = "twin", .message_id = "same@x"});
  add_message(acc, archive, {.subject = "twin", .message_id = "same@x"});
  std::vector<MessageSummary> found = db::search(conn, "twin", {}, 0, 10);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_NE(found[0].folder_id, found[1].folder_id);
}

// Walking each account by date must give exactly the rows of the plain
// statement (dates are distinct here, so the order is fixed too).
TEST_F(Search, WalkByDateGivesTheSameRows) {
  for (int i = 0; i < 120; ++i) {
    std::int64_t account = i % 2 ? acc : other;
    std::int64_t folder = i % 2 ? (i % 3 ? inbox : archive) : other_inbox;
    add_message(account, folder, {.date = 1000 + i * 7 % 120 * 10 + i % 7, .subject = i % 3 ? "common word" : "rare",
                                  .unread = i % 4 != 0});
    // Now and then a run of old mail, so that the ids of matches lie both
    // close together and far apart.
    if (i % 9 == 0)
      for (int k = 0; k < 20; ++k) add_message(acc, archive, {.date = 1 + k, .subject = "old", .unread = false});
  }
  auto run = [&](const db::SearchStatement& statement) {
    db::Statement select = conn.prepare(statement.sql);
    for (std::size_t i = 0; i < statement.params.size(); ++i)
      std::visit([&](const auto& value) { select.bind(static_cast<int>(i + 1), value); }, statement.params[i]);
    std::vector<std::int64_t> out;
    while (select.step()) out.push_back(select.int64(0));
    return out;
  };
  struct Case {
    const char* query;
    SearchFilters filters;
  } cases[] = {{"common", {}}, {"common after:1970-01-01", {}}, {"is:unread", {}}, {"common", {.account_id = acc}},
               {"common before:1970-01-01", {}}, {"wor", {.date = "custom", .after = 1300, .before = 1900}}};
  for (const Case& c : cases) {
    for (std::uint32_t limit : {0u, 5u, 40u, 500u}) {
      search::Parsed parsed = search::parse(c.query);
      std::vector<std::int64_t> walk_accounts{acc, other};
      if (c.filters.account_id) walk_accounts = {*c.filters.account_id};
      auto plain = run(*db::search_statement(parsed, c.filters, 0, limit));
      auto walked = run(*db::search_statement(parsed, c.filters, 0, limit, walk_accounts));
      EXPECT_EQ(walked, plain) << c.query << " limit " << limit;
      // Each row looked up by its id in the expression without prefixes.
      if (parsed.fts) parsed.fts = db::exact_expression(conn, *parsed.fts).value();
      auto probed = run(*db::search_statement(parsed, c.filters, 0, limit, walk_accounts, true));
      EXPECT_EQ(probed, plain) << c.query << " limit " << limit << " probed";
      // And the search itself, which walks in chunks when matches are common.
      EXPECT_EQ(ids(db::search(conn, c.query, c.filters, 0, limit)), plain) << c.query << " limit " << limit;
    }
  }
  // Common matches are walked, few are sorted.
  std::string common = plans_of([&] { db::search(conn, "common", {}, 0, 5); });
  EXPECT_THAT(common, HasSubstr("SEARCH m USING COVERING INDEX messages_by_date (account_id=? AND date>?)"));
  std::string rare = plans_of([&] { db::search(conn, "rare", {}, 0, 300); });
  EXPECT_THAT(rare, Not(HasSubstr("messages_by_date")));
  std::string unread = plans_of([&] { db::search(conn, "is:unread", {}, 0, 5); });
  EXPECT_THAT(unread, HasSubstr("SEARCH m USING INDEX messages_by_date (account_id=?)"));
  EXPECT_THAT(common, HasSubstr("VIRTUAL TABLE INDEX"));      // asked row by row
  EXPECT_THAT(common, Not(HasSubstr("LIST SUBQUERY")));        // not gathered first
  std::string mixed = plans_of([&] { db::search(conn, "common is:flagged", {}, 0, 5); });
  EXPECT_THAT(mixed, Not(HasSubstr("messages_by_date")));
  EXPECT_EQ(ids(db::search(conn, "common", {}, 0, 5)), run(*db::search_statement(search::parse("common"), {}, 0, 5)));
}

// Prefix terms written as the index's exact terms must match exactly the
// rows the prefixes match: letter case, diacritics, punctuation inside a
// word, phrases, column filters, and prefixes that start no term.
TEST_F(Search, ExactExpressionMatchesTheSameRows) {
  const char* subjects[] = {"Report reporter repos", "Caf\xc3\xa9 cr\xc3\xa8me", "re-port of the day", "x\"y z",
                            "na\xc3\xafve r2-d2 droid", "rapport \xc3\xbc" "ber alles", "REPOSITORY"};
  for (const char* subject : subjects) add_message(acc, inbox, {.from = "ann@shop.example", .subject = subject});
  auto rows = [&](const std::string& expression) {
    std::vector<std::int64_t> out;
    if (expression.empty()) return out;
    db::Statement select = conn.prepare("SELECT rowid FROM search_index WHERE search_index MATCH ?1 ORDER BY rowid");
    select.bind(1, expression);
    while (select.step()) out.push_back(select.int64(0));
    return out;
  };
  const char* queries[] = {"repo",    "Rep",        "rEpOs",  "cafe",   "Caf\xc3\xa9", "cr\xc3\xa9", "re-p",
                           "re-port", "subject:re", "from:ann", "from:shop.ex", "\"re port\"", "r2-d",
                           "repo caf", "zzz",       "repo zzz", "ube",    "\xc3\xbc" "b", "x\"y",  "na\xc3\xaf"};
  for (const char* query : queries) {
    std::string fts = *search::parse(query).fts;
    std::optional<std::string> exact = db::exact_expression(conn, fts);
    ASSERT_TRUE(exact) << query;
    EXPECT_EQ(rows(*exact), rows(fts)) << query << " as " << *exact;
    EXPECT_EQ(exact->find('*'), std::string::npos) << *exact;
  }
  EXPECT_EQ(db::exact_expression(conn, *search::parse("zzz").fts), "");  // nothing can match
  // More terms than allowed, or no term at all, are left to the index.
  EXPECT_FALSE(db::exact_expression(conn, *search::parse("rep").fts, 3));  // report, reporter, repos, repository
  EXPECT_TRUE(db::exact_expression(conn, *search::parse("rep").fts, 4));
  EXPECT_FALSE(db::exact_expression(conn, *search::parse("(").fts));
  // And the search answers the same either way.
  EXPECT_EQ(ids(db::search(conn, "repo", {}, 0, 300)).size(), 2u);
  EXPECT_TRUE(db::search(conn, "repo zzz", {}, 0, 300).empty());
}

// The term list beside the index: every term of the index is listed after
// each kind of write, stale terms never change an answer and are dropped once
// a prefix starts too many terms, and a file without the list gets it back.
class SearchTerms : public Search {
 protected:
  std::vector<std::string> strings(const std::string& sql) {
    db::Statement select = conn.prepare(sql);
    std::vector<std::string> out;
    while (select.step()) out.push_back(select.text(0));
    return out;
  }
  std::vector<std::string> listed() { return strings("SELECT term FROM qm_search_terms ORDER BY term"); }
  std::vector<std::string> indexed() {
    conn.exec("CREATE VIRTUAL TABLE IF NOT EXISTS temp.t_rows USING fts5vocab(main, search_index, 'row')");
    return strings("SELECT term FROM temp.t_rows ORDER BY term");
  }
  // The search and the plain statement list the same rows for each query.
  void expect_plain_answers() {
    for (const char* query : {"alp", "alpha", "beta", "caf", "from:bea", "zzz", "a", "kit"}) {
      auto plain = db::search_statement(search::parse(query), {}, 0, 300);
      db::Statement select = conn.prepare(plain->sql);
      for (std::size_t i = 0; i < plain->params.size(); ++i)
        std::visit([&](const auto& value) { select.bind(static_cast<int>(i + 1), value); }, plain->params[i]);
      std::vector<std::int64_t> expected;
      while (select.step()) expected.push_back(select.int64(0));
      EXPECT_EQ(ids(db::search(conn, query, {}, 0, 300)), expected) << query;
    }
  }
};

TEST_F(SearchTerms, StayInStepWithTheIndex) {
  std::vector<std::int64_t> mine;
  for (int i = 0; i < 6; ++i)
    mine.push_back(add_message(acc, inbox, {.uid = std::uint32_t(i + 1), .date = 10 + i,
                                            .subject = "alpha" + std::to_string(i) + " Caf\xc3\xa9"}));
  std::int64_t theirs =
      add_message(other, other_inbox, {.from = "bea@else.example", .from_name = "Bea", .subject = "beta kite"});
  // Headers and bodies add their words, folded as the index folds them.
  parse::Body body;
  body.text = "Kitten \xc3\x9c" "BER";
  db::save_body(conn, mine[0], body);
  EXPECT_EQ(listed(), indexed());
  EXPECT_THAT(listed(), testing::IsSupersetOf({"alpha0", "cafe", "kitten", "uber", "bea", "else", "example"}));
  expect_plain_answers();

  // Deleted mail leaves its words listed; the answers do not change.
  db::delete_uids(conn, inbox, std::vector<std::uint32_t>{1, 2, 3});
  EXPECT_THAT(indexed(), IsSubsetOf(listed()));
  EXPECT_THAT(listed(), testing::Contains("alpha0"));
  expect_plain_answers();
  // Far more listed terms than allowed: left to the index, nothing dropped.
  EXPECT_FALSE(db::exact_expression(conn, *search::parse("alpha").fts, 1));
  EXPECT_THAT(listed(), testing::Contains("alpha0"));
  // A prefix starting more terms than allowed drops those no message holds.
  EXPECT_EQ(db::exact_expression(conn, *search::parse("alpha").fts, 3), "(\"alpha3\" OR \"alpha4\" OR \"alpha5\")");
  EXPECT_THAT(listed(), Not(testing::AnyOf(testing::Contains("alpha0"), testing::Contains("alpha2"))));
  EXPECT_THAT(listed(), testing::Contains("kitten"));  // other prefixes are left alone
  EXPECT_THAT(indexed(), IsSubsetOf(listed()));

  // So does a removed account's mail.
  conn.exec("DELETE FROM accounts WHERE id = " + std::to_string(other));
  EXPECT_EQ(count("SELECT count(*) FROM search_index WHERE rowid = " + std::to_string(theirs)), 0);
  EXPECT_THAT(indexed(), IsSubsetOf(listed()));
  expect_plain_answers();
  EXPECT_EQ(db::exact_expression(conn, *search::parse("bet").fts), "(\"beta\")");  // matches nothing
  EXPECT_EQ(db::exact_expression(conn, *search::parse("ki").fts, 1), "");  // kite and kitten are gone
  EXPECT_THAT(listed(), Not(testing::Contains("kite")));
}

TEST_F(SearchTerms, BuiltAgainWhenMissing) {
  for (const char* subject : {"alpha one", "beta two", "Caf\xc3\xa9"}) add_message(acc, inbox, {.subject = subject});
  conn.exec("DROP TABLE qm_search_terms");
  // Without the list, words are looked up in the index's vocabulary and
  // writers add nothing.
  add_message(acc, inbox, {.subject = "kite"});
  expect_plain_answers();
  EXPECT_EQ(db::exact_expression(conn, *search::parse("alp").fts), "(\"alpha\")");
  // Opening the file builds it from the index.
  conn = store::open(dir.file("quillmere.db"), store_test::kKey);
  EXPECT_EQ(listed(), indexed());
  EXPECT_THAT(listed(), testing::Contains("kite"));
  expect_plain_answers();
}

}  // namespace
