#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>

#include "commands/command_table.hpp"
#include "model/json_write.hpp"
#include "platform/display_clock.hpp"
#include "platform/input_order.hpp"
#include "platform/web_view.hpp"
#include "support/keyring_session.hpp"
#include "support/virtual_display.hpp"
#include "support/web_page.hpp"

// The bridge and the lock-down in the real engine: the built front end is
// loaded from the program's resources under a private X server and bus.

namespace {

using nlohmann::json;

json run_js(GtkWidget* view, const std::string& body) {
  std::string error;
  json result = testing_support::run_page_script(view, body, &error);
  EXPECT_EQ(error, "");
  return result;
}

class LiveWebView : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::KeyringSession::get();  // a private session bus
    testing_support::VirtualDisplay::for_process();
    g_setenv("NO_AT_BRIDGE", "1", TRUE);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    const auto page = testing_support::open_app_page(
        [this](std::string name, const json& args, platform::PageAnswer answer) {
          invoked.insert(name);
          if (name == "echo") {
            answer(true, args.dump());
            return;
          }
          commands::dispatch(context, name, args, commands::Reply(std::move(answer)));
        });
    window = page.window;
    view = page.view;
  }
  void TearDown() override {
    if (window) gtk_widget_destroy(window);
  }

  commands::Context context;
  std::set<std::string> invoked;
  GtkWidget* window = nullptr;
  GtkWidget* view = nullptr;
};

TEST_F(LiveWebView, BridgeAnswersTheTopFrameAndPushesEvents) {
  EXPECT_EQ(webkit_web_view_get_uri(WEBKIT_WEB_VIEW(view)), std::string("quillmere://app/index.html"));
  const json r = run_js(view, R"JS(
    const bridge = window.__QUILLMERE__;
    const echo = await bridge.invoke("echo", { text: "é\u2028\"" });
    let missing;
    try { await bridge.invoke("nope", {}); } catch (e) { missing = e; }
    window.got = [];
    bridge.listen("mail-changed", (e) => window.got.push(e));
    return { echo, missing, frozen: Object.isFrozen(bridge) };
  )JS");
  EXPECT_EQ(r["echo"], json({{"text", "é\u2028\""}}));
  EXPECT_EQ(r["missing"], "Command nope not found");
  EXPECT_EQ(r["frozen"], true);

  EXPECT_TRUE(platform::emit_page_event(view, "mail-changed", json{{"subject", "\");</script>\u2028"}}));
  EXPECT_FALSE(platform::emit_page_event(view, "not-an-event", json::object()));
  const json got = run_js(view, "return window.got;");
  EXPECT_EQ(got, json::parse(R"([{"event":"mail-changed","payload":{"subject":"\");</script>\u2028"}}])"));
}

TEST_F(LiveWebView, FramesCookiesWindowsAndPolicyAreLockedDown) {
  const json r = run_js(view, R"JS(
    const f = document.createElement("iframe");
    f.setAttribute("sandbox", "allow-same-origin");
    f.srcdoc = "<p>mail</p>";
    const loaded = new Promise((resolve) => { f.onload = resolve; });
    document.body.appendChild(f);
    await loaded;
    const frameMarker = typeof f.contentWindow.__QUILLMERE__;
    let frameAnswer;
    try {
      frameAnswer = await f.contentWindow.webkit.messageHandlers.qm.postMessage(
          JSON.stringify({ cmd: "frame_probe", args: {} }));
    } catch (e) {
      frameAnswer = "threw";
    }
    document.cookie = "tracker=1; path=/";
    const opened = window.open("https://example.com/");
    const response = await fetch("/index.html");
    let evalResult;
    try { eval("1"); evalResult = "ran"; } catch (e) { evalResult = e.name; }
    return {
      topMarker: typeof window.__QUILLMERE__,
      frameMarker,
      frameAnswer,
      cookie: document.cookie,
      opened: opened === null,
      csp: response.headers.get("content-security-policy"),
      evalResult,
    };
  )JS");
  EXPECT_EQ(r["topMarker"], "object");
  EXPECT_EQ(r["frameMarker"], "undefined");
  // The frame can reach the message handler, but the core does not serve it.
  EXPECT_EQ(invoked.count("frame_probe"), 0u);
  if (r["frameAnswer"] != "threw") {
    EXPECT_EQ(json::parse(r["frameAnswer"].get<std::string>())["e"], "This page may not use Quillmere's commands.");
  }
  EXPECT_EQ(r["cookie"], "");
  EXPECT_EQ(r["opened"], true);
  EXPECT_EQ(r["csp"], platform::app_content_security_policy);
  EXPECT_EQ(r["evalResult"], "EvalError");
}

