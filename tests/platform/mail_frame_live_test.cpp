#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "model/json_write.hpp"
#include "platform/web_view.hpp"
#include "support/keyring_session.hpp"
#include "support/virtual_display.hpp"
#include "support/web_page.hpp"

// The reading pane's mail frame in the engine the program ships: the page is
// the built front end, and the commands it sends are answered here with one
// account, one inbox and one message whose HTML each test chooses.

namespace {

using nlohmann::json;

// A 1 x 1 PNG: drawn 400 px wide, so 400 px high once decoded.
constexpr const char* kPixel =
    "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";

class MailFrameLive : public ::testing::Test {
 protected:
  // With `next`, a second message below the first holds that HTML.
  void open(const std::string& html, const std::string& next = "") {
    testing_support::KeyringSession::get();  // a private session bus
    testing_support::VirtualDisplay::for_process();
    g_setenv("NO_AT_BRIDGE", "1", TRUE);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    // The records as the core writes them.
    MessageSummary summary;
    summary.id = 1;
    summary.account_id = 1;
    summary.folder_id = 1;
    summary.folder_name = "Inbox";
    summary.account_address = "me@example.org";
    summary.from_name = "News";
    summary.from_address = "news@example.com";
    summary.to = "Me";
    summary.subject = "Framed";
    summary.preview = "Preview";
    summary.date = 1700000000;
    summary.focused = true;
    summary.auth = "id=mx.test;spf=pass;dkim=pass;dmarc=pass";
    const auto detail_of = [](const MessageSummary& row, const std::string& body) {
      MessageDetail detail;
      detail.summary = row;
      detail.html = body;
      detail.message_id_header = "m" + std::to_string(row.id) + "@example.com";
      detail.to_addresses = "me@example.org";
      return json::parse(model::to_json(detail));
    };
    std::vector<MessageSummary> listed{summary};
    json details = json::array({detail_of(summary, html)});
    if (!next.empty()) {
      MessageSummary second = summary;
      second.id = 2;
      second.subject = "Below";
      second.date = 1699990000;
      listed.push_back(second);
      details.push_back(detail_of(second, next));
    }
    const json rows = json::parse(model::to_json(listed));
    const json accounts = json::parse(model::to_json(std::vector<Account>{{1, "me@example.org", "Me", "imap", "mx.test"}}));
    const json folders =
        json::parse(model::to_json(std::vector<Folder>{{1, 1, "Inbox", "inbox", false, 0, std::nullopt}}));
    const auto page = testing_support::open_app_page(
        [this, rows, details, accounts, folders](std::string name, const json& args, platform::PageAnswer answer) {
          invoked.emplace_back(name, args);
          json out = nullptr;
          if (name == "list_accounts") {
            out = accounts;
          } else if (name == "list_folders") {
            out = folders;
          } else if (name == "list_messages") {
            out = rows;
          } else if (name == "get_message") {
            for (const auto& d : details)
              if (d["id"] == args.value("id", 0)) out = d;
          } else if (name == "list_pinned" || name == "list_drafts" || name == "list_signatures" ||
                     name == "signature_defaults" || name == "thread_messages") {
            out = json::array();
          }
          answer(true, out.dump());
        });
    window = page.window;
    view = page.view;
    // Open the message and wait for the frame to show it.
    run_js(R"JS(
      if (!await until(() => document.querySelector('[role=option]'))) throw new Error('the list did not show');
      document.querySelector('[role=option]').click();
      const shows = await until(() => {
        const d = document.querySelector('iframe[title="Message"]')?.contentDocument;
        return d && d.location.href === 'about:srcdoc' && d.readyState === 'complete' && d.body.textContent.includes('Body');
      });
      if (!shows) throw new Error('the message did not show');
    )JS");
  }
  void TearDown() override {
    if (window) gtk_widget_destroy(window);
  }
  // The script may await `until(test)`: it answers what `test` answers once
  // that is truthy, or null at a deadline that only a stuck page reaches
  // (the page script as a whole is given three minutes).
  json run_js(const std::string& body) {
    static const std::string until = R"JS(
      const until = async (test) => {
        for (const deadline = performance.now() + 40000; performance.now() < deadline;) {
          const answer = test();
          if (answer) return answer;
          await new Promise((r) => setTimeout(r, 10));
        }
        return null;
      };
    )JS";
    std::string error;
    json result = testing_support::run_page_script(view, until + body, &error);
    EXPECT_EQ(error, "");
    return result;
  }
  std::vector<json> calls(const std::string& name) const {
    std::vector<json> out;
    for (const auto& [n, args] : invoked)
      if (n == name) out.push_back(args);
    return out;
  }

