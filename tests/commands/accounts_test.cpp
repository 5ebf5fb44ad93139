// Adding an account with a password (Dovecot and the capturing SMTP server),
// Google sign-in (a fake browser, the loopback token endpoint and Dovecot's
// XOAUTH2), and removing an account: while its round runs, with its id
// handed out again, and with 100,000 messages while another command is
// answered.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/secrets.hpp"
#include "commands/accounts.hpp"
#include "commands/command_table.hpp"
#include "db/accounts_folders.hpp"
#include "db/queue.hpp"
#include "db/settings.hpp"
#include "imap/command.hpp"
#include "model/json_read.hpp"
#include "platform/encoding.hpp"
#include "platform/url.hpp"
#include "support/desktop_fakes.hpp"
#include "support/dovecot.hpp"
#include "support/echoed_password.hpp"
#include "support/fake_imap.hpp"
#include "support/fake_smtp.hpp"
#include "support/https_server.hpp"
#include "support/keyring_session.hpp"
#include "support/loopback_listener.hpp"
#include "support/memory_secret_store.hpp"
#include "support/recorded_answer.hpp"
#include "support/sync_fixture.hpp"
#include "sync/session_pool.hpp"
#include "sync/task.hpp"

namespace {

using namespace std::chrono_literals;
using testing_support::Dovecot;
using testing_support::FakeSmtp;
using testing_support::FakeSmtpOptions;
using testing_support::HttpsServer;
using testing_support::MemorySecretStore;

const std::string service(secret_service);

std::string mail(int n) {
  return "From: Ann <ann@example.org>\nTo: test@example.com\nSubject: note " + std::to_string(n) +
         "\nDate: Mon, 14 Dec 2026 06:00:00 +0000\nMessage-ID: <n" + std::to_string(n) + "@example.org>\n\nHello.\n";
}

// A browser that follows the authorisation address: it asks the loopback
// listener for a page icon first, then comes back with a code and the state
// it was given (or another state).
class FakeBrowser : public desktop::Opener {
 public:
  ~FakeBrowser() override {
    for (auto& t : threads)
      if (t.joinable()) t.join();
  }
  void open_uri(const std::string& uri) override {
    opened.push_back(uri);
    std::string port = parameter(uri, "redirect_uri");
    port = port.substr(port.rfind(':') + 1);
    std::string target = "/?code=" + code + "&state=" + (state_override ? *state_override : parameter(uri, "state"));
    threads.emplace_back([port = static_cast<std::uint16_t>(std::stoi(port)), target] {
      ask(port, "/favicon.ico");
      ask(port, target);
    });
  }
  void open_file(const std::string&) override {}

  // The decoded value of a query parameter of an address.
  static std::string parameter(const std::string& uri, const std::string& name) {
    auto url = platform::parse_url(uri);
    if (!url || !url->query) return "";
    for (const auto& [key, value] : platform::form_decode(*url->query)) {
      if (key == name) return value;
    }
    return "";
  }

  std::string code = "the-code";
  std::optional<std::string> state_override;
  std::vector<std::string> opened;

 private:
  static void ask(std::uint16_t port, const std::string& target) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      timeval tv{10, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
      char buf[1024];
      while (::recv(fd, buf, sizeof buf, 0) > 0) {
      }
    }
    ::close(fd);
  }
  std::vector<std::thread> threads;
};

class Accounts : public sync_test::SyncTest {
 protected:
  static void SetUpTestSuite() { server = new Dovecot(); }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }

  Accounts() {
    imap::ConnectOptions options;
    options.tls.ca_file = server->ca_file();
    state->sessions = std::make_shared<sync::SessionPool>(sync::stored_accounts(secrets), options);
    state->engine->timing.failure_pause = 1h;
    state->engine->timing.poll_pause = 1h;
    state->engine->timing.idle_limit = 1h;
    state->engine->timing.changed_interval = 1ms;
    services.secrets = &secrets;
    services.smtp.tls.ca_file = smtp.ca_file();
    services.events = &events;
  }

  ~Accounts() override { end_account_tasks(); }

  static FakeSmtpOptions implicit_tls() {
    FakeSmtpOptions options;
    options.implicit_tls = true;
    return options;
  }

  NewAccount form(const std::string& address = Dovecot::user) {
    NewAccount f;
    f.address = address;
    f.display_name = "  Test User ";
    f.password = Dovecot::password;
    f.imap = ServerSettings{"localhost", server->imaps_port(), Security::tls, Dovecot::user};
    f.smtp = ServerSettings{"127.0.0.1", smtp.port(), Security::tls, FakeSmtp::user};
    return f;
  }

  Account add(NewAccount f) { return rt.block_on(add_account(state, std::move(f), services)); }
  std::string add_failure(NewAccount f) { return error_of(add_account(state, std::move(f), services)); }
  std::string remove_failure(std::int64_t id) { return error_of(remove_account(state, id, services)); }

  std::size_t idle_reports(std::int64_t id) {
    return ui->count("sync-progress", "{\"accountId\":" + std::to_string(id) + ",\"phase\":\"idle\"");
  }
  bool has_task(std::int64_t id) {
    std::lock_guard lock(state->wakers->mutex);
    return state->wakers->signals.count(id) != 0;
  }
  std::int64_t accounts() { return count("SELECT count(*) FROM accounts"); }

  // Adding an account with the form fails with `error`, and nothing is
  // stored. For an incoming server, the same settings stored make the
  // account's sync task report the same sentence (`stored` counts them).
  void expect_connection_failure(const NewAccount& f, const std::string& error, bool incoming, int& stored) {
    EXPECT_EQ(add_failure(f), error);
    EXPECT_EQ(accounts(), stored);
    if (!incoming) return;
    const std::string address = "round" + std::to_string(++stored) + "@example.com";
    rt.block_on(save_password(address, Dovecot::password, secrets));
    std::int64_t id = 0;
    {
      db::Guard db = db::lock(*state);
      AccountSettings settings;
      settings.imap = f.imap;
      id = db::insert_account(*db, address, "", "imap", settings);
    }
    sync::spawn_account(state, id);
    const std::string reported = "{\"accountId\":" + std::to_string(id) +
                                 ",\"phase\":\"error\",\"done\":0,\"total\":0,\"message\":" +
                                 nlohmann::json(error).dump();
    EXPECT_TRUE(eventually([&] { return ui->count("sync-progress", reported) == 1; })) << reported;
  }

  // A synced account with `n` more messages stored in its Archive; the one
  // numbered `poison` is called "poison".
  std::int64_t synced_account_with(int n, int poison = 0) {
    const Account added = add(form());
    EXPECT_TRUE(eventually([&] { return idle_reports(added.id) >= 1; }));
    const std::string id = std::to_string(added.id);
    db::Guard db = db::lock(*state);
    const std::int64_t folder = db::upsert_folder(*db, added.id, "Archive", "Archive", "archive");
    db->exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(n) +
             ") INSERT INTO messages (account_id, subject, date) SELECT " + id + ", CASE WHEN i = " +
             std::to_string(poison) + " THEN 'poison' ELSE 'bulk' END, i FROM n");
    db->exec("INSERT INTO message_folders (message_id, folder_id, uid, date) SELECT id, " + std::to_string(folder) +
             ", id, date FROM messages WHERE subject IN ('bulk', 'poison')");
    return added.id;
  }

  static inline Dovecot* server = nullptr;
  FakeSmtp smtp{implicit_tls()};
  MemorySecretStore secrets;
  testing_support::RecordingEvents events;
  AccountServices services;
};

}  // namespace

