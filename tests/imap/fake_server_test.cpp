// The client against a scripted server, for what a real server will not do
// on request. Each script reads as the transcript of one connection.

#include <gtest/gtest.h>

#include <thread>

#include "error/error.hpp"
#include "imap/connect.hpp"
#include "imap/fetch.hpp"
#include "imap/uidplus.hpp"
#include "model/text.hpp"
#include "platform/encoding.hpp"
#include "platform/runtime.hpp"
#include "platform/server_words.hpp"
#include "support/fake_imap.hpp"

using namespace imap;
using namespace std::chrono_literals;
using testing_support::FakeImap;
using testing_support::permanent_flags;

namespace {

const std::vector<std::string> kSignedIn = {"S: * OK ready", "C: A1 LOGIN \"me\" \"pw\"", "S: A1 OK signed in"};

std::vector<std::string> signed_in(std::vector<std::string> rest) {
  auto script = kSignedIn;
  script.insert(script.end(), rest.begin(), rest.end());
  return script;
}

ServerSettings plain(const FakeImap& server, Security security = Security::none) {
  return ServerSettings{"127.0.0.1", server.port(), security, "me"};
}

// The opening waits on the fake as long as the program's does, however
// loaded the machine is; a fake that goes silent after it is given up after
// 5 seconds.
ConnectOptions quick() {
  ConnectOptions options;
  options.client.inactivity = 5s;
  return options;
}

class FakeServer : public ::testing::Test {
 protected:
  // Runs the coroutine; the Error's text, or "" when it succeeded.
  template <class T>
  std::string error_of(asio::awaitable<T> task) {
    try {
      rt.block_on(std::move(task));
    } catch (const Error& e) {
      return e.message();
    }
    return "";
  }

  asio::awaitable<Session> sign_in(const FakeImap& server, ConnectOptions options = quick()) {
    const Secret secret = Secret::password("pw");
    co_return co_await connect_with(plain(server), secret, options);
  }

  // Arguments are named before co_await: g++ 12 mishandles converted
  // temporaries that live across a suspension.
  asio::awaitable<Session> sign_in_with(const FakeImap& server) {
    const Secret secret = Secret::password("pw");
    co_return co_await connect_with(plain(server, Security::starttls), secret, quick());
  }

  // Signs in, then runs the operation on the session.
  using Operation = std::function<asio::awaitable<void>(Session&)>;
  // (A std::function, not a closure: g++ 12 copies closure-type coroutine
  // parameters bitwise.)
  std::string operation_error(const FakeImap& server, Operation operation, ConnectOptions options = quick()) {
    return error_of(signed_in_then(server, std::move(operation), options));
  }
  asio::awaitable<void> signed_in_then(const FakeImap& server, Operation operation, ConnectOptions options) {
    auto session = co_await sign_in(server, options);
    co_await operation(session);
  }

  platform::Runtime rt{2};
};

// What an upload ended with, and what the session knows after it.
struct Upload {
  std::string error;     // the append's, "" when it succeeded
  std::string ended_by;  // why the client closed the connection, if it did
  std::string next;      // the next command's error
  std::string ended_after;  // why the connection ended, after the next command
};

// Signs in under the usual bound, then appends under a bound of one second.
asio::awaitable<Upload> upload_to(const ServerSettings settings, const std::string& message) {
  const Secret secret = Secret::password("pw");
  const ConnectOptions usual;
  Session session = co_await connect_with(settings, secret, usual);
  session.set_inactivity(1s);
  Upload out;
  try {
    co_await session.append("Sent", "\\Seen", message);
  } catch (const Error& e) {
    out.error = e.message();
  }
  out.ended_by = session.ended_by().value_or("");
  try {
    co_await session.select("INBOX");
  } catch (const Error& e) {
    out.next = e.message();
  }
  out.ended_after = session.ended_by().value_or("");
  co_return out;
}

}  // namespace

TEST_F(FakeServer, OpeningFailures) {
  {
    FakeImap server({"close"});
    EXPECT_EQ(error_of(sign_in(server)), "Could not connect to the incoming mail server 127.0.0.1 on port " +
                                             std::to_string(server.port()) +
                                             ": it closed the connection. Check the server name, the port and the "
                                             "encryption.");
  }
  {
    FakeImap server({"silent"});
    auto options = quick();
    options.limit = 300ms;
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(error_of(connect_with(plain(server), Secret::password("pw"), options)),
              "Could not connect to the incoming mail server 127.0.0.1 on port " + std::to_string(server.port()) +
                  ": it did not answer within 1 second. Check the server name, the port and the encryption.");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  }
  {
    // A BYE greeting is not a failure by itself; the sign-in that follows
    // is, and the server refused nothing: it closed the connection.
    FakeImap server({"S: * BYE not today", "close"});
    EXPECT_EQ(error_of(sign_in(server)), "Could not connect to the incoming mail server 127.0.0.1 on port " +
                                             std::to_string(server.port()) +
                                             ": it closed the connection. Check the server name, the port and the "
                                             "encryption.");
  }
  {
    // "none" is for this computer only, refused before any connection.
    ServerSettings remote{"  mail.example.org ", 143, Security::none, "me"};
    EXPECT_EQ(error_of(connect_with(remote, Secret::password("pw"), quick())),
              "Quillmere connects to mail.example.org only with encryption. \"None (not secure)\" is for a test "
              "server on this computer.");
  }
}

TEST_F(FakeServer, PasswordSignIn) {
  {
    FakeImap server({"S: * OK ready", "C: A1 LOGIN \"me\" \"a\\\"b\\\\c\"", "S: A1 OK signed in"});
    EXPECT_EQ(error_of(connect_with(plain(server), Secret::password("a\"b\\c"), quick())), "");
    EXPECT_EQ(server.mismatch(), "");
  }
  {
    // 8-bit text cannot be a quoted string: it goes as a literal.
    FakeImap server({"S: * OK ready", "C: A1 LOGIN \"me\" {6}", "S: + go on", "C: pässw", "S: A1 OK signed in"});
    EXPECT_EQ(error_of(connect_with(plain(server), Secret::password("pässw"), quick())), "");
    EXPECT_EQ(server.mismatch(), "");
  }
  {
    FakeImap server({"S: * OK ready", "C: A1 LOGIN \"me\" \"wrong\"",
                     "S: A1 NO [AUTHENTICATIONFAILED] Authentication failed."});
    EXPECT_EQ(error_of(connect_with(plain(server), Secret::password("wrong"), quick())),
              "The incoming mail server 127.0.0.1 on port " + std::to_string(server.port()) +
                  " did not accept the sign-in. Check the password and the user name. The server said: "
                  "\"Authentication failed.\"");
  }
  {
    // A line break in the password: refused without echoing it, nothing
    // sent, and the server is not blamed.
    FakeImap server({"S: * OK ready", "silent"});
    EXPECT_EQ(error_of(connect_with(plain(server), Secret::password("sec\r\nA2 DELETE INBOX"), quick())),
              "The sign-in was not sent to the incoming mail server 127.0.0.1 on port " +
                  std::to_string(server.port()) +
                  ": the password contains a line break. Check the password and the user name.");
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(server.received(), "");
  }
}