  std::vector<std::pair<std::string, json>> invoked;
  GtkWidget* window = nullptr;
  GtkWidget* view = nullptr;
};

// A link reaches open_link, and the message stays in its frame: the same
// document, never on the link page.
TEST_F(MailFrameLive, ALinkReachesOpenLinkAndTheMessageStaysInItsFrame) {
  open(R"(<p>Body</p><a id="l" href="https://example.com/?a=1&amp;b=%C3%A9">read more</a>)");
  const json r = run_js(R"JS(
    const frame = () => document.querySelector('iframe[title="Message"]');
    const kept = frame().contentDocument;
    // A capturing listener hears every load of the frame before the page does.
    let loads = 0;
    document.addEventListener('load', (e) => { if (e.target instanceof HTMLIFrameElement) loads++; }, true);
    const handed = new Promise((resolve) => {
      const stop = window.__QUILLMERE__.listen('link-clicked', () => { stop(); resolve(); });
    });
    kept.getElementById('l').click();
    await handed;
    const f = frame();
    return { loads, kept: f.contentDocument === kept && f.contentWindow.location.href === 'about:srcdoc' };
  )JS");
  EXPECT_EQ(r["loads"], 0);
  EXPECT_EQ(r["kept"], true);
  // Each script run lets the page's command through to this thread.
  for (int i = 0; i < 100 && calls("open_link").empty(); ++i)
    run_js("await new Promise((r) => setTimeout(r, 10)); return null;");
  const auto opened = calls("open_link");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0]["url"], "https://example.com/?a=1&b=%C3%A9");
}

TEST_F(MailFrameLive, TheFrameGrowsToItsContentWhenPicturesArriveAfterTheText) {
  open(std::string("<p>Body</p>") + "<p>line</p><p>line</p><p>line</p>" + "<img src=\"" + kPixel +
       "\" width=\"400\"><p>End</p>");
  const json r = run_js(R"JS(
    const f = document.querySelector('iframe[title="Message"]');
    const d = f.contentDocument;
    await until(() => {
      const want = Math.ceil(d.documentElement.getBoundingClientRect().height);
      return d.images[0].naturalWidth > 0 && want > 500 && f.getBoundingClientRect().height === want;
    });
    return { frame: f.getBoundingClientRect().height, content: Math.ceil(d.documentElement.getBoundingClientRect().height),
             decoded: d.images[0].naturalWidth };
  )JS");
  // The text alone is under 200 px high; with the picture it is over 500.
  EXPECT_EQ(r["decoded"], 1);
  EXPECT_EQ(r["frame"], r["content"]);
  EXPECT_GT(r["frame"].get<double>(), 500);
}

