#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <signal.h>

#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include "db/contacts.hpp"
#include "db/outbox_drafts.hpp"
#include "parse/body.hpp"
#include "parse/header.hpp"
#include "sync/replay.hpp"
#include "sync/run.hpp"
#include "sync/session_pool.hpp"
#include "sync/task.hpp"
#include "smtp/message.hpp"
#include "smtp/outbox.hpp"
#include "support/dovecot.hpp"
#include "support/echoed_password.hpp"
#include "support/fake_smtp.hpp"
#include "support/imap_relay.hpp"
#include "support/addresses.hpp"
#include "support/run_async.hpp"
#include "support/store_fixture.hpp"

namespace {

using testing_support::Dovecot;
using testing_support::FakeSmtp;
using testing_support::FakeSmtpOptions;
using testing_support::run_async;

// The bound on each step and on each opening where no test measures it: only
// a server that hangs reaches it, however loaded the machine.
constexpr auto kPatience = std::chrono::minutes(2);
// The bound on a server that stalls on purpose, where the test waits it out.
constexpr auto kStall = std::chrono::seconds(2);

struct Recorder : desktop::Events {
  std::vector<std::pair<std::string, std::string>> events;
  void emit(std::string_view event, std::string payload) noexcept override {
    events.emplace_back(event, std::move(payload));
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.first);
    return out;
  }
};

// Hands out one fixed IMAP login for every account.
class FixedDirectory : public sync::AccountDirectory {
 public:
  explicit FixedDirectory(std::optional<ServerSettings> imap) : imap_(std::move(imap)) {}
  asio::awaitable<Login> login(const AppState&, std::int64_t) override {
    co_return Login{imap_, Secret::password(Dovecot::password)};
  }

 private:
  std::optional<ServerSettings> imap_;
};

class OutboxTest : public store_test::StoreTest {
 protected:
  void SetUp() override {
    state.db = std::make_shared<db::Shared>(store::open(dir.file("quillmere.db"), store_test::kKey));
    state.sessions = std::make_shared<sync::SessionPool>(std::make_shared<FixedDirectory>(std::nullopt));
  }

  // The account's settings: the fake SMTP server with implicit TLS, and an
  // IMAP server only when given.
  void use_servers(const FakeSmtp& smtp, std::optional<ServerSettings> imap = std::nullopt) {
    settings.smtp = ServerSettings{"localhost", smtp.port(), Security::tls, FakeSmtp::user};
    settings.imap = imap;
    ca_file = smtp.ca_file();
  }

  // `data_step`: the bound on the message's own steps, for a server that
  // stalls on purpose; every other step has kPatience.
  smtp::Outbox make_outbox(std::optional<std::chrono::steady_clock::duration> data_step = std::nullopt) {
    smtp::OutboxContext context;
    context.state = &state;
    context.events = &events;
    context.waker = &waker;
    context.now = [this] { return clock; };
    context.smtp.tls.ca_file = ca_file;
    context.smtp.step = kPatience;
    context.smtp.data_step = data_step;
    context.secret = [this](std::int64_t) -> asio::awaitable<AccountSecret> {
      co_return AccountSecret{"test@example.com", settings, Secret::password(password)};
    };
    context.wake_account = [this](std::int64_t account) { woken.push_back(account); };
    return smtp::Outbox(std::move(context));
  }

  std::int64_t queue(std::int64_t send_after, std::string subject = "Hello", std::string body = "body\r\n",
                     std::string message_id = "") {
    db::NewOutgoing m;
    m.account_id = account;
    std::string raw = "From: test@example.com\r\nTo: bob@example.org\r\nSubject: " + subject + "\r\n";
    if (!message_id.empty()) raw += "Message-ID: <" + message_id + ">\r\n";
    raw += "\r\n" + body;
    m.raw.assign(raw.begin(), raw.end());
    m.send_after = send_after;
    m.mail_from = "test@example.com";
    m.recipients = {"Bob@Example.org"};
    m.to_list = "bob@example.org";
    m.subject = subject;
    return db::queue_outgoing(*db::lock(*state.db), m);
  }

  struct Row {
    std::int64_t send_after = 0, attempts = 0, sending = 0;
    std::optional<std::string> last_error;
  };
  std::optional<Row> row(std::int64_t id) {
    auto s = conn.prepare("SELECT send_after, attempts, sending, last_error FROM outbox WHERE id = ?1");
    s.bind(1, id);
    if (!s.step()) return std::nullopt;
    return Row{s.int64(0), s.int64(1), s.int64(2), s.opt_text(3)};
  }

  void tick(smtp::Outbox& outbox) { rt.block_on(outbox.tick()); }

  platform::Runtime rt{1};
  AppState state;
  Recorder events;
  platform::WakeSignal waker;
  std::int64_t clock = 1000;
  AccountSettings settings;
  std::string password = FakeSmtp::password;
  std::string ca_file;
  std::vector<std::int64_t> woken;
  std::int64_t account = add_account("test@example.com");
};