TEST_F(FakeServer, XOAuth2SignIn) {
  const std::string token = "ya29.t0ken";
  const std::string answer = platform::base64("user=me\x01" "auth=Bearer " + token + "\x01\x01");
  {
    FakeImap server({"S: * OK ready", "C: A1 AUTHENTICATE XOAUTH2", "S: + ", "C: " + answer, "S: A1 OK welcome"});
    EXPECT_EQ(error_of(connect_with(plain(server), Secret::access_token(token), quick())), "");
    EXPECT_EQ(server.mismatch(), "");
  }
  {
    // The error challenge is answered with an empty line, then the refusal.
    FakeImap server({"S: * OK ready", "C: A1 AUTHENTICATE XOAUTH2", "S: + ", "C: " + answer,
                     "S: + eyJzdGF0dXMiOiI0MDEifQ==", "C: ", "S: A1 NO [AUTHENTICATIONFAILED] Invalid credentials"});
    // Which server, and its own words apart, code and all.
    EXPECT_EQ(error_of(connect_with(plain(server), Secret::access_token(token), quick())),
              "The incoming mail server 127.0.0.1 on port " + std::to_string(server.port()) +
                  " did not accept the Google sign-in. The server said: \"[AUTHENTICATIONFAILED] Invalid credentials\"");
    EXPECT_EQ(server.mismatch(), "");
  }
  // A refusal that repeats what went out, in its code or its text, in
  // lower case: left out.
  for (const std::string& refusal : {"[AUTH " + platform::base64(token) + "] Invalid credentials",
                                     "Invalid credentials for " + model::ascii_lower(answer)}) {
    FakeImap server({"S: * OK ready", "C: A1 AUTHENTICATE XOAUTH2", "S: + ", "C: " + answer, "S: A1 NO " + refusal});
    EXPECT_EQ(error_of(connect_with(plain(server), Secret::access_token(token), quick())),
              "The incoming mail server 127.0.0.1 on port " + std::to_string(server.port()) +
                  " did not accept the Google sign-in. The server's reply is left out because it may repeat the "
                  "access token.");
  }
  {
    FakeImap server({"S: * OK ready", "silent"});
    ServerSettings settings = plain(server);
    settings.username = "me\x01" "auth=Bearer x";
    EXPECT_EQ(error_of(connect_with(settings, Secret::access_token(token), quick())),
              "The sign-in was not sent to the incoming mail server 127.0.0.1 on port " +
                  std::to_string(server.port()) + ": the user name contains a control character.");
  }
}

// The server's refusal of STARTTLS, and bytes pipelined after its OK (sent
// in clear by someone else): the server is named, its own words apart.
TEST_F(FakeServer, StartTls) {
  const std::string check = ". Check the server name, the port and the encryption.";
  {
    FakeImap server({"S: * OK ready", "C: A1 STARTTLS", "S: A1 NO [UNAVAILABLE] not now"});
    EXPECT_EQ(error_of(sign_in_with(server)), "Could not connect to the incoming mail server 127.0.0.1 on port " +
                                                  std::to_string(server.port()) +
                                                  ": it refused to start the encryption" + check +
                                                  " The server said: \"[UNAVAILABLE] not now\"");
  }
  {
    FakeImap server({"S: * OK ready", "C: A1 STARTTLS", "S~ A1 OK Begin TLS now\r\n* 1 EXISTS\r\n"});
    EXPECT_EQ(error_of(sign_in_with(server)), "Could not connect to the incoming mail server 127.0.0.1 on port " +
                                                  std::to_string(server.port()) +
                                                  ": it sent data before the encryption started" + check);
  }
}

