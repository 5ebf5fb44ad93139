// The replay of queued operations, and the server operations it shares with
// pooled sessions, against real Dovecot servers of three shapes: with MOVE,
// UIDPLUS and UNSELECT; without MOVE or UNSELECT; and without MOVE, UIDPLUS
// or UNSELECT, with folders under "INBOX." and no special-use attributes.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <thread>

#include "actions/actions.hpp"
#include "db/bodies.hpp"
#include "db/messages.hpp"
#include "db/outbox_drafts.hpp"
#include "drafts/edit.hpp"
#include "drafts/save.hpp"
#include "error/error.hpp"
#include "imap/connect.hpp"
#include "platform/runtime.hpp"
#include "support/dovecot.hpp"
#include "support/imap_probe.hpp"
#include "support/imap_relay.hpp"
#include "support/one_server_directory.hpp"
#include "support/sync_store_fixture.hpp"
#include "sync/replay.hpp"
#include "sync/server_ops.hpp"
#include "sync/session_pool.hpp"

using namespace testing_support;
using nlohmann::json;

namespace {

enum class Shape { full, no_move, plain };

std::string shape_name(Shape shape) {
  switch (shape) {
    case Shape::full: return "full";
    case Shape::no_move: return "no_move";
    case Shape::plain: return "plain";
  }
  return "";
}

DovecotOptions options_of(Shape shape) {
  DovecotOptions o;
  if (shape == Shape::no_move) o.capability = "IMAP4rev1 LITERAL+ IDLE NAMESPACE UIDPLUS CHILDREN";
  if (shape == Shape::plain) {
    o.capability = "IMAP4rev1 LITERAL+ IDLE NAMESPACE CHILDREN";
    o.prefix = "INBOX.";
    o.separator = '.';
    o.special_use = false;
  }
  return o;
}

// One server per shape for the whole program.
Dovecot& server_of(Shape shape) {
  static std::map<Shape, std::unique_ptr<Dovecot>> servers;
  auto& slot = servers[shape];
  if (!slot) slot = std::make_unique<Dovecot>(options_of(shape));
  return *slot;
}

class Replay : public sync_test::SyncStoreTest, public ::testing::WithParamInterface<Shape> {
 protected:
  Dovecot& server() { return server_of(GetParam()); }
  std::string prefix() { return GetParam() == Shape::plain ? "INBOX." : ""; }

  imap::Session connect() {
    imap::ConnectOptions o;
    o.tls.ca_file = server().ca_file();
    const ServerSettings settings{"localhost", server().imaps_port(), Security::tls, Dovecot::user};
    return rt.block_on(imap::connect_with(settings, Secret::password(Dovecot::password), o));
  }

  // A new, empty folder on the server, stored locally under its UIDVALIDITY.
  std::string new_folder(std::int64_t* id = nullptr) {
    static int next = 0;
    std::string path = prefix() + "R" + std::to_string(++next) + shape_name(GetParam());
    rt.block_on(create_folder(probe, path));
    std::int64_t folder = add_synced_folder(path, validity_of(path));
    if (id) *id = folder;
    return path;
  }
  std::uint32_t validity_of(const std::string& path) {
    auto box = rt.block_on([](imap::Session& s, std::string p) -> asio::awaitable<imap::Mailbox> {
      co_return co_await s.select(p);
    }(probe, path));
    return *box.uid_validity;
  }
  std::uint32_t append(const std::string& path, const std::string& message_id, const std::string& flags = "") {
    return rt.block_on(append_message(probe, path, test_message(message_id), flags));
  }
  std::vector<ServerMessage> contents(const std::string& path) { return rt.block_on(folder_contents(probe, path)); }
  void flag(const std::string& path, std::uint32_t uid, const std::string& name, bool on) {
    rt.block_on(set_flag(probe, path, uid, name, on));
  }
  void replay() { rt.block_on(sync::run_ops(state, account, session)); }
  std::int64_t pending() { return count("SELECT count(*) FROM pending_ops"); }

