// Server behaviour a real server will not show on request, from a scripted
// IMAP server: refusals, ends and silence at each step, SELECT without
// UIDNEXT, answers that were not asked for, IDLE that never pushes.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstring>

#include "db/bodies.hpp"
#include "db/outbox_drafts.hpp"
#include "db/queue.hpp"
#include "db/messages.hpp"
#include "drafts/upload.hpp"
#include "support/fake_imap.hpp"
#include "support/sync_fixture.hpp"
#include "sync/bodies.hpp"
#include "sync/headers.hpp"
#include "sync/wake.hpp"

using namespace sync;
using namespace std::chrono_literals;
using testing_support::FakeImap;

namespace {

using Script = std::vector<std::string>;

using testing_support::operator+;

const Script sign_in = {"S: * OK ready", "C: A1 LOGIN \"me\" \"pw\"", "S: A1 OK signed in"};
Script list(int tag) {
  auto t = "A" + std::to_string(tag);
  return {"C: " + t + " LIST \"\" *", "S: * LIST (\\HasNoChildren) \"/\" INBOX", "S: " + t + " OK done"};
}
Script select(int tag, const std::string& exists, const Script& extra) {
  auto t = "A" + std::to_string(tag);
  Script out = {"C: " + t + " SELECT \"INBOX\"", "S: * " + exists + " EXISTS", "S: * OK [UIDVALIDITY 7] ok"};
  out.insert(out.end(), extra.begin(), extra.end());
  out.push_back("S: " + t + " OK [READ-WRITE] done");
  return out;
}
// Before IDLE, INBOX (still selected from the round) as the server counts it.
Script inbox_as(int tag, const std::string& messages, const std::string& uid_next) {
  auto noop = "A" + std::to_string(tag), status = "A" + std::to_string(tag + 1);
  return {"C: " + noop + " NOOP", "S: " + noop + " OK done", "C: " + status + " STATUS \"INBOX\" (MESSAGES UIDNEXT)",
          "S: * STATUS INBOX (MESSAGES " + messages + " UIDNEXT " + uid_next + ")", "S: " + status + " OK done"};
}
const char* header = "From: Ann <ann@example.org>\r\nSubject: Hi\r\nMessage-ID: <x@example.org>\r\n\r\n";
std::string header_answer(int seq, int uid) {
  return "S: * " + std::to_string(seq) + " FETCH (UID " + std::to_string(uid) +
         " FLAGS () INTERNALDATE \"14-Dec-2026 06:00:00 +0000\" RFC822.SIZE 100 BODY[HEADER] {" +
         std::to_string(std::strlen(header)) + "}";
}

class FakeSync : public sync_test::SyncTest {
 protected:
  // An account whose INBOX holds UIDs 1 and 2 (with bodies), synchronised
  // before under UIDVALIDITY 7.
  void start(const Script& script, std::chrono::milliseconds inactivity = 120'000ms, bool with_bodies = true) {
    start(FakeImap::PerConnection{{script}}, inactivity, with_bodies);
  }
  // The same with a script for each connection in turn.
  void start(FakeImap::PerConnection scripts, std::chrono::milliseconds inactivity = 120'000ms,
             bool with_bodies = true) {
    server = std::make_unique<FakeImap>(std::move(scripts));
    imap::ConnectOptions options;
    options.client.inactivity = inactivity;
    use_server(ServerSettings{"127.0.0.1", server->port(), Security::none, "me"}, Secret::password("pw"), options);
    db::Guard db = db::lock(*state);
    inbox = db::upsert_folder(*db, account, "INBOX", "Inbox", "inbox");
    db->exec("UPDATE folders SET uid_validity = 7");
    for (std::uint32_t uid : {1u, 2u}) {
      db::NewMessage m;
      m.uid = uid;
      m.account_id = account;
      m.folder_id = inbox;
      m.header.subject = "Stored " + std::to_string(uid);
      m.header.from_address = "old@example.org";
      std::int64_t id = db::insert_message(*db, m);
      if (with_bodies) db::save_body(*db, id, parse::Body{});
    }
  }

  // The Sent copy of a message the outgoing server accepted, queued for the
  // account's Sent folder, and the script up to the first line of its
  // upload.
  void queue_sent_copy(const std::string& raw) {
    db::Guard db = db::lock(*state);
    db::upsert_folder(*db, account, "Sent", "Sent", "sent");
    db::NewOutgoing copy;
    copy.account_id = account;
    copy.raw.assign(raw.begin(), raw.end());
    copy.mail_from = "me@example.org";
    copy.recipients = {"ann@example.org"};
    copy.subject = raw.substr(0, raw.find("\r\n"));
    const std::int64_t id = db::queue_outgoing(*db, copy);
    ASSERT_TRUE(db::mark_sending(*db, id));
    db::accept_send(*db, id, true);
  }
  // A draft of the account whose upload is due at once, and the message its
  // upload sends.
  std::string queue_draft(const std::string& html) {
    std::int64_t id = 0;
    {
      db::Guard db = db::lock(*state);
      db::upsert_folder(*db, account, "Drafts", "Drafts", "drafts");
      const std::string content = nlohmann::json{{"subject", "draft"}, {"html", html}}.dump();
      id = db::save_draft(*db, db::DraftSave{std::nullopt, account, content, 1, "d@example.org"});
      db::queue_draft_upload(*db, account, id, 0);
    }
    const std::optional<drafts::Upload> built = drafts::build(state->db, id);
    return built ? built->raw : "";
  }
  static Script uploading(const std::string& raw, const std::string& to = "\"Sent\" (\\Seen)") {
    return sign_in + Script{"C: A2 CAPABILITY", "S: * CAPABILITY IMAP4rev1 IDLE", "S: A2 OK done",
                            "C: A3 APPEND " + to + " {" + std::to_string(raw.size()) + "}", "S: + go on",
                            "C: " + raw.substr(0, raw.find("\r\n"))};
  }
  // The round's report of a server that refused with "[OVERQUOTA] Quota
  // exceeded".
  std::string quota_words() const {
    return "The incoming mail server 127.0.0.1 on port " + std::to_string(server->port()) +
           " refused a step of the sync (the server said \"[OVERQUOTA] Quota exceeded\"). The account is synced "
           "again shortly; if this goes on, check the internet connection and the server name, the port and the "
           "encryption.";
  }
  std::string quota_report() const {
    return "\"phase\":\"error\",\"done\":0,\"total\":0,\"message\":" + nlohmann::json(quota_words()).dump();
  }

  // The error of one folder and header step on a fresh session: the one
  // that ended it, else what it reports of the folders it skipped.
  std::string sync_error() {
    auto step = [](std::shared_ptr<AppState> state, sync::Run* run) -> asio::awaitable<void> {
      imap::Session session = co_await connect_account(*state, run->account);
      co_await sync_headers(*run, session);
    };
    std::string ended = error_of(step(state, &*run));
    return ended.empty() ? run->unreadable_text() : ended;
  }

  std::string stored() {
    return text("SELECT group_concat(subject || ':' || unread, ',') FROM (SELECT subject, unread FROM messages "
                "ORDER BY subject)");
  }

  // The sync task with sender checks complete, a 50 ms poll pause (unless
  // given another) and an IDLE limit that no test outlasts; after a failure
  // it starts again only when woken, unless given a shorter pause.
  void start_polling_task(std::chrono::steady_clock::duration failure_pause = 1h,
                          std::chrono::steady_clock::duration poll_pause = 50ms) {
    {
      db::Guard db = db::lock(*state);
      db->exec("UPDATE messages SET auth = ''");
    }
    state->engine->timing.idle_limit = 1h;
    state->engine->timing.poll_pause = poll_pause;
    state->engine->timing.failure_pause = failure_pause;
    spawn_account(state, account);
  }

  // Ends the task of a case of a table: it no longer owns the account, and
  // once the case's server is gone the lost connection and a wake end it
  // (woken again until it has ended, whichever of the two it notices first).
  void end_task() {
    std::shared_ptr<platform::WakeSignal> signal;
    {
      std::lock_guard lock(state->wakers->mutex);
      signal = state->wakers->signals[account];
      state->wakers->signals.erase(account);
    }
    server.reset();
    ASSERT_TRUE(eventually([&] {
      signal->wake();
      return state.use_count() == 1;
    }));
  }

  std::unique_ptr<FakeImap> server;
  std::int64_t inbox = 0;
};

}  // namespace