// A sign-in refusal that repeats the password in any form: the stored
// error, the log line and the "send-failed" notice leave the server's words
// out, and stay a readable sentence; words without it are kept.
TEST_F(OutboxTest, ASignInRefusalThatRepeatsThePasswordIsLeftOutOfTheStoredError) {
  for (const auto& c : testing_support::echoed_passwords(FakeSmtp::user)) {
    SCOPED_TRACE(c.name);
    FakeSmtpOptions options;
    options.implicit_tls = true;
    options.replies["auth"] = c.smtp;
    FakeSmtp server(options);
    use_servers(server);
    password = c.password;
    auto outbox = make_outbox();
    const auto id = queue(clock, "Echo");
    testing::internal::CaptureStderr();
    tick(outbox);
    const std::string logged = testing::internal::GetCapturedStderr();
    const std::string error = server.named(
        "The outgoing server did not accept the message: the SERVER did not accept the sign-in. Check the password "
        "and the user name." +
            (c.left_out ? " The server's reply is left out because it may repeat the password."
                        : " The server said: \"" + c.smtp + "\""));
    const auto stored = row(id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->last_error, error);
    EXPECT_NE(logged.find("Could not send a message (attempt 1): " + error + "\n"), std::string::npos) << logged;
    if (c.left_out && c.password.size() >= 5) {
      EXPECT_EQ(logged.find(c.password), std::string::npos) << logged;
    }
    ASSERT_FALSE(events.events.empty());
    EXPECT_EQ(events.events.back(), std::pair(std::string("send-failed"), smtp::send_failed_json(id, "Echo", error)));
  }
}

// A message whose lines begin with "From " (the writer's own and a quoted
// one) arrives so that no store that keeps mbox files changes it: no line
// of what the server received begins with "From ", and the plain part reads
// back with those lines as written.
TEST_F(OutboxTest, FromLinesArriveSoThatNoStoreChangesThem) {
  FakeSmtpOptions options;
  options.implicit_tls = true;
  FakeSmtp server(options);
  use_servers(server);
  smtp::Outgoing message;
  message.from_address = "test@example.com";
  message.to = "bob@example.org";
  message.subject = "Plan";
  message.html = "<p>From now on we meet at ten.<br>From the top:</p><p>" + std::string(74, 'x') +
                 " From the middle</p><blockquote><p>From Ann, earlier</p></blockquote>";
  const smtp::Built built = smtp::build(message);
  db::NewOutgoing row_in;
  row_in.account_id = account;
  row_in.raw.assign(built.raw.begin(), built.raw.end());
  row_in.send_after = clock;
  row_in.mail_from = "test@example.com";
  row_in.recipients = {"bob@example.org"};
  row_in.to_list = "bob@example.org";
  row_in.subject = "Plan";
  const auto id = db::queue_outgoing(*db::lock(*state.db), row_in);
  auto outbox = make_outbox();
  tick(outbox);
  EXPECT_FALSE(row(id));
  const auto messages = server.messages();
  ASSERT_EQ(messages.size(), 1u);
  const std::string& data = messages[0].data;
  EXPECT_EQ(data.find("\nFrom "), std::string::npos) << data;
  EXPECT_NE(data.find("\n=46rom now on"), std::string::npos) << data;
  const std::string text = parse::parse_body(data).text;
  for (const char* line : {"From now on we meet at ten.", "\nFrom the top:", "x From the middle", "\n> From Ann, earlier"})
    EXPECT_NE(text.find(line), std::string::npos) << line << " in " << text;
}

TEST_F(OutboxTest, FailedAttemptsWaitAsManyMinutesAsFailuresUpToThirty) {
  FakeSmtpOptions options;
  options.implicit_tls = true;
  options.replies = {{"rcpt", "550 5.1.1 User unknown"}};
  FakeSmtp server(options);
  use_servers(server);
  auto outbox = make_outbox();
  auto id = queue(1000, "Report");
  tick(outbox);
  auto first = row(id);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->attempts, 1);
  EXPECT_EQ(first->send_after, 1060);
  EXPECT_EQ(first->sending, 0);
  const std::string error = server.named(
      "The outgoing server did not accept the message: the SERVER refused the recipient Bob@Example.org. The server "
      "said: \"550 5.1.1 User unknown\"");
  EXPECT_EQ(first->last_error, error);
  ASSERT_EQ(events.events.size(), 1u);
  EXPECT_EQ(events.events[0].first, "send-failed");
  EXPECT_EQ(events.events[0].second, smtp::send_failed_json(id, "Report", error));

  clock = 1059;
  tick(outbox);
  EXPECT_EQ(server.connections(), 1);
  clock = 1060;
  tick(outbox);
  EXPECT_EQ(server.connections(), 2);
  EXPECT_EQ(row(id)->send_after, 1060 + 120);

  for (auto [before, delay] : std::vector<std::pair<int, int>>{{29, 1800}, {40, 1800}}) {
    conn.prepare("UPDATE outbox SET attempts = " + std::to_string(before) + ", send_after = 0").run();
    tick(outbox);
    EXPECT_EQ(row(id)->attempts, before + 1);
    EXPECT_EQ(row(id)->send_after, clock + delay);
  }
  EXPECT_EQ(smtp::retry_delay(0), 60);
  EXPECT_EQ(smtp::retry_delay(2), 180);
}