  platform::Runtime rt{2};
  imap::Session probe = connect();
  imap::Session session = connect();
};

// A draft's stored content, as the composer saves it.
std::string draft_content(const std::string& subject) {
  return json{{"to", "ann@example.org"}, {"subject", subject}, {"html", "<p>Tea?</p>"}}.dump();
}

std::vector<std::string> ids_of(const std::vector<ServerMessage>& messages) {
  std::vector<std::string> out;
  for (const auto& m : messages) out.push_back(m.message_id);
  return out;
}

}  // namespace

TEST_P(Replay, EveryKindReachesTheServer) {
  std::int64_t source_id = 0, destination_id = 0;
  const std::string source = new_folder(&source_id);
  const std::string destination = new_folder(&destination_id);
  const std::string drafts = new_folder();
  const std::uint32_t moved = append(source, "<moved@example.org>");
  const std::uint32_t flagged = append(source, "<flagged@example.org>");
  const std::uint32_t expunged = append(source, "<expunged@example.org>");
  // Two copies of a draft, and a message whose Message-ID merely contains
  // the draft's: the server's HEADER search finds all three.
  append(drafts, "<draft@example.org>", "\\Draft");
  append(drafts, "<draft@example.org>", "\\Draft");
  append(drafts, "<x<draft@example.org>>", "\\Draft");

  // The moved message is stored locally, already in its destination.
  Msg local;
  local.uid = std::nullopt;
  local.message_id = "<moved@example.org>";
  const std::int64_t message = add_message(account, destination_id, local);

  queue("move", {{"messageId", message}, {"srcFolderId", source_id}, {"srcPath", source}, {"uid", moved},
                 {"dstPath", destination}});
  queue("flag", {{"srcPath", source}, {"uid", flagged}, {"flag", "\\Flagged"}, {"on", true}});
  queue("expunge", {{"srcPath", source}, {"uid", expunged}});
  queue("mark-read", {{"srcPath", source}});
  queue("draft-delete", {{"dstPath", drafts}, {"messageIdHeader", "<draft@example.org>"}});
  queue("a-kind-from-a-newer-version", {{"srcPath", source}});
  replay();

  EXPECT_EQ(pending(), 0) << row(1).last_error << row(2).last_error << row(3).last_error << row(4).last_error;
  auto left = contents(source);
  ASSERT_EQ(ids_of(left), std::vector<std::string>{"<flagged@example.org>"});
  EXPECT_TRUE(left[0].has("\\Flagged"));
  EXPECT_TRUE(left[0].has("\\Seen"));
  auto arrived = contents(destination);
  ASSERT_EQ(ids_of(arrived), std::vector<std::string>{"<moved@example.org>"});
  EXPECT_EQ(ids_of(contents(drafts)), std::vector<std::string>{"<x<draft@example.org>>"});
  // COPYUID placed the local copy at once; Dovecot sends it in every shape.
  auto where = db::location(conn, message);
  ASSERT_TRUE(where.has_value());
  EXPECT_EQ(where->uid, arrived[0].uid);
  EXPECT_EQ(where->path, destination);
}

TEST_P(Replay, PlainExpungeNeverTakesAnotherClientsDeletion) {
  const std::string folder = new_folder();
  const std::uint32_t mine = append(folder, "<mine@example.org>");
  const std::uint32_t theirs = append(folder, "<theirs@example.org>");
  flag(folder, theirs, "\\Deleted", true);  // another client's, not expunged yet
  const std::int64_t op = queue("expunge", {{"srcPath", folder}, {"uid", mine}});
  replay();

  if (GetParam() == Shape::plain) {
    // Without UID EXPUNGE only EXPUNGE could remove it, and that would take
    // the other message too: it waits.
    EXPECT_EQ(row(op).attempts, 1);
    EXPECT_NE(row(op).last_error.find("marked as deleted"), std::string::npos) << row(op).last_error;
    EXPECT_EQ(contents(folder).size(), 2u);
    flag(folder, theirs, "\\Deleted", false);
    replay();
  }
  EXPECT_EQ(row(op).attempts, -1) << row(op).last_error;
  EXPECT_EQ(ids_of(contents(folder)), std::vector<std::string>{"<theirs@example.org>"});
}

