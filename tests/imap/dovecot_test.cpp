// The client against a real Dovecot on 127.0.0.1.

#include <gtest/gtest.h>

#include <thread>

#include "error/error.hpp"
#include "imap/connect.hpp"
#include "imap/fetch.hpp"
#include "imap/names.hpp"
#include "platform/runtime.hpp"
#include "support/dovecot.hpp"
#include "support/imap_relay.hpp"
#include "support/loopback_listener.hpp"

using namespace imap;
using namespace std::chrono_literals;
using testing_support::Dovecot;

namespace {

class DovecotImap : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server = new Dovecot(); }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }

  ConnectOptions options(const std::string& ca) {
    ConnectOptions o;
    o.tls.ca_file = ca;
    // No test here measures the opening: its limit only stops a server that
    // hangs, however loaded the machine.
    o.limit = std::chrono::minutes(2);
    return o;
  }

  ServerSettings settings(Security security, const std::string& host = "localhost",
                          const std::string& user = Dovecot::user) {
    std::uint16_t port = security == Security::tls ? server->imaps_port() : server->imap_port();
    return ServerSettings{host, port, security, user};
  }

  Session connect(ServerSettings s, Secret secret) {
    return rt.block_on(connect_with(std::move(s), std::move(secret), options(server->ca_file())));
  }

  std::string connect_error(ServerSettings s, Secret secret, const std::string& ca) {
    try {
      rt.block_on(connect_with(std::move(s), std::move(secret), options(ca)));
    } catch (const Error& e) {
      return e.message();
    }
    return "";
  }

  template <class T>
  T run(asio::awaitable<T> task) {
    return rt.block_on(std::move(task));
  }

  static Dovecot* server;
  platform::Runtime rt{2};
};

Dovecot* DovecotImap::server = nullptr;

// Failed sign-ins slow the server's later sign-ins from the same address down
// (its authentication penalty), so they get a server of their own.
class DovecotRefusals : public DovecotImap {};

