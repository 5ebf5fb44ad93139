/*
 * Tests contacts remembered from mail and the suggestions drawn from them, filter rules stored
 * with JSON condition and action columns, signatures and their per-account defaults, and the
 * record of files picked as attachments. Each test uses a store opened by StoreTest. Besides
 * checking what the db functions return, the tests query the tables directly to pin down the
 * stored form.
 */
#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include "db/contacts.hpp"
#include "db/outbox_drafts.hpp"
#include "db/rules_signatures.hpp"
#include "support/store_fixture.hpp"

namespace {

using store_test::StoreTest;
using testing::ElementsAre;

class SmallTables : public StoreTest {
 protected:
  // Keeps only the addresses, in the order suggest_contacts returns them.
  std::vector<std::string> suggested(const std::string& typed, std::uint32_t limit = 8) {
    std::vector<std::string> out;
    for (const Contact& c : db::suggest_contacts(conn, typed, limit)) out.push_back(c.address);
    return out;
  }
};

TEST_F(SmallTables, ContactsMergeAndRank) {
  db::remember_contact(conn, "Ann Lee", "Ann@X.org", 1, 100);
  db::remember_contact(conn, "", "ann@x.org", 5, 200);
  db::remember_contact(conn, "", "ann@x.org", 0, 150);  // older mail stored later keeps the newest date
  // An address without an @ is not stored, so 4 rows remain: ann, bob, cy and the shop address.
  db::remember_contact(conn, "no-at", "no-at", 1, 1);
  db::remember_contact(conn, "bob@x.org", "bob@x.org", 6, 50);  // name equal to the address: stored empty
  db::remember_contact(conn, "Cy", "cy@x.org", 6, 60);
  db::remember_contact(conn, "Percent", "100%_off@shop.example", 1, 10);

  db::Statement ann = conn.prepare("SELECT name, use_count, last_used FROM contacts WHERE address = 'ann@x.org'");
  ann.expect_row();
  EXPECT_EQ(ann.text(0), "Ann Lee");
  EXPECT_EQ(ann.int64(1), 6);
  EXPECT_EQ(ann.int64(2), 200);
  EXPECT_EQ(count("SELECT count(*) FROM contacts"), 4);
  EXPECT_EQ(count("SELECT count(*) FROM contacts WHERE address = 'bob@x.org' AND name = ''"), 1);

  struct Case {
    const char* typed;
    std::vector<std::string> expected;
  } cases[] = {
      {"", {"ann@x.org", "cy@x.org", "bob@x.org", "100%_off@shop.example"}},  // 6 (newest), 6, 6 (oldest), 1
      {"   ", {"ann@x.org", "cy@x.org", "bob@x.org", "100%_off@shop.example"}},
      {" ANN ", {"ann@x.org"}},
      {"lee", {"ann@x.org"}},
      {"%_", {"100%_off@shop.example"}},  // matched literally, not as wildcards
      {"_", {"100%_off@shop.example"}},
      {"b%b", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(suggested(c.typed), c.expected) << c.typed;
  EXPECT_EQ(suggested("", 2).size(), 2u);
  EXPECT_EQ(db::suggest_contacts(conn, "lee", 8)[0], (Contact{"Ann Lee", "ann@x.org"}));
}

TEST_F(SmallTables, Rules) {
  // An id of 0 makes save_rule insert a new row and return its id.
  Rule rule{.id = 0, .name = "News", .enabled = true, .from_contains = "news@", .subject_contains = "",
            .action = "move", .target = "Archive"};
  rule.id = db::save_rule(conn, rule);
  EXPECT_GT(rule.id, 0);
  // Conditions and actions are stored as JSON texts, and the new rule gets position 0.
  EXPECT_EQ(count("SELECT count(*) FROM rules WHERE conditions = '{\"from\":\"news@\",\"subject\":\"\"}'"
                  " AND actions = '{\"action\":\"move\",\"target\":\"Archive\"}' AND position = 0"),
            1);
  EXPECT_THAT(db::list_rules(conn), ElementsAre(rule));

  rule.enabled = false;
  rule.name = "News 2";
  // Saving with an existing id updates that row and returns the same id.
  EXPECT_EQ(db::save_rule(conn, rule), rule.id);
  EXPECT_THAT(db::list_rules(conn), ElementsAre(rule));

  // An id no row has any more: stored as a new rule, not silently dropped.
  db::delete_rule(conn, rule.id);
  EXPECT_TRUE(db::list_rules(conn).empty());
  std::int64_t revived = db::save_rule(conn, rule);
  std::vector<Rule> stored = db::list_rules(conn);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].id, revived);
  EXPECT_EQ(stored[0].name, "News 2");

  // Rows written by hand read back with defaults and without a throw. Missing columns and an
  // enabled value of 7 give an enabled rule with empty fields. Malformed JSON and a non-string
  // action also read as empty strings.
  conn.exec("INSERT INTO rules (name, enabled) VALUES ('defaults', 7)");
  conn.exec("INSERT INTO rules (name, conditions, actions) VALUES ('broken', '{', '{\"action\":3}')");
  std::vector<Rule> rules = db::list_rules(conn);
  ASSERT_EQ(rules.size(), 3u);
  EXPECT_EQ(rules[1], (Rule{rules[1].id, "defaults", true, "", "", "", ""}));
  EXPECT_EQ(rules[2], (Rule{rules[2].id, "broken", true, "", "", "", ""}));
}

TEST_F(SmallTables, Signatures) {
  std::int64_t acc = add_account("a@x.org");
  // The last argument is the plain-text form, stored in the plain column as checked below.
  std::int64_t zed = db::save_signature(conn, Signature{0, "zed", "<p>z</p>", "text", ""}, "z");
  std::int64_t alpha = db::save_signature(conn, Signature{0, "Alpha", "<p>a</p>", "left", "data:image/png;base64,AA"}, "a");
  std::int64_t beta = db::save_signature(conn, Signature{0, "beta", "", "above", ""}, "");
  std::vector<Signature> listed = db::list_signatures(conn);
  // Listed by name without regard to case: Alpha, beta, zed.
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0], (Signature{alpha, "Alpha", "<p>a</p>", "left", "data:image/png;base64,AA"}));
  EXPECT_EQ(listed[1].id, beta);
  EXPECT_EQ(listed[2].id, zed);

  EXPECT_EQ(db::save_signature(conn, Signature{zed, "Zed", "<p>Z</p>", "text", ""}, "Z"), zed);
  EXPECT_EQ(count("SELECT count(*) FROM signatures WHERE plain = 'Z' AND name = 'Zed'"), 1);
  // No row has id 4242, so the signature is stored under a fresh id.
  std::int64_t lost = db::save_signature(conn, Signature{4242, "Lost", "", "text", ""}, "");
  EXPECT_NE(lost, 4242);
  EXPECT_EQ(count("SELECT count(*) FROM signatures WHERE name = 'Lost' AND id = " + std::to_string(lost)), 1);

  db::set_signature_defaults(conn, SignatureDefaults{acc, zed, alpha});
  // A second setting for the same account replaces the first, leaving a single entry.
  db::set_signature_defaults(conn, SignatureDefaults{acc, zed, beta});
  EXPECT_THAT(db::signature_defaults(conn), ElementsAre(SignatureDefaults{acc, zed, beta}));
  db::delete_signature(conn, zed);
  // Deleting a signature clears the default that pointed at it, to nullopt, and leaves the other
  // default alone.
  EXPECT_THAT(db::signature_defaults(conn), ElementsAre(SignatureDefaults{acc, std::nullopt, beta}));
}