TEST_P(Replay, MarkReadLeavesLaterMailUnread) {
  std::int64_t folder_id = 0;
  const std::string folder = new_folder(&folder_id);
  std::vector<std::uint32_t> uids;
  for (int i = 0; i < 3; ++i) uids.push_back(append(folder, "<m" + std::to_string(i) + "@example.org>"));
  for (int i = 0; i < 2; ++i) {
    Msg m;
    m.uid = uids[static_cast<std::size_t>(i)];
    add_message(account, folder_id, m);
  }
  // The user marks the two stored messages read; the third arrived on the
  // server meanwhile and was never shown.
  db::mark_folder_read(conn, folder_id);
  replay();
  EXPECT_EQ(pending(), 0);
  auto now = contents(folder);
  ASSERT_EQ(now.size(), 3u);
  EXPECT_TRUE(now[0].has("\\Seen"));
  EXPECT_TRUE(now[1].has("\\Seen"));
  EXPECT_FALSE(now[2].has("\\Seen"));
}

TEST_P(Replay, APooledSessionThatStoredFlagsLeavesTheFolderWithoutExpunging) {
  const std::string folder = new_folder();
  const std::uint32_t read = append(folder, "<read@example.org>");
  const std::uint32_t theirs = append(folder, "<theirs@example.org>");
  flag(folder, theirs, "\\Deleted", true);  // another client's, not expunged yet
  // The pool's sessions pass a relay that keeps what they send.
  ImapRelay relay(server().imap_port());
  state.sessions = std::make_shared<sync::SessionPool>(std::make_shared<OneServerDirectory>(
      ServerSettings{"127.0.0.1", relay.port(), Security::none, Dovecot::user}, Secret::password(Dovecot::password)));
  struct Closing {  // pooled sessions go before the runtime does
    AppState& state;
    ~Closing() { state.sessions.reset(); }
  } closing{state};

  imap::Session borrowed = rt.block_on(sync::take_session(state, account));
  rt.block_on(sync::store_flag(borrowed, folder, read, "\\Seen", true));
  rt.block_on(sync::return_session(state, account, std::move(borrowed)));
  ASSERT_TRUE(state.sessions->holds(account));

  // UNSELECT where the server offers it, else EXAMINE; never CLOSE, which
  // would expunge the other client's message.
  const std::vector<std::string> sent = relay.commands();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back(), GetParam() == Shape::full ? "UNSELECT" : "EXAMINE \"" + folder + "\"");
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "CLOSE"), 0);
  const std::vector<ServerMessage> now = contents(folder);
  EXPECT_EQ(ids_of(now), (std::vector<std::string>{"<read@example.org>", "<theirs@example.org>"}));
  ASSERT_EQ(now.size(), 2u);
  EXPECT_TRUE(now[0].has("\\Seen"));
  EXPECT_TRUE(now[1].has("\\Deleted"));
  // The next borrower gets that session, with no folder selected, and it
  // still serves.
  imap::Session again = rt.block_on(sync::take_session(state, account));
  EXPECT_FALSE(state.sessions->holds(account));
  EXPECT_FALSE(again.selected().has_value());
  EXPECT_EQ(rt.block_on(folder_contents(again, folder)).size(), 2u);
}