TEST_F(MailFrameLive, ScriptInTheMailCannotReachTheCommandBridge) {
  open(R"(<p>Body</p>)"
       R"(<img src="nothing" onerror="top.__QUILLMERE__.invoke('send_message', {}); top.reached = 1">)"
       R"(<svg onload="top.reached = 2"></svg>)"
       R"(<script>top.__QUILLMERE__.invoke('send_message', {}); top.reached = 3</script>)"
       R"(<a id="j" href="javascript:top.reached = 4">go</a>)");
  const json r = run_js(R"JS(
    const d = document.querySelector('iframe[title="Message"]').contentDocument;
    d.getElementById('j').click();
    await new Promise((r) => setTimeout(r, 300));
    return { reached: window.reached ?? null, href: d.getElementById('j').getAttribute('href'),
             sandbox: document.querySelector('iframe[title="Message"]').getAttribute('sandbox') };
  )JS");
  EXPECT_EQ(r["reached"], nullptr);
  EXPECT_EQ(r["href"], nullptr);
  EXPECT_EQ(r["sandbox"], "allow-same-origin");
  EXPECT_TRUE(calls("send_message").empty());
}

TEST_F(MailFrameLive, TheMessageBelowIsLaidOutInAHiddenFrameAndComesToTheFrontAsItIs) {
  std::string tall;
  for (int i = 0; i < 200; i++) tall += "<p>line</p>";
  open("<p>Body</p>", "<p>Below body</p>" + tall + R"(<img src="nothing" onerror="top.reached = 1">)");
  const json r = run_js(R"JS(
    const behind = () => document.querySelector('iframe:not([title])');
    const ahead = await until(() => {
      const f = behind();
      const d = f?.contentDocument;
      if (!(d && d.location.href === 'about:srcdoc' && d.body?.textContent.includes('Below body') && f.getBoundingClientRect().height > 2000)) return null;
      d.laidOutAhead = true;
      return { inert: f.inert, hidden: f.getAttribute('aria-hidden'), visibility: getComputedStyle(f).visibility,
               height: f.getBoundingClientRect().height };
    });
    if (!ahead) throw new Error('the message below was not laid out ahead');
    [...document.querySelectorAll('[role=option]')].find((o) => o.textContent.includes('Below')).click();
    const f = await until(() => {
      const f = document.querySelector('iframe[title="Message"]');
      return f?.contentDocument?.body?.textContent.includes('Below body') && f;
    });
    if (!f) throw new Error('the message below did not come to the front');
    const d = f.contentDocument;
    const fits = await until(() => f.getBoundingClientRect().height === Math.ceil(d.documentElement.getBoundingClientRect().height));
    return { ...ahead, same: d.laidOutAhead === true, fits: fits === true, reached: window.reached ?? null };
  )JS");
  EXPECT_EQ(r["inert"], true);
  EXPECT_EQ(r["hidden"], "true");
  EXPECT_EQ(r["visibility"], "hidden");
  EXPECT_EQ(r["same"], true);
  EXPECT_EQ(r["fits"], true);
  EXPECT_EQ(r["reached"], nullptr);
}

