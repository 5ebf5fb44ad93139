/*
 * Tests account and folder storage over a StoreTest connection. It covers account positions,
 * listing, identity and existence lookups, the settings JSON round trip and reordering, then
 * folder listing with unread counts, upsert, name and role lookups, and pruning. Several tests add
 * a TEMP trigger that aborts one statement partway through. They then check that the whole call
 * rolled back and that the connection is no longer in a transaction.
 */
#include "db/accounts_folders.hpp"

#include <gmock/gmock.h>

#include "db/settings.hpp"
#include "support/store_fixture.hpp"

namespace {

using store_test::StoreTest;
using testing::ElementsAre;

class AccountsFolders : public StoreTest {
 protected:
  // Returns account ids in the order list_accounts gives them, which follows their positions.
  std::vector<std::int64_t> account_ids() {
    std::vector<std::int64_t> ids;
    for (const Account& a : db::list_accounts(conn)) ids.push_back(a.id);
    return ids;
  }
};

TEST_F(AccountsFolders, EmptyDatabaseAndPositions) {
  EXPECT_TRUE(db::list_accounts(conn).empty());
  EXPECT_TRUE(db::list_folders(conn).empty());
  std::int64_t a = add_account("a@x.org");
  std::int64_t b = add_account("b@x.org", "gmail");
  // Positions start at 1 and follow insertion order.
  EXPECT_EQ(count("SELECT position FROM accounts WHERE id = " + std::to_string(a)), 1);
  EXPECT_EQ(count("SELECT position FROM accounts WHERE id = " + std::to_string(b)), 2);
  EXPECT_THROW(add_account("a@x.org"), db::SqlError);  // the address is unique

  std::vector<Account> accounts = db::list_accounts(conn);
  ASSERT_EQ(accounts.size(), 2u);
  // A new account gets the fixture's "Name <address>" display name, and no auth server until the
  // setting is written.
  EXPECT_EQ(accounts[1], (Account{b, "b@x.org", "Name b@x.org", "gmail", std::nullopt}));
  db::set_setting(conn, db::auth_server_key(b), "mx.example");
  EXPECT_EQ(db::list_accounts(conn)[1].auth_server, "mx.example");

  db::Identity identity = db::account_identity(conn, a);
  EXPECT_EQ(identity.address, "a@x.org");
  EXPECT_EQ(identity.kind, "imap");
  EXPECT_TRUE(db::account_exists(conn, a));
  EXPECT_FALSE(db::account_exists(conn, 99));
  // An unknown id surfaces as an Error carrying the no-rows message, not as an empty result.
  EXPECT_THAT([&] { db::account_identity(conn, 99); },
              testing::ThrowsMessage<Error>(testing::StrEq("Query returned no rows")));
}

TEST_F(AccountsFolders, SettingsRoundTripWithoutPassword) {
  AccountSettings settings;
  settings.imap = ServerSettings{"imap.example.org", 993, Security::tls, "ann"};
  settings.smtp = ServerSettings{"smtp.example.org", 587, Security::starttls, "ann"};
  std::int64_t id = db::insert_account(conn, "ann@example.org", "Ann", "imap", settings);
  auto [address, read] = db::account_settings(conn, id);
  EXPECT_EQ(address, "ann@example.org");
  EXPECT_EQ(read, settings);

  // A truncated settings JSON makes account_settings throw a parse error that reports its line and
  // column.
  conn.exec("UPDATE accounts SET settings = '{\"imap\": ' WHERE id = " + std::to_string(id));
  EXPECT_THAT([&] { db::account_settings(conn, id); },
              testing::ThrowsMessage<Error>(testing::HasSubstr(" at line 1 column")));
  EXPECT_THAT([&] { db::account_settings(conn, 42); },
              testing::ThrowsMessage<Error>(testing::StrEq("Query returned no rows")));
}

// Cases run in sequence, each starting from the order the previous one left. {c, a} puts c and a
// first and keeps b and d after them. {b, d, b} uses only the last b, giving d, b, and then the
// rest, c and a. {99, a}: 99 takes position 1 and a gets 2, then d, b, c follow, which is why a's
// position is checked as 2 below.
TEST_F(AccountsFolders, Reorder) {
  std::int64_t a = add_account("a@x.org"), b = add_account("b@x.org"), c = add_account("c@x.org"),
               d = add_account("d@x.org");
  struct Case {
    std::vector<std::int64_t> order;
    std::vector<std::int64_t> expected;
  } cases[] = {
      {{}, {a, b, c, d}},
      {{c, a}, {c, a, b, d}},
      {{b, d, b}, {d, b, c, a}},   // listed twice: the last mention counts
      {{99, a}, {a, d, b, c}},     // unknown id: uses up its number
  };
  for (const Case& test : cases) {
    db::reorder_accounts(conn, test.order);
    EXPECT_EQ(account_ids(), test.expected);
  }
  EXPECT_EQ(count("SELECT position FROM accounts WHERE id = " + std::to_string(a)), 2);
  EXPECT_FALSE(conn.in_transaction());
}

TEST_F(AccountsFolders, ReorderIsAllOrNothing) {
  std::int64_t a = add_account("a@x.org"), b = add_account("b@x.org");
  // The trigger aborts when a is moved to position 2, which {b, a} requires. b's earlier move must
  // be undone, so positions still sum to 1 + 2 = 3.
  conn.exec(
      "CREATE TEMP TRIGGER refuse BEFORE UPDATE OF position ON accounts WHEN new.id = " + std::to_string(a) +
      " AND new.position = 2 BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_THROW(db::reorder_accounts(conn, std::vector<std::int64_t>{b, a}), db::SqlError);
  EXPECT_EQ(account_ids(), (std::vector<std::int64_t>{a, b}));
  EXPECT_EQ(count("SELECT sum(position) FROM accounts"), 3);
}

TEST_F(AccountsFolders, FolderOrderUnreadAndUpsert) {
  std::int64_t acc = add_account("a@x.org");
  std::int64_t other = add_account("b@x.org");
  std::int64_t inbox = add_folder(acc, "INBOX", "inbox");
  std::int64_t zeta = add_folder(acc, "zeta");
  std::int64_t alpha = add_folder(acc, "Alpha");
  std::int64_t trash = add_folder(acc, "Trash", "trash");
  std::int64_t sent = add_folder(acc, "Sent", "sent");
  std::int64_t b_inbox = add_folder(other, "INBOX", "inbox");

  // Of the four inbox messages, three are unread, including one not focused and one snoozed far
  // ahead. All three are counted.
  add_message(acc, inbox, {.unread = true});
  add_message(acc, inbox, {.unread = true, .focused = false});
  std::int64_t snoozed = add_message(acc, inbox, {.unread = true});
  conn.exec("UPDATE messages SET snoozed_until = 99999999999 WHERE id = " + std::to_string(snoozed));
  add_message(acc, inbox, {.unread = false});
  add_message(acc, trash, {.unread = true});

  std::vector<Folder> folders = db::list_folders(conn);
  std::vector<std::int64_t> ids;
  for (const Folder& f : folders) ids.push_back(f.id);
  // Role folders come first as inbox, sent, trash, then the account's other folders with Alpha
  // before zeta, then the next account's folders.
  EXPECT_THAT(ids, ElementsAre(inbox, sent, trash, alpha, zeta, b_inbox));
  EXPECT_EQ(folders[0], (Folder{inbox, acc, "INBOX", "inbox", true, 3, std::nullopt}));
  EXPECT_EQ(folders[2].unread, 1);
  EXPECT_EQ(folders[1].unread, 0);
  EXPECT_FALSE(folders[3].favorite);

  // Upsert: same id, the user's favourite and UIDVALIDITY survive, name and
  // role follow the server; a folder that becomes the inbox is no favourite.
  conn.exec("UPDATE folders SET favorite = 1, uid_validity = 7 WHERE id = " + std::to_string(alpha));
  // Upsert finds the folder by its old name and returns the same id while renaming it and changing
  // its role.
  EXPECT_EQ(db::upsert_folder(conn, acc, "Alpha", "Alpha 2", "archive"), alpha);
  EXPECT_EQ(db::folder_uid_validity(conn, alpha), 7u);
  EXPECT_EQ(count("SELECT favorite FROM folders WHERE id = " + std::to_string(alpha)), 1);
  EXPECT_EQ(db::upsert_folder(conn, acc, "zeta", "zeta", "inbox"), zeta);
  EXPECT_EQ(count("SELECT favorite FROM folders WHERE id = " + std::to_string(zeta)), 0);
}

// The role "inbox" outranks a folder literally named INBOX, and names match without regard to
// case. "%" finds nothing, so the name is not treated as a pattern. With two archive folders, both
// lookups return the first.
TEST_F(AccountsFolders, Lookups) {
  std::int64_t acc = add_account("a@x.org");
  std::int64_t first = add_folder(acc, "Posteingang", "inbox");
  std::int64_t named = add_folder(acc, "INBOX");
  std::int64_t archive = add_folder(acc, "Archive", "archive");
  add_folder(acc, "Archive2", "archive");

  struct Case {
    const char* name;
    std::optional<std::int64_t> expected;
  } cases[] = {{"inbox", first}, {"INBOX", first}, {"archive", archive}, {"ARCHIVE", archive},
               {"nothing", std::nullopt}, {"%", std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(db::folder_by_name(conn, acc, c.name), c.expected) << c.name;
  EXPECT_EQ(db::folder_by_role(conn, acc, "archive"), (db::FolderRef{archive, "Archive"}));
  EXPECT_EQ(db::folder_by_role(conn, acc, "junk"), std::nullopt);
  EXPECT_EQ(db::folder_path(conn, named), (db::FolderPath{acc, "INBOX"}));
  EXPECT_THROW(db::folder_path(conn, 999), Error);
  EXPECT_EQ(db::account_folders(conn, acc).size(), 4u);

  EXPECT_EQ(db::folder_uid_validity(conn, first), std::nullopt);
  EXPECT_THAT([&] { db::folder_uid_validity(conn, 999); },
              testing::ThrowsMessage<Error>(testing::StrEq("Query returned no rows")));
  // 2^32 does not fit a 32-bit UIDVALIDITY, so reading it throws instead of truncating.
  conn.exec("UPDATE folders SET uid_validity = 4294967296 WHERE id = " + std::to_string(first));
  EXPECT_THROW(db::folder_uid_validity(conn, first), db::SqlError);
}

TEST_F(AccountsFolders, PruningFoldersTakesTheirMessages) {
  std::int64_t acc = add_account("a@x.org");
  std::int64_t inbox = add_folder(acc, "INBOX", "inbox");
  std::int64_t old = add_folder(acc, "Old");
  add_message(acc, inbox, {.subject = "kept"});
  std::int64_t gone = add_message(acc, old, {.subject = "gone"});
  conn.exec("INSERT INTO bodies (message_id, plain) VALUES (" + std::to_string(gone) + ", 'x')");

  // Removing a folder also removes its messages with their bodies and search rows; the kept
  // folder's message stays.
  db::keep_only_folders(conn, acc, std::vector<std::int64_t>{inbox});
  EXPECT_EQ(count("SELECT count(*) FROM folders"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM messages"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM search_index"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM bodies"), 0);

  // Clearing a folder's messages keeps the folder itself.
  db::delete_folder_messages(conn, inbox);
  EXPECT_EQ(count("SELECT count(*) FROM messages"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM folders"), 1);

  add_message(acc, inbox, {});
  // An empty keep list removes every folder of the account.
  db::keep_only_folders(conn, acc, {});
  EXPECT_EQ(count("SELECT count(*) FROM folders"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM messages"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM search_index"), 0);
}

TEST_F(AccountsFolders, PruningIsAllOrNothing) {
  std::int64_t acc = add_account("a@x.org");
  std::int64_t one = add_folder(acc, "One");
  std::int64_t two = add_folder(acc, "Two");
  add_message(acc, one, {});
  add_message(acc, two, {});
  // The trigger refuses the second folder's deletion, so neither folder nor message may be gone
  // afterwards.
  conn.exec("CREATE TEMP TRIGGER refuse BEFORE DELETE ON folders WHEN old.id = " + std::to_string(two) +
            " BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_THROW(db::keep_only_folders(conn, acc, {}), db::SqlError);
  EXPECT_EQ(count("SELECT count(*) FROM folders"), 2);
  EXPECT_EQ(count("SELECT count(*) FROM messages"), 2);
  EXPECT_FALSE(conn.in_transaction());
}

// The first call builds the kept counts from one pass over the unread index
// (never over every placement); later calls read only folders and counts.
TEST_F(AccountsFolders, UnreadCountsPlans) {
  // The counts are kept in the file: even the first list after opening reads
  // no mail.
  std::string first = plans_of([&] { db::list_folders(conn); });
  // SEARCH u by primary key shows the counts are read from their stored row rather than computed
  // from messages.
  EXPECT_THAT(first, testing::HasSubstr("SEARCH u USING INTEGER PRIMARY KEY"));
  EXPECT_THAT(first, testing::Not(testing::HasSubstr("SCAN m")));
  EXPECT_THAT(first, testing::Not(testing::HasSubstr("SCAN mf")));
  std::string later = plans_of([&] { db::list_folders(conn); });
  EXPECT_THAT(later, testing::HasSubstr("SEARCH u USING INTEGER PRIMARY KEY"));
  EXPECT_THAT(later, testing::Not(testing::HasSubstr("messages")));
  EXPECT_THAT(later, testing::Not(testing::HasSubstr("CORRELATED")));
}

}  // namespace