// Each resource goes out with its type, so the style sheet applies (an
// untyped sheet under "nosniff" is dropped and the window shows bare HTML).
TEST_F(LiveWebView, TheFrontEndIsServedWithItsTypesAndItsStyleApplies) {
  const json r = run_js(view, R"JS(
    const type = async (path) => (await fetch(path)).headers.get("content-type");
    const sheet = document.querySelector('link[rel="stylesheet"]');
    const script = document.querySelector("script[src]");
    return {
      html: await type("/index.html"),
      css: await type(sheet.getAttribute("href")),
      js: await type(script.getAttribute("src")),
      rules: document.styleSheets[0].cssRules.length,
      rootFillsTheWindow: document.getElementById("root").getBoundingClientRect().height === window.innerHeight,
    };
  )JS");
  EXPECT_EQ(r["html"], "text/html");
  EXPECT_EQ(r["css"], "text/css");
  EXPECT_EQ(r["js"], "text/javascript");
  EXPECT_GT(r["rules"].get<int>(), 0);
  EXPECT_EQ(r["rootFillsTheWindow"], true);
}

TEST_F(LiveWebView, PageEventsFromAnyThreadReachTheListenersAndBadOnesAreDropped) {
  run_js(view, R"JS(
    window.got = [];
    for (const name of ["mail-changed", "outbox-changed", "sync-progress"])
      window.__QUILLMERE__.listen(name, (e) => window.got.push(e));
  )JS");
  platform::PageEvents events(view);
  std::thread worker([&events] {
    events.mail_changed(7);
    events.emit("not-an-event", "1");
    events.emit("sync-progress", "{\"broken\":");
    events.emit("outbox-changed", "null");
  });
  worker.join();
  // The events are queued for this thread; each script run lets it go on.
  json got;
  for (int i = 0; i < 100 && got.size() < 2; ++i) got = run_js(view, "return window.got;");
  EXPECT_EQ(got, json::parse(R"([{"event":"mail-changed","payload":7},{"event":"outbox-changed","payload":null}])"));
}

// An account whose round ended before the page listened (the program syncs
// while its page is still loading) is shown in the state it last reported,
// not as waiting for news: a later listener, and the page after a new load,
// get each account's last progress.
TEST_F(LiveWebView, ALateListenerGetsEachAccountsLastProgress) {
  platform::PageEvents events(view);
  events.emit("sync-progress", model::to_json(Progress{1, "headers", 1, 2, "INBOX"}));
  events.emit("sync-progress", model::to_json(Progress{1, "idle", 0, 0, ""}));
  events.emit("sync-progress", model::to_json(Progress{2, "error", 0, 0, "Refused."}));
  const std::string listen_late = R"JS(
    const got = [];
    window.__QUILLMERE__.listen("sync-progress", (e) => got.push(e.payload.accountId + " " + e.payload.phase));
    await new Promise((r) => setTimeout(r, 0));
    return got.sort();
  )JS";
  const json expected = json::array({"1 idle", "2 error"});
  json got;
  // The events are queued for this thread; each script run lets them go on.
  for (int i = 0; i < 100 && got != expected; ++i) got = run_js(view, listen_late);
  EXPECT_EQ(got, expected);

  const std::string reloaded = R"JS(
    window.__reloaded = true;
    location.reload();
  )JS";
  std::string error;
  testing_support::run_page_script(view, reloaded, &error);
  json after;
  for (int i = 0; i < 100 && after != expected; ++i) {
    after = testing_support::run_page_script(view, "if (window.__reloaded || document.readyState !== 'complete') "
                                                   "return null;" + listen_late, &error);
  }
  EXPECT_EQ(after, expected);
}