TEST_F(Accounts, PasswordAccountIsCheckedStoredPooledAndSynced) {
  server->deliver(Dovecot::user, "INBOX", mail(1));
  NewAccount f = form("  Test@EXAMPLE.com ");
  f.imap->host = " localhost\t";
  f.smtp->host = " 127.0.0.1 ";
  const Account added = add(f);
  EXPECT_EQ(added, (Account{added.id, "test@example.com", "Test User", "imap", std::nullopt}));

  // The hosts are stored as they were checked and connected to.
  ServerSettings imap = *f.imap, smtp_settings = *f.smtp;
  imap.host = "localhost";
  smtp_settings.host = "127.0.0.1";
  {
    db::Guard db = db::lock(*state);
    auto [address, settings] = db::account_settings(*db, added.id);
    EXPECT_EQ(address, "test@example.com");
    EXPECT_EQ(settings, (AccountSettings{imap, smtp_settings, false}));
  }
  EXPECT_EQ(secrets.at(service, "test@example.com"), std::optional<std::string>(Dovecot::password));
  // The outgoing server was signed in to and asked for NOOP, nothing sent.
  EXPECT_TRUE(smtp.messages().empty());
  const auto commands = smtp.commands();
  EXPECT_NE(std::find(commands.begin(), commands.end(), "NOOP"), commands.end());
  // The checked session waits in the pool; the task syncs with its own.
  EXPECT_TRUE(state->sessions->holds(added.id));
  EXPECT_TRUE(has_task(added.id));
  ASSERT_TRUE(eventually([&] { return idle_reports(added.id) >= 1; }));
  EXPECT_GE(count("SELECT count(*) FROM messages WHERE account_id = " + std::to_string(added.id)), 1);

  // The same address again, in another case and with spaces.
  EXPECT_EQ(add_failure(form(" TEST@example.COM")), "That account is already added.");
  EXPECT_EQ(accounts(), 1);
}

TEST_F(Accounts, AddedThroughTheCommandTableItsCheckedSessionServesTheNextServerAction) {
  // The command table keeps the password in the system keyring, where the
  // account's later sign-ins read it.
  testing_support::KeyringSession::get();
  imap::ConnectOptions options;
  options.tls.ca_file = server->ca_file();
  state->sessions = std::make_shared<sync::SessionPool>(sync::stored_accounts(), options);
  server->deliver(Dovecot::user, "INBOX", mail(1));
  commands::Context context{state.get(), nullptr, nullptr, &events};
  const nlohmann::json account = {{"address", Dovecot::user},
                                  {"displayName", "Test User"},
                                  {"password", Dovecot::password},
                                  {"imap",
                                   {{"host", "localhost"},
                                    {"port", server->imaps_port()},
                                    {"security", "tls"},
                                    {"username", Dovecot::user}}}};
  const testing_support::Answer added = testing_support::call(context, "add_account", {{"account", account}});
  ASSERT_TRUE(added.ok) << added.body;
  const std::int64_t id = nlohmann::json::parse(added.body).at("id").get<std::int64_t>();
  EXPECT_TRUE(state->sessions->holds(id));

  // The check signed in once, the sync task once with its own session.
  ASSERT_TRUE(eventually([&] { return idle_reports(id) >= 1; }));
  EXPECT_EQ(server->logins(Dovecot::user, 2), 2);
  const std::int64_t message = count("SELECT id FROM messages WHERE account_id = " + std::to_string(id));
  const testing_support::Answer read =
      testing_support::call(context, "set_flags", {{"id", message}, {"unread", false}});
  ASSERT_TRUE(read.ok) << read.body;
  // The flag went out on the checked session: no third sign-in.
  EXPECT_EQ(server->logins(Dovecot::user), 2);
  EXPECT_TRUE(state->sessions->holds(id));
}