TEST_F(SmallTables, PickedFiles) {
  std::int64_t acc = add_account("a@x.org");
  const std::int64_t now = 10'000'000;
  // A path with non-ASCII bytes, double quotes and a backslash, to check that it survives both the
  // table and the draft's JSON.
  const std::string odd = "/home/u/caf\xc3\xa9 \"q\" back\\slash\xe2\x80\xa8.pdf";
  struct Pick {
    std::string path;
    std::int64_t age_days;
    bool in_draft;
    bool kept;
  } picks[] = {
      {"/home/u/old.pdf", 8, false, false},
      {"/home/u/recent.pdf", 6, false, true},
      {odd, 8, true, true},
      {"/home/u/named.pdf", 30, true, true},
  };
  nlohmann::json attachments = nlohmann::json::array();
  for (const Pick& p : picks) {
    db::remember_picked(conn, p.path);
    // Backdates each pick by age_days times 86400 seconds before now.
    conn.prepare("UPDATE picked_files SET picked_at = ?1 WHERE path = ?2").bind_all(now - p.age_days * 86400, p.path).run();
    if (p.in_draft) attachments.push_back(p.path);
  }
  db::save_draft(conn, db::DraftSave{std::nullopt, acc, nlohmann::json{{"attachments", attachments}}.dump(), 1, "d@x"});
  EXPECT_TRUE(db::was_picked(conn, "/home/u/old.pdf"));
  // Paths are matched case-sensitively.
  EXPECT_FALSE(db::was_picked(conn, "/home/u/OLD.pdf"));
  // Picks 8 or more days old are forgotten unless a draft lists them among its attachments. The
  // 6-day pick and both drafted picks stay.
  db::forget_old_picks(conn, now);
  for (const Pick& p : picks) EXPECT_EQ(db::was_picked(conn, p.path), p.kept) << p.path;

  db::remember_picked(conn, "/home/u/old.pdf");
  // Picking a forgotten path again records the current time, allowing 5 seconds for the test to
  // run.
  EXPECT_GE(count("SELECT picked_at FROM picked_files WHERE path = '/home/u/old.pdf'"), ::now() - 5);
}

}  // namespace
