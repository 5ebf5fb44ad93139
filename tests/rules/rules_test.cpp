/*
 * Tests user mail rules in two parts. Rule::matches checks a sender condition and a subject
 * condition against a parsed header. rules::apply runs a list of rules on one stored message
 * through the ActionsTest fixture, which supplies the connection, an account with inbox, archive
 * and trash folders, and helpers to add messages and read back their folder and queued operations.
 * apply returns the id of a queued operation only where a move was queued.
 */
#include <gtest/gtest.h>

#include "support/actions_fixture.hpp"
#include "db/messages.hpp"
#include "rules/rules.hpp"
#include "support/failure_of.hpp"

using testing_support::failure_of;

namespace {

// Builds a header with only the sender name, the sender address and the subject filled in.
parse::Header header(std::string from_name, std::string from_address, std::string subject) {
  parse::Header h;
  h.from_name = std::move(from_name);
  h.from_address = std::move(from_address);
  h.subject = std::move(subject);
  return h;
}

// Every rule built here is named "r", and its action is "flag" unless one is given.
Rule rule(std::string from, std::string subject, std::string action = "flag", std::string target = "") {
  Rule r;
  r.name = "r";
  r.from_contains = std::move(from);
  r.subject_contains = std::move(subject);
  r.action = std::move(action);
  r.target = std::move(target);
  return r;
}

TEST(RuleMatching, ConditionsOnTheSenderTextAndTheSubject) {
  const parse::Header newsletter = header("Newsletter Team", "news@lists.example.com", "Weekly digest");
  const parse::Header bare = header("ann@example.org", "ann@example.org", "Hi");  // no display name
  const parse::Header no_from = header("", "", "Orphan");
  struct Case {
    const char* name;
    Rule rule;
    parse::Header header;
    bool matches;
  };
  // This rule would match the newsletter header, so a false result can only come from the disabled
  // flag.
  Rule disabled = rule("news", "");
  disabled.enabled = false;
  // A sender condition is matched against the display name and the address joined by a blank. When
  // there is no display name, the address stands in as the name, as "org ann@" shows. A condition
  // made only of blanks counts as no condition, but at least one condition must be set. Case is
  // ignored for non-ASCII letters too.
  const std::vector<Case> cases = {
      {"both conditions blank", rule("", ""), newsletter, false},
      {"both conditions only blanks", rule("  ", "\t"), newsletter, false},
      {"disabled", disabled, newsletter, false},
      {"part of the display name, any case", rule("news", ""), newsletter, true},
      {"the address's domain", rule("@lists.example.com", ""), newsletter, true},
      {"across name, blank and address", rule("team news@", ""), newsletter, true},
      {"sender condition of blanks counts as any sender", rule("   ", "digest"), newsletter, true},
      {"both must hold", rule("news", "invoice"), newsletter, false},
      {"trimmed condition", rule("  newsletter  ", ""), newsletter, true},
      {"address twice without a display name", rule("org ann@", ""), bare, true},
      {"no From at all", rule("", "orphan"), no_from, true},
      {"Unicode case", rule("", "ärger"), header("x", "x@y", "ÄRGER im Büro"), true},
      {"Unicode case the other way", rule("ÉCOLE", ""), header("école primaire", "e@y", "s"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.rule.matches(c.header), c.matches);
  }
}

class ApplyRules : public actions_test::ActionsTest {
 protected:
  // A nullopt uid stands for a message that exists only locally, with no copy on the server.
  std::int64_t message(std::optional<std::uint32_t> uid = 9) { return add_message(account, inbox, {.uid = uid}); }
  const parse::Header mail = header("Ann", "ann@example.org", "Invoice 42");
};

TEST_F(ApplyRules, OnlyTheFirstMatchingRuleActs) {
  const std::int64_t id = message();
  const std::vector<Rule> rules = {rule("bob", "", "flag"), rule("ann", "", "category", "Bills"),
                                   rule("", "invoice", "flag")};
  // The second rule wins and sets a category. No operation id is returned, and the third rule's
  // flag never happens.
  EXPECT_EQ(rules::apply(shared, rules, account, id, mail, 1000), std::nullopt);
  EXPECT_EQ(count("SELECT flagged FROM messages WHERE id = " + std::to_string(id)), 0);
  db::Statement s = conn.prepare("SELECT categories FROM messages WHERE id = ?1");
  s.bind(1, id);
  s.expect_row();
  // Categories are stored as a JSON array of names.
  EXPECT_EQ(s.text(0), "[\"Bills\"]");
}

TEST_F(ApplyRules, MoveFindsTheLowestFolderByNameOrRoleInAnyCaseAndIsDueAtOnce) {
  // The new folder's path and name differ in case from the target "ArChIvE". Both it and the
  // fixture's archive folder match, the archive through its role.
  const std::int64_t named = add_folder(account, "Lists/ARCHIVE", "custom");  // name differs: path is the name
  conn.exec("UPDATE folders SET name = 'archive' WHERE id = " + std::to_string(named));
  // The archive folder's id must be lower for the test to show that the folder with the lowest id
  // is chosen.
  ASSERT_LT(archive, named);
  const std::int64_t id = message();
  const std::optional<std::int64_t> op_id =
      rules::apply(shared, {rule("ann", "", "move", "ArChIvE")}, account, id, mail, 1000);
  ASSERT_TRUE(op_id);
  EXPECT_EQ(where(id).folder, archive);
  // The move is due at the time passed to apply, 1000, so it is not held back.
  EXPECT_EQ(op(*op_id).not_before, 1000);

  const std::int64_t other = message();
  // A target that matches no folder's name or role moves nothing and queues nothing.
  EXPECT_EQ(rules::apply(shared, {rule("ann", "", "move", "Nowhere")}, account, other, mail, 1000), std::nullopt);
  EXPECT_EQ(where(other).folder, inbox);
}

TEST_F(ApplyRules, FlagAndReadChangeTheStoreAndQueueTheFlagWhenTheMessageIsOnTheServer) {
  const std::int64_t on_server = message(9);
  const std::int64_t local = message(std::nullopt);
  rules::apply(shared, {rule("ann", "", "flag")}, account, on_server, mail, 1000);
  rules::apply(shared, {rule("ann", "", "read")}, account, on_server, mail, 1000);
  rules::apply(shared, {rule("ann", "", "flag")}, account, local, mail, 1000);

  // The value flagged*10+unread is 10 here, which means flagged is 1 and unread is 0.
  EXPECT_EQ(count("SELECT flagged * 10 + unread FROM messages WHERE id = " + std::to_string(on_server)), 10);
  EXPECT_EQ(count("SELECT flagged FROM messages WHERE id = " + std::to_string(local)), 1);
  std::vector<std::string> payloads;
  db::Statement s = conn.prepare("SELECT kind, payload, not_before FROM pending_ops ORDER BY id");
  while (s.step()) payloads.push_back(s.text(0) + " " + s.text(1) + " " + std::to_string(s.int64(2)));
  // Only the message on the server queues flag operations, one for \Flagged and one for \Seen,
  // each carrying the folder path and the uid with not_before 0. The local message is flagged in
  // the store only.
  EXPECT_EQ(payloads, (std::vector<std::string>{
                          "flag {\"flag\":\"\\\\Flagged\",\"on\":true,\"srcPath\":\"INBOX\",\"uid\":9} 0",
                          "flag {\"flag\":\"\\\\Seen\",\"on\":true,\"srcPath\":\"INBOX\",\"uid\":9} 0",
                      }));
}

TEST_F(ApplyRules, CategoryReplacesAndDeleteNeedsATrashFolder) {
  const std::int64_t id = message();
  // The message starts with two categories, which the rule must replace rather than add to.
  db::set_categories(conn, id, {"Old", "Older"});
  rules::apply(shared, {rule("", "invoice", "category", "Bills")}, account, id, mail, 1000);
  db::Statement s = conn.prepare("SELECT categories FROM messages WHERE id = ?1");
  s.bind(1, id);
  s.expect_row();
  EXPECT_EQ(s.text(0), "[\"Bills\"]");

  // Once the trash folder's role is changed, the account has no folder with the trash role.
  conn.exec("UPDATE folders SET role = 'custom' WHERE id = " + std::to_string(trash));
  // The failure text is the message of the error that apply throws when a delete has no trash
  // folder.
  EXPECT_EQ(failure_of([&] { rules::apply(shared, {rule("ann", "", "delete")}, account, id, mail, 1000); }),
            "This account has no trash folder.");
  // An unknown action does nothing: nothing is returned and the message stays in the inbox.
  EXPECT_EQ(rules::apply(shared, {rule("ann", "", "archive-it")}, account, id, mail, 1000), std::nullopt);
  EXPECT_EQ(where(id).folder, inbox);
}

}  // namespace