TEST_F(Accounts, FailedChecksStoreNothing) {
  // Plain text is allowed to this computer: the server needs no certificate.
  FakeSmtpOptions noop_refused;
  noop_refused.replies["noop"] = "421 4.3.2 Shutting down";
  FakeSmtp mute(noop_refused);
  FakeSmtpOptions no_starttls;
  no_starttls.offer_starttls = false;
  FakeSmtp unencrypted(no_starttls);
  const testing_support::RefusingPort nobody;

  struct Case {
    const char* what;
    std::function<void(NewAccount&)> change;
    std::string error;  // exact, or the start when it ends with "…"
  };
  const std::vector<Case> cases = {
      {"no @", [](NewAccount& f) { f.address = " test.example.com "; }, "Enter a full email address."},
      {"no incoming server", [](NewAccount& f) { f.imap.reset(); }, "Enter the incoming mail server."},
      // Which server refused, what to check, and the server's own words.
      {"wrong password", [](NewAccount& f) { f.password = "wrong"; },
       "The incoming mail server localhost on port " + std::to_string(server->imaps_port()) +
           " did not accept the sign-in. Check the password and the user name. The server said: "
           "\"Authentication failed.…"},
      {"wrong port", [&](NewAccount& f) { f.imap->port = nobody.port(); }, "…"},
      {"plain text to another computer",
       [](NewAccount& f) { f.smtp = ServerSettings{" smtp.example.org ", 25, Security::none, "u"}; },
       "Quillmere connects to smtp.example.org only with encryption. \"None (not secure)\" is for a test server "
       "on this computer."},
      {"outgoing sign-in refused", [](NewAccount& f) { f.smtp->username = "nobody@example.com"; },
       "The outgoing mail server 127.0.0.1 on port " + std::to_string(smtp.port()) +
           " did not accept the sign-in. Check the password and the user name. The server said: "
           "\"535 5.7.8 Username and Password not accepted\""},
      {"outgoing server not there", [&](NewAccount& f) { f.smtp->port = nobody.port(); },
       "Could not connect to the outgoing mail server 127.0.0.1 on port …"},
      // Not a sign-in failure: the encryption could not start.
      {"outgoing server without STARTTLS",
       [&](NewAccount& f) {
         f.smtp->port = unencrypted.port();
         f.smtp->security = Security::starttls;
       },
       "The outgoing mail server 127.0.0.1 on port " + std::to_string(unencrypted.port()) +
           " does not offer STARTTLS, so the connection cannot be encrypted."},
      {"NOOP refused",
       [&](NewAccount& f) {
         f.smtp->port = mute.port();
         f.smtp->security = Security::none;
       },
       "The outgoing server 127.0.0.1 did not respond."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NewAccount f = form();
    c.change(f);
    const std::string error = add_failure(f);
    if (c.error.ends_with("…")) {
      EXPECT_TRUE(error.starts_with(c.error.substr(0, c.error.size() - std::string("…").size()))) << error;
      EXPECT_FALSE(error.empty());
    } else {
      EXPECT_EQ(error, c.error);
    }
    EXPECT_EQ(accounts(), 0);
    EXPECT_EQ(secrets.writes, 0);
  }
  EXPECT_TRUE(state->wakers->signals.empty());

  // The keyring refuses: no account row.
  secrets.failing_writes.insert(service);
  EXPECT_EQ(add_failure(form()), "Could not save the password in the system keyring: The keyring refused the item.");
  EXPECT_EQ(accounts(), 0);
}

// Every way a connection fails names the server, its host and port, and
// what to check: the same sentence from the check of a new account and from
// a sync round of a stored one. The servers are waited on as the program
// waits on them, however loaded the machine is; the servers that never
// answer are the next test's.
TEST_F(Accounts, ConnectionFailuresNameTheServerAndWhatToCheck) {
  FakeSmtp plain_smtp;  // SMTP where IMAP is expected
  // An IMAP server that will not start the encryption, and one that closes
  // the connection on the sign-in: neither refused the sign-in.
  testing_support::FakeImap no_starttls({"S: * OK ready", "C: A1 STARTTLS", "S: A1 NO [UNAVAILABLE] not now"});
  testing_support::FakeImap closing(
      {"S: * OK ready", "C: A1 LOGIN \"u\" " + imap::quote(Dovecot::password), "close"});
  const std::string check = "Check the server name, the port and the encryption.";
  const std::string untrusted =
      ": its certificate is not signed by a trusted authority (it may be self-signed). Check the server name; if it "
      "is right, the server needs a certificate from a trusted authority.";
  const std::string expired =
      ": its certificate has expired or is not valid yet. Check the date and time of this computer; if they are "
      "right, the server needs a new certificate.";
  const std::string other_name =
      ": its certificate was issued for another name. Check that the server name is the one its certificate was "
      "issued for.";
  const testing_support::RefusingPort nobody;
  const std::string unused = std::to_string(nobody.port());
  // Servers that present a certificate made for this run by the authority
  // the client trusts (or by none): self-signed with the right names,
  // expired, or for another name.
  std::map<std::string, std::unique_ptr<Dovecot>> imap_with;
  std::map<std::string, std::unique_ptr<FakeSmtp>> smtp_with;
  for (const char* name : {"self-signed", "expired", "other-name"}) {
    testing_support::DovecotOptions dovecot;
    dovecot.certificate = (std::filesystem::path(server->ca_file()).parent_path() / name).string();
    imap_with[name] = std::make_unique<Dovecot>(dovecot);
    FakeSmtpOptions options = implicit_tls();
    options.certificate = (std::filesystem::path(smtp.ca_file()).parent_path() / name).string();
    smtp_with[name] = std::make_unique<FakeSmtp>(options);
  }
  auto imap_at = [&](const char* name) { return std::to_string(imap_with[name]->imaps_port()); };
  auto smtp_at = [&](const char* name) { return std::to_string(smtp_with[name]->port()); };

  struct Case {
    const char* what;
    std::function<void(NewAccount&)> change;
    std::string error;
    bool incoming;  // also tried by a sync round
  };
  const std::vector<Case> cases = {
      {"an SMTP server on the IMAP port",
       [&](NewAccount& f) { f.imap = ServerSettings{"127.0.0.1", plain_smtp.port(), Security::none, "u"}; },
       "Could not connect to the incoming mail server 127.0.0.1 on port " + std::to_string(plain_smtp.port()) +
           ": what answered there is not an IMAP server. Check the port and the encryption.",
       true},
      {"an incoming server that refuses to start the encryption",
       [&](NewAccount& f) { f.imap = ServerSettings{"127.0.0.1", no_starttls.port(), Security::starttls, "u"}; },
       "Could not connect to the incoming mail server 127.0.0.1 on port " + std::to_string(no_starttls.port()) +
           ": it refused to start the encryption. " + check + " The server said: \"[UNAVAILABLE] not now\"",
       true},
      {"an incoming server that closes the connection on the sign-in",
       [&](NewAccount& f) { f.imap = ServerSettings{"127.0.0.1", closing.port(), Security::none, "u"}; },
       "Could not connect to the incoming mail server 127.0.0.1 on port " + std::to_string(closing.port()) +
           ": it closed the connection. " + check,
       true},
      {"an incoming server whose certificate is not trusted",
       [&](NewAccount& f) { f.imap = ServerSettings{"localhost", smtp.port(), Security::tls, "u"}; },
       "Could not connect to the incoming mail server localhost on port " + std::to_string(smtp.port()) + untrusted,
       true},
      {"an incoming server whose certificate signs itself",
       [&](NewAccount& f) { f.imap->port = imap_with["self-signed"]->imaps_port(); },
       "Could not connect to the incoming mail server localhost on port " + imap_at("self-signed") + untrusted, true},
      {"an incoming server whose certificate expired",
       [&](NewAccount& f) { f.imap->port = imap_with["expired"]->imaps_port(); },
       "Could not connect to the incoming mail server localhost on port " + imap_at("expired") + expired, true},
      {"an incoming server whose certificate is for another name",
       [&](NewAccount& f) { f.imap->port = imap_with["other-name"]->imaps_port(); },
       "Could not connect to the incoming mail server localhost on port " + imap_at("other-name") + other_name, true},

      {"no incoming server on the port",
       [&](NewAccount& f) { f.imap = ServerSettings{"127.0.0.1", std::uint16_t(std::stoi(unused)), Security::tls, "u"}; },
       "Could not connect to the incoming mail server 127.0.0.1 on port " + unused + ". " + check +
           " (Connection refused)",
       true},
      {"an IMAP server on the SMTP port",
       [&](NewAccount& f) { f.smtp = ServerSettings{"127.0.0.1", server->imap_port(), Security::none, "u"}; },
       "Could not connect to the outgoing mail server 127.0.0.1 on port " + std::to_string(server->imap_port()) +
           ": what answered there is not an SMTP server. Check the port and the encryption.",
       false},
      {"an outgoing server whose certificate is not trusted",
       [&](NewAccount& f) { f.smtp = ServerSettings{"localhost", server->imaps_port(), Security::tls, "u"}; },
       "Could not connect to the outgoing mail server localhost on port " + std::to_string(server->imaps_port()) +
           untrusted,
       false},
      {"an outgoing server whose certificate signs itself",
       [&](NewAccount& f) { f.smtp = ServerSettings{"localhost", smtp_with["self-signed"]->port(), Security::tls, "u"}; },
       "Could not connect to the outgoing mail server localhost on port " + smtp_at("self-signed") + untrusted, false},
      {"an outgoing server whose certificate expired",
       [&](NewAccount& f) { f.smtp = ServerSettings{"localhost", smtp_with["expired"]->port(), Security::tls, "u"}; },
       "Could not connect to the outgoing mail server localhost on port " + smtp_at("expired") + expired, false},
      {"an outgoing server whose certificate is for another name",
       [&](NewAccount& f) { f.smtp = ServerSettings{"localhost", smtp_with["other-name"]->port(), Security::tls, "u"}; },
       "Could not connect to the outgoing mail server localhost on port " + smtp_at("other-name") + other_name, false},
  };
  int stored = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NewAccount f = form();
    c.change(f);
    expect_connection_failure(f, c.error, c.incoming, stored);
  }
}