// What goes wrong in the sign-in on a connection that worked, other than a
// refusal, is told as what the server did, named, in words a user reads:
// never the client's own record of it ("connection lost", "parse: ...") and
// never as a refusal of the sign-in.
TEST_F(FakeServer, SignInFailuresThatAreNoRefusalNameTheServer) {
  const std::string token = "ya29.t0ken";
  const std::string answer = platform::base64("user=me\x01" "auth=Bearer " + token + "\x01\x01");
  const std::string login = "C: A1 LOGIN \"me\" \"pw\"", xoauth2 = "C: A1 AUTHENTICATE XOAUTH2";
  struct Case {
    const char* what;
    Secret secret;
    std::vector<std::string> script;
    std::string said;  // after "... on port N: it "
  };
  const std::vector<Case> cases = {
      {"closed after LOGIN", Secret::password("pw"), {"S: * OK ready", login, "close"}, "closed the connection"},
      {"closed in the middle of its answer", Secret::password("pw"), {"S: * OK ready", login, "S~ A1 NO [ALE", "close"},
       "closed the connection"},
      {"the answer of another command", Secret::password("pw"), {"S: * OK ready", login, "S: A7 OK signed in"},
       "sent an answer that could not be read (completion for another command (A7))"},
      {"closed during XOAUTH2", Secret::access_token(token), {"S: * OK ready", xoauth2, "S: + ", "C: " + answer, "close"},
       "closed the connection"},
      {"three challenges to XOAUTH2", Secret::access_token(token),
       {"S: * OK ready", xoauth2, "S: + ", "C: " + answer, "S: + e30=", "C: ", "S: + e30=", "silent"},
       "sent an answer that could not be read (too many authentication challenges)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeImap server(c.script);
    const Secret secret = c.secret;
    const std::string error = error_of(connect_with(plain(server), secret, quick()));
    EXPECT_EQ(error, "Could not connect to the incoming mail server 127.0.0.1 on port " +
                         std::to_string(server.port()) + ": it " + c.said +
                         ". Check the server name, the port and the encryption.");
    for (const char* jargon : {"parse:", "io:", "connection lost", "did not accept"})
      EXPECT_EQ(error.find(jargon), std::string::npos) << jargon;
  }
}

TEST_F(FakeServer, NoAndBadAreReturnedOrRaisedPerOperation) {
  using Op = std::function<asio::awaitable<void>(Session&)>;
  struct Case {
    const char* name;
    std::string sent;
    Op op;
    bool raises;  // NO/BAD is an error; otherwise returned with status NO
  };
  const Case cases[] = {
      {"select", "A2 SELECT \"INBOX\"", [](Session& s) -> asio::awaitable<void> { co_await s.select("INBOX"); }, true},
      {"fetch", "A2 UID FETCH 1:* (UID FLAGS)",
       [](Session& s) -> asio::awaitable<void> {
         auto f = co_await fetch(s, "1:*", "(UID FLAGS)");
         EXPECT_FALSE(f.completion.ok());
       },
       false},
      {"search", "A2 UID SEARCH ALL",
       [](Session& s) -> asio::awaitable<void> {
         Command all("UID SEARCH");
         all.raw("ALL");
         auto r = co_await s.uid_search(all);
         EXPECT_FALSE(r.completion.ok());
       },
       false},
      {"store", "A2 UID STORE 4 +FLAGS.SILENT (\\Seen)",
       [](Session& s) -> asio::awaitable<void> { EXPECT_FALSE((co_await s.uid_store("4", true, "\\Seen")).ok()); },
       false},
      {"move", "A2 UID MOVE 4 \"Archive\"",
       [](Session& s) -> asio::awaitable<void> { co_await s.uid_move("4", "Archive"); }, true},
      {"copy", "A2 UID COPY 4 \"Archive\"",
       [](Session& s) -> asio::awaitable<void> { co_await s.uid_copy("4", "Archive"); }, true},
      {"uid expunge", "A2 UID EXPUNGE 4",
       [](Session& s) -> asio::awaitable<void> { co_await s.uid_expunge("4"); }, true},
      {"expunge", "A2 EXPUNGE",
       [](Session& s) -> asio::awaitable<void> { EXPECT_FALSE((co_await s.expunge()).ok()); }, false},
      {"append", "A2 APPEND \"Drafts\" (\\Draft \\Seen) {5}",
       [](Session& s) -> asio::awaitable<void> { co_await s.append("Drafts", "\\Draft \\Seen", "hello"); }, true},
      {"list", "A2 LIST \"\" *",
       [](Session& s) -> asio::awaitable<void> { EXPECT_FALSE((co_await s.list()).completion.ok()); }, false},
      {"capability", "A2 CAPABILITY",
       [](Session& s) -> asio::awaitable<void> { EXPECT_FALSE((co_await s.capability()).completion.ok()); }, false},
      {"idle", "A2 IDLE", [](Session& s) -> asio::awaitable<void> { co_await s.idle(nullptr, 1s); }, true},
  };
  for (const auto& c : cases) {
    for (const char* status : {"NO", "BAD"}) {
      FakeImap server(signed_in({"C: " + c.sent, std::string("S: A2 ") + status + " [TRYCREATE] refused"}));
      auto error = operation_error(server, c.op);
      std::string expected = std::string(status == std::string("NO") ? "no" : "bad") +
                             " response: code: TRYCREATE, info: refused";
      EXPECT_EQ(error, c.raises ? expected : "") << c.name << " " << status;
      EXPECT_EQ(server.mismatch(), "") << c.name;
    }
  }
}

TEST_F(FakeServer, ConnectionEndingBeforeTheCompletionIsAnError) {
  using Op = std::function<asio::awaitable<void>(Session&)>;
  const std::pair<std::string, Op> cases[] = {
      {"A2 UID FETCH 1:* (UID FLAGS)",
       [](Session& s) -> asio::awaitable<void> { co_await fetch(s, "1:*", "(UID FLAGS)"); }},
      {"A2 LIST \"\" *", [](Session& s) -> asio::awaitable<void> { co_await s.list(); }},
      {"A2 UID SEARCH ALL",
       [](Session& s) -> asio::awaitable<void> {
         Command all("UID SEARCH");
         all.raw("ALL");
         co_await s.uid_search(all);
       }},
      {"A2 SELECT \"INBOX\"", [](Session& s) -> asio::awaitable<void> { co_await s.select("INBOX"); }},
      {"A2 CAPABILITY", [](Session& s) -> asio::awaitable<void> { co_await s.capability(); }},
      {"A2 EXPUNGE", [](Session& s) -> asio::awaitable<void> { co_await s.expunge(); }},
  };
  for (const auto& [sent, op] : cases) {
    // BYE, then a clean close, as a server shutting down does.
    FakeImap bye(signed_in({"C: " + sent, "S: * 1 FETCH (UID 1 FLAGS ())", "S: * BYE Server shutting down.", "close"}));
    EXPECT_EQ(operation_error(bye, op), "connection lost") << sent;
    FakeImap closed(signed_in({"C: " + sent, "close"}));
    EXPECT_EQ(operation_error(closed, op), "connection lost") << sent;
  }
  // Dropped in the middle of a literal.
  FakeImap cut(signed_in({"C: A2 UID FETCH 5 (UID BODY.PEEK[])", "S: * 1 FETCH (UID 5 BODY[] {100}", "S~ only part",
                          "close"}));
  EXPECT_EQ(operation_error(cut, [](Session& s) -> asio::awaitable<void> { co_await fetch(s, "5", "(UID BODY.PEEK[])"); }),
            "io: bytes remaining in stream");
  // A server that stops answering in the middle of a command.
  FakeImap silent(signed_in({"C: A2 SELECT \"INBOX\"", "S: * 3 EXISTS", "silent"}));
  auto error = operation_error(silent, [](Session& s) -> asio::awaitable<void> { co_await s.select("INBOX"); });
  EXPECT_EQ(error.rfind("io: the server sent nothing for", 0), 0u) << error;
  // A literal announced beyond the bound.
  FakeImap huge(signed_in({"C: A2 UID FETCH 5 (UID BODY.PEEK[])", "S: * 1 FETCH (UID 5 BODY[] {4294967296}", "silent"}));
  error = operation_error(huge, [](Session& s) -> asio::awaitable<void> { co_await fetch(s, "5", "(UID BODY.PEEK[])"); });
  EXPECT_EQ(error.rfind("parse: literal larger than", 0), 0u) << error;
}

TEST_F(FakeServer, FetchKeepsOnlyAnswersForTheAskedUids) {
  FakeImap server(signed_in({"C: A2 UID FETCH 5,8 (UID BODY.PEEK[])", "S: * 1 FETCH (FLAGS (\\Seen))",
                             "S: * 2 FETCH (UID 9 FLAGS ())", "S: * 3 FETCH (UID 5 BODY[] {3}", "S~ abc)\r\n",
                             "S: * 4 EXISTS", "S: A2 OK Fetch completed."}));
  std::vector<Fetch> got;
  EXPECT_EQ(operation_error(server,
                            [&](Session& s) -> asio::awaitable<void> {
                              auto f = co_await fetch(s, "5,8", "(UID BODY.PEEK[])");
                              EXPECT_TRUE(f.completion.ok());
                              got = std::move(f.messages);
                              EXPECT_EQ(s.mailbox().exists, 4u);
                            }),
            "");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].uid, 5u);
  EXPECT_EQ(*got[0].section("")->data, "abc");
}

