#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "commands/command_table.hpp"
#include "platform/web_view.hpp"
#include "support/keyring_session.hpp"
#include "support/virtual_display.hpp"

// The bridge and the lock-down in the real engine: the built front end is
// loaded from the program's resources under a private X server and bus.

namespace {

using nlohmann::json;

struct Outcome {
  bool done = false;
  std::string json;
  std::string error;
};

// Runs the main loop until `outcome` is done; the time-out is a safety bound.
void wait_for(Outcome& outcome) {
  const guint guard = g_timeout_add_seconds(
      60,
      [](gpointer data) -> gboolean {
        auto* o = static_cast<Outcome*>(data);
        o->error = "timed out";
        o->done = true;
        return G_SOURCE_REMOVE;
      },
      &outcome);
  while (!outcome.done) g_main_context_iteration(nullptr, TRUE);
  if (outcome.error != "timed out") g_source_remove(guard);
}

// Runs the body of an async function in the page and gives its result.
json run_js(GtkWidget* view, const std::string& body) {
  Outcome outcome;
  webkit_web_view_call_async_javascript_function(
      WEBKIT_WEB_VIEW(view), body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* o = static_cast<Outcome*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value) {
          char* text = jsc_value_to_json(value, 0);
          o->json = text ? text : "null";
          g_free(text);
          g_object_unref(value);
        } else {
          o->error = error ? error->message : "failed";
          if (error) g_error_free(error);
        }
        o->done = true;
      },
      &outcome);
  wait_for(outcome);
  EXPECT_EQ(outcome.error, "");
  return outcome.json.empty() ? json() : json::parse(outcome.json);
}

class LiveWebView : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::KeyringSession::get();  // a private session bus
    g_setenv("NO_AT_BRIDGE", "1", TRUE);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    view = platform::create_web_view([this](std::string name, const json& args, platform::PageAnswer answer) {
      invoked.insert(name);
      if (name == "echo") {
        answer(true, args.dump());
        return;
      }
      commands::dispatch(context, name, args, commands::Reply(std::move(answer)));
    });
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show_all(window);
    Outcome loaded;
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                       if (event == WEBKIT_LOAD_FINISHED) static_cast<Outcome*>(data)->done = true;
                     }),
                     &loaded);
    platform::load_app_page(view, "/index.html");
    wait_for(loaded);
    ASSERT_EQ(loaded.error, "");
  }
  void TearDown() override {
    if (window) gtk_widget_destroy(window);
  }

  testing_support::VirtualDisplay display;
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
  if (r["frameAnswer"] != "threw")
    EXPECT_EQ(json::parse(r["frameAnswer"].get<std::string>())["e"], "This page may not use Quillmere's commands.");
  EXPECT_EQ(r["cookie"], "");
  EXPECT_EQ(r["opened"], true);
  EXPECT_EQ(r["csp"], platform::app_content_security_policy);
  EXPECT_EQ(r["evalResult"], "EvalError");
}

}  // namespace
