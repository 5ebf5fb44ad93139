// The replay against a scripted server: refusals and dropped connections at
// each step, and payloads that must never reach a server.

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "actions/actions.hpp"
#include "imap/connect.hpp"
#include "platform/runtime.hpp"
#include "support/fake_imap.hpp"
#include "support/sync_store_fixture.hpp"
#include "sync/replay.hpp"
#include "sync/run.hpp"
#include "sync/session_pool.hpp"

using namespace std::chrono_literals;
using testing_support::FakeImap;
using nlohmann::json;

namespace {

// Tests run the queued-operation replay (`sync::run_ops` and the append, flag and draft helpers)
// against a `FakeImap`. The fake plays a fixed script in which "C:" lines are what the client must
// send and "S:" lines are what the fake answers. Each test checks the `pending_ops` row afterwards
// and checks that `server.mismatch()` is empty, meaning the client sent exactly the scripted
// commands in order. The helpers assemble those scripts: `signed_in` puts the login exchange
// first, `selected` answers a SELECT, and `confirmed` answers the UID look-up that precedes any
// write. Tags in a script count up from A1, so every helper takes the tag the client will use at
// that point.
const std::vector<std::string> kSignedIn = {"S: * OK ready", "C: A1 LOGIN \"me\" \"pw\"", "S: A1 OK signed in"};
// The exact bytes the client sends to sign in, CR LF included. When `received()` equals this,
// nothing beyond the login went out.
const std::string kLogin = "A1 LOGIN \"me\" \"pw\"\r\n";

// Copies the login exchange and appends the rest, so the first command in `rest` must carry tag
// A2.
std::vector<std::string> signed_in(std::vector<std::string> rest) {
  auto script = kSignedIn;
  script.insert(script.end(), rest.begin(), rest.end());
  return script;
}

// The answers to a SELECT of tag `tag`.
std::vector<std::string> selected(const std::string& tag, const std::string& path, std::uint32_t uid_next = 100,
                                  bool with_validity = true) {
  // UIDVALIDITY is 7 to match the `uidValidity`, `dstMarkValidity` and COPYUID values used below.
  // UIDNEXT defaults to 100, well above UID 3. Passing `uid_next` 3 makes UID 3 lie beyond the
  // folder's last, and `with_validity` false tests a server that omits UIDVALIDITY.
  std::vector<std::string> out = {"C: " + tag + " SELECT \"" + path + "\"", "S: * 20 EXISTS"};
  if (with_validity) out.push_back("S: * OK [UIDVALIDITY 7] UIDs valid");
  out.push_back("S: * OK [UIDNEXT " + std::to_string(uid_next) + "] Predicted next UID");
  out.push_back("S: " + tag + " OK [READ-WRITE] Select completed.");
  return out;
}

// The look-up of a UID before anything is written to it, answered as found.
std::vector<std::string> confirmed(const std::string& tag, std::uint32_t uid = 3) {
  // A look-up whose answer carries no untagged FETCH line is how a UID expunged elsewhere is
  // scripted, as in the "uid expunged elsewhere" case.
  const std::string n = std::to_string(uid);
  return {"C: " + tag + " UID FETCH " + n + " (UID)", "S: * 1 FETCH (UID " + n + ")", "S: " + tag + " OK Fetch completed."};
}

using testing_support::operator+;

// Fixture for the replay tests. Store state, `account`, `conn`, `queue`, `row` and `count` come
// from `SyncStoreTest`; `sign_in` and `replay` only add the server side.
class ReplayFake : public sync_test::SyncStoreTest {
 protected:
  // Connects to the fake on loopback without TLS as user "me" with password "pw", which must match
  // the LOGIN line in `kSignedIn`. `block_on` waits until the session is signed in.
  imap::Session sign_in(const FakeImap& server) {
    // No answer is waited on for long: a fake that has left its script
    // goes silent, and the test fails after 10 seconds.
    imap::ConnectOptions options;
    options.client.inactivity = 10s;
    const ServerSettings settings{"127.0.0.1", server.port(), Security::none, "me"};
    return rt.block_on(imap::connect_with(settings, Secret::password("pw"), options));
  }
  // Drives a whole replay round to completion on the given session. The folder list that `run_ops`
  // returns is dropped here and checked only in the full-comparison test.
  void replay(imap::Session& session) { rt.block_on(sync::run_ops(state, account, session)); }