TEST_F(FakeServer, SelectReadsTheFolderState) {
  FakeImap server(signed_in({"C: A2 SELECT {9}", "S: + ok", "C: Entwürfe", "S: * FLAGS (\\Seen)", "S: * 172 EXISTS",
                             "S: * OK [UIDVALIDITY 3857529045] UIDs valid", "S: * OK [UIDNEXT 4392] Predicted",
                             "S: A2 OK [READ-ONLY] done"}));
  EXPECT_EQ(operation_error(server,
                            [](Session& s) -> asio::awaitable<void> {
                              auto m = co_await s.select("Entwürfe");
                              EXPECT_EQ(m.exists, 172u);
                              EXPECT_EQ(m.uid_validity, 3857529045u);
                              EXPECT_EQ(m.uid_next, 4392u);
                              EXPECT_TRUE(m.read_only);
                            }),
            "");
  EXPECT_EQ(server.mismatch(), "");
}

// After a completion that cannot be read, or one for another command, which
// command the server is answering is unknown (and after a continuation
// request nobody asked for, what it waits for): the session is closed, and a
// later command fails without a byte going out (the server would read it as
// part of an earlier one).
TEST_F(FakeServer, ACompletionThatCannotBeReadClosesTheSession) {
  const std::string bad_answers[] = {"S: A2 OK [UIDNEXT 4", "S: A2 MAYBE done", "S: A7 OK done", "S: + go on"};
  for (const auto& bad : bad_answers) {
    FakeImap server(signed_in({"C: A2 CAPABILITY", bad, "S: A2 OK done"}));
    std::string first, second;
    EXPECT_EQ(operation_error(server,
                              [&](Session& s) -> asio::awaitable<void> {
                                try {
                                  co_await s.capability();
                                } catch (const Error& e) {
                                  first = e.message();
                                }
                                try {
                                  co_await s.list();
                                } catch (const Error& e) {
                                  second = e.message();
                                }
                              }),
              "")
        << bad;
    EXPECT_EQ(first.rfind("parse: ", 0), 0u) << bad << ": " << first;
    EXPECT_EQ(second, "connection lost") << bad;
    EXPECT_EQ(server.received().find("A3"), std::string::npos) << bad << ": " << server.received();
  }
}

// An untagged answer that cannot be read still has a known end (its line,
// literals counted): it is read where that leaves no doubt, else passed over,
// and the session goes on, in every state the server may send it in. Seen:
// "* 2 FETCH FLAGS (\Flagged \Seen)" while another client changed flags and
// mail arrived in the selected folder.
TEST_F(FakeServer, UntaggedAnswersThatCannotBeReadAreReadOrPassedOver) {
  struct Odd {
    const char* what;
    std::vector<std::string> lines;
    bool read;  // read as the flag change of message 2
  };
  const std::vector<Odd> odd = {
      {"FETCH items without parentheses", {"S: * 2 FETCH FLAGS (\\Flagged \\Seen)"}, true},
      {"unclosed FETCH", {"S: * 2 FETCH (FLAGS (\\Seen)"}, false},
      {"UID beyond 32 bits", {"S: * 2 FETCH (UID 4294967296)"}, false},
      {"LIST with a two-character delimiter", {"S: * LIST (\\Noselect) \"//\" x"}, false},
      // A literal that holds what looks like the command's completion.
      {"literal, then junk", {"S: * 2 FETCH (X {12}", "S~ A2 OK fake\r\n", "S: ) junk"}, false},
  };
  struct Phase {
    const char* what;
    std::function<std::vector<std::string>(const std::vector<std::string>&)> script;
  };
  auto with = [](std::vector<std::string> before, const std::vector<std::string>& lines,
                 const std::vector<std::string>& after) {
    before.insert(before.end(), lines.begin(), lines.end());
    before.insert(before.end(), after.begin(), after.end());
    return before;
  };
  const std::vector<Phase> phases = {
      {"NOOP", [&](const auto& lines) { return with({"C: A2 NOOP"}, lines, {"S: * 3 EXISTS", "S: A2 OK done"}); }},
      {"SELECT",
       [&](const auto& lines) {
         return with({"C: A2 SELECT \"INBOX\"", "S: * 3 EXISTS"}, lines,
                     {"S: * OK [UIDVALIDITY 7] ok", "S: * OK [UIDNEXT 4] next", "S: A2 OK [READ-WRITE] done"});
       }},
      {"IDLE",
       [&](const auto& lines) {
         return with({"C: A2 IDLE", "S: + idling"}, lines, {"S: * 3 EXISTS", "C: DONE", "S: A2 OK done"});
       }},
      {"DONE",
       [&](const auto& lines) {
         return with({"C: A2 IDLE", "S: + idling", "S: * 3 EXISTS", "C: DONE"}, lines, {"S: A2 OK done"});
       }},
  };
  const std::vector<std::string> next = {"C: A3 CAPABILITY", "S: * CAPABILITY IMAP4rev1", "S: A3 OK done"};
  for (const Phase& phase : phases) {
    for (const Odd& o : odd) {
      SCOPED_TRACE(std::string(phase.what) + ": " + o.what);
      std::vector<std::string> script = signed_in(phase.script(o.lines));
      script.insert(script.end(), next.begin(), next.end());
      FakeImap server(script);
      std::optional<std::vector<std::string>> flags_of_2;
      Client::WaitEnd end{};
      const std::string phase_name = phase.what;
      EXPECT_EQ(operation_error(server,
                                [&](Session& s) -> asio::awaitable<void> {
                                  if (phase_name == "NOOP") {
                                    const Command noop("NOOP");
                                    auto done = co_await s.run(noop, [&](Response& r) {
                                      if (auto* f = std::get_if<Fetch>(&r); f && f->seq == 2) flags_of_2 = f->flags;
                                    });
                                    EXPECT_TRUE(done.ok());
                                  } else if (phase_name == "SELECT") {
                                    auto box = co_await s.select("INBOX");
                                    EXPECT_EQ(box.uid_validity, 7u);
                                    EXPECT_EQ(box.uid_next, 4u);
                                  } else {
                                    end = co_await s.idle(nullptr, 60s);
                                  }
                                  // The answers after it were read, and the session goes on.
                                  EXPECT_EQ(s.mailbox().exists, 3u);
                                  EXPECT_TRUE((co_await s.capability()).completion.ok());
                                }),
                "");
      EXPECT_EQ(server.mismatch(), "");
      if (phase_name == "NOOP") {
        EXPECT_EQ(flags_of_2.has_value(), o.read);
        if (o.read && flags_of_2) {
          EXPECT_EQ(*flags_of_2, (std::vector<std::string>{"\\Flagged", "\\Seen"}));
        }
      }
      if (phase_name == "IDLE" || phase_name == "DONE") {
        EXPECT_EQ(end, Client::WaitEnd::news);
      }
    }
  }
}