// A server that takes the connection and never answers is given up at the
// opening's limit, one second here, with the same sentences. The short
// bound is set for the silent server alone: the other server of the form
// is waited on as the program waits on it.
TEST_F(Accounts, AServerThatNeverAnswersIsGivenUpAtTheOpeningsLimit) {
  const std::string check = "Check the server name, the port and the encryption.";
  int stored = 0;
  FakeSmtpOptions silent_options;
  silent_options.silent = true;
  FakeSmtp silent_smtp(silent_options);
  const auto ordinary_step = services.smtp.step;
  services.smtp.step = 1s;
  NewAccount outgoing = form();
  outgoing.smtp = ServerSettings{"127.0.0.1", silent_smtp.port(), Security::none, "u"};
  expect_connection_failure(outgoing,
                            "Could not connect to the outgoing mail server 127.0.0.1 on port " +
                                std::to_string(silent_smtp.port()) + ": it did not answer within 1 second. " + check,
                            false, stored);
  services.smtp.step = ordinary_step;

  testing_support::FakeImap mute({"silent"});  // accepts and never answers
  imap::ConnectOptions quick;
  quick.tls.ca_file = server->ca_file();
  quick.limit = 1s;
  state->sessions = std::make_shared<sync::SessionPool>(sync::stored_accounts(secrets), quick);
  NewAccount incoming = form();
  incoming.imap = ServerSettings{"127.0.0.1", mute.port(), Security::none, "u"};
  expect_connection_failure(incoming,
                            "Could not connect to the incoming mail server 127.0.0.1 on port " +
                                std::to_string(mute.port()) + ": it did not answer within 1 second. " + check,
                            true, stored);
}

