/*
 * Drives the SMTP client against an in-process fake server and checks each outcome: which sign-in
 * mechanism is chosen, what reaches the server, and the exact sentence each failure gives. Each
 * test fills FakeSmtpOptions, starts a FakeSmtp from them, and builds a transport from
 * settings_for and options_for, which point at that server's port and CA file. It then runs send
 * or test through run_async, and failure_of turns a thrown error into its text. Assertions read
 * back what the server recorded: its commands in order and the messages it accepted. Tests whose
 * server stalls call release on it once the failure has been checked.
 */
#include <gtest/gtest.h>

#include "error/error.hpp"
#include "smtp/client.hpp"
#include "support/failure_of.hpp"
#include "support/fake_smtp.hpp"
#include "support/run_async.hpp"

namespace {

using namespace std::chrono_literals;
using testing_support::Captured;
using testing_support::failure_of;
using testing_support::FakeSmtp;
using testing_support::FakeSmtpOptions;
using testing_support::run_async;

// Two body lines begin with a dot, so the data must be dot-stuffed on the wire and unstuffed by
// the server for the equality in the first test to hold. Every line already ends in CRLF, so no
// line end has to be added.
const std::string kMessage =
    "From: test@example.com\r\nTo: bob@example.org\r\nSubject: hi\r\n\r\nline one\r\n.leading dot\r\n..two\r\n";

// With no argument this gives the credential the fake server accepts. Passing other text, as the
// refusal tests do, gives a sign-in the server rejects.
Secret password(std::string text = FakeSmtp::password) { return Secret{Secret::Kind::password, std::move(text)}; }
Secret token(std::string text = FakeSmtp::token) { return Secret{Secret::Kind::access_token, std::move(text)}; }

// The port always comes from the fake server and the user is always FakeSmtp::user. The host is a
// parameter so the certificate and plain-text tests can name the server differently.
ServerSettings settings_for(const FakeSmtp& server, Security security, std::string host = "localhost") {
  return ServerSettings{host, server.port(), security, FakeSmtp::user};
}


smtp::ClientOptions options_for(const FakeSmtp& server) {
  smtp::ClientOptions options;
  // Trusting the fake server's own CA is what lets TLS verification succeed.
  // CertificatesAreChecked swaps in other_ca_file to make it fail.
  options.tls.ca_file = server.ca_file();
  // A safety bound: the tests that measure a step set their own.
  options.step = 2min;
  return options;
}

// Returns the server's final reply text, for example "250 2.0.0 Ok: queued as 1". Any thrown error
// propagates so that failure_of can catch it.
std::string send_with(const FakeSmtp& server, Security security, const Secret& secret,
                      std::vector<std::string> recipients = {"bob@example.org"}) {
  auto client = smtp::transport(settings_for(server, security), secret, options_for(server));
  return run_async(client.send("test@example.com", std::move(recipients), kMessage));
}

std::vector<std::string> auth_lines(const FakeSmtp& server) {
  std::vector<std::string> out;
  for (const auto& line : server.commands())
    if (line.rfind("AUTH", 0) == 0) out.push_back(line.substr(0, line.find(' ', 5)));
  return out;
}

TEST(SmtpClient, DeliversOverImplicitTlsAndStarttlsWithEachMechanism) {
  struct Case {
    bool implicit_tls;
    std::string offered;
    Secret secret;
    std::string mechanism;
  };
  // PLAIN wins over LOGIN in either offered order. LOGIN is used when CRAM-MD5 is the only other
  // offer. An access token selects XOAUTH2.
  for (const auto& c : std::vector<Case>{{true, "PLAIN LOGIN XOAUTH2", password(), "PLAIN"},
                                         {false, "LOGIN PLAIN", password(), "PLAIN"},
                                         {false, "CRAM-MD5 LOGIN", password(), "LOGIN"},
                                         {true, "PLAIN LOGIN XOAUTH2", token(), "XOAUTH2"}}) {
    SCOPED_TRACE(c.offered + " " + c.mechanism);
    FakeSmtpOptions options;
    options.implicit_tls = c.implicit_tls;
    options.auth = c.offered;
    FakeSmtp server(options);
    // Two recipients check that each RCPT is sent and recorded in order.
    auto reply = send_with(server, c.implicit_tls ? Security::tls : Security::starttls, c.secret,
                           {"bob@example.org", "cy@example.net"});
    EXPECT_EQ(reply, "250 2.0.0 Ok: queued as 1");
    auto messages = server.messages();
    ASSERT_EQ(messages.size(), 1u);
    // Both security modes must end encrypted, so a STARTTLS run also proves the upgrade happened
    // before the message.
    EXPECT_TRUE(messages[0].tls);
    EXPECT_EQ(messages[0].mechanism, c.mechanism);
    EXPECT_EQ(messages[0].mail_from, "test@example.com");
    EXPECT_EQ(messages[0].recipients, (std::vector<std::string>{"bob@example.org", "cy@example.net"}));
    EXPECT_EQ(messages[0].data, kMessage);  // dot-stuffed on the wire, intact after
    // Even with host "localhost" in the settings, the greeting names the client by its address
    // literal.
    EXPECT_EQ(server.commands().front(), "EHLO [127.0.0.1]");
  }
}

TEST(SmtpClient, RefusalsCarryTheServersTextAndNeverTheSecret) {
  const std::string kNoMechanism = "Could not sign in to the SERVER: No compatible authentication mechanism was found.";
  struct Case {
    FakeSmtpOptions options;
    Secret secret;
    std::string error;
  };
  // The lambda builds implicit-TLS options in which each named stage (greeting, ehlo, mail, rcpt,
  // data, end) is answered with the given raw reply text.
  auto with = [](std::map<std::string, std::string> replies) {
    FakeSmtpOptions o;
    o.implicit_tls = true;
    o.replies = std::move(replies);
    return o;
  };
  // no_auth offers no mechanism at all; cram_only and no_xoauth offer none that the client will
  // use with the given secret.
  FakeSmtpOptions no_auth;
  no_auth.implicit_tls = true;
  no_auth.auth = "";
  FakeSmtpOptions cram_only = no_auth;
  cram_only.auth = "CRAM-MD5";
  FakeSmtpOptions no_xoauth = no_auth;
  no_xoauth.auth = "PLAIN LOGIN";
  for (const auto& c : std::vector<Case>{
           {with({{"greeting", "554 5.3.2 Go away"}}), password(), "The SERVER refused the connection. The server said: \"554 5.3.2 Go away\""},
           {with({{"ehlo", "550 No EHLO for you"}}), password(), "The SERVER refused the greeting (EHLO). The server said: \"550 No EHLO for you\""},
           {with({}), password("wrong-pw"),
            "The SERVER did not accept the sign-in. Check the password and the user name. The server said: \"535 "
            "5.7.8 Username and Password not accepted\""},
           {with({}), token("bad-token"),
            "The SERVER did not accept the Google sign-in. The server said: \"535 5.7.8 Username and Password not "
            "accepted\""},
           {no_auth, password(), kNoMechanism},
           {cram_only, password(), kNoMechanism},
           {no_xoauth, token(), kNoMechanism},
           // Not an SMTP reply: a line with no code, another code inside a reply.
           {with({{"mail", "hello there"}}), password(), "The SERVER sent an answer that is not SMTP."},
           {with({{"rcpt", "250-fine\r\n550 not fine"}}), password(), "The SERVER sent an answer that is not SMTP."},
           {with({{"mail", "550 5.7.1 Sender rejected"}}), password(),
            "The SERVER refused the sender test@example.com. The server said: \"550 5.7.1 Sender rejected\""},
           {with({{"rcpt", "550 5.1.1 <bob@example.org>: User unknown"}}), password(),
            "The SERVER refused the recipient bob@example.org. The server said: \"550 5.1.1 <bob@example.org>: User "
            "unknown\""},
           {with({{"data", "554 5.5.1 No valid recipients"}}), password(),
            "The SERVER refused the message. The server said: \"554 5.5.1 No valid recipients\""},
           {with({{"end", "554 5.7.1 Spam\r\n"}}), password(),
            "The SERVER refused the message. The server said: \"554 5.7.1 Spam\""},
       }) {
    FakeSmtp server(c.options);
    std::string error = failure_of([&] { send_with(server, Security::tls, c.secret); });
    EXPECT_EQ(error, server.named(c.error));
    // Whatever stage failed, the error text must not contain the secret.
    EXPECT_EQ(error.find(c.secret.text), std::string::npos);
    EXPECT_TRUE(server.messages().empty());
    // When no mechanism fits, the client must stop before any AUTH and before MAIL, so neither the
    // secret nor the envelope is sent.
    if (c.error == kNoMechanism) {
      EXPECT_TRUE(auth_lines(server).empty());
      for (const auto& line : server.commands()) EXPECT_NE(line.rfind("MAIL", 0), 0u) << line;
    }
  }
}

TEST(SmtpClient, StarttlsIsRequiredAndNothingPlainIsBelieved) {
  FakeSmtpOptions missing;
  missing.offer_starttls = false;
  FakeSmtpOptions refused;
  refused.replies = {{"starttls", "454 4.7.0 TLS not available"}};
  FakeSmtpOptions injected;
  // The server sends a reply right after its STARTTLS answer, before the handshake. The client
  // must treat these bytes as an error, not read them as an encrypted reply.
  injected.after_starttls = "250 injected\r\n";
  for (auto [options, error] : std::vector<std::pair<FakeSmtpOptions, std::string>>{
           {missing, "The SERVER does not offer STARTTLS, so the connection cannot be encrypted."},
           {refused, "The SERVER refused to start the encryption (STARTTLS). The server said: \"454 4.7.0 TLS not "
                     "available\""},
           {injected, "The SERVER sent data before the encryption started."}}) {
    FakeSmtp server(options);
    EXPECT_EQ(failure_of([&] { send_with(server, Security::starttls, password()); }), server.named(error));
    // In all three cases no AUTH may go out, so the password never travels unencrypted.
    EXPECT_TRUE(auth_lines(server).empty());
  }
}

TEST(SmtpClient, CertificatesAreChecked) {
  FakeSmtpOptions options;
  options.implicit_tls = true;
  FakeSmtp server(options);
  auto other = options_for(server);
  other.tls.ca_file = server.other_ca_file();
  auto client = smtp::transport(settings_for(server, Security::tls), password(), other);
  auto error = failure_of([&] { run_async(client.send("test@example.com", {"bob@example.org"}, kMessage)); });
  // A chain that cannot be verified is reported as a connection failure that names the host and
  // port and gives a hint.
  EXPECT_EQ(error, "Could not connect to the outgoing mail server localhost on port " + std::to_string(server.port()) +
                       ": its certificate is not signed by a trusted authority (it may be self-signed). Check the "
                       "server name; if it is right, the server needs a certificate from a trusted authority.");
  // This uses the right CA but a host name the certificate does not cover. Only that some error is
  // raised is checked, not its wording.
  auto wrong_name = smtp::transport(settings_for(server, Security::tls, "127.0.0.2"), password(), options_for(server));
  error = failure_of([&] { run_async(wrong_name.send("test@example.com", {"bob@example.org"}, kMessage)); });
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(server.messages().empty());
}

// A reply beyond the client's bounds (more lines than any server sends) is
// the server's doing, and the sentence names it.
TEST(SmtpClient, AnOverlongReplyNamesTheServer) {
  FakeSmtpOptions options;
  options.implicit_tls = true;
  std::string lines;
  // 300 continuation lines exceed the client's bound on a single reply. The sentence blames the
  // server, not the network.
  for (int i = 0; i < 300; ++i) lines += "250-EXTENSION" + std::to_string(i) + "\r\n";
  options.replies["ehlo"] = lines + "250 SIZE";
  FakeSmtp server(options);
  EXPECT_EQ(failure_of([&] { send_with(server, Security::tls, password()); }),
            "The outgoing mail server localhost on port " + std::to_string(server.port()) +
                " sent more than a mail server ever needs to in one reply.");
}

TEST(SmtpClient, EachStepIsBounded) {
  FakeSmtpOptions silent;
  silent.silent = true;
  FakeSmtp quiet(silent);
  auto options = options_for(quiet);
  // The server never sends a greeting. With a one-second step, the wait for the greeting counts as
  // connecting, so the error names the bound.
  options.step = 1s;
  auto client = smtp::transport(settings_for(quiet, Security::starttls), password(), options);
  // No greeting: the connection is what failed.
  EXPECT_EQ(failure_of([&] { run_async(client.send("test@example.com", {"bob@example.org"}, kMessage)); }),
            "Could not connect to the outgoing mail server localhost on port " + std::to_string(quiet.port()) +
                ": it did not answer within 1 second. Check the server name, the port and the encryption.");

  FakeSmtpOptions stall;
  stall.implicit_tls = true;
  stall.stall_after_data = true;
  FakeSmtp stalled(stall);
  // Only the message's steps have the short bound: the connection and the
  // sign-in before them are waited on as the safety bound allows.
  auto stalled_options = options_for(stalled);
  stalled_options.data_step = 2s;
  auto second = smtp::transport(settings_for(stalled, Security::tls), password(), stalled_options);
  EXPECT_EQ(failure_of([&] { run_async(second.send("test@example.com", {"bob@example.org"}, kMessage)); }),
            stalled.named("The SERVER did not answer within 2 seconds."));
  stalled.release();
}

// Once the final "." is out, a lost connection or a reply that never comes is
// no refusal: the server may have the message. A refusal stays a refusal.
TEST(SmtpClient, AReplyLostAfterTheFinalDotIsAnUnknownOutcome) {
  // unknown says whether the failure must arrive as smtp::OutcomeUnknown. The refused cases, one
  // after the final dot and one at DATA, must stay ordinary errors.
  struct Case {
    FakeSmtpOptions options;
    bool unknown;
    std::string error;
  };
  FakeSmtpOptions dropped;
  dropped.drop_after_data = true;
  FakeSmtpOptions stalled;
  stalled.stall_after_data = true;
  FakeSmtpOptions refused;
  refused.replies = {{"end", "554 5.7.1 Spam"}};
  FakeSmtpOptions before_data;
  before_data.replies = {{"data", "421 4.3.2 Shutting down"}};
  for (auto& c : std::vector<Case>{
           {dropped, true, "The SERVER closed the connection."},
           {stalled, true, "The SERVER did not answer within 2 seconds."},
           {refused, false, "The SERVER refused the message. The server said: \"554 5.7.1 Spam\""},
           {before_data, false, "The SERVER refused the message. The server said: \"421 4.3.2 Shutting down\""}}) {
    SCOPED_TRACE(c.error);
    // This assignment needs c to be a non-const reference, which is why the loop copies into a
    // mutable vector element.
    c.options.implicit_tls = true;
    FakeSmtp server(c.options);
    // Only the server that holds its reply gets a short bound, on the
    // message's steps alone: every other wait is the safety bound.
    auto options = options_for(server);
    if (c.options.stall_after_data) options.data_step = 2s;
    auto client = smtp::transport(settings_for(server, Security::tls), password(), options);
    bool unknown = false;
    // The inner catch only records the exception type and rethrows, so failure_of still returns
    // the text for comparison.
    std::string error = failure_of([&] {
      try {
        run_async(client.send("test@example.com", {"bob@example.org"}, kMessage));
      } catch (const smtp::OutcomeUnknown&) {
        unknown = true;
        throw;
      }
    });
    EXPECT_EQ(error, server.named(c.error));
    EXPECT_EQ(unknown, c.unknown);
    server.release();
  }
}

// Returns the first MAIL command sent, or the "(no MAIL)" sentinel, so a missing MAIL can be
// compared as text.
std::string mail_line(const FakeSmtp& server) {
  for (const auto& line : server.commands())
    if (line.rfind("MAIL", 0) == 0) return line;
  return "(no MAIL)";
}

// A message over the server's announced SIZE fails before MAIL, so nothing is
// uploaded; otherwise its size is declared on MAIL FROM (RFC 1870).
TEST(SmtpClient, SizeIsReadFromEhloAndDeclared) {
  struct Case {
    std::string announced;
    std::size_t message;
    std::string mail;  // the MAIL line, or the failure
  };
  // 80u << 20 is 83,886,080 bytes and SIZE 52428800 is 50 × 1,048,576, so the sentence shows both
  // in MB with one decimal.
  const std::string too_large = "The message is 80.0 MB; the server accepts at most 50.0 MB.";
  // A bare "SIZE" or "SIZE 0" announces no limit, but the size is still declared. An empty
  // announcement means the extension is absent, so MAIL carries no SIZE parameter.
  for (const auto& c : std::vector<Case>{
           {"SIZE 52428800", 80u << 20, too_large},
           {"SIZE 1000", 1001, "The message is 1001 B; the server accepts at most 1000 B."},
           // Rounded alike, the sizes are given exactly.
           {"SIZE 1024", 1100, "The message is 1,100 bytes; the server accepts at most 1,024 bytes."},
           {"SIZE 1048576", 1048600, "The message is 1,048,600 bytes; the server accepts at most 1,048,576 bytes."},
           {"SIZE 1048576", 1100000, "The message is 1,100,000 bytes; the server accepts at most 1,048,576 bytes."},
           {"SIZE 1048576", 1200000, "The message is 1.1 MB; the server accepts at most 1.0 MB."},
           {"SIZE 1000", 1000, "MAIL FROM:<test@example.com> SIZE=1000"},
           {"SIZE 52428800", 3000, "MAIL FROM:<test@example.com> SIZE=3000"},
           {"SIZE", 3000, "MAIL FROM:<test@example.com> SIZE=3000"},
           {"SIZE 0", 3000, "MAIL FROM:<test@example.com> SIZE=3000"},
           {"", 3000, "MAIL FROM:<test@example.com>"},
       }) {
    SCOPED_TRACE(c.announced + " " + std::to_string(c.message));
    FakeSmtpOptions options;
    options.implicit_tls = true;
    options.size = c.announced;
    FakeSmtp server(options);
    std::string raw = "Subject: big\r\n\r\n";
    // The padding makes the whole message exactly c.message bytes. For 1000, the 16-byte header
    // plus 982 'a' characters plus CRLF gives 1000.
    raw += std::string(c.message - raw.size() - 2, 'a') + "\r\n";
    auto client = smtp::transport(settings_for(server, Security::tls), password(), options_for(server));
    std::string error = failure_of([&] { run_async(client.send("test@example.com", {"bob@example.org"}, raw)); });
    // An expectation starting with MAIL means the send must succeed and upload the bytes
    // unchanged. Any other expectation is the refusal text, and MAIL must never have been sent.
    if (c.mail.rfind("MAIL", 0) == 0) {
      EXPECT_EQ(error, "(no failure)");
      EXPECT_EQ(mail_line(server), c.mail);
      ASSERT_EQ(server.messages().size(), 1u);
      EXPECT_EQ(server.messages()[0].data, raw);
    } else {
      EXPECT_EQ(error, c.mail);
      EXPECT_EQ(mail_line(server), "(no MAIL)");
    }
  }
  // A message without a final line end is counted with the CRLF it gets.
  FakeSmtpOptions options;
  options.implicit_tls = true;
  options.size = "SIZE 100";
  FakeSmtp server(options);
  auto client = smtp::transport(settings_for(server, Security::tls), password(), options_for(server));
  run_async(client.send("test@example.com", {"bob@example.org"}, "Subject: x\r\n\r\nno line end"));
  // The text is 25 bytes; the CRLF the client appends makes the declared 27.
  EXPECT_EQ(mail_line(server), "MAIL FROM:<test@example.com> SIZE=27");
}

// An enclosed message sent as 8bit needs 8BITMIME (RFC 6152).
TEST(SmtpClient, EightBitMessagesAreDeclaredAndNeed8bitmime) {
  // The body holds bytes above 0x7F. That is what makes the client add BODY=8BITMIME, and what
  // makes a server without 8BITMIME refuse the message.
  const std::string eight = "Subject: x\r\n\r\nGr\xC3\xBC\xC3\x9F" "e\r\n";
  FakeSmtpOptions options;
  options.implicit_tls = true;
  FakeSmtp with(options);
  auto client = smtp::transport(settings_for(with, Security::tls), password(), options_for(with));
  run_async(client.send("test@example.com", {"bob@example.org"}, eight));
  EXPECT_EQ(mail_line(with), "MAIL FROM:<test@example.com> BODY=8BITMIME");
  ASSERT_EQ(with.messages().size(), 1u);
  EXPECT_EQ(with.messages()[0].data, eight);

  options.eight_bit_mime = false;
  FakeSmtp without(options);
  auto other = smtp::transport(settings_for(without, Security::tls), password(), options_for(without));
  EXPECT_EQ(failure_of([&] { run_async(other.send("test@example.com", {"bob@example.org"}, eight)); }),
            without.named("The SERVER cannot take a message with 8-bit text (it does not offer 8BITMIME)."));
  EXPECT_EQ(mail_line(without), "(no MAIL)");
  // After that refusal the same client still delivers an all-ASCII message to the same server,
  // with no BODY parameter.
  run_async(other.send("test@example.com", {"bob@example.org"}, kMessage));
  EXPECT_EQ(mail_line(without), "MAIL FROM:<test@example.com>");
}

TEST(SmtpClient, PlainTextOnlyToThisComputer) {
  FakeSmtpOptions options;
  options.offer_starttls = false;
  FakeSmtp server(options);
  // Plain text is allowed only for this computer. The third spelling, with spaces and brackets,
  // must also be recognised as the loopback address.
  for (std::string host : {"localhost", "127.0.0.1", " [127.0.0.1] "}) {
    auto client = smtp::transport(settings_for(server, Security::none, host), password(), options_for(server));
    EXPECT_NO_THROW(run_async(client.send("test@example.com", {"bob@example.org"}, kMessage))) << host;
  }
  EXPECT_EQ(server.messages().size(), 3u);
  EXPECT_FALSE(server.messages()[0].tls);
  // These calls only make a transport and never send, so the host rule is enforced when the
  // transport is created. IPv6 loopback is accepted both bare and in brackets.
  for (std::string host : {"::1", "[::1]"}) EXPECT_NO_THROW(smtp::transport(settings_for(server, Security::none, host), password()));
  EXPECT_EQ(failure_of([&] { smtp::transport(settings_for(server, Security::none, "  mail.example.com "), password()); }),
            "Quillmere connects to mail.example.com only with encryption. \"None (not secure)\" is for a test server "
            "on this computer.");
  // A host that is not a valid DNS name is refused when the transport is made, with the short text
  // shown.
  EXPECT_EQ(failure_of([&] { smtp::transport(settings_for(server, Security::tls, "bad host"), password()); }),
            "invalid dns name");
}

TEST(SmtpClient, ImplicitTlsKeepsTheGivenPortAndTestSignsInOnly) {
  FakeSmtpOptions options;
  options.implicit_tls = true;
  FakeSmtp server(options);
  auto client = smtp::transport(settings_for(server, Security::tls), password(), options_for(server));
  // test() signs in and stops there: no message is recorded and exactly one AUTH PLAIN is sent.
  run_async(client.test());
  EXPECT_TRUE(server.messages().empty());
  EXPECT_EQ(auth_lines(server), std::vector<std::string>{"AUTH PLAIN"});
  // A wrong password that holds no half of itself in the reply's words (one
  // ending in "password" would: its words are then left out).
  auto bad = smtp::transport(settings_for(server, Security::tls), password("not-the-right-one"), options_for(server));
  EXPECT_EQ(failure_of([&] { run_async(bad.test()); }),
            server.named("The SERVER did not accept the sign-in. Check the password and the user name. The server said: "
                  "\"535 5.7.8 Username and Password not accepted\""));
}

TEST(SmtpClient, NonAsciiAddressesNeedSmtputf8) {
  FakeSmtpOptions options;
  options.implicit_tls = true;
  FakeSmtp without(options);
  // A non-ASCII recipient is refused before upload unless SMTPUTF8 is offered. With the extension,
  // the address arrives byte for byte.
  EXPECT_EQ(failure_of([&] { send_with(without, Security::tls, password(), {"jörg@example.org"}); }),
            without.named("The SERVER cannot take addresses with non-ASCII characters (it does not offer SMTPUTF8)."));
  options.smtputf8 = true;
  FakeSmtp with(options);
  send_with(with, Security::tls, password(), {"jörg@example.org"});
  ASSERT_EQ(with.messages().size(), 1u);
  EXPECT_EQ(with.messages()[0].recipients[0], "jörg@example.org");
}

}  // namespace