// A status answer's text may end in what looks like a literal's size ("* OK
// [ALERT] Quota for folder {12}"); it is one line all the same, and an
// unknown answer's would-be literal never takes in the completion, IDLE's
// "+" or a BYE: the command after it ends at once, in each state.
TEST_F(FakeServer, ABraceNumberEndingAStatusOrUnknownAnswerSwallowsNothing) {
  const std::vector<std::string> odd = {
      "* OK [ALERT] Quota for folder {12}",
      "* NO [OVERQUOTA] Over quota {3}",
      "* BYE not yet {2}",  // seen as a BYE, with nothing after it swallowed
      "* PREAUTH {5}",
      "* XSTATE busy {300}",  // unknown: what follows is the server's own
      "* 4 XMOVED {40}",
  };
  struct Phase {
    const char* what;
    std::function<std::vector<std::string>(const std::string&)> script;
  };
  const std::vector<Phase> phases = {
      {"command", [](const std::string& line) { return std::vector<std::string>{"C: A2 NOOP", "S: " + line,
                                                                                 "S: * 3 EXISTS", "S: A2 OK done"}; }},
      {"SELECT",
       [](const std::string& line) {
         return std::vector<std::string>{"C: A2 SELECT \"INBOX\"", "S: * 3 EXISTS", "S: " + line,
                                         "S: * OK [UIDVALIDITY 7] ok", "S: A2 OK [READ-WRITE] done"};
       }},
      {"IDLE",
       [](const std::string& line) {
         return std::vector<std::string>{"C: A2 IDLE", "S: " + line, "S: + idling", "S: * 3 EXISTS", "C: DONE",
                                         "S: A2 OK done"};
       }},
  };
  for (const Phase& phase : phases) {
    for (const std::string& line : odd) {
      SCOPED_TRACE(std::string(phase.what) + ": " + line);
      std::vector<std::string> script = signed_in(phase.script(line));
      for (const char* next : {"C: A3 CAPABILITY", "S: * CAPABILITY IMAP4rev1", "S: A3 OK done"}) script.push_back(next);
      FakeImap server(script);
      std::vector<std::string> statuses;
      const std::string phase_name = phase.what;
      EXPECT_EQ(operation_error(server,
                                [&](Session& s) -> asio::awaitable<void> {
                                  if (phase_name == "command") {
                                    const Command noop("NOOP");
                                    auto done = co_await s.run(noop, [&](Response& r) {
                                      if (auto* st = std::get_if<UntaggedStatus>(&r)) statuses.push_back(st->info.text);
                                    });
                                    EXPECT_TRUE(done.ok());
                                  } else if (phase_name == "SELECT") {
                                    auto box = co_await s.select("INBOX");
                                    EXPECT_EQ(box.uid_validity, 7u);
                                  } else {
                                    EXPECT_EQ(co_await s.idle(nullptr, 60s), Client::WaitEnd::news);
                                  }
                                  EXPECT_EQ(s.mailbox().exists, 3u);
                                  EXPECT_TRUE((co_await s.capability()).completion.ok());
                                }),
                "");
      EXPECT_EQ(server.mismatch(), "");
      if (phase_name == "command" && line.find("{12}") != std::string::npos) {
        EXPECT_EQ(statuses, std::vector<std::string>{"Quota for folder {12}"});
      }
    }
  }
}