// A server that repeats the password in its refusal, in any form: the
// sentence leaves its words out, readable, in the Add account answer and in
// the sync task's report, and so for the outgoing server's refusal; words
// that hold no form of it are shown.
TEST_F(Accounts, ARefusalThatRepeatsThePasswordInAnyFormIsLeftOut) {
  const std::string checked = " did not accept the sign-in. Check the password and the user name.";
  const std::string left_out = " The server's reply is left out because it may repeat the password.";
  int n = 0;
  for (const auto& c : testing_support::echoed_passwords(FakeSmtp::user)) {
    SCOPED_TRACE(c.name);
    // A password beyond ASCII goes as a literal.
    const bool ascii = std::all_of(c.password.begin(), c.password.end(), [](char b) { return (b & 0x80) == 0; });
    const std::vector<std::string> login =
        ascii ? std::vector<std::string>{"C: A1 LOGIN \"u\" " + imap::quote(c.password)}
              : std::vector<std::string>{"C: A1 LOGIN \"u\" {" + std::to_string(c.password.size()) + "}", "S: + go on",
                                         "C: " + c.password};
    const auto script = [&](const std::string& answer) {
      std::vector<std::string> lines{"S: * OK ready"};
      lines.insert(lines.end(), login.begin(), login.end());
      lines.push_back(answer);
      return lines;
    };
    testing_support::FakeImap echo(script("S: A1 NO " + c.imap));
    const std::string sentence = "The incoming mail server 127.0.0.1 on port " + std::to_string(echo.port()) + checked +
                                 (c.left_out ? left_out : " The server said: \"" + c.imap + "\"");
    NewAccount f = form("echo" + std::to_string(++n) + "@example.com");
    f.password = c.password;
    f.imap = ServerSettings{"127.0.0.1", echo.port(), Security::none, "u"};
    f.smtp.reset();
    EXPECT_EQ(add_failure(f), sentence);
    EXPECT_EQ(echo.mismatch(), "");

    // Stored with that password: the sync task's report says the same.
    rt.block_on(save_password(f.address, c.password, secrets));
    std::int64_t id = 0;
    {
      db::Guard db = db::lock(*state);
      AccountSettings settings;
      settings.imap = f.imap;
      id = db::insert_account(*db, f.address, "", "imap", settings);
    }
    sync::spawn_account(state, id);
    const std::string reported = "{\"accountId\":" + std::to_string(id) +
                                 ",\"phase\":\"error\",\"done\":0,\"total\":0,\"message\":" +
                                 nlohmann::json(sentence).dump();
    EXPECT_TRUE(eventually([&] { return ui->count("sync-progress", reported) == 1; })) << reported;

    // The outgoing server repeats it after the incoming one took it.
    FakeSmtpOptions repeating;  // plain text is allowed to this computer
    repeating.replies["auth"] = c.smtp;
    FakeSmtp outgoing(repeating);
    testing_support::FakeImap accepting(script("S: A1 OK signed in"));
    f.address = "out" + std::to_string(n) + "@example.com";
    f.imap->port = accepting.port();
    f.smtp = ServerSettings{"127.0.0.1", outgoing.port(), Security::none, FakeSmtp::user};
    EXPECT_EQ(add_failure(f), "The outgoing mail server 127.0.0.1 on port " + std::to_string(outgoing.port()) +
                                  checked + (c.left_out ? left_out : " The server said: \"" + c.smtp + "\""));
  }
}

// A refusal of ten megabytes, from either server: the answer is a short
// sentence, given within the sign-in's own limit, whether the words are
// shown (cut) or left out (they repeat the password throughout).
TEST_F(Accounts, ARefusalOfTenMegabytesIsAShortSentence) {
  const std::string password = "Tr0ub4dor&3xyz";
  const std::string phrase = "Authentication failed. ";
  std::string failed, echoed;
  while (failed.size() < (10u << 20)) failed += phrase;
  while (echoed.size() < (10u << 20)) echoed += "Rejected " + password + " ";
  std::string shown;
  for (int i = 0; i < 13; ++i) shown += phrase;
  shown += "A...";  // 300 characters, then the mark of the cut
  const std::string checked = " did not accept the sign-in. Check the password and the user name.";
  const std::string login = "C: A1 LOGIN \"u\" " + imap::quote(password);
  NewAccount f = form("big@example.com");
  f.password = password;
  f.smtp.reset();
  for (const auto& [said, ending] : {std::pair(failed, " The server said: \"" + shown + "\""),
                                     std::pair(echoed, std::string(" The server's reply is left out because it may "
                                                                   "repeat the password."))}) {
    testing_support::FakeImap refusing({"S: * OK ready", login, "S: A1 NO " + said});
    f.imap = ServerSettings{"127.0.0.1", refusing.port(), Security::none, "u"};
    EXPECT_EQ(add_failure(f), "The incoming mail server 127.0.0.1 on port " + std::to_string(refusing.port()) +
                                  checked + ending);
  }
  // The outgoing server's, on one line and on two hundred.
  std::string lines;
  for (int i = 0; i < 199; ++i) lines += "535-5.7.8 " + failed.substr(0, 50000) + "\r\n";
  lines += "535 5.7.8 " + failed.substr(0, 50000);
  testing_support::FakeImap accepting({"S: * OK ready", login, "S: A1 OK signed in"});
  f.imap = ServerSettings{"127.0.0.1", accepting.port(), Security::none, "u"};
  for (const std::string& reply : {"535 5.7.8 " + failed, lines}) {
    FakeSmtpOptions refusing;
    refusing.replies["auth"] = reply;
    FakeSmtp outgoing(refusing);
    f.smtp = ServerSettings{"127.0.0.1", outgoing.port(), Security::none, FakeSmtp::user};
    std::string words = "535 5.7.8 " + shown;
    words.erase(words.size() - 9);  // 300 characters after the code, as above
    EXPECT_EQ(add_failure(f), "The outgoing mail server 127.0.0.1 on port " + std::to_string(outgoing.port()) +
                                  checked + " The server said: \"" + words + "...\"");
  }
}