TEST_F(MailFrameLive, WideMailScrollsSidewaysAndPicturesNotLoadedAreTheirAltText) {
  open(R"(<p>Body</p><table width="2000" style="width:2000px"><tr><td>Left</td>)"
       R"(<td align="right"><span id="edge">Edge</span></td></tr></table>)"
       R"(<p><img src="https://images.test/a.png" width="300" height="100" alt="Header"></p>)"
       R"(<p><img src="cid:missing@example.com" alt="Missing part"></p>)"
       R"(<p style="margin:0"><a id="last" href="https://example.com/last">The last line</a></p>)");
  // The program's window size, so the reading pane has room for the picture.
  gtk_window_resize(GTK_WINDOW(window), 1200, 760);
  const json r = run_js(R"JS(
    const f = document.querySelector('iframe[title="Message"]');
    await until(() => f.getBoundingClientRect().width >= 400);
    const d = f.contentDocument;
    const b = d.body;
    const scrolls = b.scrollWidth > b.clientWidth;
    b.scrollLeft = b.scrollWidth;
    const edge = d.getElementById('edge').getBoundingClientRect();
    const box = (text) => {
      const e = [...b.querySelectorAll('span')].find((s) => s.textContent === text);
      const r = e.getBoundingClientRect();
      return { width: Math.round(r.width), height: Math.round(r.height), border: getComputedStyle(e).borderTopWidth };
    };
    // The overlay scrollbar of the sideways scroll leaves the last line clickable.
    await until(() => b.hasAttribute('data-wide'));
    b.scrollLeft = 0;
    const last = d.getElementById('last');
    const at = last.getBoundingClientRect();
    const lastClickable = last.contains(d.elementFromPoint(at.left + at.width / 2, at.top + at.height / 2));
    return { scrolls, edgeShown: edge.right <= f.contentWindow.innerWidth && edge.left >= 0, pictures: d.images.length,
             header: box('Header'), missing: box('Missing part').border, lastClickable };
  )JS");
  EXPECT_EQ(r["scrolls"], true);
  EXPECT_EQ(r["edgeShown"], true);
  EXPECT_EQ(r["pictures"], 0);
  EXPECT_EQ(r["header"], json({{"width", 300}, {"height", 100}, {"border", "0px"}}));
  EXPECT_EQ(r["missing"], "0px");
  EXPECT_EQ(r["lastClickable"], true);
}

// Mail sized by the viewport (a block as tall as it, or a width that
// follows its height) against a frame as tall as the mail: the frame's
// height and the room it leaves under wide mail settle, whether the message
// was filled into the front frame or laid out ahead behind it. Each case
// waits until both have held for 20 drawings in a row (a frame that never
// settles fails at the deadline), then watches them for a second more, with
// the script the browser test runs.
TEST_F(MailFrameLive, MailSizedByTheViewportSettles) {
  std::ifstream file(std::string(QM_SOURCE_DIR) + "/ui/e2e/frameSettle.js");
  ASSERT_TRUE(file);
  const std::string settle_script{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  const std::pair<std::string, std::string> cases[] = {
      {"100vh", R"(<table style="height:100vh;width:100%"><tr><td>Body</td></tr></table><p>The end</p>)"},
      {"100vmax", R"(<div style="min-height:100vmax">Body</div><p>The end</p>)"},
      {"100dvh", R"(<div style="height:100dvh;padding:10px">Body</div><p>The end</p>)"},
      // Wider than the frame while the frame is short, narrower once the
      // room under wide mail has made it taller.
      {"a height-dependent width",
       R"html(<div style="height:200px;width:calc(100vw - 100vh + 256px)">Body</div><div style="height:40px">The end</div>)html"},
  };
  for (const auto& [name, html] : cases) {
    for (const bool ahead : {false, true}) {
      SCOPED_TRACE(name + (ahead ? " laid out ahead" : ""));
      if (ahead)
        open("<p>Body</p>", html);
      else
        open(html);
      gtk_window_resize(GTK_WINDOW(window), 1200, 760);
      const json r = run_js(std::string("const ahead = ") + (ahead ? "true" : "false") + ";" + R"JS(
        if (ahead) {
          const behind = await until(() => [...document.querySelectorAll('iframe:not([title])')]
            .some((f) => f.contentDocument?.location.href === 'about:srcdoc' && f.contentDocument.body?.textContent.includes('The end')));
          if (!behind) throw new Error('the message below was not laid out ahead');
          [...document.querySelectorAll('[role=option]')].find((o) => o.textContent.includes('Below')).click();
        }
        const shown = await until(() => document.querySelector('iframe[title="Message"]')
          ?.contentDocument?.body?.textContent.includes('The end'));
        if (!shown) throw new Error('the message did not show');
      )JS" + settle_script);
      EXPECT_EQ(r["settled"], true) << r.dump();
      EXPECT_EQ(r["changes"], 0) << r.dump();
      // Mail wider than the frame has its room under the last line.
      EXPECT_EQ(r["roomy"], true) << r.dump();
      EXPECT_LT(r["height"].get<double>(), 3000) << r.dump();
      // What the frame's height leaves under it is reached by scrolling the frame document.
      EXPECT_EQ(r["reachable"], true) << r.dump();
      gtk_widget_destroy(window);
      window = nullptr;
      invoked.clear();
    }
  }
}

}  // namespace
