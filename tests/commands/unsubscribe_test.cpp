#include "commands/unsubscribe.hpp"

#include <gtest/gtest.h>

#include "db/settings.hpp"
#include "support/commands_fixture.hpp"
#include "support/failure_of.hpp"
#include "support/https_server.hpp"
#include "support/run_async.hpp"

namespace {

using commands::UnsubscribeMail;
using testing_support::run_async;

// Each link goes through unsubscribe_mail and is compared with the expected optional. Subject and
// body default to "unsubscribe", the scheme is matched without regard to case, and the last
// subject wins ("Stop please", then "remove" gives "remove"). Control characters and whitespace
// runs collapse to single spaces, and a body left empty falls back to the default. A 300-character
// subject is cut to 120. For 119 x's followed by two encoded spaces and "y", the cut at 120 lands
// on a space, which is trimmed, leaving 119 x's. Any header other than subject or body rejects the
// whole link.
TEST(UnsubscribeMail, AcceptsOnlyAPlainAddressWithSubjectAndBody) {
  // 128 characters is the longest local part accepted; 129 is refused.
  const std::string long_local(129, 'a'), longest_local(128, 'a'), long_subject(300, 'x');
  struct Case {
    std::string link;
    std::optional<UnsubscribeMail> mail;
  };
  const Case cases[] = {
      {"mailto:leave@list.example", UnsubscribeMail{"leave@list.example", "unsubscribe", "unsubscribe"}},
      {"MAILTO:leave@list.example?Subject=Stop%20please&subject=remove",
       UnsubscribeMail{"leave@list.example", "remove", "unsubscribe"}},
      {"mailto:a.b+c-d=e_f@x-y.example?subject=Stop%20please", UnsubscribeMail{"a.b+c-d=e_f@x-y.example", "Stop please", "unsubscribe"}},
      {"mailto:l@x.example?body=line%0D%0Aone%09two++three", UnsubscribeMail{"l@x.example", "unsubscribe", "line one two three"}},
      {"mailto:l@x.example?body=%01%02%0A%C2%85", UnsubscribeMail{"l@x.example", "unsubscribe", "unsubscribe"}},
      {"mailto:l@x.example?subject=" + long_subject, UnsubscribeMail{"l@x.example", std::string(120, 'x'), "unsubscribe"}},
      {"mailto:l@x.example?subject=" + std::string(119, 'x') + "%20%20y", UnsubscribeMail{"l@x.example", std::string(119, 'x'), "unsubscribe"}},
      {"mailto:" + longest_local + "@x.example", UnsubscribeMail{longest_local + "@x.example", "unsubscribe", "unsubscribe"}},
      {"mailto:l@x.example?subject=%E2%80%83%C3%A9t%C3%A9%E2%80%83", UnsubscribeMail{"l@x.example", "\u00e9t\u00e9", "unsubscribe"}},
      {"mailto:" + long_local + "@x.example", std::nullopt},
      {"mailto:l@localhost", std::nullopt},
      {"mailto:l%40x@x.example", std::nullopt},
      {"mailto:j%C3%B6@x.example", std::nullopt},
      {"mailto:j\u00f6@x.example", std::nullopt},
      {"mailto:l@x.example@y.example", std::nullopt},
      {"mailto:a b@x.example", std::nullopt},
      {"mailto:@x.example", std::nullopt},
      {"mailto:l@", std::nullopt},
      {"mailto:no-at-sign", std::nullopt},
      {"mailto:l@x.example?cc=boss@x.example", std::nullopt},
      {"mailto:l@x.example?subject=x&bcc=a@b.c", std::nullopt},
      {"mailto:l@x.example?in-reply-to=%3Cx%3E", std::nullopt},
      {"https://x.example/u", std::nullopt},
      {"not a link", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(commands::unsubscribe_mail(c.link), c.mail) << c.link;
  // Only & and < are escaped; > passes through, and the text is wrapped in a single paragraph.
  EXPECT_EQ(commands::unsubscribe_html("a & b < c > d"), "<p>a &amp; b &lt; c > d</p>");
}

class Unsubscribe : public commands_test::CommandsTest {
 protected:
  // The account's auth server is set here, so message(true, ...), whose auth id names that server,
  // counts as confirmed.
  Unsubscribe() { db::set_setting(conn, db::auth_server_key(account), "mx.example"); }

  testing_support::HttpsServer server;
  std::vector<smtp::Outgoing> built;

  std::int64_t message(bool confirmed, const std::string& unsubscribe) {
    // The static counter is shared by every fixture instance in the process, so each stored
    // message gets a distinct UID even across tests.
    static std::uint32_t uid = 0;
    return add_message(account, inbox,
                       {.uid = ++uid, .auth = confirmed ? "id=mx.example;dmarc=pass" : "id=mx.other;dmarc=pass",
                        .unsubscribe = unsubscribe});
  }
  static std::string data(const std::string& https, const std::string& mailto, bool one_click) {
    // An empty string becomes JSON null, so passing "" means that link is absent from the record.
    auto quoted = [](const std::string& s) { return s.empty() ? std::string("null") : "\"" + s + "\""; };
    return "{\"https\":" + quoted(https) + ",\"mailto\":" + quoted(mailto) +
           ",\"oneClick\":" + (one_click ? "true" : "false") + "}";
  }
  // The test server's port, and a name no resolver knows that the test's
  // own network stand-in pins to it.
  std::string port() const {
    std::string url = server.url("");
    return url.substr(url.rfind(':') + 1);
  }
  std::string pinned(const std::string& path) const { return "https://pinned.test:" + port() + path; }

  // resolve throws for any host except pinned.test, which is what produces the "could not be
  // found" error later on. allowed accepts loopback addresses only, and the CA file makes the test
  // server's certificate verifiable.
  commands::OneClickNetwork loopback() {
    commands::OneClickNetwork network;
    network.resolve = [](const std::string& host, std::uint16_t) {
      if (host != "pinned.test") throw Error("unknown host");
      return std::vector<asio::ip::address>{asio::ip::make_address("127.0.0.1")};
    };
    network.allowed = [](const asio::ip::address& a) { return a.is_loopback(); };
    network.ca_file = server.ca_file();
    return network;
  }

  commands::UnsubscribeServices services(std::optional<commands::OneClickNetwork> network = std::nullopt) {
    // The build callback records each outgoing message in built and returns a fixed Built, so the
    // tests can inspect what was composed without real SMTP.
    commands::UnsubscribeServices s{opener, waker, [this](const smtp::Outgoing& m) {
                                      built.push_back(m);
                                      return smtp::Built{"raw", m.from_address, {m.to}};
                                    }};
    // Without an override the command keeps its own default network, which the private-address
    // test shows refusing loopback.
    if (network) s.network = *network;
    return s;
  }
  std::string run(std::int64_t id, std::optional<commands::OneClickNetwork> network = std::nullopt) {
    try {
      return run_async(commands::unsubscribe(state, services(network), id));
    } catch (const Error& e) {
      return "error: " + e.message();
    }
  }
};

TEST_F(Unsubscribe, OneClickIsPostedOnlyForAConfirmedSender) {
  server.route("/u", testing_support::HttpsServer::Reply{.status = 200, .body = "ok"});
  // Both links are present and the sender is confirmed, so the POST is chosen over the mailto.
  std::int64_t both = message(true, data(pinned("/u?list=1"), "mailto:leave@list.example", true));
  EXPECT_EQ(run(both, loopback()), "posted");
  std::vector<testing_support::HttpsServer::Request> requests = server.requests_to("/u");
  ASSERT_EQ(requests.size(), 1u);
  const testing_support::HttpsServer::Request& request = requests[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/u?list=1");
  // The one-click form body, content type and user agent are what the list's server receives.
  EXPECT_EQ(request.body, "List-Unsubscribe=One-Click");
  EXPECT_EQ(request.headers.at("content-type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(request.headers.at("user-agent"), "Quillmere");
  // A POST queues no mail and opens no browser.
  EXPECT_EQ(count("SELECT count(*) FROM outbox"), 0);
  EXPECT_TRUE(opener.uris.empty());

  // From another server's check the mail way is taken instead.
  std::int64_t unconfirmed = message(false, data(pinned("/u"), "mailto:leave@list.example?subject=Bye", true));
  // The same one-click link from an unconfirmed sender falls back to the mailto, so the server
  // still shows just the first request.
  EXPECT_EQ(run(unconfirmed, loopback()), "mailed");
  EXPECT_EQ(server.requests_to("/u").size(), 1u);
  ASSERT_EQ(built.size(), 1u);
  EXPECT_EQ(built[0].from_address, "me@example.org");
  // The sender name and address come from the fixture's account.
  EXPECT_EQ(built[0].from_name, "Name me@example.org");
  EXPECT_EQ(built[0].to, "leave@list.example");
  EXPECT_EQ(built[0].subject, "Bye");
  // The default body "unsubscribe" passes through unsubscribe_html.
  EXPECT_EQ(built[0].html, "<p>unsubscribe</p>");
  EXPECT_TRUE(built[0].cc.empty() && built[0].bcc.empty() && built[0].attachments.empty() && !built[0].in_reply_to &&
              !built[0].references && !built[0].message_id && !built[0].draft);
  db::Statement row = conn.prepare("SELECT to_list, subject, recipients, mail_from, raw, send_after FROM outbox");
  row.expect_row();
  EXPECT_EQ(row.text(0), "leave@list.example");
  EXPECT_EQ(row.text(1), "Bye");
  EXPECT_EQ(row.text(2), "[\"leave@list.example\"]");
  EXPECT_EQ(row.text(3), "me@example.org");
  // send_after is not in the future, so the queued mail is due at once; the waker is then notified
  // once.
  EXPECT_LE(row.int64(5), ::now());
  EXPECT_EQ(waker.outbox, 1);

  // Unconfirmed without a mailto: the page opens in the browser, unchanged.
  std::int64_t page = message(false, data("https://list.example/u?a=1&b=2", "", true));
  // Unconfirmed and without a mailto, the URL goes to the opener with its query, including the &,
  // left as written.
  EXPECT_EQ(run(page, loopback()), "opened");
  EXPECT_EQ(opener.uris, std::vector<std::string>{"https://list.example/u?a=1&b=2"});
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(Unsubscribe, RefusalsAndRedirectsAreNotFollowed) {
  // The 302 is reported as a refusal; /u is never requested, which shows the Location header is
  // not followed.
  server.route("/moved", testing_support::HttpsServer::Reply{
                             .status = 302, .body = "", .content_type = "text/plain", .headers = {"Location: /u"}});
  server.route("/u", testing_support::HttpsServer::Reply{.status = 200, .body = "ok"});
  EXPECT_EQ(run(message(true, data(pinned("/moved"), "", true)), loopback()),
            "error: The sender refused the unsubscribe request (302 Found).");
  EXPECT_EQ(run(message(true, data(pinned("/missing"), "", true)), loopback()),
            "error: The sender refused the unsubscribe request (404 Not Found).");
  EXPECT_TRUE(server.requests_to("/u").empty());
}

TEST_F(Unsubscribe, PrivateAndLoopbackAddressesGetNothing) {
  server.route("/u", testing_support::HttpsServer::Reply{.status = 200, .body = "ok"});
  const std::string not_public = "error: The unsubscribe address points to ";
  // The program's own network: this computer is not a public website.
  EXPECT_EQ(run(message(true, data(server.url("/u"), "", true))),
            not_public + "127.0.0.1, which is not a public website. Nothing was sent.");
  EXPECT_EQ(run(message(true, data("https://localhost:" + port() + "/u", "", true))),
            not_public + "localhost, which is not a public website. Nothing was sent.");

  // One private address among public ones is enough to refuse.
  commands::OneClickNetwork mixed;
  // One public and one private address in the same answer is enough for a refusal naming the host.
  mixed.resolve = [](const std::string&, std::uint16_t) {
    return std::vector<asio::ip::address>{asio::ip::make_address("8.8.8.8"), asio::ip::make_address("10.0.0.1")};
  };
  EXPECT_EQ(run(message(true, data("https://list.example/u", "", true)), mixed),
            not_public + "list.example, which is not a public website. Nothing was sent.");
  commands::OneClickNetwork none;
  // An empty resolution is refused with the same message as a private one.
  none.resolve = [](const std::string&, std::uint16_t) { return std::vector<asio::ip::address>{}; };
  EXPECT_EQ(run(message(true, data("https://list.example/u", "", true)), none),
            not_public + "list.example, which is not a public website. Nothing was sent.");
  EXPECT_TRUE(server.requests().empty());
}

// An address written in the link needs no look-up: it is checked as it
// stands and posted to without a pin.
TEST_F(Unsubscribe, AddressLiteralsAreCheckedAsWrittenAndPostedTo) {
  // Both servers below are reached with a resolver that throws on any lookup, so each posted
  // request proves the URL's host was used as an address literal.
  testing_support::HttpsServer v6(true);
  v6.route("/u", testing_support::HttpsServer::Reply{.status = 200, .body = "ok"});
  commands::OneClickNetwork literal_only;
  literal_only.resolve = [](const std::string& host, std::uint16_t) -> std::vector<asio::ip::address> {
    throw Error("looked up " + host);
  };
  literal_only.allowed = [](const asio::ip::address& a) { return a.is_loopback(); };
  literal_only.ca_file = v6.ca_file();
  EXPECT_EQ(run(message(true, data(v6.url("/u"), "", true)), literal_only), "posted");
  server.route("/u", testing_support::HttpsServer::Reply{.status = 200, .body = "ok"});
  EXPECT_EQ(run(message(true, data(server.url("/u"), "", true)), literal_only), "posted");
  ASSERT_EQ(v6.requests_to("/u").size(), 1u);
  EXPECT_EQ(v6.requests_to("/u")[0].method, "POST");
  EXPECT_EQ(v6.requests_to("/u")[0].body, "List-Unsubscribe=One-Click");
  EXPECT_EQ(server.requests_to("/u").size(), 1u);

  // The program's own rule refuses private and mapped literals before anything is sent.
  const std::string port = v6.url("").substr(v6.url("").rfind(':') + 1);
  const std::string not_public = "error: The unsubscribe address points to ";
  // Each pair is the host as written and as shown in the error; the mapped IPv4 form is shown
  // normalised as ::ffff:7f00:1.
  const std::pair<std::string, std::string> literals[] = {
      {"[::1]", "::1"}, {"[::ffff:127.0.0.1]", "::ffff:7f00:1"}, {"[fd00::1]", "fd00::1"},
      {"[fe80::1]", "fe80::1"}, {"10.0.0.1", "10.0.0.1"}};
  for (const auto& [host, shown] : literals) {
    SCOPED_TRACE(host);
    EXPECT_EQ(run(message(true, data("https://" + host + ":" + port + "/u", "", true))),
              not_public + shown + ", which is not a public website. Nothing was sent.");
  }
  EXPECT_EQ(v6.requests().size(), 1u);
}

TEST_F(Unsubscribe, AddressesThatCannotBeUsed) {
  // A record with no links and one that is not JSON give the same message.
  EXPECT_EQ(run(message(true, data("", "", false))), "error: This message does not say how to unsubscribe.");
  EXPECT_EQ(run(message(true, "not json")), "error: This message does not say how to unsubscribe.");
  EXPECT_EQ(run(message(true, data("https://", "", true))), "error: The unsubscribe address in this message is not valid.");
  EXPECT_EQ(run(message(true, data("https://exa mple.com/", "", true))),
            "error: The unsubscribe address in this message is not valid.");
  // The sender is unconfirmed, so the mailto is the link chosen, and its cc header makes it
  // invalid.
  EXPECT_EQ(run(message(false, data("", "mailto:a@b.example?cc=c@d.example", false))),
            "error: The unsubscribe address in this message is not valid.");
  EXPECT_EQ(run(message(true, data("https://unknown.test/u", "", true)), loopback()),
            "error: The sender's unsubscribe site unknown.test could not be found.");

  // Nothing listens on the port: no answer.
  commands::OneClickNetwork closed = loopback();
  // Nothing listens on port 1; only the message prefix is checked, since the rest is the system's
  // connection error text. rfind(prefix, 0) == 0 is a starts-with test.
  std::string refused = run(message(true, data("https://pinned.test:1/u", "", true)), closed);
  EXPECT_EQ(refused.rfind("error: The sender's unsubscribe address did not answer: ", 0), 0u) << refused;

  // The opener's failure text is passed through unchanged, and nothing is queued or woken.
  opener.failure = "no browser";
  EXPECT_EQ(run(message(false, data("https://list.example/u", "", true))), "error: no browser");
  EXPECT_EQ(count("SELECT count(*) FROM outbox"), 0);
  EXPECT_EQ(waker.outbox, 0);
}

}  // namespace