// Two accounts added at once go through the one loop of the page's commands:
// while the first reads a refusal of ten megabytes that has not ended, the
// second is signed in and added; then the first ends with a short sentence.
TEST_F(Accounts, ALongRefusalHoldsUpNoOtherAddition) {
  testing_support::KeyringSession::get();
  const std::string password = "Tr0ub4dor&3xyz";
  std::string echoed;
  while (echoed.size() < (10u << 20)) echoed += "Rejected " + password + " ";
  testing_support::FakeImap refusing(
      {"S: * OK ready", "C: A1 LOGIN \"u\" " + imap::quote(password), "S~ A1 NO " + echoed, "hold", "S: "});
  // The first addition waits for the rest of its answer as long as the test
  // needs: no sign-in limit may end it first.
  imap::ConnectOptions options;
  options.tls.ca_file = server->ca_file();
  options.limit = 1h;
  state->sessions = std::make_shared<sync::SessionPool>(sync::stored_accounts(secrets), options);
  commands::Context context{state.get(), nullptr, nullptr, &events};
  const nlohmann::json first = {
      {"address", "first@example.com"},
      {"displayName", ""},
      {"password", password},
      {"imap", {{"host", "127.0.0.1"}, {"port", refusing.port()}, {"security", "none"}, {"username", "u"}}}};
  auto adding_first = std::async(std::launch::async, [&] {
    return testing_support::call(context, "add_account", {{"account", first}});
  });
  ASSERT_TRUE(eventually([&] { return refusing.received().find("LOGIN") != std::string::npos; }));

  const nlohmann::json second = {
      {"address", Dovecot::user},
      {"displayName", ""},
      {"password", Dovecot::password},
      {"imap", {{"host", "localhost"}, {"port", server->imaps_port()}, {"security", "tls"}, {"username", Dovecot::user}}}};
  const testing_support::Answer added = testing_support::call(context, "add_account", {{"account", second}});
  EXPECT_TRUE(added.ok) << added.body;
  EXPECT_EQ(adding_first.wait_for(0s), std::future_status::timeout);

  refusing.resume();
  ASSERT_EQ(adding_first.wait_for(5min), std::future_status::ready);
  const testing_support::Answer refused = adding_first.get();
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.body, "The incoming mail server 127.0.0.1 on port " + std::to_string(refusing.port()) +
                              " did not accept the sign-in. Check the password and the user name. The server's "
                              "reply is left out because it may repeat the password.");
}

TEST_F(Accounts, RemovingDeletesInBatchesAndEverythingOfTheAccount) {
  // 4,500 stored messages, a queued operation, a learnt receiving server and
  // a cached token.
  const std::int64_t id = synced_account_with(4500);
  {
    db::Guard db = db::lock(*state);
    db::enqueue_op(*db, id, "flag", nlohmann::json{{"messageId", 1}, {"flag", "\\Seen"}, {"on", true}}, 0);
    db::set_setting(*db, db::auth_server_key(id), "mx.example.org");
  }
  state->tokens->put(id, "token", now() + 3600);
  std::vector<int> batches;
  services.batch = 2000;
  services.after_batch = [&](int n) { batches.push_back(n); };

  // With what the task synced: 4,500 or a few more, in batches of 2,000,
  // the rest, then one that finds nothing.
  const std::int64_t stored = count("SELECT count(*) FROM messages");
  ASSERT_LT(stored, 6000);
  const std::vector<int> expected = {2000, 2000, static_cast<int>(stored - 4000), 0};

  rt.block_on(remove_account(state, id, services));
  EXPECT_EQ(batches, expected);
  EXPECT_EQ(count("SELECT count(*) FROM messages"), 0);
  for (const char* table : {"accounts", "folders", "pending_ops", "message_folders", "threads"})
    EXPECT_EQ(count(std::string("SELECT count(*) FROM ") + table), 0) << table;
  EXPECT_EQ(count("SELECT count(*) FROM settings WHERE key LIKE 'auth_server_%'"), 0);
  EXPECT_FALSE(state->tokens->find(id));
  EXPECT_FALSE(secrets.at(service, Dovecot::user));
  EXPECT_FALSE(has_task(id));
  EXPECT_FALSE(state->sessions->holds(id));
  EXPECT_EQ(events.mail_changed(), std::vector<std::int64_t>{id});
  // A password account sends nothing to Google (no endpoint is even set).

  EXPECT_EQ(remove_failure(id), "Query returned no rows");
  EXPECT_EQ(events.mail_changed().size(), 1u);
}

TEST_F(Accounts, AFailedDeletionKeepsTheAccountSyncingAndARepeatFinishesIt) {
  const std::int64_t id = synced_account_with(3000, 2500);
  {
    db::Guard db = db::lock(*state);
    db->exec("CREATE TEMP TRIGGER refuse BEFORE DELETE ON messages WHEN old.subject = 'poison' "
             "BEGIN SELECT RAISE(ABORT, 'the disk is full'); END");
  }
  const std::size_t reports = ui->count("sync-progress", "{\"accountId\":" + std::to_string(id));
  EXPECT_EQ(remove_failure(id), "the disk is full");
  EXPECT_EQ(accounts(), 1);
  EXPECT_TRUE(has_task(id));
  EXPECT_TRUE(secrets.at(service, Dovecot::user));
  EXPECT_TRUE(events.mail_changed().empty());
  // The task started again: it reports a new round.
  ASSERT_TRUE(
      eventually([&] { return ui->count("sync-progress", "{\"accountId\":" + std::to_string(id)) > reports; }));

  {
    db::Guard db = db::lock(*state);
    db->exec("DROP TRIGGER refuse");
  }
  rt.block_on(remove_account(state, id, services));
  EXPECT_EQ(accounts(), 0);
  EXPECT_EQ(count("SELECT count(*) FROM messages"), 0);
  EXPECT_FALSE(has_task(id));
  EXPECT_EQ(events.mail_changed(), std::vector<std::int64_t>{id});
}