  platform::Runtime rt{2};
};

// `rfind` with position 0 can match only at index 0, so this is a prefix test. An empty prefix
// always matches, which is why cases with error "" accept any `last_error`, the empty one
// included.
bool starts_with(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

// The store holds INBOX and one message with no UID. The queue is then filled with payloads that
// are missing fields, have wrong types, are out of range or are not objects. The replay must
// discard all of them while sending nothing after the login.
TEST_F(ReplayFake, MalformedPayloadsAreDroppedBeforeAnythingIsSent) {
  Msg stored;
  stored.uid = std::nullopt;  // a local copy whose move is still queued
  const std::int64_t inbox = add_folder(account, "INBOX", "inbox");
  add_message(account, inbox, stored);
  // Payloads are raw text inserted straight into the table rather than through `queue()`, so
  // non-JSON and non-object payloads can be stored. The cases include a uid of 4294967296 (one
  // past the 32-bit maximum), a fraction, a string and zero. They also include a source equal to
  // the destination, and flag names carrying a closing parenthesis or CR LF followed by another
  // command.
  struct Case {
    const char* kind;
    const char* payload;
  } cases[] = {
      {"move", R"({"srcPath":"INBOX","dstPath":"Archive"})"},
      {"move", R"({"srcPath":"INBOX","uid":0,"dstPath":"Archive"})"},
      {"move", R"({"srcPath":"INBOX","uid":-1,"dstPath":"Archive"})"},
      {"move", R"({"srcPath":"INBOX","uid":"12","dstPath":"Archive"})"},
      {"move", R"({"srcPath":"INBOX","uid":4294967296,"dstPath":"Archive"})"},
      {"move", R"({"srcPath":"INBOX","uid":1.5,"dstPath":"Archive"})"},
      {"move", R"({"srcPath":"","uid":3,"dstPath":"Archive"})"},
      {"move", R"({"srcPath":"INBOX","uid":3})"},
      {"move", R"({"srcPath":"INBOX","uid":3,"dstPath":"INBOX"})"},
      {"move", R"({"srcPath":"INBOX","uid":3,"dstPath":"Archive","uidValidity":"7"})"},
      {"move", R"({"srcPath":"INBOX","uid":3,"dstPath":"Archive","copied":"yes"})"},
      {"move", "not JSON"},
      {"move", "[3]"},
      {"expunge", R"({"uid":3})"},
      {"expunge", R"({"srcPath":"Trash","uid":0})"},
      {"expunge", R"({"srcPath":null,"uid":3})"},
      {"flag", R"({"srcPath":"INBOX","uid":3,"on":true})"},
      {"flag", R"({"srcPath":"INBOX","uid":3,"flag":"\\Seen) UID EXPUNGE 1:* (","on":true})"},
      {"flag", R"({"srcPath":"INBOX","uid":3,"flag":"\\Seen\r\nA9 DELETE INBOX","on":true})"},
      {"flag", R"({"srcPath":"INBOX","uid":3,"flag":"\\Seen"})"},
      {"flag", R"({"srcPath":"INBOX","uid":3,"flag":"\\Seen","on":"true"})"},
      {"flag", R"({"srcPath":"INBOX","flag":"\\Seen","on":true})"},
      {"flag", R"({"messageId":0,"flag":"\\Seen","on":true})"},
      {"flag", R"({"messageId":999,"flag":"\\Seen","on":true})"},  // no such message any more
      {"mark-read", R"({})"},
      {"mark-read", R"({"srcPath":""})"},
      {"mark-read", R"({"srcPath":"INBOX","lastUid":0})"},
      {"draft-upload", R"({})"},
      {"draft-upload", R"({"draftId":0})"},
      {"draft-upload", R"({"draftId":"4"})"},
      {"draft-delete", R"({"dstPath":"Drafts","messageIdHeader":""})"},
      {"draft-delete", R"({"dstPath":"Drafts","messageIdHeader":" \t "})"},
      {"draft-delete", R"({"dstPath":"Drafts"})"},
      {"draft-delete", R"({"messageIdHeader":"<a@b>"})"},
      {"an-unknown-kind", R"({"srcPath":"INBOX","uid":3})"},
  };
  // The script ends after the login, so any command the replay sent would show up as a mismatch.
  FakeImap server(kSignedIn);
  auto session = sign_in(server);
  for (const Case& c : cases) {
    conn.prepare("INSERT INTO pending_ops (account_id, kind, payload) VALUES (?1, ?2, ?3)")
        .bind_all(account, c.kind, c.payload)
        .run();
  }
  // A single round must clear every row, including the unknown kind and the message id that
  // matches nothing.
  replay(session);
  EXPECT_EQ(count("SELECT count(*) FROM pending_ops"), 0);
  // Comparing the whole received text, not just the mismatch, also catches a command sent after
  // the script ran out.
  EXPECT_EQ(server.received(), kLogin);
  EXPECT_EQ(server.mismatch(), "");
}

// One queued operation per case, each with a fresh server whose script ends where the step under
// test fails, closes or completes. The row's attempts count and error show how each outcome was
// classed.
TEST_F(ReplayFake, RefusalsAndDropsAtEachStep) {
  // `attempts` of 1 means one failed attempt kept for retry, and `error` is then a prefix of the
  // stored message. -1 with "" means the row was finished or discarded.
  struct Case {
    std::string name;
    std::string kind;
    json payload;
    std::vector<std::string> script;  // after the sign-in
    std::int64_t attempts;            // -1: done or dropped
    std::string error;                // the start of last_error
  };
  // Carries no `uidValidity`, so the folder's UIDVALIDITY is not compared. The two uidvalidity
  // cases pass their own payloads, with 7 and 6 against the scripted 7.
  const json flag = {{"srcPath", "INBOX"}, {"uid", 3}, {"flag", "\\Flagged"}, {"on", true}};
  // Without UIDPLUS the scripts show the expunge searching for \Deleted first, marking its UID
  // only if none are found, and searching again before a plain EXPUNGE. If another UID appears in
  // that second search, its own mark is removed and the attempt fails.
  const json expunge = {{"srcPath", "Trash"}, {"uid", 3}};
  // Read across the cases: a NO at any step keeps the op with attempts 1 and "no response: code:
  // …". A dropped connection gives "connection lost". A BAD to the STORE is counted as a failure,
  // but a BAD to the UID look-up discards the op like a missing UID. A changed UIDVALIDITY
  // discards it without another command. A refused MOVE falls back to COPY and then removes the
  // source in a new SELECT.
  std::vector<Case> cases = {
      {"select refused", "flag", flag, {"C: A2 SELECT \"INBOX\"", "S: A2 NO [NONEXISTENT] Unknown"}, 1,
       "no response: code: NONEXISTENT"},
      {"connection ends after select", "flag", flag, selected("A2", "INBOX") + std::vector<std::string>{"close"}, 1,
       "connection lost"},
      {"uid beyond the folder's last", "flag", flag, selected("A2", "INBOX", 3), -1, ""},
      {"uid expunged elsewhere", "flag", flag,
       selected("A2", "INBOX") + std::vector<std::string>{"C: A3 UID FETCH 3 (UID)", "S: A3 OK Fetch completed."},
       -1, ""},
      {"uid look-up answered BAD", "flag", flag,
       selected("A2", "INBOX") + std::vector<std::string>{"C: A3 UID FETCH 3 (UID)", "S: A3 BAD Error in IMAP command"},
       -1, ""},
      {"uid look-up refused", "flag", flag,
       selected("A2", "INBOX") + std::vector<std::string>{"C: A3 UID FETCH 3 (UID)", "S: A3 NO [INUSE] later"}, 1,
       "no response: code: INUSE"},
      {"store refused", "flag", flag,
       selected("A2", "INBOX") + confirmed("A3") +
           std::vector<std::string>{"C: A4 UID STORE 3 +FLAGS.SILENT (\\Flagged)", "S: A4 NO [SERVERBUG] Internal error"},
       1, "no response: code: SERVERBUG"},
      {"store answered BAD", "flag", flag,
       selected("A2", "INBOX") + confirmed("A3") +
           std::vector<std::string>{"C: A4 UID STORE 3 +FLAGS.SILENT (\\Flagged)", "S: A4 BAD Error in IMAP command"},
       1, "bad response:"},
      {"select without uidvalidity", "flag", json{{"srcPath", "INBOX"}, {"uid", 3}, {"flag", "\\Seen"},
                                                  {"on", false}, {"uidValidity", 7}},
       selected("A2", "INBOX", 100, false), 1, "The server did not tell the UIDVALIDITY"},
      {"uidvalidity changed", "flag", json{{"srcPath", "INBOX"}, {"uid", 3}, {"flag", "\\Seen"}, {"on", false},
                                           {"uidValidity", 6}},
       selected("A2", "INBOX"), -1, ""},
      {"expunge refused with UIDPLUS: no plain EXPUNGE", "expunge", expunge,
       selected("A2", "Trash") + confirmed("A3") +
           std::vector<std::string>{"C: A4 CAPABILITY", "S: * CAPABILITY IMAP4rev1 UIDPLUS", "S: A4 OK done",
                                    "C: A5 UID STORE 3 +FLAGS.SILENT (\\Deleted)", "S: A5 OK",
                                    "C: A6 UID EXPUNGE 3", "S: A6 NO [INUSE] Try later"},
       1, "no response: code: INUSE"},
      {"another message carries \\Deleted without UIDPLUS: nothing is marked", "expunge", expunge,
       selected("A2", "Trash") + confirmed("A3") +
           std::vector<std::string>{"C: A4 CAPABILITY", "S: * CAPABILITY IMAP4rev1", "S: A4 OK done",
                                    "C: A5 UID SEARCH DELETED", "S: * SEARCH 9", "S: A5 OK"},
       1, "Other messages in \"Trash\" are marked as deleted"},
      {"plain EXPUNGE when ours is the only one", "expunge", expunge,
       selected("A2", "Trash") + confirmed("A3") +
           std::vector<std::string>{"C: A4 CAPABILITY", "S: * CAPABILITY IMAP4rev1", "S: A4 OK done",
                                    "C: A5 UID SEARCH DELETED", "S: A5 OK",
                                    "C: A6 UID STORE 3 +FLAGS.SILENT (\\Deleted)", "S: A6 OK",
                                    "C: A7 UID SEARCH DELETED", "S: * SEARCH 3", "S: A7 OK", "C: A8 EXPUNGE",
                                    "S: * 3 EXPUNGE", "S: A8 OK"},
       -1, ""},
      {"marked elsewhere meanwhile: ours is unmarked again", "expunge", expunge,
       selected("A2", "Trash") + confirmed("A3") +
           std::vector<std::string>{"C: A4 CAPABILITY", "S: * CAPABILITY IMAP4rev1", "S: A4 OK done",
                                    "C: A5 UID SEARCH DELETED", "S: A5 OK",
                                    "C: A6 UID STORE 3 +FLAGS.SILENT (\\Deleted)", "S: A6 OK",
                                    "C: A7 UID SEARCH DELETED", "S: * SEARCH 3 9", "S: A7 OK",
                                    "C: A8 UID STORE 3 -FLAGS.SILENT (\\Deleted)", "S: A8 OK"},
       1, "Other messages in \"Trash\" are marked as deleted"},
      {"deleted search refused", "expunge", expunge,
       selected("A2", "Trash") + confirmed("A3") +
           std::vector<std::string>{"C: A4 CAPABILITY", "S: * CAPABILITY IMAP4rev1", "S: A4 OK done",
                                    "C: A5 UID SEARCH DELETED", "S: A5 NO busy"},
       1, "no response: code: None, info: busy"},
      {"move refused, copy follows", "move", json{{"srcPath", "INBOX"}, {"uid", 3}, {"dstPath", "Archive"}},
       selected("A2", "INBOX") + confirmed("A3") +
           std::vector<std::string>{"C: A4 CAPABILITY", "S: * CAPABILITY IMAP4rev1 MOVE UIDPLUS", "S: A4 OK",
                                    "C: A5 UID MOVE 3 \"Archive\"", "S: A5 NO [SERVERBUG] no",
                                    "C: A6 UID COPY 3 \"Archive\"", "S: A6 OK [COPYUID 7 3 40] done"} +
           selected("A7", "INBOX") + confirmed("A8") +
           std::vector<std::string>{"C: A9 UID STORE 3 +FLAGS.SILENT (\\Deleted)", "S: A9 OK",
                                    "C: A10 UID EXPUNGE 3", "S: A10 OK"},
       -1, ""},
      {"copy refused", "move", json{{"srcPath", "INBOX"}, {"uid", 3}, {"dstPath", "Archive"}},
       selected("A2", "INBOX") + confirmed("A3") +
           std::vector<std::string>{"C: A4 CAPABILITY", "S: * CAPABILITY IMAP4rev1", "S: A4 OK",
                                    "C: A5 UID COPY 3 \"Archive\"", "S: A5 NO [OVERQUOTA] full"},
       1, "no response: code: OVERQUOTA"},
      {"unseen search refused", "mark-read", json{{"srcPath", "INBOX"}},
       selected("A2", "INBOX") + std::vector<std::string>{"C: A3 UID SEARCH UNSEEN", "S: A3 NO busy"}, 1,
       "no response:"},
      {"unseen beyond the folder's last are left", "mark-read", json{{"srcPath", "INBOX"}},
       selected("A2", "INBOX", 10) +
           std::vector<std::string>{"C: A3 UID SEARCH UNSEEN", "S: * SEARCH 4 12 2 10", "S: A3 OK",
                                    "C: A4 UID STORE 2,4 +FLAGS.SILENT (\\Seen)", "S: A4 OK"},
       -1, ""},
      {"draft copies confirmed by their header", "draft-delete",
       json{{"dstPath", "Drafts"}, {"messageIdHeader", "<d@x>"}},
       selected("A2", "Drafts") +
           std::vector<std::string>{
               "C: A3 UID SEARCH HEADER Message-ID \"<d@x>\"", "S: * SEARCH 5 4 6", "S: A3 OK",
               "C: A4 UID FETCH 4,5,6 (UID BODY.PEEK[HEADER.FIELDS (MESSAGE-ID)])",
               "S: * 1 FETCH (UID 4 BODY[HEADER.FIELDS (MESSAGE-ID)] {19}", "S: Message-ID: <d@x>", "S: )",
               "S: * 2 FETCH (UID 5 BODY[HEADER.FIELDS (MESSAGE-ID)] {21}", "S: Message-ID: <d@x.y>", "S: )",
               "S: * 3 FETCH (UID 6 BODY[HEADER.FIELDS (MESSAGE-ID)] {23}", "S: Message-ID:", "S:  <d@x>  ",
               "S: )", "S: A4 OK",
               "C: A5 CAPABILITY", "S: * CAPABILITY IMAP4rev1 UIDPLUS", "S: A5 OK",
               "C: A6 UID STORE 4,6 +FLAGS.SILENT (\\Deleted)", "S: A6 OK", "C: A7 UID EXPUNGE 4,6", "S: A7 OK"},
       -1, ""},
      {"quoted header-field names in the answer", "draft-delete",
       json{{"dstPath", "Drafts"}, {"messageIdHeader", "<d@x>"}},
       selected("A2", "Drafts") +
           std::vector<std::string>{
               "C: A3 UID SEARCH HEADER Message-ID \"<d@x>\"", "S: * SEARCH 4 5", "S: A3 OK",
               "C: A4 UID FETCH 4,5 (UID BODY.PEEK[HEADER.FIELDS (MESSAGE-ID)])",
               "S: * 1 FETCH (UID 4 BODY[HEADER.FIELDS (\"MESSAGE-ID\")] {19}", "S: Message-ID: <d@x>", "S: )",
               "S: * 2 FETCH (UID 5 BODY[HEADER.FIELDS (\"Message-Id\")] {19}", "S: Message-ID: <d@x>", "S: )",
               "S: A4 OK",
               "C: A5 CAPABILITY", "S: * CAPABILITY IMAP4rev1 UIDPLUS", "S: A5 OK",
               "C: A6 UID STORE 4,5 +FLAGS.SILENT (\\Deleted)", "S: A6 OK", "C: A7 UID EXPUNGE 4,5", "S: A7 OK"},
       -1, ""},
      {"draft copies found but not readable", "draft-delete",
       json{{"dstPath", "Drafts"}, {"messageIdHeader", "<d@x>"}},
       selected("A2", "Drafts") +
           std::vector<std::string>{"C: A3 UID SEARCH HEADER Message-ID \"<d@x>\"", "S: * SEARCH 4", "S: A3 OK",
                                    "C: A4 UID FETCH 4 (UID BODY.PEEK[HEADER.FIELDS (MESSAGE-ID)])",
                                    "S: * 1 FETCH (UID 4 FLAGS (\\Draft))", "S: A4 OK"},
       1, "The server found copies of the message in \"Drafts\""},
  };
  // In the mark-read case UIDNEXT is 10, so of the unseen 4, 12, 2 and 10 only 2 and 4 are stored,
  // in ascending order. Draft-delete keeps only UIDs whose fetched Message-ID equals the wanted
  // one after trimming, so 5 (another id) is left and folded 6 is removed. Quoted field names in
  // the answer are accepted, and a FETCH without the header fails the op.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the previous case's row so the replay sees only this case's operation.
    conn.exec("DELETE FROM pending_ops");
    const std::int64_t op = queue(c.kind, c.payload);
    FakeImap server(signed_in(c.script));
    auto session = sign_in(server);
    replay(session);
    // The stored error is streamed on failure so a wrong count shows its cause.
    EXPECT_EQ(row(op).attempts, c.attempts) << row(op).last_error;
    EXPECT_TRUE(starts_with(row(op).last_error, c.error)) << row(op).last_error;
    EXPECT_EQ(server.mismatch(), "");
  }
}

// A retry of a move whose COPY went out and whose answer was lost looks in
// the destination first: a copy above the mark (the UIDs the store knew
// there) with the source's Message-ID is taken as the one made, and only the
// source is removed; one below it is an older copy, and the COPY is made.
TEST_F(ReplayFake, ACopyWhoseAnswerWasLostIsMadeAgainOnlyWhenItDidNotLand) {
  // The look-up of a move whose COPY was already sent: UID 3 is confirmed, its size, internal date
  // and Message-ID are read, then the destination is selected.
  const std::vector<std::string> looked =
      selected("A2", "INBOX") + confirmed("A3") +
      std::vector<std::string>{
          "C: A4 UID FETCH 3 (UID RFC822.SIZE INTERNALDATE BODY.PEEK[HEADER.FIELDS (MESSAGE-ID)])",
          "S: * 1 FETCH (UID 3 RFC822.SIZE 100 INTERNALDATE \"14-Dec-2026 06:00:00 +0000\" "
          "BODY[HEADER.FIELDS (MESSAGE-ID)] {19}",
          "S: Message-ID: <m@x>", "S: )", "S: A4 OK"} +
      selected("A5", "Archive");
  // Builds the FETCH answer for one match with sequence number `seq` and UID `uid`, always
  // carrying the Message-ID `<m@x>`.
  auto header_of = [](int seq, int uid) {
    return std::vector<std::string>{"S: * " + std::to_string(seq) + " FETCH (UID " + std::to_string(uid) +
                                        " BODY[HEADER.FIELDS (MESSAGE-ID)] {19}",
                                    "S: Message-ID: <m@x>", "S: )"};
  };
  // The source's removal once the copy is found there.
  const std::vector<std::string> removal = {"C: A11 UID STORE 3 +FLAGS.SILENT (\\Deleted)", "S: A11 OK",
                                            "C: A12 UID EXPUNGE 3", "S: A12 OK"};
  struct Case {
    const char* name;
    std::vector<std::string> script;  // after the sign-in
  };
  // With the mark at 40, UID 40 counts as the copy made and 12 as older, so the first case goes
  // straight to removal at A11. In the second case only 12 matches, so the COPY is sent again and
  // the source is removed in a fresh SELECT.
  const std::vector<Case> cases = {
      {"landed above the mark",
       looked +
           std::vector<std::string>{"C: A6 UID SEARCH HEADER Message-ID \"<m@x>\"", "S: * SEARCH 12 40", "S: A6 OK",
                                    "C: A7 UID FETCH 12,40 (UID BODY.PEEK[HEADER.FIELDS (MESSAGE-ID)])"} +
           header_of(1, 12) + header_of(2, 40) + std::vector<std::string>{"S: A7 OK"} +
           selected("A8", "INBOX") + confirmed("A9") +
           std::vector<std::string>{"C: A10 CAPABILITY", "S: * CAPABILITY IMAP4rev1 UIDPLUS", "S: A10 OK"} + removal},
      {"only an older copy",
       looked +
           std::vector<std::string>{"C: A6 UID SEARCH HEADER Message-ID \"<m@x>\"", "S: * SEARCH 12", "S: A6 OK",
                                    "C: A7 UID FETCH 12 (UID BODY.PEEK[HEADER.FIELDS (MESSAGE-ID)])"} +
           header_of(1, 12) + std::vector<std::string>{"S: A7 OK"} + selected("A8", "INBOX") + confirmed("A9") +
           std::vector<std::string>{"C: A10 CAPABILITY", "S: * CAPABILITY IMAP4rev1 UIDPLUS", "S: A10 OK",
                                    "C: A11 UID COPY 3 \"Archive\"", "S: A11 OK [COPYUID 7 3 41] done"} +
           selected("A12", "INBOX") + confirmed("A13") +
           std::vector<std::string>{"C: A14 UID STORE 3 +FLAGS.SILENT (\\Deleted)", "S: A14 OK",
                                    "C: A15 UID EXPUNGE 3", "S: A15 OK"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    conn.exec("DELETE FROM pending_ops");
    // `dstMarkValidity` 7 equals Archive's scripted UIDVALIDITY, so the mark is taken as still
    // meaningful for that folder.
    const std::int64_t op = queue("move", {{"srcPath", "INBOX"}, {"uid", 3}, {"dstPath", "Archive"}, {"copySent", true},
                                           {"dstMark", 40}, {"dstMarkValidity", 7}});
    FakeImap server(signed_in(c.script));
    auto session = sign_in(server);
    replay(session);
    EXPECT_EQ(row(op).attempts, -1) << row(op).last_error;
    EXPECT_EQ(server.mismatch(), "");
  }
}

// The first round copies (COPYUID gives 41) and then fails at the STORE. The second round must go
// straight to the source's removal, with no CAPABILITY and no COPY.
TEST_F(ReplayFake, ARetryAfterASuccessfulCopyDoesNotCopyAgain) {
  const std::int64_t op = queue("move", {{"srcPath", "INBOX"}, {"uid", 3}, {"dstPath", "Archive"}});
  FakeImap server(signed_in(
      selected("A2", "INBOX") + confirmed("A3") +
      std::vector<std::string>{"C: A4 CAPABILITY", "S: * CAPABILITY IMAP4rev1 UIDPLUS", "S: A4 OK",
                               "C: A5 UID COPY 3 \"Archive\"", "S: A5 OK [COPYUID 7 3 41] done"} +
      selected("A6", "INBOX") + confirmed("A7") +
      std::vector<std::string>{"C: A8 UID STORE 3 +FLAGS.SILENT (\\Deleted)", "S: A8 NO [SERVERBUG] later"} +
      // The next round: the source is selected and cleaned up, nothing copied.
      selected("A9", "INBOX") + confirmed("A10") +
      std::vector<std::string>{"C: A11 UID STORE 3 +FLAGS.SILENT (\\Deleted)", "S: A11 OK", "C: A12 UID EXPUNGE 3",
                               "S: A12 OK"}));
  auto session = sign_in(server);
  replay(session);
  EXPECT_EQ(row(op).attempts, 1);
  // The copy's success is written into the payload even though the attempt failed, and `dstUid`
  // takes the last COPYUID number, 41. This is what lets the retry skip the COPY.
  EXPECT_EQ(row(op).payload["copied"], true);
  EXPECT_EQ(row(op).payload["dstUid"], 41);
  replay(session);
  EXPECT_EQ(row(op).attempts, -1) << row(op).last_error;
  EXPECT_EQ(server.mismatch(), "");
}

// `append_message` sends the literal, reads the UID from APPENDUID, selects the folder and fetches
// that UID's flags. Here only \Recent comes back, so it stores the requested \Draft \Seen.
TEST_F(ReplayFake, FlagsAServerDroppedOnAppendAreStoredAfterwards) {
  // The server keeps the message but not its flags, and tells its UID.
  FakeImap server(signed_in(std::vector<std::string>{
                      "C: A2 APPEND \"Drafts\" (\\Draft \\Seen) {5}", "S: + OK", "C: draft",
                      "S: A2 OK [APPENDUID 7 31] Append completed."} +
                  selected("A3", "Drafts") +
                  std::vector<std::string>{"C: A4 UID FETCH 31 (UID FLAGS)", "S: * 9 FETCH (UID 31 FLAGS (\\Recent))",
                                           "S: A4 OK done", "C: A5 UID STORE 31 +FLAGS.SILENT (\\Draft \\Seen)",
                                           "S: A5 OK done"}));
  auto session = sign_in(server);
  auto landed = rt.block_on(sync::append_message(session, "Drafts", "\\Draft \\Seen", "draft"));
  ASSERT_TRUE(landed.has_value());
  EXPECT_EQ(landed->uid, 31u);
  EXPECT_EQ(server.mismatch(), "");
  // Checked on its own so the test fails clearly if the flag repair is skipped, not only through a
  // script mismatch.
  EXPECT_NE(server.received().find("UID STORE 31"), std::string::npos);
}

// The connection closes after the first op's SELECT. That op is charged one attempt, while the
// second is never tried and keeps 0 attempts.
TEST_F(ReplayFake, ALostConnectionLeavesTheLaterOperationsUntouched) {
  const std::int64_t first = queue("flag", {{"srcPath", "INBOX"}, {"uid", 3}, {"flag", "\\Seen"}, {"on", true}});
  const std::int64_t second = queue("expunge", {{"srcPath", "Trash"}, {"uid", 4}});
  FakeImap server(signed_in(selected("A2", "INBOX") + std::vector<std::string>{"close"}));
  auto session = sign_in(server);
  replay(session);
  EXPECT_EQ(row(first).attempts, 1);
  EXPECT_EQ(row(first).last_error, "connection lost");
  EXPECT_EQ(row(second).attempts, 0);
}

TEST_F(ReplayFake, ATaskThatLostTheAccountIdWritesNothingAfterTheServerStep) {
  // The account is removed (and its id perhaps handed out again) while the
  // flag is being stored: the outcome is not written to the queue.
  const std::int64_t op = queue("flag", {{"srcPath", "INBOX"}, {"uid", 3}, {"flag", "\\Seen"}, {"on", true}});
  FakeImap server(signed_in(selected("A2", "INBOX") + confirmed("A3") +
                            std::vector<std::string>{"C: A4 UID STORE 3 +FLAGS.SILENT (\\Seen)", "S: A4 OK"}));
  auto session = sign_in(server);
  int checks = 0;
  // Counts every call of the ownership check; the third call returns false.
  auto owned = [&checks] { return ++checks <= 2; };  // the listing and the re-read only
  // The server step still runs to its end (the script has no mismatch), but the lost ownership
  // raises `Cancelled` before the result is recorded.
  EXPECT_THROW(rt.block_on(sync::run_ops(state, account, session, owned)), sync::Cancelled);
  EXPECT_EQ(server.mismatch(), "");
  EXPECT_EQ(row(op).attempts, 0);
  EXPECT_EQ(row(op).last_error, "");

  // Without the id nothing is even listed.
  EXPECT_THROW(rt.block_on(sync::run_ops(state, account, session, [] { return false; })), sync::Cancelled);
}

// Two removals from Trash on a server without UIDPLUS. In round one both see 9 already marked, so
// both fail without marking anything. In round two the first removal marks 3, sees only 3 and 4,
// and one EXPUNGE removes both. The second removal then finds 4 gone and finishes.
TEST_F(ReplayFake, WithoutUidplusQueuedRemovalsNeitherMarkNorBlockEachOther) {
  // Trash holds another client's \Deleted message (9) in the first round.
  const std::int64_t first = queue("expunge", {{"srcPath", "Trash"}, {"uid", 3}});
  const std::int64_t second = queue("expunge", {{"srcPath", "Trash"}, {"uid", 4}});
  // Only the first op asks for CAPABILITY. The second op's and the later round's scripts go on
  // without it.
  const std::vector<std::string> capability = {"C: A4 CAPABILITY", "S: * CAPABILITY IMAP4rev1", "S: A4 OK"};
  FakeImap server(signed_in(
      selected("A2", "Trash") + confirmed("A3", 3) + capability +
      std::vector<std::string>{"C: A5 UID SEARCH DELETED", "S: * SEARCH 9", "S: A5 OK"} + selected("A6", "Trash") +
      confirmed("A7", 4) + std::vector<std::string>{"C: A8 UID SEARCH DELETED", "S: * SEARCH 9", "S: A8 OK"} +
      // The next round: 9 is gone, and 4 is still marked by an earlier
      // attempt of the second removal (its EXPUNGE never ran): that mark is
      // the queue's own, and one EXPUNGE takes both.
      selected("A9", "Trash") + confirmed("A10", 3) +
      std::vector<std::string>{"C: A11 UID SEARCH DELETED", "S: * SEARCH 4", "S: A11 OK",
                               "C: A12 UID STORE 3 +FLAGS.SILENT (\\Deleted)", "S: A12 OK",
                               "C: A13 UID SEARCH DELETED", "S: * SEARCH 3 4", "S: A13 OK", "C: A14 EXPUNGE",
                               "S: * 2 EXPUNGE", "S: * 1 EXPUNGE", "S: A14 OK"} +
      selected("A15", "Trash") + std::vector<std::string>{"C: A16 UID FETCH 4 (UID)", "S: A16 OK"}));
  auto session = sign_in(server);
  replay(session);
  EXPECT_EQ(row(first).attempts, 1);
  EXPECT_EQ(row(second).attempts, 1);
  // Neither refused removal may send any STORE in the first round.
  EXPECT_EQ(server.received().find("STORE"), std::string::npos);  // a refused removal marks nothing
  replay(session);
  EXPECT_EQ(row(first).attempts, -1) << row(first).last_error;
  EXPECT_EQ(row(second).attempts, -1) << row(second).last_error;
  EXPECT_EQ(server.mismatch(), "");
}

// A move already marked `copied`, on a server without UIDPLUS: another \Deleted UID (9) blocks the
// expunge, so UID 3's mark is taken back in a new SELECT.
TEST_F(ReplayFake, AMoveDroppedAfterItsCopyTakesBackItsMarkAndAsksForAFullComparison) {
  const std::int64_t op = queue("move", {{"srcPath", "INBOX"}, {"uid", 3}, {"dstPath", "Archive"}, {"copied", true}});
  // The row starts at 5 attempts. After this refusal it ends at -1, discarded, instead of being
  // kept for retry.
  conn.prepare("UPDATE pending_ops SET attempts = 5 WHERE id = ?1").bind(1, op).run();
  FakeImap server(signed_in(
      selected("A2", "INBOX") + confirmed("A3") +
      std::vector<std::string>{"C: A4 CAPABILITY", "S: * CAPABILITY IMAP4rev1", "S: A4 OK",
                               "C: A5 UID SEARCH DELETED", "S: * SEARCH 3 9", "S: A5 OK"} +
      selected("A6", "INBOX") + confirmed("A7") +
      std::vector<std::string>{"C: A8 UID STORE 3 -FLAGS.SILENT (\\Deleted)", "S: A8 OK"}));
  auto session = sign_in(server);
  // The folders returned are the ones the replay could not keep in step, here source then
  // destination, so a full comparison of both can follow.
  std::vector<std::string> out_of_step = rt.block_on(sync::run_ops(state, account, session));
  EXPECT_EQ(row(op).attempts, -1);
  EXPECT_EQ(out_of_step, (std::vector<std::string>{"INBOX", "Archive"}));
  EXPECT_EQ(server.mismatch(), "");
}

// First, an APPEND without APPENDUID. Second, the removal of duplicate draft copies when the UID
// to keep is known.
TEST_F(ReplayFake, AppendedDraftsGetTheirFlagsAndOnlyTheirOwnCopyIsKept) {
  // No APPENDUID and the flags dropped: the copy is found by its Message-ID
  // (the highest UID of the exact matches) and its flags stored.
  const std::vector<std::string> found = {
      "C: A4 UID SEARCH HEADER Message-ID \"<d@x>\"", "S: * SEARCH 30 31", "S: A4 OK",
      "C: A5 UID FETCH 30,31 (UID BODY.PEEK[HEADER.FIELDS (MESSAGE-ID)])",
      "S: * 1 FETCH (UID 30 BODY[HEADER.FIELDS (MESSAGE-ID)] {19}", "S: Message-ID: <d@x>", "S: )",
      "S: * 2 FETCH (UID 31 BODY[HEADER.FIELDS (MESSAGE-ID)] {19}", "S: Message-ID: <d@x>", "S: )", "S: A5 OK"};
  {
    FakeImap server(signed_in(
        std::vector<std::string>{"C: A2 APPEND \"Drafts\" (\\Draft \\Seen) {5}", "S: + OK", "C: draft",
                                 "S: A2 OK Append completed."} +
        selected("A3", "Drafts") + found +
        std::vector<std::string>{"C: A6 UID FETCH 31 (UID FLAGS)", "S: * 2 FETCH (UID 31 FLAGS ())", "S: A6 OK",
                                 "C: A7 UID STORE 31 +FLAGS.SILENT (\\Draft \\Seen)", "S: A7 OK"}));
    auto session = sign_in(server);
    const std::optional<std::string_view> id = std::string_view("<d@x>");
    // Both 30 and 31 carry the exact Message-ID, so 31 (the highest) is taken and its empty flags
    // are replaced with \Draft \Seen. `landed` is still empty because no APPENDUID was given.
    auto landed = rt.block_on(sync::append_message(session, "Drafts", "\\Draft \\Seen", "draft", id));
    EXPECT_FALSE(landed.has_value());
    EXPECT_EQ(server.mismatch(), "");
  }
  {
    // APPENDUID named 30 (31 is a later copy from elsewhere): 30 stays.
    FakeImap server(signed_in(
        selected("A2", "Drafts") +
        std::vector<std::string>{"C: A3 UID SEARCH HEADER Message-ID \"<d@x>\"", "S: * SEARCH 30 31", "S: A3 OK",
                                 "C: A4 UID FETCH 30,31 (UID BODY.PEEK[HEADER.FIELDS (MESSAGE-ID)])",
                                 "S: * 1 FETCH (UID 30 BODY[HEADER.FIELDS (MESSAGE-ID)] {19}", "S: Message-ID: <d@x>",
                                 "S: )", "S: * 2 FETCH (UID 31 BODY[HEADER.FIELDS (MESSAGE-ID)] {19}",
                                 "S: Message-ID: <d@x>", "S: )", "S: A4 OK", "C: A5 CAPABILITY",
                                 "S: * CAPABILITY IMAP4rev1 UIDPLUS", "S: A5 OK",
                                 "C: A6 UID STORE 31 +FLAGS.SILENT (\\Deleted)", "S: A6 OK", "C: A7 UID EXPUNGE 31",
                                 "S: A7 OK"}));
    auto session = sign_in(server);
    const std::optional<std::uint32_t> keep = 30;
    // With 30 to keep, only 31 is marked and expunged, and the server's UIDPLUS allows UID
    // EXPUNGE.
    rt.block_on(sync::remove_draft_copies(session, "Drafts", "<d@x>", true, keep));
    EXPECT_EQ(server.mismatch(), "");
  }
}

// After a STORE, returning the session to the pool leaves the selected folder. With UNSELECT it
// sends that command; without it, it sends a read-only EXAMINE of the same folder.
TEST_F(ReplayFake, APooledSessionThatStoredFlagsLeavesItsFolderFirst) {
  struct Case {
    std::string capability;
    std::vector<std::string> leave;
  } cases[] = {
      {"S: * CAPABILITY IMAP4rev1 UNSELECT", {"C: A6 UNSELECT", "S: A6 OK"}},
      // Never CLOSE: it would expunge the folder's \Deleted messages.
      {"S: * CAPABILITY IMAP4rev1", {"C: A6 EXAMINE \"INBOX\"", "S: * 20 EXISTS", "S: A6 OK [READ-ONLY] done"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.capability);
    // A fresh pool per case, so the second case does not see the first one's kept session.
    state.sessions = std::make_shared<sync::SessionPool>();
    FakeImap server(signed_in(
        selected("A2", "INBOX") + confirmed("A3") +
        std::vector<std::string>{"C: A4 UID STORE 3 +FLAGS.SILENT (\\Seen)", "S: A4 OK", "C: A5 CAPABILITY",
                                 c.capability, "S: A5 OK"} +
        c.leave));
    auto session = sign_in(server);
    rt.block_on(sync::store_flag(session, "INBOX", 3, "\\Seen", true));
    // `store_flag` records on the session that flags were stored. This is what makes
    // `return_session` leave the folder.
    ASSERT_TRUE(session.stored_flags());
    rt.block_on(sync::return_session(state, account, std::move(session)));
    EXPECT_TRUE(state.sessions->holds(account));
    EXPECT_EQ(server.mismatch(), "");
    auto kept = state.sessions->take(account);
    ASSERT_TRUE(kept.has_value());
    // The pooled session comes back with no folder selected.
    EXPECT_FALSE(kept->selected().has_value());
  }
}

// "Delete for good" while the replay's UID MOVE to Trash waits for the
// server's answer: the move may already have happened, so the removal
// follows the message to the UID the server gave it in Trash; if the move
// failed after all, the next attempt removes the message where it was.
TEST_F(ReplayFake, DeletedForGoodWhileItsMoveToTrashIsOnTheWire) {
  // The fake stops at "hold" after reading UID MOVE and answers only after `resume()`. This gives
  // the test a window in which the move is still unanswered.
  const std::vector<std::string> sent_move =
      selected("A2", "INBOX") + confirmed("A3") +
      std::vector<std::string>{"C: A4 CAPABILITY", "S: * CAPABILITY IMAP4rev1 MOVE UIDPLUS", "S: A4 OK",
                               "C: A5 UID MOVE 3 \"Trash\"", "hold"};
  struct Case {
    const char* name;
    std::vector<std::string> script;  // after the held UID MOVE
    int replays;
  };
  // `replays` is the number of rounds needed. In the second case the first round fails at both
  // MOVE and COPY, so the removal happens in a second round.
  const std::vector<Case> cases = {
      {"the move lands: its copy in Trash is removed",
       std::vector<std::string>{"S: * OK [COPYUID 7 3 41] Moved UIDs.", "S: * 1 EXPUNGE", "S: A5 OK Move completed."} +
           selected("A6", "Trash") + confirmed("A7", 41) +
           std::vector<std::string>{"C: A8 UID STORE 41 +FLAGS.SILENT (\\Deleted)", "S: A8 OK",
                                    "C: A9 UID EXPUNGE 41", "S: A9 OK"},
       1},
      {"the move fails: the next attempt removes it from INBOX",
       std::vector<std::string>{"S: A5 NO [SERVERBUG] no", "C: A6 UID COPY 3 \"Trash\"", "S: A6 NO [SERVERBUG] no"} +
           selected("A7", "INBOX") + confirmed("A8") +
           std::vector<std::string>{"C: A9 UID STORE 3 +FLAGS.SILENT (\\Deleted)", "S: A9 OK",
                                    "C: A10 UID EXPUNGE 3", "S: A10 OK"},
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears all three tables so each case starts with only INBOX, Trash and one message.
    conn.exec("DELETE FROM folders; DELETE FROM messages; DELETE FROM pending_ops");
    // Both folders get UIDVALIDITY 7, equal to the scripted SELECT answers and COPYUID.
    const std::int64_t inbox = add_synced_folder("INBOX", 7, "inbox");
    add_synced_folder("Trash", 7, "trash");
    Msg stored;
    stored.uid = 3;
    const std::int64_t message = add_message(account, inbox, stored);
    // The first delete succeeds and leaves a queued move to Trash for the replay to send.
    ASSERT_TRUE(actions::delete_message(*state.db, message, 1000, 0));

    FakeImap server(signed_in(sent_move + c.script));
    auto session = sign_in(server);
    // The replay runs on another thread so this thread can act while UID MOVE waits for its
    // answer.
    auto replaying = std::async(std::launch::async, [&] { replay(session); });
    // A safety bound for a client that never sends the move.
    for (int i = 0; i < 6000 && server.received().find("UID MOVE") == std::string::npos; ++i)
      std::this_thread::sleep_for(10ms);
    ASSERT_NE(server.received().find("UID MOVE"), std::string::npos);
    // The second delete returns false but still removes the local message row, as the count of 0
    // shows.
    EXPECT_FALSE(actions::delete_message(*state.db, message, 1000, 0));
    EXPECT_EQ(count("SELECT count(*) FROM messages"), 0);
    server.resume();
    // Waits for the first round to end. `get()` also rethrows anything the replay threw.
    replaying.get();
    // Further rounds, if the case needs them, run on this thread once the first has finished.
    for (int i = 1; i < c.replays; ++i) replay(session);
    EXPECT_EQ(server.mismatch(), "");
    EXPECT_EQ(count("SELECT count(*) FROM pending_ops"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM messages"), 0);
  }
}