// A link of the sandboxed mail frame leads to the link page; the frame is
// kept from going there (it would unload the mail) and the page is handed
// the address instead.
TEST_F(LiveWebView, ALinkInTheSandboxedMailFrameIsHandedToThePageAndTheFrameStays) {
  const json r = run_js(view, R"JS(
    const f = document.createElement("iframe");
    f.setAttribute("sandbox", "allow-same-origin");
    const address = "https://example.com/?a=1&b=é";
    f.srcdoc = '<a id="l" href="' + location.origin + '/link.html#' + encodeURIComponent(address) + '">read more</a>';
    let loads = 0;
    const first = new Promise((resolve) => {
      f.onload = () => { loads++; resolve(); };
    });
    document.body.appendChild(f);
    await first;
    const kept = f.contentDocument;
    const handed = new Promise((resolve) => {
      const stop = window.__QUILLMERE__.listen("link-clicked", (e) => { stop(); resolve(e.payload); });
    });
    kept.getElementById("l").click();
    const hash = await handed;
    const page = await (await fetch(location.origin + "/link.html")).text();
    return {
      address: decodeURIComponent(hash),
      address_wanted: address,
      kept: f.contentDocument === kept && f.contentWindow.location.href === "about:srcdoc",
      loads,
      title: /<title>Opening link<\/title>/.test(page),
      scripts: /<script/i.test(page),
    };
  )JS");
  EXPECT_EQ(r["address"], r["address_wanted"]);
  EXPECT_EQ(r["kept"], true);
  EXPECT_EQ(r["loads"], 1);
  EXPECT_EQ(r["title"], true);
  EXPECT_EQ(r["scripts"], false);
}

// A click on the view at a point of it, its press stamped `time`, handed on
// as the window's event handler hands on the display server's events.
void click_at(GtkWidget* view, guint32 time, double x, double y) {
  GdkWindow* window = gtk_widget_get_window(view);
  gint origin_x = 0, origin_y = 0;
  gdk_window_get_origin(window, &origin_x, &origin_y);
  for (const GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    event->button.window = GDK_WINDOW(g_object_ref(window));
    event->button.time = type == GDK_BUTTON_PRESS ? time : time + 1;
    event->button.x = x;
    event->button.y = y;
    event->button.x_root = origin_x + x;
    event->button.y_root = origin_y + y;
    event->button.button = GDK_BUTTON_PRIMARY;
    event->button.state = type == GDK_BUTTON_RELEASE ? GDK_BUTTON1_MASK : 0;
    gdk_event_set_device(event, gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(view))));
    platform::deliver_input(event);
    gdk_event_free(event);
  }
}

// Each press reaches the page with the display server's stamp of it and its
// place before its own event does, and the page's question for the server's
// time once its frame is on screen is answered with the server's time, at or
// after a time read before asking. (The page's own clock ran tens of
// milliseconds apart from the times its events carry.)
TEST_F(LiveWebView, EachPressIsToldWithTheDisplayServersTimeBeforeItsEvent) {
  const std::optional<guint32> before = platform::display_time_now(view);
  ASSERT_TRUE(before) << "no display server's clock";
  run_js(view, R"JS(
    window.seen = [];
    window.__QUILLMERE__.listen("press-made", (e) => window.seen.push(["told", e.payload]));
    window.addEventListener("mousedown", (e) => window.seen.push(["down", e.clientX, e.clientY, e.button]), true);
    return true;
  )JS");
  // One made a minute ago, one across the count's start (the server counts
  // milliseconds in 32 bits).
  const guint32 earlier = *before - 60000;
  click_at(view, earlier, 30, 40);
  click_at(view, 4294967290u, 61, 82);
  json seen;
  for (int i = 0; i < 1800 && seen.size() < 4; ++i) {
    seen = run_js(view, "await new Promise((r) => setTimeout(r, 100)); return window.seen;");
  }
  EXPECT_EQ(seen, json::parse(R"([["told", {"time": )" + std::to_string(earlier) +
                              R"(, "x": 30, "y": 40, "button": 0}], ["down", 30, 40, 0],
                                  ["told", {"time": 4294967290, "x": 61, "y": 82, "button": 0}], ["down", 61, 82, 0]])"));

  const json shown = run_js(view, "return await window.__QUILLMERE__.invoke('frame_shown_at', {});");
  ASSERT_TRUE(shown.is_number_unsigned()) << shown;
  // On the server's 32-bit count: not before the time read first.
  EXPECT_GE(static_cast<std::int32_t>(shown.get<guint32>() - *before), 0) << shown << " against " << *before;
  EXPECT_EQ(invoked.count("frame_shown_at"), 0u) << "the window's own question went to the core";
}

}  // namespace