TEST_F(Accounts, RemovalDuringARoundEndsTheTaskAndAReusedIdGetsNothingOfIt) {
  // The old account's server holds mail; the new one's mailbox is empty.
  const std::string user = Dovecot::user;
  server->load_messages(user, "INBOX", 1500);
  // The task stops after its first committed chunk until the test lets it
  // go. Shared with the tasks, which may outlive this body.
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool paused = false, released = false;
  };
  auto gate = std::make_shared<Gate>();
  state->engine->committed = [gate] {
    std::unique_lock lock(gate->mutex);
    if (gate->paused) return;
    gate->paused = true;
    gate->changed.notify_all();
    gate->changed.wait_for(lock, 60s, [&] { return gate->released; });
  };
  NewAccount f = form(user);
  f.imap->username = user;
  f.smtp.reset();
  const Account old = add(f);
  {
    std::unique_lock lock(gate->mutex);
    ASSERT_TRUE(gate->changed.wait_for(lock, 60s, [&] { return gate->paused; }));
  }
  EXPECT_GT(count("SELECT count(*) FROM messages"), 0);
  const long one_task = state.use_count();

  rt.block_on(remove_account(state, old.id, services));
  EXPECT_EQ(count("SELECT count(*) FROM messages"), 0);
  // A new account gets the same id (the highest row id was removed); its
  // mailbox is empty.
  NewAccount other = form(Dovecot::quote_user);
  other.imap->username = Dovecot::quote_user;
  other.password = Dovecot::quote_password;
  other.smtp.reset();
  const Account added = add(other);
  ASSERT_EQ(added.id, old.id);
  ASSERT_TRUE(eventually([&] { return idle_reports(added.id) >= 1; }));
  {
    std::lock_guard lock(gate->mutex);
    gate->released = true;
  }
  gate->changed.notify_all();
  // The old task ends at its next step: the references are those of one
  // task again.
  ASSERT_TRUE(eventually([&] { return state.use_count() == one_task; }));
  EXPECT_EQ(count("SELECT count(*) FROM messages"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM folders WHERE path = 'INBOX'"), 1);
  EXPECT_EQ(ui->count("sync-progress", "\"phase\":\"error\""), 0u);
}

TEST_F(Accounts, RemovingALargeAccountLeavesTheLockFreeBetweenBatches) {
  std::int64_t id = 0;
  {
    db::Guard db = db::lock(*state);
    AccountSettings settings;
    settings.imap = ServerSettings{"localhost", 1, Security::tls, "big"};
    id = db::insert_account(*db, "big@example.org", "Big", "imap", settings);
    const std::int64_t folder = db::upsert_folder(*db, id, "INBOX", "Inbox", "inbox");
    db::Transaction tx(*db);
    db->exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
             "INSERT INTO messages (account_id, from_address, subject, date) SELECT " + std::to_string(id) +
             ", 'ann@example.org', 'message ' || i, i FROM n");
    db->exec("INSERT INTO message_folders (message_id, folder_id, uid, date) SELECT id, " + std::to_string(folder) +
             ", id, date FROM messages");
    db->exec("INSERT INTO search_index (rowid, subject, sender, recipients, body) "
             "SELECT id, subject, from_address, '', 'body text' FROM messages");
    db->exec("INSERT INTO bodies (message_id, html, plain) SELECT id, '<p>hi</p>', 'hi' FROM messages");
    tx.commit();
  }
  secrets.entries[{service, "big@example.org"}] = "pw";

  // After the first batch another command runs through the command table;
  // the deletion goes on only once it is answered (the wait is a bound).
  commands::Context context;
  context.state = state.get();
  std::promise<std::pair<bool, std::string>> answer;
  std::int64_t remaining_when_answered = -1;
  int batches = 0;
  services.batch = 2000;
  services.after_batch = [&](int) {
    if (++batches != 1) return;
    std::thread other([&] {
      commands::dispatch(context, "list_folders", nlohmann::json::object(),
                         commands::Reply([&](bool ok, std::string body) {
                           {
                             db::Guard db = db::lock(*state);
                             db::Statement s = db->prepare("SELECT count(*) FROM messages");
                             s.expect_row();
                             remaining_when_answered = s.int64(0);
                           }
                           answer.set_value({ok, body});
                         }));
    });
    other.join();
  };
  rt.block_on(remove_account(state, id, services));

  auto [ok, body] = answer.get_future().get();
  EXPECT_TRUE(ok) << body;
  EXPECT_NE(body.find("\"Inbox\""), std::string::npos);
  // Answered between two batches: one batch gone, the rest still there.
  EXPECT_EQ(remaining_when_answered, 100000 - 2000);
  EXPECT_EQ(batches, 51);
  EXPECT_EQ(count("SELECT count(*) FROM messages"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM bodies"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM search_index"), 0);
  EXPECT_EQ(accounts(), 0);
}

class GoogleSignIn : public Accounts {
 protected:
  GoogleSignIn() {
    db::Guard db = db::lock(*state);
    db::set_setting(*db, "google_client_id", "client-1");
    db::set_setting(*db, "google_client_secret", "shh");
  }
  void SetUp() override {
    services.opener = &browser;
    services.google.token_url = https.url("/token");
    services.google.revoke_url = https.url("/revoke");
    services.google.http.ca_file = https.ca_file();
    services.google_imap = ServerSettings{"localhost", server->imaps_port(), Security::tls, ""};
    services.wait.total = 60s;
    https.route("/revoke", HttpsServer::Reply{200, ""});
  }
  void answer_tokens(const std::string& json) { https.route("/token", HttpsServer::Reply{200, json}); }
  std::string sign_in_failure(const std::string& address) {
    return error_of(google_sign_in(state, address, " G ", services));
  }
  std::vector<std::string> revoked() {
    std::vector<std::string> out;
    for (const auto& r : https.requests_to("/revoke")) out.push_back(r.body);
    return out;
  }

  HttpsServer https;
  FakeBrowser browser;
};

