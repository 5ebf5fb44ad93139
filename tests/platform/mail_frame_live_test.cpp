#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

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
    const json summary = {
        {"id", 1}, {"accountId", 1}, {"folderId", 1}, {"folderName", "Inbox"}, {"accountAddress", "me@example.org"},
        {"fromName", "News"}, {"fromAddress", "news@example.com"}, {"to", "Me"}, {"subject", "Framed"},
        {"preview", "Preview"}, {"date", 1700000000}, {"unread", false}, {"flagged", false}, {"pinned", false},
        {"focused", true}, {"hasAttachment", false}, {"categories", json::array()}, {"snoozedUntil", nullptr},
        {"auth", "id=mx.test;spf=pass;dkim=pass;dmarc=pass"}};
    const auto detail_of = [](json row, const std::string& body) {
      row.update({{"cc", ""}, {"html", body}, {"plain", ""}, {"attachments", json::array()},
                  {"messageIdHeader", "m" + std::to_string(row["id"].get<int>()) + "@example.com"},
                  {"references", ""}, {"toAddresses", json::array()}, {"ccAddresses", json::array()},
                  {"unsubscribe", nullptr}, {"unsubscribeTo", nullptr}});
      return row;
    };
    json rows = json::array({summary});
    json details = json::array({detail_of(summary, html)});
    if (!next.empty()) {
      json second = summary;
      second.update({{"id", 2}, {"subject", "Below"}, {"date", 1699990000}});
      rows.push_back(second);
      details.push_back(detail_of(second, next));
    }
    const auto page = testing_support::open_app_page(
        [this, rows, details](std::string name, const json& args, platform::PageAnswer answer) {
          invoked.emplace_back(name, args);
          json out = nullptr;
          if (name == "list_accounts") {
            out = json::array({{{"id", 1}, {"address", "me@example.org"}, {"displayName", "Me"}, {"kind", "imap"},
                                {"authServer", "mx.test"}}});
          } else if (name == "list_folders") {
            out = json::array({{{"id", 1}, {"accountId", 1}, {"name", "Inbox"}, {"role", "inbox"},
                                {"favorite", false}, {"unread", 0}, {"parentId", nullptr}}});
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
      for (let i = 0; i < 300 && !document.querySelector('[role=option]'); i++) await new Promise((r) => setTimeout(r, 50));
      document.querySelector('[role=option]').click();
      for (let i = 0; i < 300; i++) {
        const d = document.querySelector('iframe[title="Message"]')?.contentDocument;
        if (d && d.location.href === 'about:srcdoc' && d.readyState === 'complete' && d.body.textContent.includes('Body')) return true;
        await new Promise((r) => setTimeout(r, 50));
      }
      throw new Error('the message did not show');
    )JS");
  }
  void TearDown() override {
    if (window) gtk_widget_destroy(window);
  }
  json run_js(const std::string& body) {
    std::string error;
    json result = testing_support::run_page_script(view, body, &error);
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

TEST_F(MailFrameLive, ALinkLandsOnTheLinkPageReachesOpenLinkAndTheMessageComesBack) {
  open(R"(<p>Body</p><a id="l" href="https://example.com/?a=1&amp;b=%C3%A9">read more</a>)");
  const json r = run_js(R"JS(
    const frame = () => document.querySelector('iframe[title="Message"]');
    frame().contentDocument.getElementById('l').click();
    let landed = false;
    for (let i = 0; i < 300; i++) {
      const d = frame()?.contentDocument;
      if (d && d.location.pathname === '/link.html') landed = true;
      if (landed && d && d.location.href === 'about:srcdoc' && d.getElementById('l')) return { landed, back: true };
      await new Promise((r) => setTimeout(r, 10));
    }
    return { landed, back: false };
  )JS");
  EXPECT_EQ(r["back"], true);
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
    for (let i = 0; i < 300; i++) {
      const want = Math.ceil(d.documentElement.getBoundingClientRect().height);
      if (d.images[0].naturalWidth > 0 && want > 500 && f.getBoundingClientRect().height === want) break;
      await new Promise((r) => setTimeout(r, 20));
    }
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
    let ahead = null;
    for (let i = 0; i < 600 && !ahead; i++) {
      const f = behind();
      const d = f?.contentDocument;
      if (d && d.location.href === 'about:srcdoc' && d.body?.textContent.includes('Below body') && f.getBoundingClientRect().height > 2000) {
        d.laidOutAhead = true;
        ahead = { inert: f.inert, hidden: f.getAttribute('aria-hidden'), visibility: getComputedStyle(f).visibility,
                  height: f.getBoundingClientRect().height };
      } else {
        await new Promise((r) => setTimeout(r, 25));
      }
    }
    if (!ahead) throw new Error('the message below was not laid out ahead');
    [...document.querySelectorAll('[role=option]')].find((o) => o.textContent.includes('Below')).click();
    for (let i = 0; i < 300; i++) {
      const f = document.querySelector('iframe[title="Message"]');
      const d = f?.contentDocument;
      if (d?.body?.textContent.includes('Below body')) {
        await new Promise((r) => setTimeout(r, 200));
        return { ...ahead, same: d.laidOutAhead === true, fits: f.getBoundingClientRect().height === Math.ceil(d.documentElement.getBoundingClientRect().height),
                 reached: window.reached ?? null };
      }
      await new Promise((r) => setTimeout(r, 25));
    }
    throw new Error('the message below did not come to the front');
  )JS");
  EXPECT_EQ(r["inert"], true);
  EXPECT_EQ(r["hidden"], "true");
  EXPECT_EQ(r["visibility"], "hidden");
  EXPECT_EQ(r["same"], true);
  EXPECT_EQ(r["fits"], true);
  EXPECT_EQ(r["reached"], nullptr);
}

}  // namespace