TEST_F(FakeSync, RefusalsAndEndsAtEachStepLeaveTheStoredMailAsItWas) {
  const Script selected = list(2) + select(3, "2", {"S: * OK [UIDNEXT 3] next"});
  const Script searched = selected + Script{"C: A4 UID SEARCH ALL", "S: * SEARCH 1 2", "S: A4 OK done"};
  const Script searched_new = list(2) + select(3, "3", {"S: * OK [UIDNEXT 4] next"}) +
                              Script{"C: A4 UID SEARCH ALL", "S: * SEARCH 1 2 3", "S: A4 OK done"};
  struct Case {
    const char* what;
    Script steps;
    std::string error;  // what the error text begins with
  };
  // A refusal that concerns one folder skips that folder for the round.
  const std::string skipped = "The folder \"INBOX\" could not be read: ";
  const std::vector<Case> cases = {
      // A round that cannot list the folders fails whole, told like a
      // failed connection.
      {"LIST refused", {"C: A2 LIST \"\" *", "S: A2 NO not now"},
       "The incoming mail server 127.0.0.1 on port {port} refused to list the folders (the server said \"not now\"). "
       "The account is synced again shortly"},
      {"LIST bad", {"C: A2 LIST \"\" *", "S: A2 BAD what"},
       "The incoming mail server 127.0.0.1 on port {port} refused to list the folders (the server said \"what\")."},
      {"BYE during LIST", {"C: A2 LIST \"\" *", "S: * LIST () \"/\" INBOX", "S: * BYE going away", "close"},
       "connection lost"},
      {"LIST cut off", {"C: A2 LIST \"\" *", "close"}, "connection lost"},
      {"LIST without INBOX", {"C: A2 LIST \"\" *", "S: * LIST () \"/\" Archive", "S: A2 OK done"},
       "The server's folder list has no INBOX."},
      {"SELECT refused", list(2) + Script{"C: A3 SELECT \"INBOX\"", "S: A3 NO no such folder"},
       skipped + "the server said \"no such folder\"."},
      {"SELECT without UIDVALIDITY", list(2) + Script{"C: A3 SELECT \"INBOX\"", "S: * 0 EXISTS", "S: A3 OK done"},
       skipped + "The server did not give the UIDVALIDITY of the folder \"INBOX\"."},
      {"SELECT cut off", list(2) + Script{"C: A3 SELECT \"INBOX\"", "S: * 0 EXISTS", "close"}, "connection lost"},
      {"SEARCH refused", selected + Script{"C: A4 UID SEARCH ALL", "S: A4 NO busy"},
       skipped + "the server said \"busy\"."},
      {"SEARCH cut off", selected + Script{"C: A4 UID SEARCH ALL", "S: * SEARCH", "close"}, "connection lost"},
      {"flag fetch refused",
       searched + Script{"C: A5 UID FETCH 1:* (UID FLAGS)", "S: * 1 FETCH (UID 1 FLAGS (\\Seen))", "S: A5 NO busy"},
       skipped + "the server said \"busy\"."},
      // One message refused: it waits for the next round, and nothing else does.
      {"header fetch bad",
       searched_new + Script{"C: A5 UID FETCH 1:* (UID FLAGS)", "S: A5 OK done",
                             "C: A6 UID FETCH 3 (UID FLAGS INTERNALDATE RFC822.SIZE BODY.PEEK[HEADER]<0.262146>)",
                             "S: A6 BAD what"},
       ""},
      {"header fetch cut off",
       searched_new + Script{"C: A5 UID FETCH 1:* (UID FLAGS)", "S: A5 OK done",
                             "C: A6 UID FETCH 3 (UID FLAGS INTERNALDATE RFC822.SIZE BODY.PEEK[HEADER]<0.262146>)", "close"},
       "connection lost"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh_state();
    start(sign_in + c.steps);
    std::string error = sync_error();
    std::string expected = c.error;
    if (auto at = expected.find("{port}"); at != std::string::npos)
      expected.replace(at, 6, std::to_string(server->port()));
    if (expected.empty()) {
      EXPECT_EQ(error, "");
    } else {
      EXPECT_EQ(error.rfind(expected, 0), 0u) << error;
    }
    EXPECT_EQ(server->mismatch(), "");
    EXPECT_EQ(stored(), "Stored 1:1,Stored 2:1");
    EXPECT_EQ(text("SELECT uid_validity FROM folders"), "7");
  }
}

TEST_F(FakeSync, OnlyAskedAnswersCarryingTheHeaderAreStored) {
  start(sign_in + list(2) + select(3, "4", {"S: * OK [UIDNEXT 5] next"}) +
        Script{"C: A4 UID SEARCH ALL", "S: * SEARCH 1 2 3 4", "S: A4 OK done", "C: A5 UID FETCH 1:* (UID FLAGS)",
               "S: * 1 FETCH (UID 1 FLAGS (\\Seen))", "S: * 2 FETCH (FLAGS (\\Seen))", "S: A5 OK done",
               "C: A6 UID FETCH 4,3 (UID FLAGS INTERNALDATE RFC822.SIZE BODY.PEEK[HEADER]<0.262146>)",
               // Unsolicited, for a UID not asked for; one without its header;
               // one asked for, answered twice.
               header_answer(9, 99), std::string("S~ ") + header + ")\r\n", "S: * 3 FETCH (UID 3 BODY[HEADER] NIL)",
               header_answer(4, 4), std::string("S~ ") + header + ")\r\n", header_answer(4, 4),
               std::string("S~ ") + header + ")\r\n", "S: A6 OK done",
               // UID 3 came without its header: asked alone, it comes so again.
               "C: A7 UID FETCH 3 (UID FLAGS INTERNALDATE RFC822.SIZE BODY.PEEK[HEADER]<0.262146>)", "S: A7 OK done",
               // The new message's body, right after INBOX; the server sends none.
               "C: A8 UID FETCH 4 (UID BODY.PEEK[])", "S: A8 OK done"});
  EXPECT_EQ(sync_error(), "");
  EXPECT_EQ(server->mismatch(), "");
  EXPECT_EQ(stored(), "Hi:1,Stored 1:0,Stored 2:1");
  EXPECT_EQ(count("SELECT count(*) FROM message_folders WHERE uid = 4"), 1);
  // No empty body stands in for the one that did not come.
  EXPECT_EQ(count("SELECT count(*) FROM bodies"), 2);
}

TEST_F(FakeSync, WhatASecondRoundAsksDependsOnWhatSelectAndStatusShow) {
  struct Case {
    const char* what;
    Script two_rounds;  // after the sign-in
  };
  auto search_and_flags = [](int tag) {
    auto a = "A" + std::to_string(tag), b = "A" + std::to_string(tag + 1);
    return Script{"C: " + a + " UID SEARCH ALL", "S: * SEARCH 1 2", "S: " + a + " OK done",
                  "C: " + b + " UID FETCH 1:* (UID FLAGS)", "S: " + b + " OK done"};
  };
  auto status = [](int tag, const std::string& items, const std::string& answer) {
    auto t = "A" + std::to_string(tag);
    Script out = {"C: " + t + " STATUS \"INBOX\" (" + items + ")"};
    if (!answer.empty()) out.push_back("S: " + answer);
    out.push_back("S: " + t + " OK done");
    return out;
  };
  // Of the selected folder: NOOP first brings the server's view up to date.
  auto noop_status = [&](int tag, const std::string& items, const std::string& answer) {
    auto t = "A" + std::to_string(tag);
    return Script{"C: " + t + " NOOP", "S: " + t + " OK done"} + status(tag + 1, items, answer);
  };
  const std::string all = "MESSAGES UIDNEXT UIDVALIDITY HIGHESTMODSEQ";
  const Script next = {"S: * OK [UIDNEXT 3] next"};
  const Script next_modseq = {"S: * OK [UIDNEXT 3] next", "S: * OK [HIGHESTMODSEQ 9] modseq"};
  const std::vector<Case> cases = {
      // Neither SELECT nor STATUS tells UIDNEXT: nothing proves the UID list
      // unchanged, so all again.
      {"no UIDNEXT", list(2) + select(3, "2", {"S: * OK [HIGHESTMODSEQ 9] modseq"}) +
                         status(4, "UIDNEXT", "* STATUS INBOX ()") + search_and_flags(5) + list(7) +
                         select(8, "2", {"S: * OK [HIGHESTMODSEQ 9] modseq"}) +
                         status(9, "UIDNEXT", "* STATUS INBOX ()") + search_and_flags(10)},
      // STATUS fills in the UIDNEXT that SELECT left out; the second round's
      // STATUS then shows nothing changed.
      {"UIDNEXT from STATUS", list(2) + select(3, "2", {"S: * OK [HIGHESTMODSEQ 9] modseq"}) +
                                  status(4, "UIDNEXT", "* STATUS INBOX (UIDNEXT 3)") + search_and_flags(5) +
                                  list(7) +
                                  noop_status(8, all, "* STATUS INBOX (MESSAGES 2 UIDNEXT 3 UIDVALIDITY 7 HIGHESTMODSEQ 9)")},
      // SELECT tells no EXISTS: STATUS gives the count, and the second round
      // sees the same numbers, so it spares the search.
      {"no EXISTS",
       list(2) +
           Script{"C: A3 SELECT \"INBOX\"", "S: * OK [UIDVALIDITY 7] ok", "S: * OK [UIDNEXT 3] next",
                  "S: A3 OK [READ-WRITE] done"} +
           status(4, "MESSAGES", "* STATUS INBOX (MESSAGES 2)") + search_and_flags(5) + list(7) +
           Script{"C: A8 SELECT \"INBOX\"", "S: * OK [UIDVALIDITY 7] ok", "S: * OK [UIDNEXT 3] next",
                  "S: A8 OK [READ-WRITE] done"} +
           status(9, "MESSAGES", "* STATUS INBOX (MESSAGES 2)") +
           Script{"C: A10 UID FETCH 1:* (UID FLAGS)", "S: A10 OK done"}},
      // No HIGHESTMODSEQ: only a flag refresh finds flag changes, so SELECT;
      // the same UIDNEXT and EXISTS spare the search.
      {"same UIDNEXT", list(2) + select(3, "2", next) + search_and_flags(4) + list(6) + select(7, "2", next) +
                           Script{"C: A8 UID FETCH 1:* (UID FLAGS)", "S: A8 OK done"}},
      // Same HIGHESTMODSEQ too: one STATUS, nothing else.
      {"same HIGHESTMODSEQ",
       list(2) + select(3, "2", next_modseq) + search_and_flags(4) + list(6) +
           noop_status(7, all, "* STATUS inbox (HIGHESTMODSEQ 9 MESSAGES 2 UIDVALIDITY 7 UIDNEXT 3)")},
      // A flag changed elsewhere: only the flags changed since, no search;
      // the folder is still selected, so no SELECT either.
      {"HIGHESTMODSEQ moved",
       list(2) + select(3, "2", next_modseq) + search_and_flags(4) + list(6) +
           noop_status(7, all, "* STATUS INBOX (MESSAGES 2 UIDNEXT 3 UIDVALIDITY 7 HIGHESTMODSEQ 10)") +
           Script{"C: A9 UID FETCH 1:2 (UID FLAGS) (CHANGEDSINCE 9)",
                  "S: * 1 FETCH (UID 1 FLAGS (\\Seen) MODSEQ (10))", "S: A9 OK done"}},
      // UIDNEXT moved but the count says every known message is still there:
      // only the UIDs from the old UIDNEXT on are asked for ("3:*" also
      // matches UID 2 when 2 is the highest).
      {"UIDNEXT moved",
       list(2) + select(3, "2", next_modseq) + search_and_flags(4) + list(6) +
           noop_status(7, all, "* STATUS INBOX (MESSAGES 2 UIDNEXT 4 UIDVALIDITY 7 HIGHESTMODSEQ 9)") +
           Script{"C: A9 UID SEARCH UID 3:*", "S: * SEARCH 2", "S: A9 OK done"}},
      // A message left: only the full comparison finds which.
      {"message gone",
       list(2) + select(3, "2", next_modseq) + search_and_flags(4) + list(6) +
           noop_status(7, all, "* STATUS INBOX (MESSAGES 1 UIDNEXT 3 UIDVALIDITY 7 HIGHESTMODSEQ 10)") +
           Script{"C: A9 UID SEARCH ALL", "S: * SEARCH 2", "S: A9 OK done", "C: A10 UID FETCH 1:* (UID FLAGS)",
                  "S: A10 OK done"}},
      // STATUS refused, or answered for another folder: SELECT tells instead.
      {"STATUS refused", list(2) + select(3, "2", next_modseq) + search_and_flags(4) + list(6) +
                             Script{"C: A7 NOOP", "S: A7 OK done", "C: A8 STATUS \"INBOX\" (" + all + ")",
                                    "S: A8 NO not now"} +
                             select(9, "2", next_modseq)},
      {"STATUS of another folder",
       list(2) + select(3, "2", next_modseq) + search_and_flags(4) + list(6) +
           noop_status(7, all, "* STATUS Archive (MESSAGES 2 UIDNEXT 3 UIDVALIDITY 7 HIGHESTMODSEQ 9)") +
           select(9, "2", next_modseq)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh_state();
    start(sign_in + c.two_rounds);
    auto two_rounds = [](std::shared_ptr<AppState> state, sync::Run* run) -> asio::awaitable<void> {
      imap::Session session = co_await connect_account(*state, run->account);
      co_await sync_headers(*run, session);
      co_await sync_headers(*run, session);
    };
    EXPECT_EQ(error_of(two_rounds(state, &*run)), "");
    EXPECT_EQ(server->mismatch(), "");
    const std::string what = c.what;
    EXPECT_EQ(stored(), what == "HIGHESTMODSEQ moved" ? "Stored 1:0,Stored 2:1"
                        : what == "message gone"      ? "Stored 2:1"
                                                      : "Stored 1:1,Stored 2:1");
  }
}

TEST_F(FakeSync, MailThatCameDuringARoundStartsTheNextOneWhenSelectLacksUidnext) {
  // SELECT never tells UIDNEXT here. Mail came while the round was in the
  // Archive: the count and UIDNEXT before IDLE come from STATUS, and they
  // differ from what the round stored, so the next round starts at once
  // instead of after the IDLE limit.
  start(sign_in + Script{"C: A2 CAPABILITY", "S: * CAPABILITY IMAP4rev1 IDLE", "S: A2 OK done", "C: A3 LIST \"\" *",
                         "S: * LIST (\\HasNoChildren) \"/\" INBOX", "S: * LIST (\\HasNoChildren) \"/\" Archive",
                         "S: A3 OK done", "C: A4 SELECT \"INBOX\"", "S: * 2 EXISTS", "S: * OK [UIDVALIDITY 7] ok",
                         "S: A4 OK [READ-WRITE] done", "C: A5 STATUS \"INBOX\" (UIDNEXT)",
                         "S: * STATUS INBOX (UIDNEXT 3)", "S: A5 OK done", "C: A6 UID SEARCH ALL", "S: * SEARCH 1 2",
                         "S: A6 OK done", "C: A7 UID FETCH 1:* (UID FLAGS)", "S: A7 OK done",
                         "C: A8 SELECT \"Archive\"", "S: * 0 EXISTS", "S: * OK [UIDVALIDITY 9] ok",
                         "S: A8 OK [READ-WRITE] done", "C: A9 STATUS \"Archive\" (UIDNEXT)",
                         "S: * STATUS Archive (UIDNEXT 1)", "S: A9 OK done",
                         // Before IDLE: INBOX again, one message more.
                         "C: A10 SELECT \"INBOX\"", "S: * 3 EXISTS", "S: * OK [UIDVALIDITY 7] ok",
                         "S: A10 OK [READ-WRITE] done", "C: A11 STATUS \"INBOX\" (MESSAGES UIDNEXT)",
                         "S: * STATUS INBOX (MESSAGES 3 UIDNEXT 4)", "S: A11 OK done", "C: A12 LIST \"\" *"});
  // Every wait lasts an hour: only the comparison starts the round.
  start_polling_task(1h, 1h);
  ASSERT_TRUE(eventually([&] {
    return server->received().find("A12 LIST") != std::string::npos || !server->mismatch().empty();
  }));
  EXPECT_EQ(server->mismatch(), "");
}

TEST_F(FakeSync, AnUnreadableFlagChangeWhileIdleKeepsTheSession) {
  // Another client flagged message 2 while mail came; the server told it
  // without the parentheses around the items. The session goes on: the next
  // round runs on the same connection and nothing is reported as an error.
  const char* flag_change[] = {"* 2 FETCH FLAGS (\\Flagged \\Seen)", "* 2 FETCH (FLAGS (\\Flagged \\Seen)"};
  for (const char* odd : flag_change) {
    SCOPED_TRACE(odd);
    fresh_state();
    start(sign_in + Script{"C: A2 CAPABILITY", "S: * CAPABILITY IMAP4rev1 IDLE", "S: A2 OK done"} + list(3) +
          select(4, "2", {"S: * OK [UIDNEXT 3] next"}) +
          Script{"C: A5 UID SEARCH ALL", "S: * SEARCH 1 2", "S: A5 OK done", "C: A6 UID FETCH 1:* (UID FLAGS)",
                 "S: A6 OK done"} +
          inbox_as(7, "2", "3") +
          Script{"C: A9 IDLE", "S: + idling", std::string("S: ") + odd, "S: * 3 EXISTS", "C: DONE", "S: A9 OK done"} +
          list(10) + select(11, "3", {"S: * OK [UIDNEXT 4] next"}) +
          Script{"C: A12 UID SEARCH ALL", "S: * SEARCH 1 2 3", "S: A12 OK done", "C: A13 UID FETCH 1:* (UID FLAGS)",
                 "S: * 1 FETCH (UID 1 FLAGS ())", "S: * 2 FETCH (UID 2 FLAGS (\\Flagged \\Seen))", "S: A13 OK done",
                 "C: A14 UID FETCH 3 (UID FLAGS INTERNALDATE RFC822.SIZE BODY.PEEK[HEADER]<0.262146>)", header_answer(3, 3),
                 std::string("S~ ") + header + ")\r\n", "S: A14 OK done", "C: A15 UID FETCH 3 (UID BODY.PEEK[])",
                 "S: * 3 FETCH (UID 3 BODY[] {" + std::to_string(std::strlen(header)) + "}",
                 std::string("S~ ") + header + ")\r\n", "S: A15 OK done"} +
          inbox_as(16, "3", "4") + Script{"C: A18 IDLE"});
    start_polling_task(1h, 1h);
    ASSERT_TRUE(eventually([&] {
      return server->received().find("A18 IDLE") != std::string::npos || !server->mismatch().empty();
    }));
    EXPECT_EQ(server->mismatch(), "");
    EXPECT_EQ(server->connections(), 1);
    EXPECT_EQ(ui->count("sync-progress", "\"phase\":\"error\""), 0u);
    EXPECT_EQ(stored(), "Hi:1,Stored 1:1,Stored 2:0");
    EXPECT_EQ(count("SELECT count(*) FROM messages WHERE flagged"), 1);
    end_task();
  }
}

// A connection that worked and then failed, or a round that failed whole,
// is reported as a failed connection is: which server, what happened, what
// to check; never the client's bare text.
TEST_F(FakeSync, AFailureInTheMiddleOfASessionNamesTheServerAndWhatToCheck) {
  const Script signed_in = sign_in + Script{"C: A2 CAPABILITY", "S: * CAPABILITY IMAP4rev1 IDLE", "S: A2 OK done"};
  const std::string again =
      ". The account is synced again shortly; if this goes on, check the internet connection and the server name, "
      "the port and the encryption.";
  struct Case {
    const char* what;
    Script steps;
    std::string said;  // after "The incoming mail server 127.0.0.1 on port N "
  };
  const std::vector<Case> cases = {
      {"closed while the folders are listed", {"C: A3 LIST \"\" *", "close"}, "closed the connection" + again},
      {"closed in the middle of an answer", {"C: A3 LIST \"\" *", "S~ * LIST () \"/\" {5}\r\nINB", "close"},
       "closed the connection in the middle of an answer" + again},
      {"silent", {"C: A3 LIST \"\" *", "silent"}, "sent nothing for 1 seconds" + again},
      {"an answer out of step", {"C: A3 LIST \"\" *", "S: + go on"},
       "sent an answer that could not be read (unexpected continuation request)" + again},
      {"LIST refused", {"C: A3 LIST \"\" *", "S: A3 NO [UNAVAILABLE] Try later."},
       "refused to list the folders (the server said \"[UNAVAILABLE] Try later.\")" + again},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh_state();
    start(signed_in + c.steps, 1000ms);
    start_polling_task();
    const std::string reported = "\"phase\":\"error\",\"done\":0,\"total\":0,\"message\":" +
                                 nlohmann::json("The incoming mail server 127.0.0.1 on port " +
                                                std::to_string(server->port()) + " " + c.said)
                                     .dump();
    EXPECT_TRUE(eventually([&] { return ui->count("sync-progress", reported) == 1; })) << reported;
    EXPECT_EQ(server->mismatch(), "");
    end_task();
  }
}

// A server that refuses the Sent copy while it is still being uploaded (a
// full quota) and closes the connection: the page hears the server's words,
// in the round's report and in the copy's failure, not the broken pipe. The
// change queued after the copy waits, untried, for a connection.
TEST_F(FakeSync, AnUploadRefusedWhileItIsSentIsToldInTheServersWords) {
  // Far more than the two sides' buffers hold: the refusal meets the client
  // still writing.
  std::string raw = "Subject: large\r\n\r\n";
  while (raw.size() < (32u << 20)) raw += std::string(78, 'q') + "\r\n";
  start(uploading(raw) + Script{"S: A3 NO [OVERQUOTA] Quota exceeded", "reset"});
  queue_sent_copy(raw);
  {
    db::Guard db = db::lock(*state);
    db::enqueue_op(*db, account, db::op_kind::flag, {{"srcPath", "INBOX"}, {"uid", 1}, {"flag", "\\Seen"}, {"on", true}},
                   0);
  }
  start_polling_task();
  const std::string reported = quota_report();
  EXPECT_TRUE(eventually([&] { return ui->count("sync-progress", reported) == 1; })) << reported;
  EXPECT_EQ(text("SELECT last_error FROM pending_ops WHERE kind = 'sent-copy'"),
            "no response: code: OVERQUOTA, info: Quota exceeded");
  EXPECT_EQ(text("SELECT attempts || ' ' || ifnull(last_error, '') FROM pending_ops WHERE kind = 'flag'"), "0 ");
  EXPECT_EQ(server->mismatch(), "");
  end_task();
}

// A server that refuses the Sent copy, with a tagged NO or a BYE, and then
// closes with a reset, after a small message the system took whole (its
// refusal is read as an ordinary answer, the reset meets the next step) or
// a large one it is still writing: the page reads the server's words, in the
// round's report and in the notice of the copy's last failure. The same for
// a small draft's upload: the round's report, and the upload's last error.
TEST_F(FakeSync, TheServersLastWordsBeforeItClosesAreWhatThePageReads) {
  std::string small = "Subject: small\r\n\r\n";
  while (small.size() < 3000) small += std::string(78, 's') + "\r\n";
  // Far more than the two sides' buffers hold.
  std::string large = "Subject: large\r\n\r\n";
  while (large.size() < (32u << 20)) large += std::string(78, 'q') + "\r\n";
  // A draft of about 3 kB, with its lines.
  std::string html;
  while (html.size() < 1000) html += "<p>" + std::string(60, 'd') + "</p>";
  struct Case {
    const char* what;
    const std::string* raw;  // none: the draft's
    std::string said;
  };
  const std::vector<Case> cases = {
      {"small, refused", &small, "S: A3 NO [OVERQUOTA] Quota exceeded"},
      {"small, goodbye", &small, "S: * BYE [OVERQUOTA] Quota exceeded"},
      {"large, refused", &large, "S: A3 NO [OVERQUOTA] Quota exceeded"},
      {"large, goodbye", &large, "S: * BYE [OVERQUOTA] Quota exceeded"},
      {"small draft, refused", nullptr, "S: A3 NO [OVERQUOTA] Quota exceeded"},
      {"small draft, goodbye", nullptr, "S: * BYE [OVERQUOTA] Quota exceeded"},
  };
  const std::string quota = "no response: code: OVERQUOTA, info: Quota exceeded";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh_state();
    if (!c.raw) {
      // The draft as its upload will send it, built for an account of the
      // same name first: the script holds its size and first line.
      start(Script{});
      const std::string draft = queue_draft(html);
      ASSERT_GT(draft.size(), 2000u);
      ASSERT_LT(draft.size(), 8000u);
      fresh_state();
      start(uploading(draft, "\"Drafts\" (\\Draft \\Seen)") + Script{c.said, "reset"});
      ASSERT_EQ(queue_draft(html).size(), draft.size());
      start_polling_task();
      const std::string reported = quota_report();
      EXPECT_TRUE(eventually([&] { return ui->count("sync-progress", reported) == 1; })) << reported;
      EXPECT_EQ(text("SELECT last_error FROM pending_ops WHERE kind = 'draft-upload'"), quota);
      EXPECT_EQ(server->mismatch(), "");
      end_task();
      continue;
    }
    start(uploading(*c.raw) + Script{c.said, "reset"});
    queue_sent_copy(*c.raw);
    // Five attempts failed before: this one is the last.
    db::lock(*state)->exec("UPDATE pending_ops SET attempts = 5 WHERE kind = 'sent-copy'");
    // The notice reads as the round's report.
    const std::string words = "\"error\":" + nlohmann::json(quota_words()).dump();
    const std::size_t notices = ui->count("sent-copy-failed"), worded = ui->count("sent-copy-failed", words);
    start_polling_task();
    const std::string reported = quota_report();
    EXPECT_TRUE(eventually([&] { return ui->count("sync-progress", reported) == 1; })) << reported;
    EXPECT_EQ(ui->count("sent-copy-failed", words), worded + 1);
    EXPECT_EQ(ui->count("sent-copy-failed"), notices + 1);
    EXPECT_EQ(count("SELECT count(*) FROM pending_ops"), 0);
    EXPECT_EQ(server->mismatch(), "");
    end_task();
  }
}

TEST_F(FakeSync, SilentServerEndsTheStepWithinTheBound) {
  start(sign_in + Script{"C: A2 LIST \"\" *", "silent"}, 1000ms);
  EXPECT_EQ(sync_error(), "io: the server sent nothing for 1 seconds");
  EXPECT_EQ(stored(), "Stored 1:1,Stored 2:1");
}

TEST_F(FakeSync, IdleThatNeverPushesIsPolled) {
  // News shows only in the answer to DONE; from then on the task ends each
  // IDLE after the polling pause instead of the IDLE limit.
  start(sign_in + Script{"C: A2 CAPABILITY", "S: * CAPABILITY IMAP4rev1 IDLE", "S: A2 OK done"} + list(3) +
        select(4, "2", {"S: * OK [UIDNEXT 3] next"}) +
        Script{"C: A5 UID SEARCH ALL", "S: * SEARCH 1 2", "S: A5 OK done", "C: A6 UID FETCH 1:* (UID FLAGS)",
               "S: A6 OK done"} +
        inbox_as(7, "2", "3") + Script{"C: A9 IDLE", "S: + idling", "C: DONE", "S: * 3 EXISTS", "S: A9 OK done"} +
        list(10) + select(11, "2", {"S: * OK [UIDNEXT 4] next"}) +
        Script{"C: A12 UID SEARCH ALL", "S: * SEARCH 1 2", "S: A12 OK done", "C: A13 UID FETCH 1:* (UID FLAGS)",
               "S: A13 OK done"} +
        inbox_as(14, "2", "4") + Script{"C: A16 IDLE", "S: + idling", "C: DONE", "S: A16 OK done"});
  start_polling_task();
  ASSERT_TRUE(eventually([&] { return server->received().find("A9 IDLE") != std::string::npos; }));
  wake_account(*state, account);
  // Nobody wakes the task now: only the polling pause can end this IDLE.
  ASSERT_TRUE(eventually([&] { return server->received().find("A16 IDLE\r\nDONE") != std::string::npos; }));
  EXPECT_EQ(server->mismatch(), "");
}

TEST_F(FakeSync, TheFirstIdleOfASessionEndsAfterThePollPause) {
  // Nothing tells yet whether this server pushes: the first IDLE is as short
  // as the poll pause, so mail that only its DONE shows waits no longer.
  start(sign_in + Script{"C: A2 CAPABILITY", "S: * CAPABILITY IMAP4rev1 IDLE", "S: A2 OK done"} + list(3) +
        select(4, "2", {"S: * OK [UIDNEXT 3] next"}) +
        Script{"C: A5 UID SEARCH ALL", "S: * SEARCH 1 2", "S: A5 OK done", "C: A6 UID FETCH 1:* (UID FLAGS)",
               "S: A6 OK done"} +
        inbox_as(7, "2", "3") + Script{"C: A9 IDLE", "S: + idling", "C: DONE", "S: * 3 EXISTS", "S: A9 OK done"});
  start_polling_task();
  ASSERT_TRUE(eventually([&] { return server->received().find("A9 IDLE\r\nDONE") != std::string::npos; }));
  EXPECT_EQ(server->mismatch(), "");
}

TEST_F(FakeSync, AServerSeenNotToPushIsPolledInTheNextSessionToo) {
  const Script opening = sign_in + Script{"C: A2 CAPABILITY", "S: * CAPABILITY IMAP4rev1 IDLE", "S: A2 OK done"} +
                         list(3) + select(4, "2", {"S: * OK [UIDNEXT 3] next"}) +
                         Script{"C: A5 UID SEARCH ALL", "S: * SEARCH 1 2", "S: A5 OK done",
                                "C: A6 UID FETCH 1:* (UID FLAGS)", "S: A6 OK done"} +
                         inbox_as(7, "2", "3");
  // The first session learns that news shows only in the answer to DONE,
  // then the connection ends.
  const Script first = opening + Script{"C: A9 IDLE", "S: + idling", "C: DONE", "S: * 3 EXISTS", "S: A9 OK done",
                                        "close"};
  // The next session's first IDLE brings nothing; its second one still ends
  // after the polling pause, as the account's server was seen to need.
  const Script second = opening + Script{"C: A9 IDLE", "S: + idling", "C: DONE", "S: A9 OK done"} + list(10) +
                        select(11, "2", {"S: * OK [UIDNEXT 3] next"}) +
                        Script{"C: A12 UID FETCH 1:* (UID FLAGS)", "S: A12 OK done"} + inbox_as(13, "2", "3") +
                        Script{"C: A15 IDLE", "S: + idling", "C: DONE", "S: A15 OK done"};
  start(FakeImap::PerConnection{{first, second}});
  start_polling_task(50ms);
  // Nobody wakes the task: only the polling pause can end the IDLEs.
  ASSERT_TRUE(eventually([&] { return server->received().find("A15 IDLE\r\nDONE") != std::string::npos; }));
  EXPECT_EQ(server->connections(), 2);
  EXPECT_EQ(server->mismatch(), "");
}

// A body the server left out of its answer, refused or not, is never stored
// empty: the message keeps no body and is asked for again later, under the
// refusal rules; only the header step's UID list read from the server tells
// that a message is gone.
TEST_F(FakeSync, ABodyThatDidNotComeIsNeverStoredEmpty) {
  const std::string raw = "From: a@example.org\r\nSubject: S\r\n\r\nThe text.\r\n";
  const Script select_inbox = {"C: A2 SELECT \"INBOX\"", "S: * 2 EXISTS", "S: * OK [UIDVALIDITY 7] ok",
                               "S: A2 OK [READ-WRITE] done"};
  struct Case {
    const char* what;
    Script answer;  // to the fetch of UIDs 2 and 1
    bool fails;
    std::string bodies;  // subjects with a stored body, and their text
    int refusals;        // counted for UID 2
  };
  const std::string body_of_1 = "S: * 1 FETCH (UID 1 BODY[] {" + std::to_string(raw.size()) + "}";
  const std::string body_of_2 = "S: * 2 FETCH (UID 2 BODY[] {" + std::to_string(raw.size()) + "}";
  // After a refusal, the message left without an answer is asked alone.
  const std::string alone = "C: A4 UID FETCH 2 (UID BODY.PEEK[])";
  const std::vector<Case> cases = {
      {"OK without UID 2, then OK without it alone",
       {body_of_1, "S~ " + raw + ")\r\n", "S: A3 OK done", alone, "S: A4 OK done"}, false, "Stored 1:The text.", 1},
      {"OK without UID 2, then UID 2 alone answered",
       {body_of_1, "S~ " + raw + ")\r\n", "S: A3 OK done", alone, body_of_2, "S~ " + raw + ")\r\n",
        "S: A4 OK done"},
       false, "Stored 1:The text.,Stored 2:The text.", 0},
      // Nothing served: as with a server that refuses everything for a
      // while, the round counts nothing.
      {"OK without either, nor each alone",
       {"S: A3 OK done", alone, "S: A4 OK done", "C: A5 UID FETCH 1 (UID BODY.PEEK[])", "S: A5 OK done"}, false, "",
       0},
      {"NO after UID 1, then UID 2 alone refused",
       {body_of_1, "S~ " + raw + ")\r\n", "S: A3 NO busy", alone, "S: A4 NO [SERVERBUG] cannot read it"}, false,
       "Stored 1:The text.", 1},
      {"NO after UID 1, then UID 2 alone answered",
       {body_of_1, "S~ " + raw + ")\r\n", "S: A3 NO busy", alone, body_of_2, "S~ " + raw + ")\r\n",
        "S: A4 OK done"},
       false, "Stored 1:The text.,Stored 2:The text.", 0},
      {"NO after UID 1, then OK without UID 2 alone",
       {body_of_1, "S~ " + raw + ")\r\n", "S: A3 NO busy", alone, "S: A4 OK done"}, false, "Stored 1:The text.", 1},
      {"cut off", {body_of_1, "S~ " + raw + ")\r\n", "close"}, true, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh_state();
    start(sign_in + select_inbox + Script{"C: A3 UID FETCH 2,1 (UID BODY.PEEK[])"} + c.answer, 120'000ms, false);
    {
      db::Guard db = db::lock(*state);
      db->exec("UPDATE messages SET date = 10 + (subject = 'Stored 2')");  // UID 2 is the newer
    }
    auto bodies = [](std::shared_ptr<AppState> state, sync::Run* run) -> asio::awaitable<void> {
      imap::Session session = co_await connect_account(*state, run->account);
      co_await sync_bodies(*run, session, 0, 400);
      run->settle_refusals(unix_now());
    };
    EXPECT_EQ(error_of(bodies(state, &*run)).empty(), !c.fails);
    EXPECT_EQ(server->mismatch(), "");
    EXPECT_EQ(text("SELECT coalesce(group_concat(subject || ':' || trim(coalesce(plain, ''), char(13, 10, 32)), ','), '') FROM (SELECT "
                   "m.subject, b.plain FROM messages m JOIN bodies b ON b.message_id = m.id ORDER BY m.subject)"),
              c.bodies);
    EXPECT_EQ(count("SELECT refusals FROM message_folders WHERE uid = 2"), c.refusals);
  }
}

TEST_F(FakeSync, RefusedBackfillWritesNoEmptySenderChecks) {
  // Refused, or completed OK without the headers.
  for (const std::string completion : {"NO busy", "OK done"}) {
    SCOPED_TRACE(completion);
    fresh_state();
    start(sign_in + Script{"C: A2 SELECT \"INBOX\"", "S: * 2 EXISTS", "S: * OK [UIDVALIDITY 7] ok", "S: A2 OK done",
                           "C: A3 UID FETCH 1,2 (UID BODY.PEEK[HEADER]<0.262146>)", "S: A3 " + completion,
                           // Each asked alone: neither is answered.
                           "C: A4 UID FETCH 1 (UID BODY.PEEK[HEADER]<0.262146>)", "S: A4 " + completion,
                           "C: A5 UID FETCH 2 (UID BODY.PEEK[HEADER]<0.262146>)", "S: A5 " + completion});
    db::lock(*state)->exec("UPDATE messages SET auth = NULL, unsubscribe = 'kept'");
    auto backfill = [](std::shared_ptr<AppState> state, sync::Run* run) -> asio::awaitable<std::uint32_t> {
      imap::Session session = co_await connect_account(*state, run->account);
      co_return co_await sync_header_info(*run, session, 4000);
    };
    // Not an error: they wait for a later round.
    EXPECT_EQ(rt.block_on(backfill(state, &*run)), 1u);
    EXPECT_EQ(server->mismatch(), "");
    EXPECT_EQ(count("SELECT count(*) FROM messages WHERE auth IS NULL AND unsubscribe = 'kept'"), 2);
    // The server served nothing this round: it was not refusing these two,
    // so their refusals do not count, and the round waits before the next.
    EXPECT_TRUE(run->settle_refusals(unix_now()));
    EXPECT_EQ(count("SELECT count(*) FROM message_folders WHERE refusals = 0"), 2);
  }
}

namespace {

const std::string raw_body = "From: a@example.org\r\nSubject: S\r\n\r\nThe text.\r\n";

// The folder list of a server with INBOX and one more folder.
Script list_with_work(int tag) {
  auto t = "A" + std::to_string(tag);
  return {"C: " + t + " LIST \"\" *", "S: * LIST (\\HasNoChildren) \"/\" INBOX",
          "S: * LIST (\\HasNoChildren) \"/\" Work", "S: " + t + " OK done"};
}

// Work, new to the store, with one message: opened, its header and then its
// body fetched while it is open.
Script work_synced(int tag) {
  auto t = [&](int n) { return "A" + std::to_string(tag + n); };
  return {"C: " + t(0) + " SELECT \"Work\"",
          "S: * 1 EXISTS",
          "S: * OK [UIDVALIDITY 9] ok",
          "S: * OK [UIDNEXT 2] next",
          "S: " + t(0) + " OK [READ-WRITE] done",
          "C: " + t(1) + " UID SEARCH ALL",
          "S: * SEARCH 1",
          "S: " + t(1) + " OK done",
          "C: " + t(2) + " UID FETCH 1 (UID FLAGS INTERNALDATE RFC822.SIZE BODY.PEEK[HEADER]<0.262146>)",
          header_answer(1, 1),
          std::string("S~ ") + header + ")\r\n",
          "S: " + t(2) + " OK done",
          "C: " + t(3) + " UID FETCH 1 (UID BODY.PEEK[])",
          "S: * 1 FETCH (UID 1 BODY[] {" + std::to_string(raw_body.size()) + "}",
          "S~ " + raw_body + ")\r\n",
          "S: " + t(3) + " OK done"};
}

}  // namespace

TEST_F(FakeSync, ABodyTheServerAlwaysRefusesHoldsUpNoOtherFolderAndCountsOnlyWhileOthersAreServed) {
  const std::string refused = "NO [SERVERBUG] Internal error occurred. Refer to server log for more information.";
  start(sign_in + list_with_work(2) +
        Script{"C: A3 SELECT \"INBOX\"", "S: * 3 EXISTS", "S: * OK [UIDVALIDITY 7] ok", "S: * OK [UIDNEXT 4] next",
               "S: A3 OK [READ-WRITE] done", "C: A4 UID SEARCH ALL", "S: * SEARCH 1 2 3", "S: A4 OK done",
               "C: A5 UID FETCH 1:* (UID FLAGS)", "S: A5 OK done",
               "C: A6 UID FETCH 3 (UID FLAGS INTERNALDATE RFC822.SIZE BODY.PEEK[HEADER]<0.262146>)", header_answer(3, 3),
               std::string("S~ ") + header + ")\r\n", "S: A6 OK done",
               // INBOX's newest bodies, right after its headers.
               "C: A7 UID FETCH 3 (UID BODY.PEEK[])", "S: A7 " + refused} +
        work_synced(8) +
        // The body steps of the next two rounds ask again.
        Script{"C: A12 SELECT \"INBOX\"", "S: * 3 EXISTS", "S: * OK [UIDVALIDITY 7] ok", "S: A12 OK done",
               "C: A13 UID FETCH 3 (UID BODY.PEEK[])", "S: A13 " + refused, "C: A14 UID FETCH 3 (UID BODY.PEEK[])",
               "S: A14 " + refused,
               // Opened by the user: asked once more, and the refusal shown.
               "C: A15 UID FETCH 3 (UID BODY.PEEK[])", "S: A15 " + refused});
  // Each round an hour after the one before.
  const std::int64_t t0 = unix_now();
  struct Seen {
    std::string error;
    std::vector<std::uint32_t> backlog;
    std::vector<bool> busy;
    std::string opened;
  };
  auto rounds = [](std::shared_ptr<AppState> state, sync::Run* run, Seen* seen,
                   std::int64_t t0) -> asio::awaitable<void> {
    imap::Session session = co_await connect_account(*state, run->account);
    co_await sync_headers(*run, session);
    seen->error = run->unreadable_text();
    // The same round's body step does not ask again; the next rounds' do.
    for (int round = 0; round < 3; ++round) {
      if (round > 0) run->start_round();
      seen->backlog.push_back(co_await sync_bodies(*run, session, 0, 400));
      seen->busy.push_back(run->settle_refusals(t0 + round * db::refusal_spacing));
    }
    std::int64_t id = 0;
    {
      db::Guard db = db::lock(*state);
      db::Statement select = db->prepare("SELECT message_id FROM message_folders WHERE uid = 3");
      select.expect_row();
      id = select.int64(0);
    }
    try {
      co_await ensure_body(*state, session, id);
    } catch (const Error& e) {
      seen->opened = e.message();
    }
  };
  Seen seen;
  EXPECT_EQ(error_of(rounds(state, &*run, &seen, t0)), "");
  EXPECT_EQ(server->mismatch(), "");
  EXPECT_EQ(seen.error, "");
  // Counted in the first round, where Work was served; the next two served
  // nothing, so they count nothing and wait like rounds without a backlog.
  EXPECT_EQ(seen.backlog, (std::vector<std::uint32_t>{1, 1, 1}));
  EXPECT_EQ(seen.busy, (std::vector<bool>{false, true, true}));
  EXPECT_EQ(seen.opened.rfind("no response: code: SERVERBUG", 0), 0u) << seen.opened;
  // Work was synced in the round of the first refusal, body and all.
  EXPECT_EQ(text("SELECT group_concat(f.path || ':' || mf.uid || ':' || (b.message_id IS NOT NULL), ',') FROM "
                 "message_folders mf JOIN folders f ON f.id = mf.folder_id LEFT JOIN bodies b ON b.message_id = "
                 "mf.message_id WHERE mf.uid = 3 OR f.path = 'Work'"),
            "INBOX:3:0,Work:1:1");
  EXPECT_EQ(count("SELECT refusals FROM message_folders WHERE uid = 3"), 1);
}

TEST_F(FakeSync, AFolderWithoutUidValidityIsSkippedAndReportedWhileTheOthersSync) {
  start(sign_in + Script{"C: A2 CAPABILITY", "S: * CAPABILITY IMAP4rev1", "S: A2 OK done"} + list_with_work(3) +
        Script{"C: A4 SELECT \"INBOX\"", "S: * 2 EXISTS", "S: * OK [UIDNEXT 3] next", "S: A4 OK [READ-WRITE] done"} +
        work_synced(5) +
        // Not the pause after a failed run: the next round follows the poll.
        Script{"C: A9 LIST \"\" *"});
  start_polling_task();
  ASSERT_TRUE(eventually([&] { return server->received().find("A9 LIST") != std::string::npos; }));
  EXPECT_EQ(server->mismatch(), "");
  EXPECT_EQ(ui->count("sync-progress",
                      "\"phase\":\"error\",\"done\":0,\"total\":0,\"message\":\"The folder \\\"INBOX\\\" could not be "
                      "read: The server did not give the UIDVALIDITY of the folder \\\"INBOX\\\".\""),
            1u);
  EXPECT_EQ(ui->count("sync-progress", "\"phase\":\"idle\""), 0u);
  EXPECT_EQ(stored(), "Hi:1,Stored 1:1,Stored 2:1");
  EXPECT_EQ(count("SELECT count(*) FROM bodies"), 3);
}

TEST_F(FakeSync, ABacklogOnlyAnUnreadableFolderKeepsWaitsForNewsInsteadOfAnotherRound) {
  // Work holds a message whose body is still to come; the server now refuses
  // to open Work.
  const std::string refused = "NO [SERVERBUG] Internal error occurred.";
  start(sign_in + Script{"C: A2 CAPABILITY", "S: * CAPABILITY IMAP4rev1 IDLE", "S: A2 OK done"} + list_with_work(3) +
        select(4, "2", {"S: * OK [UIDNEXT 3] next"}) +
        Script{"C: A5 UID SEARCH ALL", "S: * SEARCH 1 2", "S: A5 OK done", "C: A6 UID FETCH 1:* (UID FLAGS)",
               "S: A6 OK done",
               // INBOX's body step reaches Work's message; Work is then
               // skipped for the round, and so is the body step's try.
               "C: A7 SELECT \"Work\"", "S: A7 " + refused} +
        // No round at once for a backlog nothing can work off: the wait.
        select(8, "2", {"S: * OK [UIDNEXT 3] next"}) + Script{"C: A9 IDLE", "S: + idling"});
  {
    db::Guard db = db::lock(*state);
    const std::int64_t work = db::upsert_folder(*db, account, "Work", "Work", "custom");
    db->exec("UPDATE folders SET uid_validity = 9 WHERE id = " + std::to_string(work));
    db::NewMessage m;
    m.uid = 1;
    m.account_id = account;
    m.folder_id = work;
    m.header.subject = "In Work";
    db::insert_message(*db, m);
  }
  start_polling_task();
  ASSERT_TRUE(eventually([&] { return server->received().find("A9 IDLE") != std::string::npos; }));
  EXPECT_EQ(server->mismatch(), "");
  EXPECT_EQ(ui->count("sync-progress", "\"phase\":\"error\",\"done\":0,\"total\":0,\"message\":\"The folder "
                                       "\\\"Work\\\" could not be read: the server said \\\"[SERVERBUG] Internal error "
                                       "occurred.\\\"\""),
            1u);
  EXPECT_EQ(stored(), "In Work:1,Stored 1:1,Stored 2:1");
}

// A server busy for a while (a failover, a rate limit) refuses every fetch
// of a few rounds in a row: that costs no message its tries, each such
// round waits like one without a backlog, and once the server serves again
// every body arrives.
TEST_F(FakeSync, ARefusalThatPassesGivesUpOnNoMessage) {
  const std::string body_of_1 = "S: * 1 FETCH (UID 1 BODY[] {" + std::to_string(raw_body.size()) + "}";
  const std::string body_of_2 = "S: * 2 FETCH (UID 2 BODY[] {" + std::to_string(raw_body.size()) + "}";
  struct Case {
    const char* what;
    std::function<Script(int tag)> refused_round;  // the fetches of one refused round, from `tag` on
    int commands;                                  // how many commands it sends
  };
  // Every fetch, also each asked alone, completed so.
  auto each_alone = [](const std::string& completion) {
    return [completion](int tag) {
      auto t = [&](int n) { return "A" + std::to_string(tag + n); };
      return Script{"C: " + t(0) + " UID FETCH 2,1 (UID BODY.PEEK[])", "S: " + t(0) + " " + completion,
                    "C: " + t(1) + " UID FETCH 2 (UID BODY.PEEK[])", "S: " + t(1) + " " + completion,
                    "C: " + t(2) + " UID FETCH 1 (UID BODY.PEEK[])", "S: " + t(2) + " " + completion};
    };
  };
  const std::vector<Case> cases = {
      {"every fetch refused, also each asked alone", each_alone("NO [SERVERBUG] busy"), 3},
      // Busy for now: asking each alone at once would change nothing.
      {"[UNAVAILABLE]", [](int tag) {
         auto t = "A" + std::to_string(tag);
         return Script{"C: " + t + " UID FETCH 2,1 (UID BODY.PEEK[])", "S: " + t + " NO [UNAVAILABLE] Try later"};
       }, 1},
      // Completed OK without the bodies: the same as refused.
      {"every fetch answered OK without the bodies, also each asked alone", each_alone("OK done"), 3},
      {"[UNAVAILABLE] when asked alone", [](int tag) {
         auto t = [&](int n) { return "A" + std::to_string(tag + n); };
         return Script{"C: " + t(0) + " UID FETCH 2,1 (UID BODY.PEEK[])", "S: " + t(0) + " NO busy",
                       "C: " + t(1) + " UID FETCH 2 (UID BODY.PEEK[])", "S: " + t(1) + " NO [LIMIT] Too many"};
       }, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh_state();
    Script script = sign_in + Script{"C: A2 SELECT \"INBOX\"", "S: * 2 EXISTS", "S: * OK [UIDVALIDITY 7] ok",
                                     "S: A2 OK [READ-WRITE] done"};
    int tag = 3;
    for (int round = 0; round < 3; ++round, tag += c.commands) script = script + c.refused_round(tag);
    auto t = "A" + std::to_string(tag);
    script = script + Script{"C: " + t + " UID FETCH 2,1 (UID BODY.PEEK[])", body_of_2, "S~ " + raw_body + ")\r\n",
                             body_of_1, "S~ " + raw_body + ")\r\n", "S: " + t + " OK done"};
    start(script, 120'000ms, false);
    {
      db::Guard db = db::lock(*state);
      db->exec("UPDATE messages SET date = 10 + (subject = 'Stored 2')");  // UID 2 is the newer
    }
    // Each round an hour after the one before, so that nothing but the
    // rounds themselves keeps a refusal from counting.
    auto rounds = [](std::shared_ptr<AppState> state, sync::Run* run,
                     std::vector<bool>* busy) -> asio::awaitable<std::uint32_t> {
      imap::Session session = co_await connect_account(*state, run->account);
      std::uint32_t backlog = 0;
      for (int round = 0; round < 4; ++round) {
        run->start_round();
        backlog = co_await sync_bodies(*run, session, 0, 400);
        busy->push_back(run->settle_refusals(unix_now() + round * db::refusal_spacing));
      }
      co_return backlog;
    };
    std::vector<bool> busy;
    EXPECT_EQ(rt.block_on(rounds(state, &*run, &busy)), 0u);
    EXPECT_EQ(server->mismatch(), "");
    EXPECT_EQ(busy, (std::vector<bool>{true, true, true, false}));
    EXPECT_EQ(count("SELECT count(*) FROM bodies b JOIN messages m ON m.id = b.message_id WHERE b.plain LIKE "
                    "'The text.%'"),
              2);
    EXPECT_EQ(count("SELECT count(*) FROM message_folders WHERE refusals > 0"), 0);
  }
}

// A new message whose header the server always refuses, while it serves the
// others: its refusals count per folder, UIDVALIDITY and UID, at most once an
// hour; after the third it is no longer asked for, the round names its
// folder, and the folder counts as in line again (STATUS alone, not SELECT,
// UID SEARCH ALL and every flag, when nothing changed).
TEST_F(FakeSync, AHeaderTheServerAlwaysRefusesIsGivenUpAfterThreeAndItsFolderCheckedQuicklyAgain) {
  const std::string fetch_items = " (UID FLAGS INTERNALDATE RFC822.SIZE BODY.PEEK[HEADER]<0.262146>)";
  auto refused_round = [&](int tag, int fresh) {
    auto t = [&](int n) { return "A" + std::to_string(tag + n); };
    std::string uids;
    for (int uid = 1; uid <= fresh; ++uid) uids += " " + std::to_string(uid);
    const std::string n = std::to_string(fresh);
    return list(tag) +
           Script{"C: " + t(1) + " SELECT \"INBOX\"", "S: * " + n + " EXISTS", "S: * OK [UIDVALIDITY 7] ok",
                  "S: * OK [UIDNEXT " + std::to_string(fresh + 1) + "] next", "S: * OK [HIGHESTMODSEQ 9] modseq",
                  "S: " + t(1) + " OK [READ-WRITE] done", "C: " + t(2) + " UID SEARCH ALL", "S: * SEARCH" + uids,
                  "S: " + t(2) + " OK done", "C: " + t(3) + " UID FETCH 1:* (UID FLAGS)", "S: " + t(3) + " OK done",
                  // The new message of the round comes; UID 3 is refused, then refused alone.
                  "C: " + t(4) + " UID FETCH " + n + ",3" + fetch_items, header_answer(fresh, fresh),
                  std::string("S~ ") + header + ")\r\n", "S: " + t(4) + " NO [SERVERBUG] Internal error",
                  "C: " + t(5) + " UID FETCH 3" + fetch_items, "S: " + t(5) + " NO [SERVERBUG] Internal error",
                  "C: " + t(6) + " UID FETCH " + n + " (UID BODY.PEEK[])",
                  "S: * " + n + " FETCH (UID " + n + " BODY[] {" + std::to_string(raw_body.size()) + "}",
                  "S~ " + raw_body + ")\r\n", "S: " + t(6) + " OK done"};
  };
  start(sign_in + refused_round(2, 4) + refused_round(9, 5) + refused_round(16, 6) +
        // Given up: compared in full once more, with nothing to fetch...
        list(23) +
        Script{"C: A24 SELECT \"INBOX\"", "S: * 6 EXISTS", "S: * OK [UIDVALIDITY 7] ok", "S: * OK [UIDNEXT 7] next",
               "S: * OK [HIGHESTMODSEQ 9] modseq", "S: A24 OK [READ-WRITE] done", "C: A25 UID SEARCH ALL",
               "S: * SEARCH 1 2 3 4 5 6", "S: A25 OK done", "C: A26 UID FETCH 1:* (UID FLAGS)", "S: A26 OK done"} +
        // ...and then in line: the quick check.
        list(27) +
        Script{"C: A28 NOOP", "S: A28 OK done",
               "C: A29 STATUS \"INBOX\" (MESSAGES UIDNEXT UIDVALIDITY HIGHESTMODSEQ)",
               "S: * STATUS INBOX (MESSAGES 6 UIDNEXT 7 UIDVALIDITY 7 HIGHESTMODSEQ 9)", "S: A29 OK done"});
  auto rounds = [](std::shared_ptr<AppState> state, sync::Run* run,
                   std::vector<std::string>* reports) -> asio::awaitable<void> {
    imap::Session session = co_await connect_account(*state, run->account);
    const std::int64_t t0 = unix_now();
    for (int round = 0; round < 5; ++round) {
      run->start_round();
      co_await sync_headers(*run, session);
      run->settle_refusals(t0 + round * db::refusal_spacing);
      reports->push_back(run->unreadable_text() + run->given_up_text());
    }
  };
  std::vector<std::string> reports;
  EXPECT_EQ(error_of(rounds(state, &*run, &reports)), "");
  EXPECT_EQ(server->mismatch(), "");
  const std::string given_up =
      "The server refused three times to send a new message in the folder \"INBOX\"; it is left out for now.";
  EXPECT_EQ(reports, (std::vector<std::string>{"", "", given_up, "", ""}));
  EXPECT_EQ(count("SELECT count(*) FROM message_folders WHERE uid IN (4, 5, 6)"), 3);
  EXPECT_EQ(count("SELECT count(*) FROM message_folders WHERE uid = 3"), 0);
  EXPECT_EQ(text("SELECT group_concat(uid_validity || ':' || uid || ':' || refusals) FROM header_refusals"), "7:3:3");
}

// In a quiet folder nothing else ever arrives: a new message whose header
// the server always refuses (asked alone, every round an hour after the
// one before) still counts from its second refusal on and is given up
// after three. Given up, it stays given up through quiet rounds, where the
// stored UID list stands in for the server's, and is asked again a day
// later in the same session, on a server with CONDSTORE (where a folder in
// line is otherwise only looked at from UIDNEXT up) and without.
TEST_F(FakeSync, AHeaderRefusedInAQuietFolderIsCountedGivenUpKeptAndAskedAgainADayLater) {
  for (const bool condstore : {false, true}) {
    SCOPED_TRACE(condstore ? "CONDSTORE" : "no CONDSTORE");
    fresh_state();
    int tag = 2;
    Script script = sign_in;
    auto say = [&](const std::string& command, const Script& answers, const std::string& completion = "OK done") {
      const std::string t = "A" + std::to_string(tag++);
      script.push_back("C: " + t + " " + command);
      script.insert(script.end(), answers.begin(), answers.end());
      script.push_back("S: " + t + " " + completion);
    };
    auto listed = [&] { say("LIST \"\" *", {"S: * LIST (\\HasNoChildren) \"/\" INBOX"}); };
    auto opened = [&] {
      Script answers = {"S: * 3 EXISTS", "S: * OK [UIDVALIDITY 7] ok", "S: * OK [UIDNEXT 4] next"};
      if (condstore) answers.push_back("S: * OK [HIGHESTMODSEQ 9] modseq");
      say("SELECT \"INBOX\"", answers, "OK [READ-WRITE] done");
    };
    // The folder compared in full: UID 3 is new, and its header refused.
    auto compared = [&](bool asks) {
      listed();
      opened();
      say("UID SEARCH ALL", {"S: * SEARCH 1 2 3"});
      say("UID FETCH 1:* (UID FLAGS)", {});
      if (asks)
        say("UID FETCH 3 (UID FLAGS INTERNALDATE RFC822.SIZE BODY.PEEK[HEADER]<0.262146>)", {},
            "NO [SERVERBUG] Internal error");
    };
    // Nothing came or went since the folder was in line.
    auto quiet = [&] {
      listed();
      if (condstore) {
        say("NOOP", {});
        say("STATUS \"INBOX\" (MESSAGES UIDNEXT UIDVALIDITY HIGHESTMODSEQ)",
            {"S: * STATUS INBOX (MESSAGES 3 UIDNEXT 4 UIDVALIDITY 7 HIGHESTMODSEQ 9)"});
      } else {
        opened();
        say("UID FETCH 1:* (UID FLAGS)", {});
      }
    };
    for (int round = 0; round < 4; ++round) compared(true);
    compared(false);  // given up: in line once the server's list is read
    quiet();
    compared(true);  // a day later
    start(script);
    struct Seen {
      std::vector<std::string> reports, refusals;
    };
    auto rounds = [](std::shared_ptr<AppState> state, sync::Run* run, Seen* seen,
                     std::function<std::string()> refusals) -> asio::awaitable<void> {
      imap::Session session = co_await connect_account(*state, run->account);
      const std::int64_t t0 = unix_now();
      for (int round = 0; round < 7; ++round) {
        if (round == 6) {
          // A day has passed since the last counted refusal.
          db::lock(*state)->exec("UPDATE header_refusals SET refused_at = " +
                                 std::to_string(unix_now() - db::given_up_for - 1));
        }
        run->start_round();
        co_await sync_headers(*run, session);
        run->settle_refusals(t0 + round * db::refusal_spacing);
        seen->reports.push_back(run->unreadable_text() + run->given_up_text());
        seen->refusals.push_back(refusals());
      }
    };
    Seen seen;
    auto refusals = [this] {
      return text("SELECT coalesce(group_concat(uid_validity || ':' || uid || ':' || refusals), '') FROM "
                  "header_refusals");
    };
    EXPECT_EQ(error_of(rounds(state, &*run, &seen, refusals)), "");
    EXPECT_EQ(server->mismatch(), "");
    const std::string given_up =
        "The server refused three times to send a new message in the folder \"INBOX\"; it is left out for now.";
    EXPECT_EQ(seen.reports, (std::vector<std::string>{"", "", "", given_up, "", "", given_up}));
    EXPECT_EQ(seen.refusals, (std::vector<std::string>{"7:3:0", "7:3:1", "7:3:2", "7:3:3", "7:3:3", "7:3:3", "7:3:4"}));
    EXPECT_EQ(stored(), "Stored 1:1,Stored 2:1");
  }
}

// After a LIST of INBOX and Work (tag A2): INBOX as stored, Work with one
// new message.
Script inbox_and_work_synced() {
  return select(3, "2", {"S: * OK [UIDNEXT 3] next"}) +
         Script{"C: A4 UID SEARCH ALL", "S: * SEARCH 1 2", "S: A4 OK done", "C: A5 UID FETCH 1:* (UID FLAGS)",
                "S: A5 OK done"} +
         work_synced(6);
}

// Cyrus's own PERMANENTFLAGS of 9.3 kB, sent unasked after another client
// added a keyword to the selected INBOX, reaches the next round's LIST
// answer: it is read as the status line it is, and one whose code never
// closes is passed over; neither is a folder. The round reports nothing and
// the list is whole: a folder the server no longer lists is removed.
TEST_F(FakeSync, ALongStatusLineInTheFolderListIsNoFolder) {
  const std::string flags = testing_support::permanent_flags(91);
  start(sign_in +
        Script{"C: A2 LIST \"\" *", "S: * LIST (\\HasNoChildren) \"/\" INBOX",
               "S: * OK [PERMANENTFLAGS " + flags + "] Ok", "S: * OK [PERMANENTFLAGS " + flags + " Ok",
               "S: * LIST (\\HasNoChildren) \"/\" Work", "S: A2 OK done"} +
        inbox_and_work_synced());
  {
    db::Guard db = db::lock(*state);
    db::upsert_folder(*db, account, "Old", "Old", "custom");
  }
  EXPECT_EQ(sync_error(), "");
  EXPECT_EQ(server->mismatch(), "");
  EXPECT_EQ(text("SELECT group_concat(path, ',') FROM (SELECT path FROM folders ORDER BY path)"), "INBOX,Work");
  EXPECT_EQ(stored(), "Hi:1,Stored 1:1,Stored 2:1");
}

// One LIST entry that cannot be read costs only that entry: the folders read
// are synced, and no stored folder is deleted in that round.
TEST_F(FakeSync, AnUnreadableListEntryIsPassedOver) {
  start(sign_in +
        Script{"C: A2 LIST \"\" *", "S: * LIST (\\HasNoChildren) \"/\" INBOX", "S: * LIST (\\HasNoChildren) \"//\" Old",
               "S: * LIST (\\HasNoChildren) \"/\" Work", "S: A2 OK done"} +
        inbox_and_work_synced());
  {
    db::Guard db = db::lock(*state);
    const std::int64_t old = db::upsert_folder(*db, account, "Old", "Old", "custom");
    db::NewMessage m;
    m.uid = 1;
    m.account_id = account;
    m.folder_id = old;
    m.header.subject = "In Old";
    db::save_body(*db, db::insert_message(*db, m), parse::Body{});
  }
  // Said once, with the server's line.
  EXPECT_EQ(sync_error(),
            "A folder the server listed could not be read and is not synced: * LIST (\\HasNoChildren) \"//\" Old.");
  EXPECT_EQ(server->mismatch(), "");
  EXPECT_EQ(text("SELECT group_concat(path, ',') FROM (SELECT path FROM folders ORDER BY path)"), "INBOX,Old,Work");
  EXPECT_EQ(stored(), "Hi:1,In Old:1,Stored 1:1,Stored 2:1");
}