bool starts_with(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

TEST_F(DovecotImap, SignsInOverEveryTransport) {
  struct Case {
    Security security;
    std::string host;
    Secret secret;
    std::string user;
  } cases[] = {
      {Security::tls, "localhost", Secret::password(Dovecot::password), Dovecot::user},
      {Security::tls, "127.0.0.1", Secret::password(Dovecot::password), Dovecot::user},  // IP address server name
      {Security::starttls, "localhost", Secret::password(Dovecot::password), Dovecot::user},
      {Security::starttls, "127.0.0.1", Secret::password(Dovecot::password), Dovecot::user},
      {Security::none, "127.0.0.1", Secret::password(Dovecot::password), Dovecot::user},
      {Security::tls, "localhost", Secret::password(Dovecot::quote_password), Dovecot::quote_user},
      {Security::tls, "localhost", Secret::access_token(Dovecot::token), Dovecot::oauth_user},
  };
  for (auto& c : cases) {
    EXPECT_EQ(connect_error(settings(c.security, c.host, c.user), c.secret, server->ca_file()), "") << c.host;
  }
}

TEST_F(DovecotRefusals, SignInsAndCertificates) {
  auto wrong = connect_error(settings(Security::tls), Secret::password("wrong"), server->ca_file());
  // Which server, what to check, and the server's words; no client record.
  EXPECT_TRUE(starts_with(wrong, "The incoming mail server localhost on port " + std::to_string(server->imaps_port()) +
                                     " did not accept the sign-in. Check the password and the user name. The "
                                     "server said: \"Authentication failed."))
      << wrong;
  EXPECT_EQ(wrong.find("code:"), std::string::npos) << wrong;
  EXPECT_EQ(wrong.find("wrong"), std::string::npos);
  auto token = connect_error(settings(Security::tls, "localhost", Dovecot::oauth_user), Secret::access_token("bad-token"),
                             server->ca_file());
  EXPECT_TRUE(starts_with(token, "The incoming mail server localhost on port " + std::to_string(server->imaps_port()) +
                                     " did not accept the Google sign-in. The server said: \"[AUTHENTICATIONFAILED]"))
      << token;
  // A chain that the trust store does not know, over both upgrades: the
  // host is named and the certificate blamed, not the TLS library's words.
  for (auto security : {Security::tls, Security::starttls}) {
    EXPECT_EQ(connect_error(settings(security), Secret::password(Dovecot::password), server->other_ca_file()),
              "Could not connect to the incoming mail server localhost on port " +
                  std::to_string(settings(security).port) +
                  ": its certificate is not signed by a trusted authority (it may be self-signed). Check the server "
                  "name; if it is right, the server needs a certificate from a trusted authority.");
  }
  // Settings that reach no mail server say what to check, the library's
  // text after it: implicit TLS to the plain port, and a port nobody serves.
  auto wrong_encryption = settings(Security::tls);
  wrong_encryption.port = server->imap_port();
  const std::string check = ". Check the server name, the port and the encryption. (";
  EXPECT_TRUE(starts_with(connect_error(wrong_encryption, Secret::password(Dovecot::password), server->ca_file()),
                          "Could not connect to the incoming mail server localhost on port " +
                              std::to_string(server->imap_port()) + check));
  auto closed = settings(Security::tls, "127.0.0.1");
  const testing_support::RefusingPort nobody;
  closed.port = nobody.port();
  EXPECT_EQ(connect_error(closed, Secret::password(Dovecot::password), server->ca_file()),
            "Could not connect to the incoming mail server 127.0.0.1 on port " + std::to_string(closed.port) + check +
                "Connection refused)");
  // A certificate that does not name the host asked for.
  auto mismatch = run([](std::uint16_t port, std::string ca) -> asio::awaitable<std::string> {
    auto tcp = co_await platform::tcp_connect("127.0.0.1", port);
    platform::TlsOptions tls{ca};
    try {
      co_await platform::tls_handshake(std::move(tcp), "mail.example.org", tls);
    } catch (const std::system_error& e) {
      co_return std::string(e.what());
    }
    co_return std::string();
  }(server->imaps_port(), server->ca_file()));
  EXPECT_NE(mismatch.find("certificate issued for another name"), std::string::npos) << mismatch;
  EXPECT_FALSE(platform::is_valid_server_name("bad host!"));
  EXPECT_TRUE(platform::is_valid_server_name("::1"));
}

TEST_F(DovecotImap, FoldersRolesAndNames) {
  server->doveadm(std::string("mailbox create -u ") + Dovecot::user + " 'Entwürfe' 'Work/Sub'");
  auto session = connect(settings(Security::tls), Secret::password(Dovecot::password));
  auto listed = run([](Session& s) -> asio::awaitable<Listed> { co_return co_await s.list(); }(session));
  ASSERT_TRUE(listed.completion.ok());
  std::map<std::string, std::string> roles;
  for (const auto& folder : listed.folders) {
    auto role = role_from_attributes(folder.attributes);
    roles[decode_folder_name(folder.name)] = role.empty() ? role_from_name(decode_folder_name(folder.name)) : role;
    EXPECT_EQ(folder.delimiter, '/');
  }
  EXPECT_EQ(roles["INBOX"], "inbox");
  EXPECT_EQ(roles["Drafts"], "drafts");
  EXPECT_EQ(roles["Sent"], "sent");
  EXPECT_EQ(roles["Junk"], "junk");
  EXPECT_EQ(roles["Archive"], "archive");
  EXPECT_EQ(roles["Entwürfe"], "custom");
  EXPECT_EQ(roles.count("Work/Sub"), 1u);
  auto caps = run([](Session& s) -> asio::awaitable<CapabilityList> { co_return co_await s.capability(); }(session));
  for (const char* name : {"IDLE", "MOVE", "UIDPLUS", "SPECIAL-USE"}) EXPECT_TRUE(caps.has(name)) << name;
  // The name goes back to the server as it came.
  auto selected =
      run([](Session& s) -> asio::awaitable<Mailbox> { co_return co_await s.select("Entw&APw-rfe"); }(session));
  EXPECT_TRUE(selected.uid_validity.has_value());
}

TEST_F(DovecotImap, FetchSearchStoreMoveAppend) {
  server->load_messages(Dovecot::user, "INBOX", 5);
  auto session = connect(settings(Security::tls), Secret::password(Dovecot::password));
  run([](Session& s) -> asio::awaitable<void> {
    auto box = co_await s.select("INBOX");
    EXPECT_GE(box.exists, 5u);
    EXPECT_TRUE(box.uid_validity.has_value());

    Command all("UID SEARCH");
    all.raw("ALL");
    auto found = co_await s.uid_search(all);
    EXPECT_TRUE(found.completion.ok());
    EXPECT_GE(found.uids.size(), 5u);

    auto headers = co_await fetch(s, "1:*", "(UID FLAGS INTERNALDATE RFC822.SIZE BODY.PEEK[HEADER])");
    EXPECT_TRUE(headers.completion.ok());
    EXPECT_EQ(headers.messages.size(), found.uids.size());
    for (const auto& m : headers.messages) {
      EXPECT_TRUE(m.uid && m.internal_date && m.size);
      auto* header = m.section("HEADER");
      EXPECT_TRUE(header && header->data && header->data->find("Message-ID: <") != std::string::npos);
      EXPECT_EQ(flags_of(m), std::make_pair(true, false));
    }

    // A UID that does not exist gives nothing, not an error.
    auto none = co_await fetch(s, "4000000", "(UID FLAGS)");
    EXPECT_TRUE(none.completion.ok());
    EXPECT_TRUE(none.messages.empty());

    std::string first = std::to_string(found.uids[0]);
    EXPECT_TRUE((co_await s.uid_store(first, true, "\\Seen \\Flagged")).ok());
    auto flagged = co_await fetch(s, first, "(UID FLAGS)");
    EXPECT_EQ(flagged.messages.size(), 1u);
    if (!flagged.messages.empty()) {
      EXPECT_EQ(flags_of(flagged.messages[0]), std::make_pair(false, true));
    }

    auto moved = co_await s.uid_move(first, "Archive");
    EXPECT_TRUE(moved.code && moved.code->rfind("COPYUID", 0) == 0);
    auto copied = co_await s.uid_copy(std::to_string(found.uids[1]), "Archive");
    EXPECT_TRUE(copied.ok());
    EXPECT_TRUE((co_await s.uid_store(std::to_string(found.uids[1]), true, "\\Deleted")).ok());
    co_await s.uid_expunge(std::to_string(found.uids[1]));
    auto gone = co_await fetch(s, std::to_string(found.uids[1]), "(UID FLAGS)");
    EXPECT_TRUE(gone.messages.empty());

    auto appended = co_await s.append("Drafts", "\\Draft \\Seen", "Subject: draft\r\n\r\nbody\r\n");
    EXPECT_TRUE(appended.code && appended.code->rfind("APPENDUID", 0) == 0);
    bool refused = false;
    try {
      co_await s.uid_move("3", "No such folder");
    } catch (const Error& e) {
      refused = e.message().rfind("no response: code: TRYCREATE", 0) == 0;
    }
    EXPECT_TRUE(refused);
    // A UTF-8 name is not modified UTF-7: the server refuses it as a literal.
    refused = false;
    try {
      co_await s.select("Entwürfe");
    } catch (const Error& e) {
      refused = e.message().rfind("no response:", 0) == 0;
    }
    EXPECT_TRUE(refused);
  }(session));
}

TEST_F(DovecotImap, IdleEndsWithNewMailAndTheSessionGoesOn) {
  auto session = connect(settings(Security::tls), Secret::password(Dovecot::password));
  std::thread deliverer([] {
    std::this_thread::sleep_for(300ms);
    server->deliver(Dovecot::user, "INBOX", "Subject: new\n\nhello\n");
  });
  auto end = run([](Session& s) -> asio::awaitable<Client::WaitEnd> {
    co_await s.select("INBOX");
    // Only a server that never tells stops here.
    auto e = co_await s.idle(nullptr, 120s);
    auto caps = co_await s.capability();
    EXPECT_TRUE(caps.completion.ok());
    co_return e;
  }(session));
  deliverer.join();
  EXPECT_EQ(end, Client::WaitEnd::news);
}

TEST_F(DovecotImap, KickedSessionFailsWithConnectionLost) {
  auto session = connect(settings(Security::tls, "localhost", Dovecot::quote_user), Secret::password(Dovecot::quote_password));
  server->kick(Dovecot::quote_user);
  std::string error;
  try {
    run([](Session& s) -> asio::awaitable<void> { co_await s.list(); }(session));
  } catch (const Error& e) {
    error = e.message();
  }
  EXPECT_EQ(error, "connection lost");
}

// A server that announces no IDLE and sends its IDLE keepalive every second.
// The server answers an APPEND only after the client stopped waiting (it
// held the Sent copy for minutes): that answer must not be read as the
// next command's, nor the next command taken for the message's bytes. The
// connection ends with the wait, and the next command is refused unsent.
TEST_F(DovecotImap, AnAnswerThatComesAfterTheWaitEndedIsNeverReadAsAnotherCommands) {
  server->doveadm(std::string("mailbox create -u ") + Dovecot::user + " Late");
  testing_support::ImapRelay relay(server->imap_port());
  ConnectOptions patience = options(server->ca_file());
  patience.client.inactivity = 2s;
  Session session = run(connect_with(ServerSettings{"127.0.0.1", relay.port(), Security::none, Dovecot::user},
                                     Secret::password(Dovecot::password), patience));
  auto failure = [&](auto step) -> std::string {
    try {
      run(std::move(step));
    } catch (const Error& e) {
      return e.message();
    }
    return "";
  };
  relay.hold_appends();
  EXPECT_EQ(failure(session.append("Late", "\\Seen", "Subject: late\r\n\r\nHello\r\n")),
            "io: the server sent nothing for 2 seconds");
  // The server's "+" and completion would come now.
  relay.release_appends();
  EXPECT_EQ(failure(session.select("INBOX")), "connection lost");
  const std::vector<std::string> sent = relay.commands();
  ASSERT_FALSE(sent.empty());
  EXPECT_TRUE(starts_with(sent.back(), "APPEND \"Late\"")) << sent.back();
  // Nothing reached the folder: the message was never sent whole.
  Session other = connect(settings(Security::tls), Secret::password(Dovecot::password));
  EXPECT_EQ(run(other.select("Late")).exists, 0u);
}

// A message of `size` bytes in lines, as a Sent copy is.
std::string message_of(std::size_t size, const std::string& subject) {
  std::string out = "Subject: " + subject + "\r\n\r\n";
  while (out.size() + 80 <= size) out += std::string(78, 'x') + "\r\n";
  out += std::string(size - out.size() - 2, 'y') + "\r\n";
  return out;
}

// Over a link that needs twice the silence bound for the upload, an
// APPEND arrives whole, once: what is bounded while sending is progress, and
// the server's silence counts from when the last byte has left. A server
// that goes silent after taking the message, or an upload that stops
// moving, still fails at the bound, with a sentence saying which.
TEST_F(DovecotImap, AnUploadLongerThanTheSilenceBoundArrivesAndAStopStillFailsAtTheBound) {
  constexpr std::size_t kSize = 800'000;
  constexpr std::size_t kRate = 100'000;  // bytes a second: 8 s for the message
  // The bound holds from the first command after the sign-in, which waits
  // within the opening's own limit.
  constexpr auto kBound = 4s;
  struct Case {
    std::string folder;
    void (*stop)(testing_support::ImapRelay&, std::size_t start);
    std::string error;  // empty: the upload succeeds
    std::uint32_t stored;
  };
  const std::vector<Case> cases{
      {"Slow", [](testing_support::ImapRelay&, std::size_t) {}, "", 1},
      {"Unanswered", [](testing_support::ImapRelay& r, std::size_t start) { r.silence_server_after(start + kSize / 2); },
       "io: the server sent nothing for 4 seconds", 1},
      {"Stopped", [](testing_support::ImapRelay& r, std::size_t start) { r.stop_taking_after(start + kSize / 4); },
       "io: nothing could be sent to the server for 4 seconds", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    server->doveadm(std::string("mailbox create -u ") + Dovecot::user + " " + c.folder);
    testing_support::ImapRelay relay(server->imap_port());
    relay.pace(kRate);
    ConnectOptions patience = options(server->ca_file());
    patience.client.inactivity = kBound;
    Session session = run(connect_with(ServerSettings{"127.0.0.1", relay.port(), Security::none, Dovecot::user},
                                       Secret::password(Dovecot::password), patience));
    const std::size_t start = relay.passed();
    c.stop(relay, start);
    const std::string message = message_of(kSize, c.folder);
    std::string error;
    try {
      run(session.append(c.folder, "\\Seen", message));
    } catch (const Error& e) {
      error = e.message();
    }
    EXPECT_EQ(error, c.error);
    // The silent server had the whole message before the wait for its answer
    // began.
    if (c.folder == "Unanswered") {
      EXPECT_GE(relay.passed(), start + kSize);
    }

    Session other = connect(settings(Security::tls), Secret::password(Dovecot::password));
    EXPECT_EQ(run(other.select(c.folder)).exists, c.stored);
    if (c.stored == 0) continue;
    auto stored = run(fetch(other, "1:*", "(UID RFC822.SIZE BODY.PEEK[TEXT])"));
    ASSERT_EQ(stored.messages.size(), 1u);
    EXPECT_EQ(stored.messages[0].size, kSize);
    auto* text = stored.messages[0].section("TEXT");
    ASSERT_TRUE(text && text->data);
    EXPECT_EQ(*text->data, message.substr(message.find("\r\n\r\n") + 4));
  }
}

TEST(DovecotVariants, KeepaliveIsNotNewsAndCapabilitiesFollowTheServer) {
  testing_support::DovecotOptions variant;
  variant.idle_notify_seconds = 1;
  variant.capability = "IMAP4rev1 LITERAL+ MOVE UIDPLUS";
  Dovecot server(variant);
  platform::Runtime rt{2};
  ConnectOptions options;
  options.tls.ca_file = server.ca_file();
  ServerSettings settings{"localhost", server.imaps_port(), Security::tls, Dovecot::user};
  auto session = rt.block_on(connect_with(settings, Secret::password(Dovecot::password), options));
  auto started = std::chrono::steady_clock::now();
  auto end = rt.block_on([](Session& s) -> asio::awaitable<Client::WaitEnd> {
    auto caps = co_await s.capability();
    EXPECT_FALSE(caps.has("IDLE"));
    EXPECT_TRUE(caps.has("MOVE"));
    co_await s.select("INBOX");
    co_return co_await s.idle(nullptr, 2500ms);
  }(session));
  EXPECT_EQ(end, Client::WaitEnd::limit);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 2500ms);
}