// A queued move whose UID MOVE, or UID COPY where the server has no MOVE, the
// server carried out but answered only after the client's silence bound:
// the retry looks in the destination first, so the message lands there once
// and leaves the source once. Without a Message-ID, its size and arrival
// time tell, above the UIDs the store knew in the destination: an older
// identical copy there is not taken for it.
TEST_P(Replay, AMoveAnsweredAfterTheBoundLandsOnce) {
  struct Case {
    const char* what;
    std::string message_id;
    bool older_copy;
  };
  const std::vector<Case> cases = {
      {"with a Message-ID", "<late@example.org>", false},
      {"without one, beside an older copy", "", true},
  };
  const std::string command = GetParam() == Shape::full ? "UID MOVE" : "UID COPY";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::int64_t source_id = 0, destination_id = 0;
    const std::string source = new_folder(&source_id);
    const std::string destination = new_folder(&destination_id);
    std::vector<std::string> before;
    if (c.older_copy) {
      Msg older;
      older.uid = append(destination, c.message_id);
      add_message(account, destination_id, older);
      before = ids_of(contents(destination));
    }
    const std::uint32_t uid = append(source, c.message_id);
    Msg local;  // already in its destination, waiting for its UID there
    local.uid = std::nullopt;
    if (!c.message_id.empty()) local.message_id = c.message_id;
    const std::int64_t message = add_message(account, destination_id, local);
    const std::int64_t op = queue("move", {{"messageId", message}, {"srcFolderId", source_id}, {"srcPath", source},
                                           {"uid", uid}, {"dstPath", destination}});
    {
      ImapRelay relay(server().imap_port());
      relay.withhold_answers_to(command);
      imap::ConnectOptions patience;
      patience.client.inactivity = std::chrono::seconds(2);
      imap::Session late = rt.block_on(imap::connect_with(
          ServerSettings{"127.0.0.1", relay.port(), Security::none, Dovecot::user},
          Secret::password(Dovecot::password), patience));
      rt.block_on(sync::run_ops(state, account, late));
      EXPECT_EQ(row(op).attempts, 1);
      EXPECT_EQ(row(op).last_error, "io: the server sent nothing for 2 seconds");
      // The server's completion reached the relay: the command was carried out.
      auto answered = [&] {
        const std::string held = relay.withheld();
        std::size_t at = held.rfind("A", 0) == 0 ? 0 : held.find("\nA");
        return at != std::string::npos && held.find('\n', at + 1) != std::string::npos;
      };
      for (int i = 0; i < 12000 && !answered(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      ASSERT_TRUE(answered()) << relay.withheld();
      EXPECT_NE(relay.withheld().find(" OK "), std::string::npos) << relay.withheld();
    }
    replay();
    EXPECT_EQ(pending(), 0) << row(op).last_error;
    EXPECT_TRUE(contents(source).empty());
    const std::vector<ServerMessage> arrived = contents(destination);
    std::vector<std::string> expected = before;
    expected.push_back(c.message_id);
    EXPECT_EQ(ids_of(arrived), expected);
    if (GetParam() != Shape::full) {
      // Where the copy was found, the local copy was placed.
      auto where = db::location(conn, message);
      ASSERT_TRUE(where.has_value());
      EXPECT_EQ(where->uid, arrived.back().uid);
    } else {
      // Gone from the source: the local copy waits for the destination's
      // comparison to adopt it.
      EXPECT_EQ(count("SELECT count(*) FROM messages WHERE id = " + std::to_string(message)), 1);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, Replay, ::testing::Values(Shape::full, Shape::no_move, Shape::plain),
                         [](const auto& info) { return shape_name(info.param); });

// Behaviour that does not depend on the server's shape.
class ReplayOnce : public Replay {
 protected:
  // A new folder, the account's Drafts folder.
  std::string new_drafts_folder(std::int64_t* id = nullptr) {
    std::int64_t folder = 0;
    const std::string path = new_folder(&folder);
    conn.prepare("UPDATE folders SET role = 'drafts' WHERE id = ?1").bind(1, folder).run();
    if (id) *id = folder;
    return path;
  }
  // Saving whose uploads are due at once.
  static drafts::SaveContext due_at_once() {
    drafts::SaveContext saving;
    saving.now = [] { return std::int64_t{1000}; };
    return saving;
  }
  // Replays through a relay that holds the replay's APPEND; runs `meanwhile`
  // once the APPEND has been sent, then lets it go and waits for the replay
  // to end.
  void replay_holding_append(const std::function<void()>& meanwhile) {
    ImapRelay relay(server().imap_port());
    imap::Session relayed = rt.block_on(imap::connect_with(
        ServerSettings{"127.0.0.1", relay.port(), Security::none, Dovecot::user}, Secret::password(Dovecot::password)));
    relay.hold_appends();
    auto replaying = std::async(std::launch::async, [&] { rt.block_on(sync::run_ops(state, account, relayed)); });
    const auto appending = [&] {
      const std::vector<std::string> sent = relay.commands();
      return std::any_of(sent.begin(), sent.end(), [](const std::string& c) { return c.rfind("APPEND ", 0) == 0; });
    };
    // A safety bound for a client that never sends its APPEND.
    for (int i = 0; i < 12000 && !appending(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // What `meanwhile` throws comes out once the replay has ended: the
    // replay waits on the held APPEND until it is let go.
    std::exception_ptr failed;
    if (appending()) {
      try {
        meanwhile();
      } catch (...) {
        failed = std::current_exception();
      }
    }
    relay.release_appends();
    replaying.get();
    if (failed) std::rethrow_exception(failed);
    ASSERT_TRUE(appending()) << "the replay sent no APPEND";
  }
};

TEST_P(ReplayOnce, RenumberedFolderDropsTheOperation) {
  const std::string folder = new_folder();
  const std::uint32_t uid = append(folder, "<old@example.org>");
  const std::int64_t op = queue("flag", {{"srcPath", folder}, {"uid", uid}, {"flag", "\\Flagged"}, {"on", true}});
  EXPECT_TRUE(row(op).payload.contains("uidValidity"));
  // Deleted and made again on the server: a new UIDVALIDITY, and the same UID
  // now names another message.
  rt.block_on(delete_folder(probe, folder));
  rt.block_on(create_folder(probe, folder));
  ASSERT_EQ(append(folder, "<new@example.org>"), uid);
  ASSERT_NE(json(validity_of(folder)), row(op).payload["uidValidity"]);
  replay();
  EXPECT_EQ(row(op).attempts, -1);
  auto now = contents(folder);
  ASSERT_EQ(now.size(), 1u);
  EXPECT_FALSE(now[0].has("\\Flagged"));
}

TEST_P(ReplayOnce, SixthFailureDropsTheOperation) {
  const std::string folder = new_folder();
  const std::uint32_t uid = append(folder, "<stays@example.org>");
  const std::int64_t op =
      queue("move", {{"srcPath", folder}, {"uid", uid}, {"dstPath", prefix() + "No such folder"}});
  for (int attempt = 1; attempt <= 5; ++attempt) {
    replay();
    EXPECT_EQ(row(op).attempts, attempt);
  }
  EXPECT_EQ(row(op).last_error.rfind("no response: code: TRYCREATE", 0), 0u) << row(op).last_error;
  replay();
  EXPECT_EQ(row(op).attempts, -1);
  EXPECT_EQ(ids_of(contents(folder)), std::vector<std::string>{"<stays@example.org>"});
}

TEST_P(ReplayOnce, FlagChangeDuringAPendingMoveFollowsTheMessage) {
  std::int64_t source_id = 0, destination_id = 0;
  const std::string source = new_folder(&source_id);
  const std::string destination = new_folder(&destination_id);
  Msg m;
  m.uid = append(source, "<followed@example.org>");
  m.message_id = "<followed@example.org>";
  const std::int64_t message = add_message(account, source_id, m);
  const std::int64_t move = *actions::move_to_folder(*state.db, message, destination_id, now());
  // Marked read while the move is held for undo: the message has no UID.
  ASSERT_FALSE(db::location(conn, message).has_value());
  const std::int64_t flag = queue("flag", {{"messageId", message}, {"flag", "\\Seen"}, {"on", true}});
  replay();
  EXPECT_EQ(row(flag).attempts, 0);  // waits, counting no failure
  EXPECT_EQ(row(move).attempts, 0);

  conn.prepare("UPDATE pending_ops SET not_before = 0 WHERE id = ?1").bind(1, move).run();
  replay();
  EXPECT_EQ(pending(), 0) << row(flag).last_error;
  // What the next flag refresh reads from the server keeps the user's change.
  auto arrived = contents(destination);
  ASSERT_EQ(arrived.size(), 1u);
  EXPECT_TRUE(arrived[0].has("\\Seen"));
  EXPECT_TRUE(contents(source).empty());
}

INSTANTIATE_TEST_SUITE_P(Full, ReplayOnce, ::testing::Values(Shape::full),
                         [](const auto& info) { return shape_name(info.param); });

// The draft saved again while its upload's APPEND waits for the server: the
// upload queued by that save takes the place of the one on its way, and is
// still queued once that one has ended, so the copy the server keeps is the
// one saved last.
TEST_P(ReplayOnce, ADraftSavedWhileItsUploadIsOnTheWireIsUploadedAgain) {
  const std::string drafts = new_drafts_folder();
  const drafts::SaveContext saving = due_at_once();
  const std::int64_t draft =
      drafts::save_draft(state.db, std::nullopt, account, draft_content("First"), std::nullopt, saving);

  ASSERT_NO_FATAL_FAILURE(replay_holding_append(
      [&] { drafts::save_draft(state.db, draft, account, draft_content("Second"), std::nullopt, saving); }));
  const std::vector<ServerMessage> first = contents(drafts);
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(count("SELECT count(*) FROM pending_ops WHERE kind = 'draft-upload'"), 1);

  replay();
  const std::vector<ServerMessage> last = contents(drafts);
  ASSERT_EQ(last.size(), 1u);
  EXPECT_GT(last[0].uid, first[0].uid);
  EXPECT_EQ(last[0].message_id, first[0].message_id);
  EXPECT_EQ(pending(), 0);
}

// Two drafts that other clients left, each taken up in turn: the first
// draft deleted while its upload's APPEND waits for the server, the second
// taken up meanwhile. The upload on its way ends by clearing its draft's
// note of the copy it replaced, and must leave the second draft's alone, so
// that the second draft's upload removes the copy it replaces too. Nothing
// is left on the server but the second draft's copy.
TEST_P(ReplayOnce, ADraftDeletedWhileItsUploadIsOnTheWireLeavesTheNextDraftsReplacedCopyToIt) {
  std::int64_t folder = 0;
  const std::string drafts = new_drafts_folder(&folder);
  const drafts::SaveContext saving = due_at_once();
  // Another client's draft, synced, taken up as a local draft.
  const auto take_up = [&](const std::string& message_id) {
    Msg other;
    other.message_id = message_id;
    other.uid = append(drafts, message_id, "\\Draft");
    const std::int64_t message = add_message(account, folder, other);
    return drafts::edit_server_draft(state.db, message, test_message(message_id), dir.path(), saving).id;
  };
  const std::int64_t first = take_up("<first-other@example.org>");

  std::int64_t second = 0;
  ASSERT_NO_FATAL_FAILURE(replay_holding_append([&] {
    db::delete_draft(conn, first);
    second = take_up("<second-other@example.org>");
  }));
  EXPECT_NE(second, first);

  replay();
  const std::vector<ServerMessage> left = contents(drafts);
  db::Statement own = conn.prepare("SELECT message_id FROM drafts WHERE id = ?1");
  own.bind(1, second);
  own.expect_row();
  EXPECT_EQ(ids_of(left), std::vector<std::string>{"<" + own.text(0) + ">"});
  EXPECT_EQ(pending(), 0);
}

TEST_P(ReplayOnce, AppendKeepsItsFlagsWithoutAnExtraStore) {
  const std::string folder = new_folder();
  const std::string text = test_message("<appended@example.org>");
  auto landed = rt.block_on(sync::append_message(session, folder, "\\Draft \\Seen", text));
  ASSERT_TRUE(landed.has_value());
  auto now = contents(folder);
  ASSERT_EQ(now.size(), 1u);
  EXPECT_EQ(now[0].uid, landed->uid);
  EXPECT_TRUE(now[0].has("\\Draft"));
  EXPECT_TRUE(now[0].has("\\Seen"));
}
