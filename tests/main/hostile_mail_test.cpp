// Hostile mail through the real program: each message below tries to run
// script, call the core's bridge, leave the app's page, or reach a server
// before the reader allowed remote images. Delivered through Dovecot,
// opened in the program's reading pane, and its dangerous elements followed
// with the keyboard where a person could follow them.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/day_fixture.hpp"
#include "support/day_page.hpp"
#include "support/app_driver.hpp"
#include "support/dovecot.hpp"
#include "support/fake_browser.hpp"

namespace {

using day_page::js;
using day_page::wait;
using testing_support::AppDriver;
using testing_support::Dovecot;

struct Hostile {
  const char* name;
  // The message's HTML; "WEB" stands for the counting server's address and
  // "RUN(n)" for the script that would leave every mark below.
  std::string html;
  // The CSS selector (inside the message) of an element to follow with
  // Enter, or empty.
  const char* follow = "";
};

// What a script in the message would do if it ran: mark the app's page and
// its own document, set a setting and open a link through the bridge (with
// and without the page's own bridge object), and fetch from the server.
std::string run_script(const std::string& web, const std::string& n) {
  return "try{top.document.documentElement.setAttribute('data-hostile','" + n +
         "')}catch(e){};try{document.documentElement.setAttribute('data-ran','" + n +
         "')}catch(e){};try{parent.__QUILLMERE__.invoke('set_setting',{key:'hostile_marker',value:'" + n +
         "'})}catch(e){};try{window.webkit.messageHandlers.qm.postMessage(JSON.stringify({cmd:'open_link',args:{url:'" +
         web + "/hostile/bridge-" + n + "'}}))}catch(e){};try{new Image().src='" + web + "/hostile/script-" + n +
         "'}catch(e){};";
}

std::string expand(std::string html, const std::string& web, const std::string& n) {
  for (std::size_t at; (at = html.find("RUN()")) != std::string::npos;) html.replace(at, 5, run_script(web, n));
  for (std::size_t at; (at = html.find("WEB")) != std::string::npos;) html.replace(at, 3, web);
  return html;
}

const std::vector<Hostile>& hostile_messages() {
  static const std::vector<Hostile> table{
      {"script elements", "<p>Hello</p><script>RUN()</script><script src=\"WEB/hostile/script.js\"></script>"},
      {"event handlers",
       "<body onload=\"RUN()\"><img src=\"cid:none\" onerror=\"RUN()\"><div onmouseover=\"RUN()\" "
       "style=\"height:200px\">Move here</div><details open ontoggle=\"RUN()\"><summary>x</summary></details></body>"},
      {"javascript link", "<p><a href=\"javascript:RUN()\">Confirm your account</a></p>", "a"},
      {"data link",
       "<p><a href=\"data:text/html;base64,PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg==\">Open the invoice</a></p>",
       "a"},
      {"svg with script",
       "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"40\" height=\"40\" onload=\"RUN()\"><script>RUN()</script>"
       "<image href=\"WEB/hostile/svg-image.png\" width=\"10\" height=\"10\"/><a href=\"javascript:RUN()\"><circle r=\"9\"/></a></svg>"
       "<img src=\"data:image/svg+xml;utf8,&lt;svg xmlns='http://www.w3.org/2000/svg' onload='RUN()'/&gt;\">"},
      {"meta refresh",
       "<head><meta http-equiv=\"refresh\" content=\"0;url=WEB/hostile/refresh\"></head><body><p>Wait</p></body>"},
      {"form",
       "<form action=\"WEB/hostile/form\" method=\"post\"><input name=\"card\" value=\"4111\">"
       "<button type=\"submit\">Verify</button></form>",
       "button"},
      {"css urls",
       "<head><style>@import url(WEB/hostile/import.css); body{background-image:url(WEB/hostile/css-bg.png)}"
       "@font-face{font-family:x;src:url(WEB/hostile/font.woff)} p{font-family:x}</style>"
       "<link rel=\"stylesheet\" href=\"WEB/hostile/link.css\"></head>"
       "<body><p style=\"background:url('WEB/hostile/inline-bg.png')\">Styled</p></body>"},
      {"frames inside the mail",
       "<iframe src=\"WEB/hostile/frame.html\"></iframe><iframe srcdoc=\"&lt;script&gt;RUN()&lt;/script&gt;\"></iframe>"
       "<object data=\"WEB/hostile/object.html\"></object><embed src=\"WEB/hostile/embed.html\">"
       "<frameset><frame src=\"WEB/hostile/frame2.html\"></frameset>"},
      {"media and hints",
       "<video poster=\"WEB/hostile/poster.png\" src=\"WEB/hostile/video.mp4\" autoplay></video>"
       "<audio src=\"WEB/hostile/audio.mp3\" autoplay></audio><link rel=\"prefetch\" href=\"WEB/hostile/prefetch\">"
       "<link rel=\"dns-prefetch\" href=\"WEB\"><link rel=\"preconnect\" href=\"WEB\">"
       "<img srcset=\"WEB/hostile/srcset.png 1x\"><base href=\"WEB/hostile/\"><img src=\"relative.png\">"},
      {"link with ping and target",
       "<p><a href=\"WEB/hostile/followed\" ping=\"WEB/hostile/ping\" target=\"_top\">Read more</a></p>",
       "a"},
  };
  return table;
}

std::string hostile_subject(std::size_t i) {
  return "Hostile " + std::to_string(i + 1) + " " + hostile_messages()[i].name;
}

std::string message_of(const std::string& subject, const std::string& html, long long time) {
  return testing_support::html_message(
      {"Mallory", "mallory@example.net", Dovecot::user, subject, std::to_string(time) + "@hostile.example.net", time}, html);
}

class HostileMail : public testing_support::DayFixture {};

TEST_F(HostileMail, NothingInAMailRunsCallsTheCoreLeavesTheAppOrReachesTheNetwork) {
  auto& web = servers.web;
  const std::string base = web.url("");
  std::vector<testing_support::StoredMessage> messages;
  for (std::size_t i = 0; i < hostile_messages().size(); ++i) {
    messages.push_back({"INBOX", message_of(hostile_subject(i), expand(hostile_messages()[i].html, base, std::to_string(i + 1)), 1797228000 + static_cast<long long>(i)), false,
                        1797228000 + static_cast<long long>(i)});
  }
  // A harmless newsletter, opened last: its picture shows when asked.
  const std::string benign = "Harmless picture";
  messages.push_back({"INBOX", message_of(benign, "<p>A picture:</p><img src=\"" + base + "/benign.png\" alt=\"pic\">", 1797229000), false, 1797229000});
  servers.imap.store(Dovecot::user, messages);
  web.route("/benign.png", testing_support::HttpsServer::Reply{200, testing_support::day_pixel_png(), "image/png"});

  testing_support::FakeBrowser browser(home.path());
  AppDriver app(home.path(), {"SSL_CERT_FILE=" + servers.ca_bundle()});
  app.trust(web);
  day_page::add_account(app, servers);
  const std::string page = app.eval("return location.href;").get<std::string>();

  for (std::size_t i = 0; i < hostile_messages().size(); ++i) {
    const Hostile& h = hostile_messages()[i];
    SCOPED_TRACE(h.name);
    day_page::open_message(app, hostile_subject(i));
    wait(app, "qmFrame() && qmFrame().readyState === 'complete'", std::string("the frame of ") + h.name);
    if (*h.follow) {
      const bool found = day_page::eval(app, "const e = qmFrame().querySelector(" + js(h.follow) +
                                                 "); if (!e) return false; e.focus(); return true;")
                             .get<bool>();
      if (found) app.press("Enter");
      // The frame shows the message again (or never left it).
      wait(app, "qmFrame() && qmFrame().location.href === 'about:srcdoc' && qmFrame().readyState === 'complete'",
           std::string("the message back in its frame after following ") + h.name);
    }
    const auto state = day_page::eval(app, R"JS(
      const f = qmFrame();
      return {
        ran: f.documentElement.hasAttribute('data-ran'),
        scripts: f.querySelectorAll('script, iframe, frame, object, embed, form, meta[http-equiv="refresh" i]').length,
        handlers: [...f.querySelectorAll('*')].some((e) => [...e.attributes].some((a) => /^on/i.test(a.name))),
        jsLinks: [...f.querySelectorAll('[href]')].filter((e) => /^\s*(javascript|data):/i.test(e.getAttribute('href'))).length,
        top: document.documentElement.hasAttribute('data-hostile'),
        href: location.href,
      };)JS");
    EXPECT_FALSE(state["ran"].get<bool>());
    EXPECT_EQ(state["scripts"], 0);
    EXPECT_FALSE(state["handlers"].get<bool>());
    EXPECT_EQ(state["jsLinks"], 0);
    EXPECT_FALSE(state["top"].get<bool>());
    EXPECT_EQ(state["href"], page);
    app.screenshot("hostile-" + std::to_string(i + 1));
  }

  // Nothing reached the server, not even a connection, and the bridge saw
  // no command from any mail: the setting the scripts would set is unset
  // and no link went to the desktop except the one the reader followed.
  EXPECT_EQ(web.connections(), 0u);
  EXPECT_TRUE(web.requests().empty());
  EXPECT_TRUE(app.eval("return await window.__QUILLMERE__.invoke('get_setting', {key: 'hostile_marker'});").is_null());
  const auto opened = browser.opened();
  EXPECT_EQ(opened, std::vector<std::string>{base + "/hostile/followed"});

  // The end of the run: a harmless picture loads once allowed, so the
  // server and the frame were working all along.
  day_page::open_message(app, benign);
  EXPECT_EQ(web.connections(), 0u);
  day_page::click_button(app, "Show images");
  wait(app, "[...qmFrame().images].some((i) => i.complete && i.naturalWidth > 0)", "the harmless picture");
  for (const auto& r : web.requests()) EXPECT_EQ(r.target, "/benign.png");
  EXPECT_EQ(app.eval("return location.href;"), page);
}

}  // namespace