// Rows that cannot go as they are (queued before such a message was refused
// when sending) are held with a sentence saying why, once, and never tried
// again; a reply lost after the final dot says the message may already be
// there. Addresses holding commas go as they are. What the server received
// is read back by GMime.
TEST_F(OutboxTest, HeldRowsSayWhyAndWhatArrivedReadsBack) {
  const std::string too_long = testing_support::address_of_length(255);
  struct Case {
    const char* what;
    bool outgoing_server;
    bool drop_after_data;
    std::vector<std::string> recipients;
    std::int64_t sending;  // -1: sent and gone
    std::string note;
    std::vector<std::string> read_to;  // GMime's To of what the server received
  };
  const std::vector<Case> cases = {
      {"the reply to the final dot is lost", true, true, {"bob@example.org"}, 2, "The message may already have been delivered: the connection to the outgoing server was lost after the whole "
      "message was sent, before the server confirmed it (the SERVER closed the connection). Check with its recipients "
      "that it arrived before sending it again; it is not sent again on its own.",
       {"Lindqvist, Maya|maya@example.org", "|\"a,b\"@example.org"}},
      {"no outgoing server", false, false, {"bob@example.org"}, 3,
       "The message was not sent: this account has no outgoing (SMTP) server. It is not sent again on its own.", {}},
      {"an address of 255 octets", true, false, {"bob@example.org", too_long}, 3,
       "The message was not sent: \"" + too_long +
           "\" is not a valid email address. It is not sent again on its own.",
       {}},
      {"addresses with commas", true, false, {"maya@example.org", "\"a,b\"@example.org"}, -1, "",
       {"Lindqvist, Maya|maya@example.org", "|\"a,b\"@example.org"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    events.events.clear();
    FakeSmtpOptions options;
    options.implicit_tls = true;
    options.drop_after_data = c.drop_after_data;
    FakeSmtp server(options);
    use_servers(server);
    if (!c.outgoing_server) settings.smtp.reset();
    db::NewOutgoing m;
    m.account_id = account;
    const std::string raw =
        "From: test@example.com\r\nTo: \"Lindqvist, Maya\" <maya@example.org>, \"a,b\"@example.org\r\n"
        "Subject: Plans\r\nMessage-ID: <plans@example.com>\r\n\r\nbody\r\n";
    m.raw.assign(raw.begin(), raw.end());
    m.mail_from = "test@example.com";
    m.recipients = c.recipients;
    m.subject = "Plans";
    const std::int64_t id = db::queue_outgoing(*db::lock(*state.db), m);
    auto outbox = make_outbox();
    for (int i = 0; i < 3; ++i) {
      tick(outbox);
      clock += 86400;
    }
    if (c.sending < 0) {
      EXPECT_FALSE(row(id));
      EXPECT_EQ(events.names(), std::vector<std::string>{"outbox-changed"});
    } else {
      ASSERT_TRUE(row(id));
      const std::string note = server.named(c.note);
      EXPECT_EQ(row(id)->sending, c.sending);
      EXPECT_EQ(row(id)->last_error, note);
      EXPECT_EQ(note.find(".)."), std::string::npos);
      EXPECT_EQ(events.events, (std::vector<std::pair<std::string, std::string>>{
                                   {"send-held", smtp::send_failed_json(id, "Plans", note)}}));
      EXPECT_EQ(db::held_sends(*db::lock(*state.db)), (std::vector<db::HeldSend>{{id, account, "Plans", note}}));
      EXPECT_TRUE(db::remove_held(*db::lock(*state.db), id));
    }
    if (c.read_to.empty()) {
      EXPECT_EQ(server.connections(), 0);
      continue;
    }
    ASSERT_EQ(server.messages().size(), 1u);
    EXPECT_EQ(server.messages()[0].recipients, c.recipients);
    EXPECT_EQ(parse::parse_header(server.messages()[0].data).message_id, "plans@example.com");
    EXPECT_EQ(testing_support::to_read_by_gmime(server.messages()[0].data), c.read_to);
  }
}

TEST_F(OutboxTest, DeliveryRemembersContactsDeletesTheRowAndSendsInOrder) {
  FakeSmtpOptions options;
  options.implicit_tls = true;
  FakeSmtp server(options);
  use_servers(server);
  db::remember_contact(conn, "Bob Stored", "bob@example.org", 1, 10);
  auto later = queue(990, "second");
  auto earlier = queue(900, "first");
  auto future = queue(2000, "not yet");
  auto outbox = make_outbox();
  tick(outbox);
  auto messages = server.messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_NE(messages[0].data.find("Subject: first"), std::string::npos);
  EXPECT_NE(messages[1].data.find("Subject: second"), std::string::npos);
  EXPECT_FALSE(row(earlier));
  EXPECT_FALSE(row(later));
  EXPECT_TRUE(row(future));
  EXPECT_EQ(events.names(), (std::vector<std::string>{"outbox-changed", "outbox-changed"}));
  EXPECT_EQ(events.events[0].second, std::to_string(earlier));
  EXPECT_EQ(woken, (std::vector<std::int64_t>{account, account}));
  auto s = conn.prepare("SELECT name, use_count FROM contacts WHERE address = 'bob@example.org'");
  ASSERT_TRUE(s.step());
  EXPECT_EQ(s.text(0), "Bob Stored");
  EXPECT_EQ(s.int64(1), 11);
}

// A message the server accepted is never handed over again, whatever fails
// afterwards.
TEST_F(OutboxTest, AFailedDeletionNeverSendsAgain) {
  FakeSmtpOptions options;
  options.implicit_tls = true;
  FakeSmtp server(options);
  use_servers(server);
  auto id = queue(0);
  db::lock(*state.db)->exec(
      "CREATE TEMP TRIGGER fail_delete BEFORE DELETE ON main.outbox BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  auto outbox = make_outbox();
  tick(outbox);
  tick(outbox);
  EXPECT_EQ(server.messages().size(), 1u);
  ASSERT_TRUE(row(id));
  EXPECT_EQ(row(id)->sending, 1);
  EXPECT_EQ(db::cancel_outgoing(*db::lock(*state.db), id), db::CancelResult::in_hand);
  db::lock(*state.db)->exec("DROP TRIGGER fail_delete");
  tick(outbox);
  EXPECT_FALSE(row(id));
  EXPECT_EQ(server.messages().size(), 1u);
}

// A failure that cannot be written down is written at a later tick; the row
// is not lost to "being sent".
TEST_F(OutboxTest, AFailureThatCouldNotBeStoredIsStoredLater) {
  // A server that is not there: an ordinary failed attempt.
  settings.smtp = ServerSettings{"localhost", 1, Security::tls, FakeSmtp::user};
  auto id = queue(0);
  db::lock(*state.db)->exec(
      "CREATE TEMP TRIGGER fail_reset BEFORE UPDATE ON main.outbox WHEN NEW.sending = 0"
      " BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  auto outbox = make_outbox();
  tick(outbox);
  EXPECT_EQ(row(id)->sending, 1);
  db::lock(*state.db)->exec("DROP TRIGGER fail_reset");
  tick(outbox);
  EXPECT_EQ(row(id)->sending, 0);
  EXPECT_EQ(row(id)->attempts, 1);
  EXPECT_EQ(row(id)->send_after, clock + 60);
}

// Cancelling while the message is with the server is refused and the
// message is delivered once; a row cancelled before is not sent at all.
TEST_F(OutboxTest, CancelWhileSendingIsRefused) {
  FakeSmtpOptions options;
  options.implicit_tls = true;
  options.stall_after_data = true;
  FakeSmtp server(options);
  use_servers(server);
  auto id = queue(0);
  auto outbox = make_outbox();
  auto ticking = std::async(std::launch::async, [&] { tick(outbox); });
  server.wait_for_stalled_data();
  EXPECT_EQ(db::cancel_outgoing(*db::lock(*state.db), id), db::CancelResult::in_hand);
  server.release();
  ticking.get();
  EXPECT_EQ(server.messages().size(), 1u);
  EXPECT_FALSE(row(id));

  auto cancelled = queue(0);
  EXPECT_EQ(db::cancel_outgoing(*db::lock(*state.db), cancelled), db::CancelResult::removed);
  EXPECT_FALSE(db::mark_sending(*db::lock(*state.db), cancelled));
  EXPECT_EQ(db::cancel_outgoing(*db::lock(*state.db), cancelled), db::CancelResult::absent);
}

// The server took the whole message but its reply was lost: the row is held
// with the "may not have arrived" note and never sent again on its own, as
// after a program stopped mid-send; it cannot be cancelled (the user takes it
// back as a draft instead).
TEST_F(OutboxTest, AReplyLostAfterTheFinalDotNeverSendsAgain) {
  FakeSmtpOptions options;
  options.implicit_tls = true;
  options.drop_after_data = true;
  FakeSmtp server(options);
  use_servers(server);
  auto id = queue(0, "Invoice");
  auto outbox = make_outbox();
  tick(outbox);
  ASSERT_EQ(server.messages().size(), 1u);
  ASSERT_TRUE(row(id));
  EXPECT_EQ(row(id)->sending, 2);
  EXPECT_EQ(row(id)->attempts, 0);
  const std::string note = server.named(
      "The message may already have been delivered: the connection to the outgoing server was lost after the whole "
      "message was sent, before the server confirmed it (the SERVER closed the connection). Check with its recipients "
      "that it arrived before sending it again; it is not sent again on its own.");
  EXPECT_EQ(row(id)->last_error, note);
  EXPECT_EQ(events.names(), std::vector<std::string>{"send-held"});
  EXPECT_EQ(events.events[0].second, smtp::send_failed_json(id, "Invoice", note));

  for (int i = 0; i < 3; ++i) {
    clock += 86400;
    tick(outbox);
  }
  outbox.recover();
  tick(outbox);
  EXPECT_EQ(server.connections(), 1);
  EXPECT_EQ(row(id)->sending, 2);
  EXPECT_EQ(row(id)->last_error, note);
  auto listed = db::list_outbox(*db::lock(*state.db));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].last_error, note);
  EXPECT_EQ(db::held_sends(*db::lock(*state.db)), (std::vector<db::HeldSend>{{id, account, "Invoice", note}}));
  EXPECT_EQ(db::cancel_outgoing(*db::lock(*state.db), id), db::CancelResult::unsure);
  EXPECT_EQ(row(id)->sending, 2);

  // When even that cannot be written, the row stays out of reach of the
  // ticks and the note is written later.
  auto second = queue(0);
  db::lock(*state.db)->exec(
      "CREATE TEMP TRIGGER fail_hold BEFORE UPDATE ON main.outbox WHEN NEW.sending = 2"
      " BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  tick(outbox);
  EXPECT_EQ(row(second)->sending, 1);
  db::lock(*state.db)->exec("DROP TRIGGER fail_hold");
  tick(outbox);
  EXPECT_EQ(row(second)->sending, 2);
  EXPECT_EQ(server.connections(), 2);
}

// How a lost connection or the client's own refusal ends an attempt: where
// nothing of the message's end reached the server, the row waits and is
// delivered once later; where it may have, or where this server can never
// take it, the row is held with its sentence, the user is told once and it
// is never tried again on its own.
TEST_F(OutboxTest, ACutOrARefusalRetriesOnlyWhatCannotHaveArrived) {
  // Far more than the kernel's buffers hold, so the cut meets the client
  // still writing.
  const std::string large(16 * 1024 * 1024, 'x');
  std::string lines;
  for (std::size_t i = 0; i < large.size(); i += 998) lines += large.substr(i, 998 - 2) + "\r\n";
  struct Case {
    const char* what;
    FakeSmtpOptions options;
    std::string body;
    std::int64_t sending;  // 0: waits for its retry; 2 or 3: held; -1: 0 or 2
    std::string error;     // "" when only its start is checked
    const char* start;     // "" when either start may come
  };
  auto with = [](auto change) {
    FakeSmtpOptions options;
    options.implicit_tls = true;
    change(options);
    return options;
  };
  const std::vector<Case> cases = {
      {"cut after the final dot", with([](auto& o) { o.drop_after_data = true; }), "body\r\n", 2, "",
       "The message may already have been delivered: the connection to the outgoing server was lost after the whole "
       "message was sent, before the server confirmed it ("},
      // The server refused nothing: the connection gave out.
      {"cut while the message is written", with([](auto& o) { o.cut_data_after = 300; }), lines, 0, "",
       "The message could not be sent: "},
      {"the server stops reading while the message is written", with([](auto& o) { o.stall_in_data = true; }), lines,
       0, "", "The message could not be sent: the connection to the outgoing mail server localhost on port "},
      // The server's reply, not the broken pipe, says why.
      {"refused and cut while the message is written",
       with([](auto& o) { o.cut_data_after = 300, o.reply_at_cut = "552 5.2.2 Mailbox full"; }), lines, 0,
       "The outgoing server did not accept the message: the SERVER refused the message. The server said: \"552 5.2.2 Mailbox full\"", ""},
      // Whether the reset arrives before the final dot is written is the
      // kernel's timing: the message waits, or it is held; never both, and
      // it arrives at most once.
      {"cut 300 bytes into a message of 620", with([](auto& o) { o.cut_data_after = 300; }),
       std::string(550, 'y') + "\r\n", -1, "", ""},
      {"the server refuses the message's end", with([](auto& o) { o.replies = {{"end", "554 5.7.1 Looks like spam"}}; }),
       "body\r\n", 0, "The outgoing server did not accept the message: the SERVER refused the message. The server said: \"554 5.7.1 Looks like spam\"", ""},
      {"larger than the server's SIZE", with([](auto& o) { o.size = "SIZE 1000"; }), std::string(2000, 'a') + "\r\n",
       3, "The message was not sent: the message is 2 KB; the server accepts at most 1000 B. It is not sent again on its own.",
       ""},
      {"8-bit text without 8BITMIME", with([](auto& o) { o.eight_bit_mime = false; }), "Gr\xc3\xbc\xc3\x9f\r\n", 3,
       "The message was not sent: the SERVER cannot take a message with 8-bit text (it does not offer 8BITMIME). It "
       "is not sent again on its own.",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    events.events.clear();
    FakeSmtp server(c.options);
    use_servers(server);
    // Only the server that stops reading gets a short bound, on the message
    // alone: its stall is what is measured, while the connection and the
    // sign-in are waited on as long as ever.
    const bool stalls = c.options.stall_in_data;
    auto outbox = stalls ? make_outbox(kStall) : make_outbox();
    auto id = queue(clock, "Report", c.body);
    tick(outbox);
    ASSERT_TRUE(row(id));
    const std::int64_t sending = row(id)->sending;
    if (c.sending < 0) {
      EXPECT_TRUE(sending == 0 || sending == 2) << sending;
    } else {
      EXPECT_EQ(sending, c.sending);
    }
    EXPECT_EQ(row(id)->attempts, sending == 2 ? 0 : 1);
    const std::string error = row(id)->last_error.value_or("");
    if (!c.error.empty()) {
      EXPECT_EQ(error, server.named(c.error));
    } else if (*c.start) {
      EXPECT_TRUE(error.starts_with(c.start)) << error;
      if (stalls) {
        EXPECT_TRUE(error.ends_with(" stalled: nothing could be sent to it for 2 seconds.")) << error;
      }
    } else {
      EXPECT_TRUE(error.starts_with(sending == 0 ? "The message could not be sent: "
                                                 : "The message may already have been delivered: "))
          << error;
    }
    ASSERT_EQ(events.names(), std::vector<std::string>{sending == 0 ? "send-failed" : "send-held"});
    EXPECT_EQ(events.events[0].second, smtp::send_failed_json(id, "Report", error));
    if (sending == 3) {
      EXPECT_TRUE(server.messages().empty());
      for (const auto& command : server.commands()) EXPECT_FALSE(command.starts_with("MAIL")) << command;
    }

    // A day later: a held row is not tried again and not announced again;
    // one that waits goes to a server that takes it, exactly once.
    FakeSmtpOptions plain;
    plain.implicit_tls = true;
    FakeSmtp good(plain);
    use_servers(good);
    auto later = make_outbox();
    events.events.clear();
    for (int i = 0; i < 2; ++i) {
      clock += 86400;
      tick(later);
    }
    if (sending == 0) {
      EXPECT_FALSE(row(id));
      EXPECT_EQ(good.messages().size(), 1u);
      EXPECT_EQ(events.names(), std::vector<std::string>{"outbox-changed"});
    } else {
      EXPECT_EQ(row(id)->sending, sending);
      EXPECT_EQ(good.connections(), 0);
      EXPECT_TRUE(events.events.empty());
      EXPECT_EQ(db::remove_held(*db::lock(*state.db), id), true);
    }
  }
}

// The outbox of a child process run by a test below: the fake SMTP server and
// its CA that the parent names in the environment, and the IMAP server given.
smtp::OutboxContext child_outbox(AppState& own, platform::WakeSignal& waker, std::optional<ServerSettings> imap) {
  AccountSettings settings;
  settings.smtp = ServerSettings{"localhost", static_cast<std::uint16_t>(std::atoi(std::getenv("QM_OUTBOX_CHILD_PORT"))),
                                 Security::tls, FakeSmtp::user};
  settings.imap = std::move(imap);
  smtp::OutboxContext context;
  context.state = &own;
  context.waker = &waker;
  context.now = [] { return std::int64_t{1000}; };
  context.smtp.tls.ca_file = std::getenv("QM_OUTBOX_CHILD_CA");
  context.smtp.step = kPatience;
  context.secret = [settings](std::int64_t) -> asio::awaitable<AccountSecret> {
    co_return AccountSecret{"test@example.com", settings, Secret::password(FakeSmtp::password)};
  };
  return context;
}

// The worker dies between the server's acceptance and writing it down;
// the next run must not send the message again.
TEST_F(OutboxTest, KilledAfterAcceptanceNeverSendsTwice) {
  FakeSmtpOptions options;
  options.implicit_tls = true;
  FakeSmtp server(options);
  use_servers(server);
  auto id = queue(0);
  std::string command = "QM_OUTBOX_CHILD_DB='" + dir.file("quillmere.db") + "' QM_OUTBOX_CHILD_PORT=" +
                        std::to_string(server.port()) + " QM_OUTBOX_CHILD_CA='" + ca_file + "' /proc/" +
                        std::to_string(::getpid()) + "/exe --gtest_filter=OutboxChild.DeliverThenDie >/dev/null 2>&1";
  int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 42);
  ASSERT_EQ(server.messages().size(), 1u);

  auto outbox = make_outbox();
  outbox.recover();
  clock += 86400;
  tick(outbox);
  EXPECT_EQ(server.messages().size(), 1u);
  ASSERT_TRUE(row(id));
  EXPECT_EQ(row(id)->sending, 2);
  EXPECT_EQ(row(id)->last_error,
            "The message may already have been delivered: Quillmere stopped while it was being sent. Check with its "
            "recipients that it arrived before sending it again; it is not sent again on its own.");
  EXPECT_EQ(db::cancel_outgoing(*db::lock(*state.db), id), db::CancelResult::unsure);
}

// Run as its own process by the test above: delivers the due row and dies the
// moment the server has accepted it, before the row is deleted.
TEST(OutboxChild, DeliverThenDie) {
  const char* path = std::getenv("QM_OUTBOX_CHILD_DB");
  if (!path) GTEST_SKIP() << "only run by KilledAfterAcceptanceNeverSendsTwice";
  platform::Runtime rt{1};
  platform::WakeSignal waker;
  AppState own;
  own.db = std::make_shared<db::Shared>(store::open(path, store_test::kKey));
  own.sessions = std::make_shared<sync::SessionPool>(std::make_shared<FixedDirectory>(std::nullopt));
  smtp::OutboxContext context = child_outbox(own, waker, std::nullopt);
  context.accepted = [](std::int64_t) { std::_Exit(42); };
  smtp::Outbox dying(std::move(context));
  rt.block_on(dying.tick());
  std::_Exit(3);
}

class OutboxSentCopyTest : public OutboxTest {
 protected:
  static void SetUpTestSuite() { imap_server = new Dovecot(); }
  static void TearDownTestSuite() {
    delete imap_server;
    imap_server = nullptr;
  }
  void SetUp() override {
    OutboxTest::SetUp();
    imap::ConnectOptions options;
    options.tls.ca_file = imap_server->ca_file();
    options.limit = kPatience;
    state.sessions = std::make_shared<sync::SessionPool>(std::make_shared<FixedDirectory>(imap()), options);
    auto engine = std::make_shared<sync::Engine>();
    engine->events = copy_events;
    state.engine = engine;
  }
  static ServerSettings imap() { return ServerSettings{"localhost", imap_server->imaps_port(), Security::tls, Dovecot::user}; }
  int count_in(const std::string& folder) {
    auto out = imap_server->doveadm("search -u " + std::string(Dovecot::user) + " mailbox " + folder + " ALL");
    return static_cast<int>(std::count(out.begin(), out.end(), '\n'));
  }
  // One round of the account's sync task: its queued operations.
  void replay() {
    imap::Session session = rt.block_on(sync::connect_account(state, account));
    rt.block_on(sync::run_ops(state, account, session));
  }
  std::int64_t queued_copies() {
    auto s = conn.prepare("SELECT count(*) FROM pending_ops WHERE kind = 'sent-copy'");
    s.step();
    return s.int64(0);
  }
  static inline Dovecot* imap_server = nullptr;
  // What the sync task tells the page.
  std::shared_ptr<Recorder> copy_events = std::make_shared<Recorder>();
};

// The server's acceptance is written before the copy for Sent, which is a job
// of the account's sync task: the message is out of the outbox at once, is
// never sent again, and its copy is made once, retried, and reported only
// when it could not be made at all.
TEST_F(OutboxSentCopyTest, CopyGoesToSentOnlyWhereItShould) {
  FakeSmtpOptions options;
  options.implicit_tls = true;
  FakeSmtp server(options);
  add_folder(account, "Sent", "sent");
  const int before = count_in("Sent");

  use_servers(server, imap());
  auto outbox = make_outbox();
  const std::int64_t id = queue(0);
  tick(outbox);
  EXPECT_EQ(events.names(), std::vector<std::string>{"outbox-changed"});
  EXPECT_EQ(woken, std::vector<std::int64_t>{account});
  EXPECT_TRUE(db::list_outbox(*db::lock(*state.db)).empty());
  EXPECT_TRUE(db::held_sends(*db::lock(*state.db)).empty());
  EXPECT_EQ(db::cancel_outgoing(*db::lock(*state.db), id), db::CancelResult::absent);
  EXPECT_EQ(queued_copies(), 1);
  outbox.recover();
  clock += 86400;
  tick(outbox);
  EXPECT_EQ(server.messages().size(), 1u);
  EXPECT_EQ(count_in("Sent"), before);
  replay();
  EXPECT_EQ(count_in("Sent"), before + 1);
  EXPECT_FALSE(row(id));
  EXPECT_EQ(queued_copies(), 0);
  replay();
  EXPECT_EQ(count_in("Sent"), before + 1);

  // Gmail, or no IMAP server: no copy and no event; the row goes at once.
  settings.oauth = true;
  const std::int64_t gmail = queue(0);
  tick(outbox);
  settings.oauth = false;
  settings.imap.reset();
  const std::int64_t receive_elsewhere = queue(0);
  tick(outbox);
  EXPECT_FALSE(row(gmail));
  EXPECT_FALSE(row(receive_elsewhere));
  EXPECT_EQ(queued_copies(), 0);
  EXPECT_EQ(server.messages().size(), 3u);
  EXPECT_EQ(events.names(), (std::vector<std::string>{"outbox-changed", "outbox-changed", "outbox-changed"}));

  // A Sent folder the server does not have: tried at each round, reported
  // after the last try, and the row goes; the message is never sent again.
  use_servers(server, imap());
  conn.prepare("UPDATE folders SET path = 'Missing' WHERE role = 'sent'").run();
  const std::int64_t lost = queue(0, "lost copy");
  tick(outbox);
  for (std::int64_t i = 0; i < sync::kMaxAttempts; ++i) {
    EXPECT_TRUE(row(lost));
    EXPECT_TRUE(copy_events->events.empty());
    replay();
  }
  EXPECT_FALSE(row(lost));
  EXPECT_EQ(queued_copies(), 0);
  ASSERT_EQ(copy_events->names(), std::vector<std::string>{"sent-copy-failed"});
  EXPECT_NE(copy_events->events[0].second.find("\"id\":" + std::to_string(lost) + ",\"subject\":\"lost copy\""),
            std::string::npos)
      << copy_events->events[0].second;
  EXPECT_EQ(server.messages().size(), 4u);
}

// A Sent copy that needs twice the silence bound to reach the server over a
// slow uplink arrives whole, once, at the first round: no retry, no "no copy
// was saved" report. The bound holds from the first command after the
// sign-in, which waits within the opening's own limit.
TEST_F(OutboxSentCopyTest, ACopySlowerToUploadThanTheSilenceBoundArrivesWholeOnce) {
  FakeSmtpOptions options;
  options.implicit_tls = true;
  FakeSmtp server(options);
  add_folder(account, "Sent", "sent");
  const int before = count_in("Sent");
  testing_support::ImapRelay relay(imap_server->imap_port());
  relay.pace(100'000);  // bytes a second
  const ServerSettings slow{"127.0.0.1", relay.port(), Security::none, Dovecot::user};
  imap::ConnectOptions patience;
  patience.limit = kPatience;
  patience.client.inactivity = std::chrono::seconds(4);
  state.sessions = std::make_shared<sync::SessionPool>(std::make_shared<FixedDirectory>(slow), patience);
  struct Closing {  // pooled sessions go before the relay does
    AppState& state;
    ~Closing() { state.sessions.reset(); }
  } closing{state};
  use_servers(server, slow);
  std::string body;
  while (body.size() < 800'000) body += std::string(78, 'z') + "\r\n";
  body += "END-OF-COPY\r\n";
  const std::int64_t id = queue(0, "Slow copy", body);
  auto outbox = make_outbox();
  tick(outbox);
  ASSERT_EQ(server.messages().size(), 1u);
  const std::size_t taken = relay.passed();
  replay();
  EXPECT_GE(relay.passed() - taken, body.size());
  EXPECT_EQ(count_in("Sent"), before + 1);
  EXPECT_EQ(queued_copies(), 0);
  EXPECT_FALSE(row(id));
  EXPECT_TRUE(copy_events->events.empty());
  const std::string stored = imap_server->doveadm("fetch -u " + std::string(Dovecot::user) +
                                                   " 'size.virtual text' mailbox Sent SUBJECT \"Slow copy\"");
  EXPECT_NE(stored.find("END-OF-COPY"), std::string::npos);
  const auto size = stored.find("size.virtual: ");
  ASSERT_NE(size, std::string::npos) << stored.substr(0, 200);
  EXPECT_GT(std::stoul(stored.substr(size + 14)), body.size());
}

// The program stops after the server's 250 while the copy for Sent is being
// uploaded (the upload stalls and never ends). Started again, it holds and
// offers nothing, sends nothing again, and makes the copy once.
TEST_F(OutboxSentCopyTest, StoppedDuringTheSentCopyNeverSendsTwice) {
  FakeSmtpOptions options;
  options.implicit_tls = true;
  FakeSmtp server(options);
  add_folder(account, "Sent", "sent");
  const int before = count_in("Sent");
  testing_support::ImapRelay relay(imap_server->imap_port());
  relay.stall_appends();
  use_servers(server, imap());
  const std::int64_t id = queue(0, "Stopped");

  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e) environment.emplace_back(*e);
  environment.push_back("QM_OUTBOX_CHILD_DB=" + dir.file("quillmere.db"));
  environment.push_back("QM_OUTBOX_CHILD_PORT=" + std::to_string(server.port()));
  environment.push_back("QM_OUTBOX_CHILD_CA=" + ca_file);
  environment.push_back("QM_OUTBOX_CHILD_IMAP=" + std::to_string(relay.port()));
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string self = "/proc/" + std::to_string(::getpid()) + "/exe";
  std::string filter = "--gtest_filter=OutboxChild.DeliverThenStallTheSentCopy";
  char* argv[] = {self.data(), filter.data(), nullptr};
  const int quiet = ::open(dir.file("child.log").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::dup2(quiet, 1);
    ::dup2(quiet, 2);
    ::execve(self.c_str(), argv, envp.data());
    ::_exit(127);
  }
  ::close(quiet);
  // A safety bound for a child that never gets there.
  bool stalled = false;
  for (int i = 0; i < 2400 && !stalled; ++i) {
    for (const auto& command : relay.commands()) stalled = stalled || command.starts_with("APPEND");
    int status = 0;
    if (!stalled && ::waitpid(child, &status, WNOHANG) == child) {
      std::ifstream log(dir.file("child.log"));
      FAIL() << "the child ended (" << status << "): " << std::string(std::istreambuf_iterator<char>(log), {});
    }
    if (!stalled) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ASSERT_TRUE(stalled);
  ASSERT_EQ(server.messages().size(), 1u);

  auto outbox = make_outbox();
  outbox.recover();
  clock += 86400;
  tick(outbox);
  tick(outbox);
  EXPECT_EQ(server.messages().size(), 1u);
  EXPECT_TRUE(db::held_sends(*db::lock(*state.db)).empty());
  EXPECT_TRUE(db::list_outbox(*db::lock(*state.db)).empty());
  EXPECT_TRUE(events.events.empty());
  EXPECT_EQ(count_in("Sent"), before);
  replay();
  replay();
  EXPECT_EQ(count_in("Sent"), before + 1);
  EXPECT_FALSE(row(id));
  EXPECT_TRUE(copy_events->events.empty());
  EXPECT_EQ(server.messages().size(), 1u);
}

// Run as its own process by the test above: delivers the due row, then
// starts its copy for Sent through a relay that stalls the upload, and waits
// there until it is killed.
TEST(OutboxChild, DeliverThenStallTheSentCopy) {
  const char* path = std::getenv("QM_OUTBOX_CHILD_DB");
  const char* relay = std::getenv("QM_OUTBOX_CHILD_IMAP");
  if (!path || !relay) GTEST_SKIP() << "only run by StoppedDuringTheSentCopyNeverSendsTwice";
  platform::Runtime rt{1};
  platform::WakeSignal waker;
  AppState own;
  own.db = std::make_shared<db::Shared>(store::open(path, store_test::kKey));
  const ServerSettings imap{"127.0.0.1", static_cast<std::uint16_t>(std::atoi(relay)), Security::none, Dovecot::user};
  imap::ConnectOptions patience;
  patience.limit = kPatience;
  own.sessions = std::make_shared<sync::SessionPool>(std::make_shared<FixedDirectory>(imap), patience);
  smtp::Outbox outbox(child_outbox(own, waker, imap));
  rt.block_on(outbox.tick());
  const std::int64_t account = db::list_accounts(*db::lock(*own.db)).at(0).id;
  imap::Session session = rt.block_on(sync::connect_account(own, account));
  rt.block_on(sync::run_ops(own, account, session));
  std::_Exit(3);
}

// The link of the Sent copy's connection stops as the upload begins and
// moves again long after the client gave up. The copy given up never
// completes: the client aborted its connection, so what it still had queued
// is thrown away instead of reaching the server once the link moves. The
// retry looks for the copy first, finds none, and stores it: one copy in
// Sent. The failure is told as a stalled upload, not as a server that
// closed the connection.
TEST_F(OutboxSentCopyTest, ACopyWhoseUploadStalledIsGivenUpForGoodAndStoredOnceByTheRetry) {
  FakeSmtpOptions options;
  options.implicit_tls = true;
  FakeSmtp server(options);
  add_folder(account, "Sent", "sent");
  const int before = count_in("Sent");
  testing_support::ImapRelay relay(imap_server->imap_port());
  // Fast, but with the relay's small window: what the relay does not take
  // waits in the client's queue, as on a link that stopped.
  relay.pace(2'000'000);
  const ServerSettings link{"127.0.0.1", relay.port(), Security::none, Dovecot::user};
  imap::ConnectOptions patience;
  patience.limit = kPatience;
  state.sessions = std::make_shared<sync::SessionPool>(std::make_shared<FixedDirectory>(link), patience);
  use_servers(server, link);
  std::string body;
  while (body.size() < 400'000) body += std::string(78, 's') + "\r\n";
  const std::int64_t id = queue(0, "Stalled copy", body, "stalled.copy@example.com");
  auto outbox = make_outbox();
  tick(outbox);
  ASSERT_EQ(server.messages().size(), 1u);

  {
    // Signed in under the usual bound; only the upload has the short one.
    imap::Session session = rt.block_on(sync::connect_account(state, account));
    session.set_inactivity(std::chrono::seconds(2));
    relay.stall_after(relay.passed() + 1000);
    rt.block_on(sync::run_ops(state, account, session));
    const std::string stalled = "io: nothing could be sent to the server for 2 seconds";
    EXPECT_EQ(session.ended_by().value_or(""), stalled);
    auto op = conn.prepare("SELECT attempts, last_error FROM pending_ops WHERE kind = 'sent-copy'");
    ASSERT_TRUE(op.step());
    EXPECT_EQ(op.int64(0), 1);
    EXPECT_EQ(op.text(1), stalled);
    // What the account's sync task tells the page of the round it ended.
    EXPECT_EQ(sync::round_failure(session.server(), stalled),
              "The upload to the incoming mail server 127.0.0.1 on port " + std::to_string(relay.port()) +
                  " stalled: nothing could be sent to it for 2 seconds. The account is synced again shortly; if "
                  "this goes on, check the internet connection and the server name, the port and the encryption.");
  }
  EXPECT_EQ(count_in("Sent"), before);

  // The retry looks for the copy in Sent by its Message-ID first.
  relay.clear();
  replay();
  bool looked = false;
  for (const auto& command : relay.commands())
    looked = looked || (command.starts_with("UID SEARCH HEADER Message-ID ") &&
                        command.find("stalled.copy@example.com") != std::string::npos);
  EXPECT_TRUE(looked);
  EXPECT_EQ(count_in("Sent"), before + 1);
  EXPECT_EQ(queued_copies(), 0);
  EXPECT_FALSE(row(id));

  // The stalled link moves again; the server is done with that connection
  // once it has had all of it that still came.
  relay.resume_stalled();
  bool closed = false;
  for (int i = 0; i < 6000 && !closed; ++i) {  // a safety bound only
    closed = relay.stalled_closed();
    if (!closed) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(closed);
  EXPECT_EQ(count_in("Sent"), before + 1);
  EXPECT_TRUE(copy_events->events.empty());
}

}  // namespace