TEST_F(GoogleSignIn, SignsInStoresTheRefreshTokenAndCachesTheAccessToken) {
  answer_tokens(R"({"access_token":"good-token","refresh_token":"1//refresh","expires_in":3600})");
  const Account added = rt.block_on(google_sign_in(state, " OAuth@Example.com ", " G ", services));
  EXPECT_EQ(added, (Account{added.id, "oauth@example.com", "G", "gmail", std::nullopt}));

  ASSERT_EQ(browser.opened.size(), 1u);
  EXPECT_EQ(FakeBrowser::parameter(browser.opened[0], "login_hint"), "oauth@example.com");
  const std::string redirect = FakeBrowser::parameter(browser.opened[0], "redirect_uri");
  const auto exchanges = https.requests_to("/token");
  ASSERT_EQ(exchanges.size(), 1u);
  const std::string& form = exchanges[0].body;
  EXPECT_NE(form.find("code=the-code"), std::string::npos) << form;
  EXPECT_NE(form.find("grant_type=authorization_code"), std::string::npos);
  EXPECT_NE(form.find("redirect_uri=http%3A%2F%2F127.0.0.1%3A" + redirect.substr(redirect.rfind(':') + 1)),
            std::string::npos)
      << form;

  EXPECT_EQ(secrets.at(service, "oauth@example.com"), std::optional<std::string>("1//refresh"));
  auto cached = state->tokens->find(added.id);
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->access_token, "good-token");
  EXPECT_GT(cached->expires_at, now() + 3000);
  {
    db::Guard db = db::lock(*state);
    auto [address, settings] = db::account_settings(*db, added.id);
    EXPECT_TRUE(settings.oauth);
    EXPECT_EQ(settings.imap->username, "oauth@example.com");
    EXPECT_EQ(settings.smtp, (ServerSettings{"smtp.gmail.com", 465, Security::tls, "oauth@example.com"}));
  }
  EXPECT_TRUE(state->sessions->holds(added.id));
  // The task signs in with the cached token: no refresh.
  ASSERT_TRUE(eventually([&] { return idle_reports(added.id) >= 1; }));
  EXPECT_EQ(https.requests_to("/token").size(), 1u);
  EXPECT_TRUE(revoked().empty());

  EXPECT_EQ(sign_in_failure("oauth@EXAMPLE.com"), "That account is already added.");
  EXPECT_EQ(browser.opened.size(), 1u);

  // Removing it revokes the stored refresh token and forgets the cache.
  rt.block_on(remove_account(state, added.id, services));
  EXPECT_EQ(revoked(), std::vector<std::string>{"token=1%2F%2Frefresh"});
  EXPECT_FALSE(state->tokens->find(added.id));
  EXPECT_FALSE(secrets.at(service, "oauth@example.com"));
}

TEST_F(GoogleSignIn, AFailureAfterTheCodeExchangeRevokesTheNewGrantAndStoresNothing) {
  struct Case {
    const char* what;
    std::string tokens;
    std::string error;  // the start of it
    std::string revoked;
  };
  const std::vector<Case> cases = {
      {"no refresh token", R"({"access_token":"good-token","expires_in":3600})",
       "Google did not return a refresh token. Remove Quillmere under \"Third-party access\" in your Google account "
       "and try again.",
       "token=good-token"},
      {"IMAP refuses the token", R"({"access_token":"bad-token","refresh_token":"r2","expires_in":3600})",
       "The incoming mail server ", "token=r2"},
  };
  std::size_t revocations = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    answer_tokens(c.tokens);
    const std::string error = sign_in_failure("oauth@example.com");
    EXPECT_TRUE(error.starts_with(c.error)) << error;
    ASSERT_EQ(revoked().size(), ++revocations);
    EXPECT_EQ(revoked().back(), c.revoked);
    EXPECT_EQ(accounts(), 0);
    EXPECT_EQ(secrets.writes, 0);
  }

  // Failures before the browser opens, and a refused exchange, revoke nothing.
  const std::size_t opened = browser.opened.size();
  EXPECT_EQ(sign_in_failure("oauth.example.com"), "Enter your full Gmail address.");
  {
    db::Guard db = db::lock(*state);
    db::set_setting(*db, "google_client_id", " ");
  }
  EXPECT_EQ(sign_in_failure("oauth@example.com"), "Enter your Google client ID in Settings, under Accounts, first.");
  EXPECT_EQ(browser.opened.size(), opened);
  {
    db::Guard db = db::lock(*state);
    db::set_setting(*db, "google_client_id", "client-1");
  }
  https.route("/token", HttpsServer::Reply{400, R"({"error":"invalid_grant"})"});
  EXPECT_EQ(sign_in_failure("oauth@example.com"),
            "Google refused the sign-in (400 Bad Request): {\"error\":\"invalid_grant\"}");
  EXPECT_EQ(revoked().size(), revocations);
  EXPECT_EQ(accounts(), 0);
}

TEST_F(GoogleSignIn, RemovingAGoogleAccountWhoseSecretCannotBeReadStillRemovesIt) {
  std::int64_t id = 0;
  {
    db::Guard db = db::lock(*state);
    AccountSettings settings;
    settings.imap = ServerSettings{"imap.gmail.com", 993, Security::tls, "g@gmail.com"};
    settings.oauth = true;
    id = db::insert_account(*db, "g@gmail.com", "G", "gmail", settings);
    db::upsert_folder(*db, id, "INBOX", "Inbox", "inbox");
  }
  secrets.entries[{service, "g@gmail.com"}] = "1//refresh";
  secrets.failing_reads.insert(service);
  rt.block_on(remove_account(state, id, services));
  EXPECT_TRUE(revoked().empty());
  EXPECT_EQ(accounts(), 0);
  EXPECT_EQ(count("SELECT count(*) FROM folders"), 0);
  EXPECT_FALSE(secrets.at(service, "g@gmail.com"));
  EXPECT_EQ(events.mail_changed(), std::vector<std::int64_t>{id});
}