// A refusal reads to the user as the server put it, its response code
// included: a quota refusal without words still says which.
TEST(RefusalWords, KeepTheResponseCodeWithTheServersWords) {
  struct Case {
    Status status;
    std::optional<std::string> code;
    std::string text;
    std::string plain;
  };
  const std::vector<Case> cases = {
      {Status::no, "OVERQUOTA", "Quota exceeded", "the server said \"[OVERQUOTA] Quota exceeded\""},
      {Status::no, "OVERQUOTA", "", "the server said \"[OVERQUOTA]\""},
      {Status::no, std::nullopt, "Mailbox does not exist.", "the server said \"Mailbox does not exist.\""},
      {Status::bad, std::nullopt, "", "the server refused without saying why"},
      {Status::no, "ALERT", "Over quota, info: 3", "the server said \"[ALERT] Over quota, info: 3\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plain);
    EXPECT_EQ(in_plain_words(Completion{c.status, c.code, c.text, std::nullopt}.describe()), c.plain);
  }
  EXPECT_EQ(in_plain_words("connection lost"), "connection lost");
}

// A completion and a BYE whose text ends in a brace number are read as they
// stand; a BYE after an unknown answer's would-be literal is still seen.
TEST_F(FakeServer, ACompletionOrByeEndingInABraceNumberIsOneLine) {
  {
    FakeImap server(signed_in({"C: A2 NOOP", "S: A2 NO [OVERQUOTA] Over quota {12}", "C: A3 NOOP",
                               "S: A3 OK done"}));
    EXPECT_EQ(operation_error(server,
                              [](Session& s) -> asio::awaitable<void> {
                                const Command noop("NOOP");
                                auto refused = co_await s.run(noop, nullptr);
                                EXPECT_EQ(refused.describe(), "no response: code: OVERQUOTA, info: Over quota {12}");
                                EXPECT_TRUE((co_await s.run(noop, nullptr)).ok());
                              }),
              "");
    EXPECT_EQ(server.mismatch(), "");
  }
  {
    FakeImap server(signed_in({"C: A2 NOOP", "S: * XSTATE {200}", "S: * BYE shutting down {3}", "close"}));
    std::vector<std::string> byes;
    EXPECT_EQ(operation_error(server,
                              [&](Session& s) -> asio::awaitable<void> {
                                const Command noop("NOOP");
                                co_await s.run(noop, [&](Response& r) {
                                  auto* st = std::get_if<UntaggedStatus>(&r);
                                  if (st && st->info.status == Status::bye) byes.push_back(st->info.text);
                                });
                              }),
              "connection lost");
    EXPECT_EQ(byes, std::vector<std::string>{"shutting down {3}"});
  }
}

// A command whose untagged answers are its result does not succeed when one
// of them could not be read: a folder list or a search result may lack an
// entry, and an empty folder list or search result would empty the store.
TEST_F(FakeServer, AnUnreadableAnswerFailsTheCommandItBelongsTo) {
  using Op = std::function<asio::awaitable<Completion>(Session&)>;
  struct Case {
    const char* sent;
    const char* odd;
    Op op;
  };
  const Case cases[] = {
      {"A2 LIST \"\" *", "S: * LIST (\\Noselect) \"//\" x",
       [](Session& s) -> asio::awaitable<Completion> { co_return (co_await s.list()).completion; }},
      {"A2 UID SEARCH ALL", "S: * SEARCH 1 x",
       [](Session& s) -> asio::awaitable<Completion> {
         Command all("UID SEARCH");
         all.raw("ALL");
         co_return (co_await s.uid_search(all)).completion;
       }},
      {"A2 UID FETCH 1:* (UID FLAGS)", "S: * 2 FETCH (UID 2 FLAGS (\\Seen)",
       [](Session& s) -> asio::awaitable<Completion> { co_return (co_await fetch(s, "1:*", "(UID FLAGS)")).completion; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent);
    FakeImap server(signed_in({std::string("C: ") + c.sent, c.odd, "S: A2 OK done", "C: A3 NOOP", "S: A3 OK done"}));
    Completion completion;
    EXPECT_EQ(operation_error(server,
                              [&](Session& s) -> asio::awaitable<void> {
                                completion = co_await c.op(s);
                                const Command noop("NOOP");
                                EXPECT_TRUE((co_await s.run(noop, nullptr)).ok());
                              }),
              "");
    EXPECT_FALSE(completion.ok());
    EXPECT_EQ(completion.describe().rfind("unreadable answer: ", 0), 0u) << completion.describe();
    EXPECT_EQ(server.mismatch(), "");
  }
}

// A response code is read whole, however long, and only the words after it
// are cut. Cyrus sends its own PERMANENTFLAGS, unasked, when another client
// adds a keyword to the selected folder; with 91 keywords of 100 characters
// it is 9.3 kB and reaches the next command, here LIST. A status line that
// cannot be read (its code never closes) is passed over: it is no folder,
// and the entries after it are read.
TEST_F(FakeServer, AResponseCodeIsReadWholeAndOnlyTheWordsAfterItAreCut) {
  const std::string long_words(1 << 20, 'w');
  struct Case {
    const char* what;
    std::string code;  // "" for a line that cannot be read
    std::string line;
  };
  std::vector<Case> cases;
  for (int keywords : {91, 640}) {
    const std::string code = "PERMANENTFLAGS " + permanent_flags(keywords);
    cases.push_back({keywords == 91 ? "9.3 kB code" : "64 kB code", code, "* OK [" + code + "] Ok"});
    cases.push_back({keywords == 91 ? "9.3 kB code, 1 MB of words" : "64 kB code, 1 MB of words", code,
                     "* OK [" + code + "] " + long_words});
  }
  ASSERT_GT(cases[0].line.size(), 9236u);
  ASSERT_GT(cases[2].line.size(), 64000u);
  cases.push_back({"unclosed code", "", "* OK [PERMANENTFLAGS " + permanent_flags(91) + " Ok"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeImap server(signed_in({"C: A2 LIST \"\" *", "S: * LIST (\\HasNoChildren) \"/\" INBOX", "S: " + c.line,
                               "S: * LIST (\\HasNoChildren) \"/\" Archive", "S: A2 OK done", "C: A3 NOOP",
                               "S: " + c.line, "S: A3 OK done"}));
    Listed listed;
    std::vector<UntaggedStatus> statuses;
    EXPECT_EQ(operation_error(server,
                              [&](Session& s) -> asio::awaitable<void> {
                                listed = co_await s.list();
                                const Command noop("NOOP");
                                EXPECT_TRUE((co_await s.run(noop, [&](Response& r) {
                                              if (auto* st = std::get_if<UntaggedStatus>(&r)) statuses.push_back(*st);
                                            })).ok());
                              }),
              "");
    EXPECT_EQ(server.mismatch(), "");
    EXPECT_TRUE(listed.completion.ok()) << listed.completion.describe();
    std::vector<std::string> names;
    for (const ListEntry& entry : listed.folders) names.push_back(entry.name);
    EXPECT_EQ(names, (std::vector<std::string>{"INBOX", "Archive"}));
    EXPECT_EQ(listed.unreadable, std::vector<std::string>{});
    if (c.code.empty()) {
      EXPECT_TRUE(statuses.empty());
      continue;
    }
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0].info.code, c.code);
    const std::string words = c.line.substr(c.line.find("] ") + 2);
    // The space after the code is counted with them.
    EXPECT_EQ(statuses[0].info.text, words.substr(0, platform::kWordsKept - 1));
  }
}

// A COPYUID of thousands of single UIDs (every other message copied) is
// longer than the words a status line keeps: read whole, tagged (UID COPY)
// or untagged before the completion (UID MOVE).
TEST_F(FakeServer, ALongCopyUidIsReadWhole) {
  std::string set;
  for (std::uint32_t uid = 1; uid < 6000; uid += 2) set += (set.empty() ? "" : ",") + std::to_string(uid);
  ASSERT_GT(set.size(), platform::kWordsKept);
  FakeImap server(signed_in({"C: A2 UID COPY " + set + " \"Archive\"",
                             "S: A2 OK [COPYUID 1797228190 " + set + " 1001:4000] Copy completed.",
                             "C: A3 UID MOVE " + set + " \"Archive\"",
                             "S: * OK [COPYUID 1797228190 " + set + " 4001:7000] Moved UIDs.", "S: * 1 EXPUNGE",
                             "S: A3 OK Move completed."}));
  std::optional<CopyUid> copied, moved;
  EXPECT_EQ(operation_error(server,
                            [&](Session& s) -> asio::awaitable<void> {
                              copied = copy_uid((co_await s.uid_copy(set, "Archive")).code);
                              moved = copy_uid((co_await s.uid_move(set, "Archive")).code);
                            }),
            "");
  EXPECT_EQ(server.mismatch(), "");
  ASSERT_TRUE(copied && moved);
  EXPECT_EQ(copied->source.size(), 3000u);
  EXPECT_EQ(copied->destination_of(5999), 4000u);
  EXPECT_EQ(moved->destination_of(1), 4001u);
  EXPECT_EQ(moved->destination_of(5999), 7000u);
}

// Until the sign-in has succeeded a server gets room for a greeting and a
// few short answers only, a few hundred kB in all: an unasked literal of
// 256 MB during LOGIN is refused at its announcement, never read (before, it
// was read until the opening's limit ran out), and so are many small answers
// or one long greeting past that, or a capability list past its own bound.
// The refusal names the server.
TEST_F(FakeServer, BeforeTheSignInOnlySmallAnswersAreTaken) {
  auto short_answers = [](std::size_t size) {
    std::string lines;
    while (lines.size() < size) lines += "* OK still here\r\n";
    return lines;
  };
  auto capability_list = [](std::size_t size) {
    std::string names = "IMAP4rev1";
    for (int i = 0; names.size() < size; ++i) names += " X-EXTENSION-" + std::to_string(i);
    return names;
  };
  const std::string capabilities = capability_list(100u << 10);
  const std::string token = "ya29.t0ken";
  struct Case {
    const char* what;
    Secret secret;
    std::vector<std::string> script;
    std::string sent;  // "" when the sign-in succeeds
  };
  const std::string login = "C: A1 LOGIN \"me\" \"pw\"";
  const std::string more = "more than 256 kB before the sign-in";
  const std::vector<Case> cases = {
      {"a literal of 256 MB during LOGIN", Secret::password("pw"),
       {"S: * OK ready", login, "S: * 1 FETCH (BODY[] {268435456}", "S~ xxxx", "silent"}, more},
      {"the same during XOAUTH2", Secret::access_token(token),
       {"S: * OK ready", "C: A1 AUTHENTICATE XOAUTH2", "S: * 1 FETCH (BODY[] {268435456}", "silent"}, more},
      {"a literal of 300 kB in the greeting", Secret::password("pw"),
       {"S: * 1 FETCH (BODY[] {307200}", "silent"}, more},
      {"300 kB of short answers during LOGIN", Secret::password("pw"),
       {"S: * OK ready", login, "S~ " + short_answers(300u << 10), "S: A1 OK signed in"}, more},
      // Its words are cut as they come: not taken.
      {"a greeting of 300 kB", Secret::password("pw"),
       {"S: * OK " + std::string(300u << 10, 'w'), login, "S: A1 OK signed in"}, ""},
      {"a capability code of 100 kB in the greeting", Secret::password("pw"),
       {"S: * OK [CAPABILITY " + capabilities + "] ready", "silent"}, "a capability list of more than 64 kB"},
      // Refused at its own bound, long before the opening's: read whole, it
      // would have been refused as more than 256 kB.
      {"a capability answer of 10 MB during LOGIN", Secret::password("pw"),
       {"S: * OK ready", login, "S: * CAPABILITY " + capability_list(10u << 20), "S: A1 OK signed in"},
       "a capability list of more than 64 kB"},
      {"200 kB in all, then signed in", Secret::password("pw"),
       {"S: * OK ready", login, "S~ " + short_answers(200u << 10), "S: A1 OK signed in"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeImap server(c.script);
    const std::string expected =
        c.sent.empty() ? ""
                       : "Could not connect to the incoming mail server 127.0.0.1 on port " +
                             std::to_string(server.port()) + ": it sent " + c.sent +
                             ", far more than opening a connection takes, and the connection was closed. Check the "
                             "server name, the port and the encryption.";
    const Secret secret = c.secret;
    EXPECT_EQ(error_of(connect_with(plain(server), secret, ConnectOptions{})), expected);
  }
}

// A capability list has a bound of its own at any time: a CAPABILITY answer
// of 10 MB is refused at 64 kB, in words ("io: the server sent ...", which a
// round's report puts after the server's name), and the connection ends;
// one of 60 kB is read.
TEST_F(FakeServer, ACapabilityListHasABoundOfItsOwn) {
  auto list_of = [](std::size_t size) {
    std::string names = "IMAP4rev1";
    for (int i = 0; names.size() < size; ++i) names += " X-EXTENSION-" + std::to_string(i);
    return names + " MOVE";
  };
  {
    FakeImap server(signed_in({"C: A2 CAPABILITY", "S: * CAPABILITY " + list_of(60u << 10), "S: A2 OK done"}));
    EXPECT_EQ(operation_error(server,
                              [](Session& s) -> asio::awaitable<void> { EXPECT_TRUE(co_await s.supports("MOVE")); }),
              "");
  }
  FakeImap server(signed_in({"C: A2 CAPABILITY", "S: * CAPABILITY " + list_of(10u << 20), "S: A2 OK done"}));
  std::string refused, ended_by, next;
  EXPECT_EQ(operation_error(server,
                            [&](Session& s) -> asio::awaitable<void> {
                              try {
                                co_await s.supports("MOVE");
                              } catch (const Error& e) {
                                refused = e.message();
                              }
                              ended_by = s.ended_by().value_or("");
                              try {
                                co_await s.select("INBOX");
                              } catch (const Error& e) {
                                next = e.message();
                              }
                            }),
            "");
  const std::string sent = "io: the server sent a capability list of more than 64 kB";
  EXPECT_EQ(refused, sent);
  EXPECT_EQ(ended_by, sent);
  EXPECT_EQ(next, "connection lost");

}

// A folder some servers list as an atom of raw UTF-8 is listed, and selected
// by sending its name back as a literal.
TEST_F(FakeServer, EightBitFolderNamesAreListedAndSelected) {
  FakeImap server(signed_in({"C: A2 LIST \"\" *", "S: * LIST (\\HasNoChildren) \"/\" Entw\xC3\xBCrfe",
                             "S: * LIST () \"/\" INBOX", "S: A2 OK done", "C: A3 SELECT {9}", "S: + ok",
                             "C: Entw\xC3\xBCrfe", "S: * OK [UIDVALIDITY 7] ok", "S: A3 OK [READ-WRITE] done"}));
  EXPECT_EQ(operation_error(server,
                            [](Session& s) -> asio::awaitable<void> {
                              auto listed = co_await s.list();
                              EXPECT_TRUE(listed.completion.ok());
                              EXPECT_EQ(listed.folders.size(), 2u);
                              if (listed.folders.empty()) co_return;
                              const std::string name = listed.folders[0].name;
                              EXPECT_EQ(name, "Entw\xC3\xBCrfe");
                              auto mailbox = co_await s.select(name);
                              EXPECT_EQ(mailbox.uid_validity, 7u);
                            }),
            "");
  EXPECT_EQ(server.mismatch(), "");
}

TEST_F(FakeServer, AnswersForAnotherTagAreRefused) {
  FakeImap server(signed_in({"C: A2 CAPABILITY", "S: A7 OK done"}));
  auto error = operation_error(server, [](Session& s) -> asio::awaitable<void> { co_await s.capability(); });
  EXPECT_EQ(error, "parse: completion for another command (A7)");
}

TEST_F(FakeServer, IdleEndsOnNewsWakeOrLimit) {
  {
    // The keepalive is not news; EXISTS is.
    FakeImap server(signed_in({"C: A2 IDLE", "S: + idling", "S: * OK Still here", "S: * 4 EXISTS", "C: DONE",
                               "S: A2 OK Idle completed."}));
    Client::WaitEnd end{};
    EXPECT_EQ(operation_error(server, [&](Session& s) -> asio::awaitable<void> { end = co_await s.idle(nullptr, 5s); }),
              "");
    EXPECT_EQ(end, Client::WaitEnd::news);
    EXPECT_EQ(server.mismatch(), "");
  }
  {
    FakeImap server(signed_in({"C: A2 IDLE", "S: + idling", "C: DONE", "S: * 2 EXPUNGE", "S: A2 OK Idle completed.",
                               "C: A3 CAPABILITY", "S: * CAPABILITY IMAP4rev1 MOVE", "S: A3 OK done"}));
    platform::WakeSignal wake;
    std::thread waker([&] {
      std::this_thread::sleep_for(200ms);
      wake.wake();
    });
    Client::WaitEnd end{};
    EXPECT_EQ(operation_error(server,
                              [&](Session& s) -> asio::awaitable<void> {
                                end = co_await s.idle(&wake, 5s);
                                // The session goes on: a server without IDLE in its list.
                                auto caps = co_await s.capability();
                                EXPECT_FALSE(caps.has("IDLE"));
                                EXPECT_TRUE(caps.has("move"));
                              }),
              "");
    waker.join();
    EXPECT_EQ(end, Client::WaitEnd::woken);
    EXPECT_EQ(server.mismatch(), "");
  }
  {
    FakeImap server(signed_in({"C: A2 IDLE", "S: + idling", "C: DONE", "S: A2 NO [SERVERBUG] oops"}));
    EXPECT_EQ(operation_error(server, [](Session& s) -> asio::awaitable<void> { co_await s.idle(nullptr, 200ms); }),
              "no response: code: SERVERBUG, info: oops");
  }
}

TEST_F(FakeServer, MultiMegabyteAnswersAreRead) {
  std::string search = "S: * SEARCH";
  for (int uid = 1; uid <= 200000; ++uid) search += " " + std::to_string(uid);
  std::string body(5 << 20, 'x');
  FakeImap server(signed_in({"C: A2 UID SEARCH ALL", search, "S: A2 OK done", "C: A3 UID FETCH 7 (UID BODY.PEEK[])",
                             "S: * 1 FETCH (UID 7 BODY[] {" + std::to_string(body.size()) + "}", "S~ " + body,
                             "S: )", "S: A3 OK done"}));
  std::size_t found = 0, fetched = 0;
  EXPECT_EQ(operation_error(server,
                            [&](Session& s) -> asio::awaitable<void> {
                              Command all("UID SEARCH");
                              all.raw("ALL");
                              auto result = co_await s.uid_search(all);
                              found = result.uids.size();
                              auto f = co_await fetch(s, "7", "(UID BODY.PEEK[])");
                              if (!f.messages.empty()) fetched = f.messages[0].section("")->data->size();
                            }),
            "");
  EXPECT_EQ(found, 200000u);
  EXPECT_EQ(fetched, body.size());
}

// A refusal of ten megabytes, to the sign-in or to an APPEND: the reader
// keeps its start only, the sentence shows a few hundred characters of it,
// and one that repeats the password throughout is left out at once.
TEST_F(FakeServer, RefusalsOfMegabytesAreCutShort) {
  const std::string phrase = "Authentication failed. ";
  std::string failed;
  while (failed.size() < (10u << 20)) failed += phrase;
  std::string shown;
  for (int i = 0; i < 13; ++i) shown += phrase;
  shown += "A...";  // 300 characters, then the mark of the cut
  const std::string password = "Tr0ub4dor&3xyz";
  std::string echoed;
  while (echoed.size() < (10u << 20)) echoed += "Rejected " + password + " ";
  const std::string refused = " did not accept the sign-in. Check the password and the user name.";
  {
    FakeImap server({"S: * OK ready", "C: A1 LOGIN \"me\" \"" + password + "\"",
                     "S: A1 NO [AUTHENTICATIONFAILED] " + failed});
    EXPECT_EQ(error_of(connect_with(plain(server), Secret::password(password), ConnectOptions{})),
              "The incoming mail server 127.0.0.1 on port " + std::to_string(server.port()) + refused +
                  " The server said: \"" + shown + "\"");
  }
  {
    FakeImap server({"S: * OK ready", "C: A1 LOGIN \"me\" \"" + password + "\"", "S: A1 NO " + echoed});
    EXPECT_EQ(error_of(connect_with(plain(server), Secret::password(password), ConnectOptions{})),
              "The incoming mail server 127.0.0.1 on port " + std::to_string(server.port()) + refused +
                  " The server's reply is left out because it may repeat the password.");
  }
  {
    FakeImap server(signed_in({"C: A2 APPEND \"Sent\" (\\Seen) {5}", "S: A2 NO [OVERQUOTA] " + failed}));
    EXPECT_EQ(operation_error(
                  server, [](Session& s) -> asio::awaitable<void> { co_await s.append("Sent", "\\Seen", "hello"); },
                  ConnectOptions{}),
              "no response: code: OVERQUOTA, info: " + shown);
  }
}

// A server that refuses an upload while its literal is still coming (a full
// quota) and closes, says goodbye, or stops reading it: what it said, not the
// broken pipe or the stall, is the upload's failure, and the connection ends
// with it.
TEST_F(FakeServer, ARefusalInTheMiddleOfAnUploadIsWhatTheUploadFailsWith) {
  // Far more than the two sides' buffers hold: the refusal meets the client
  // still writing.
  std::string message = "Subject: large\r\n\r\n";
  while (message.size() < (32u << 20)) message += std::string(78, 'q') + "\r\n";
  const std::string quota = "no response: code: OVERQUOTA, info: Quota exceeded";
  struct Case {
    const char* what;
    std::vector<std::string> end;
    std::string error;  // "io: ..." stands for any text of the socket
  };
  const std::vector<Case> cases = {
      {"refused, then reset", {"S: A2 NO [OVERQUOTA] Quota exceeded", "reset"}, quota},
      {"goodbye, then reset", {"S: * BYE [OVERQUOTA] Quota exceeded", "reset"}, quota},
      {"refused, then no longer read", {"S: A2 NO [OVERQUOTA] Quota exceeded", "hold"}, quota},
      {"reset without a word", {"reset"}, "io: ..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto script = signed_in({"C: A2 APPEND \"Sent\" (\\Seen) {" + std::to_string(message.size()) + "}",
                             "S: + go on", "C: Subject: large"});
    script.insert(script.end(), c.end.begin(), c.end.end());
    FakeImap server(script);
    const Upload upload = rt.block_on(upload_to(plain(server), message));
    if (c.error == "io: ...") {
      EXPECT_TRUE(upload.error.starts_with("io: ")) << upload.error;
    } else {
      EXPECT_EQ(upload.error, c.error);
    }
    EXPECT_EQ(upload.ended_by, upload.error);
    EXPECT_EQ(upload.next, "connection lost");
    EXPECT_EQ(server.mismatch(), "");
  }
}

// A small upload the system takes whole before the server refuses it and
// resets the connection: a tagged NO is read as the upload's ordinary
// answer, and the reset (or the close) only meets the next command; a BYE
// meets the end of the connection while the upload waits for its answer.
// Either way the server's words are the upload's failure and the reason the
// connection ended, not the reset.
TEST_F(FakeServer, ARefusalAfterASmallUploadIsWhyTheConnectionEnded) {
  std::string message = "Subject: small\r\n\r\n";
  while (message.size() < 3000) message += std::string(78, 's') + "\r\n";
  const std::string quota = "no response: code: OVERQUOTA, info: Quota exceeded";
  for (const std::string said : {"S: A2 NO [OVERQUOTA] Quota exceeded", "S: * BYE [OVERQUOTA] Quota exceeded"}) {
    SCOPED_TRACE(said);
    FakeImap server(signed_in({"C: A2 APPEND \"Sent\" (\\Seen) {" + std::to_string(message.size()) + "}",
                               "S: + go on", "C: Subject: small", said, "reset"}));
    const Upload upload = rt.block_on(upload_to(plain(server), message));
    EXPECT_EQ(upload.error, quota);
    // The reset, the broken pipe or the close the next command met.
    EXPECT_TRUE(upload.next == "connection lost" || upload.next.starts_with("io: ")) << upload.next;
    EXPECT_EQ(upload.ended_after, quota);
    EXPECT_EQ(server.mismatch(), "");
  }
}
