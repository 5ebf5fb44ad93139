#include "platform/web_view.hpp"

#include <gio/gio.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <array>
#include <cstdint>
#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "platform/display_clock.hpp"
#include "platform/input_order.hpp"
#include "platform/main_thread.hpp"
#include "platform/random.hpp"
#include "platform/web_engine.hpp"
#include "platform/window_keys.hpp"

extern "C" void quillmere_ui_register_resource(void);

namespace platform {
namespace {

using nlohmann::json;

constexpr const char* scheme = "quillmere";
constexpr const char* resource_root = "/org/quillmere/app/ui";
constexpr const char* handler_name = "qm";

constexpr std::array<std::string_view, 10> page_events = {
    "mail-changed",     "sync-progress",  "send-failed",   "send-held",    "sent-copy-failed",
    "update-available", "outbox-changed", "unhandled-key", "link-clicked", "press-made",
};

// The window's own command: the display server's time once the frames the
// page drew before asking are on screen (display_clock.hpp).
constexpr std::string_view frame_shown_command = "frame_shown_at";

bool is_app_uri(std::string_view uri) {
  const std::string_view origin = app_origin;
  return uri.starts_with(origin) && uri.substr(origin.size()).starts_with('/');
}

const char* content_type_of(std::string_view path) {
  struct Type {
    std::string_view ext;
    const char* type;
  };
  static constexpr Type types[] = {
      {".html", "text/html"},       {".js", "text/javascript"}, {".mjs", "text/javascript"},
      {".css", "text/css"},         {".svg", "image/svg+xml"},  {".png", "image/png"},
      {".jpg", "image/jpeg"},       {".webp", "image/webp"},    {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},     {".woff", "font/woff"},     {".ttf", "font/ttf"},
      {".json", "application/json"}, {".txt", "text/plain"},
  };
  for (const Type& t : types)
    if (path.size() >= t.ext.size() && path.substr(path.size() - t.ext.size()) == t.ext) return t.type;
  return "application/octet-stream";
}

void fail_request(WebKitURISchemeRequest* request, const char* message) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// Serves the app's pages from the built-in resources only; nothing on disk is
// reachable through the scheme.
void serve_app_resource(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!uri || !is_app_uri(uri)) {
    fail_request(request, "Not found");
    return;
  }
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = "/index.html";
  GBytes* bytes = g_resources_lookup_data((resource_root + path).c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (!bytes) {
    fail_request(request, "Not found");
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  const char* type = content_type_of(path);
  webkit_uri_scheme_response_set_content_type(response, type);
  // The headers set below replace the response's own, the type too: without
  // it (and with "nosniff") the engine drops the style sheet.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_set_content_type(headers, type, nullptr);
  soup_message_headers_append(headers, "Content-Security-Policy", app_content_security_policy);
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Only the app's own pages, and the empty and srcdoc documents of its frames.
bool navigation_allowed(std::string_view uri) {
  return is_app_uri(uri) || uri == "about:srcdoc" || uri == "about:blank";
}

// What follows "#" in the address of the app's link page, where the mail's
// links lead; nullopt for any other address.
std::optional<std::string_view> link_page_fragment(std::string_view uri) {
  const std::string page = std::string(app_origin) + "/link.html";
  if (uri.substr(0, page.size()) != page) return std::nullopt;
  const std::string_view rest = uri.substr(page.size());
  if (rest.empty()) return rest;
  if (rest.front() != '#') return std::nullopt;
  return rest.substr(1);
}

gboolean decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (const auto fragment = uri ? link_page_fragment(uri) : std::nullopt) {
        // A link followed in the mail's frame: the page opens the address,
        // and the frame keeps its document, scrolled where it was, with its
        // focus and selection (landing on the link page would unload it).
        webkit_policy_decision_ignore(decision);
        emit_page_event(GTK_WIDGET(view), "link-clicked", std::string(*fragment));
        return TRUE;
      }
      if (uri && navigation_allowed(uri))
        webkit_policy_decision_use(decision);
      else
        webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      // A response the view cannot show would become a download.
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (webkit_response_policy_decision_is_mime_type_supported(response))
        webkit_policy_decision_use(decision);
      else
        webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    default:
      webkit_policy_decision_ignore(decision);
      return TRUE;
  }
}

gboolean deny_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

void cancel_download(WebKitWebContext*, WebKitDownload* download, gpointer) { webkit_download_cancel(download); }

// The browser's own menu offers only editing: no opening, saving, reloading
// or inspecting.
bool editing_action(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
    case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
    case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
      return true;
    default:
      return false;
  }
}

gboolean limit_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
  std::vector<WebKitContextMenuItem*> kept;
  for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
    const bool separator = webkit_context_menu_item_is_separator(item);
    if (separator ? (!kept.empty() && !webkit_context_menu_item_is_separator(kept.back()))
                  : editing_action(webkit_context_menu_item_get_stock_action(item)))
      kept.push_back(WEBKIT_CONTEXT_MENU_ITEM(g_object_ref(item)));
  }
  while (!kept.empty() && webkit_context_menu_item_is_separator(kept.back())) {
    g_object_unref(kept.back());
    kept.pop_back();
  }
  webkit_context_menu_remove_all(menu);
  for (WebKitContextMenuItem* item : kept) {
    webkit_context_menu_append(menu, item);
    g_object_unref(item);
  }
  return kept.empty();  // TRUE: no menu at all
}

// A crashed page is loaded again; replies still pending for it are answered
// to nobody and dropped by WebKit.
void reload_after_crash(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer) {
  webkit_web_view_reload(view);
}

// One invocation's reply object, answered once on the main thread.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() { finish(answer_envelope(false, "The command ended without an answer.")); }

  void finish(std::string envelope) {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    {
      std::lock_guard lock(mutex_);
      reply = std::exchange(reply_, nullptr);
      context = std::exchange(context_, nullptr);
    }
    if (!reply) return;
    run_on_main([reply, context, envelope = std::move(envelope)] {
      JSCValue* value = jsc_value_new_string(context, envelope.c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }

 private:
  std::mutex mutex_;
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

// The page is text, lists and forms. Drawing it without the GPU compositor
// keeps the graphics stack out of the web process (about 100 MB less
// resident) and, in a software-only session, paints the first frame sooner.
// Media, WebGL, the page cache and link prefetching serve nothing here.
struct Bridge {
  CommandSink sink;
  std::string token;
};

std::string random_token() {
  std::array<unsigned char, 16> bytes{};
  random_bytes(bytes);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

// The page's side of the bridge, run before the page's own scripts in the top
// frame only. The token proves a message came from this script: the message
// handler is reachable from every frame (the mail frame too), and a frame
// that cannot read this closure cannot invoke a command.
std::string bridge_script(const std::string& token) {
  return R"JS((() => {
  const handler = window.webkit.messageHandlers.qm;
  const post = handler.postMessage.bind(handler);
  const token = ")JS" + token + R"JS(";
  const listeners = new Map();
  // The last "sync-progress" of each account: a listener that subscribes
  // after an account reported (its round at start-up can end before the
  // page's scripts listen) starts from that account's state.
  const progress = new Map();
  const dispatch = (event, payload) => {
    if (event === "sync-progress" && payload && typeof payload === "object") progress.set(payload.accountId, payload);
    const set = listeners.get(event);
    if (!set) return;
    for (const h of [...set]) {
      try { h({ event, payload }); } catch (e) { console.error(e); }
    }
  };
  const bridge = Object.freeze({
    invoke(cmd, args) {
      let message;
      try {
        message = JSON.stringify({ token, cmd: String(cmd), args: args ?? {} });
      } catch (e) {
        return Promise.reject(String(e));
      }
      return post(message).then((text) => {
        const r = JSON.parse(text);
        if (r.ok) return r.v;
        throw r.e;
      });
    },
    listen(event, handler) {
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      const entry = (envelope) => handler(envelope);
      set.add(entry);
      if (event === "sync-progress") {
        for (const payload of [...progress.values()]) {
          queueMicrotask(() => { if (set.has(entry)) entry({ event, payload }); });
        }
      }
      return () => { set.delete(entry); };
    },
  });
  Object.defineProperty(window, "__QUILLMERE__", { value: bridge, writable: false, configurable: false });
  Object.defineProperty(window, "__QUILLMERE_DISPATCH__", { value: dispatch, writable: false, configurable: false });
})();)JS";
}

gboolean receive_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                         gpointer data) {
  auto* view = static_cast<WebKitWebView*>(data);
  auto* bridge = static_cast<Bridge*>(g_object_get_data(G_OBJECT(view), "quillmere-bridge"));
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));

  const char* page = webkit_web_view_get_uri(view);
  json message;
  if (jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    message = json::parse(text, nullptr, false);
    g_free(text);
  }
  if (!bridge || !page || !is_app_uri(page) || !message.is_object() || !message.contains("token") ||
      message["token"] != bridge->token || !message.contains("cmd") || !message["cmd"].is_string()) {
    pending->finish(answer_envelope(false, "This page may not use Quillmere's commands."));
    return TRUE;
  }
  if (message["cmd"].get<std::string>() == frame_shown_command) {
    display_time_after_frame(GTK_WIDGET(view), [pending](std::optional<guint32> time) {
      pending->finish(answer_envelope(true, time ? std::to_string(*time) : "null"));
    });
    return TRUE;
  }
  json args = message.contains("args") ? message["args"] : json::object();
  if (args.is_null()) args = json::object();
  PageAnswer answer = [pending](bool ok, std::string body) { pending->finish(answer_envelope(ok, body)); };
  bridge->sink(message["cmd"].get<std::string>(), args, std::move(answer));
  return TRUE;
}

}  // namespace

std::string answer_envelope(bool ok, const std::string& body) {
  if (ok) return "{\"ok\":true,\"v\":" + body + "}";
  return "{\"ok\":false,\"e\":" + json(body).dump(-1, ' ', true, json::error_handler_t::replace) + "}";
}

bool is_page_event(std::string_view name) {
  for (std::string_view e : page_events)
    if (e == name) return true;
  return false;
}

std::string event_script(std::string_view name, const nlohmann::json& payload) {
  if (!is_page_event(name)) return {};
  return "window.__QUILLMERE_DISPATCH__ && window.__QUILLMERE_DISPATCH__(\"" + std::string(name) + "\", " +
         payload.dump(-1, ' ', true, json::error_handler_t::replace) + ");";
}

bool emit_page_event(GtkWidget* web_view, std::string_view name, const nlohmann::json& payload) {
  const std::string script = event_script(name, payload);
  if (script.empty()) return false;
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(web_view), script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
  return true;
}

// The view is held weakly, so an event queued for the main thread finds out
// there whether it still exists.
struct PageEvents::View {
  GWeakRef ref;
  explicit View(GtkWidget* view) { g_weak_ref_init(&ref, view); }
  ~View() { g_weak_ref_clear(&ref); }
};

namespace {

constexpr const char* progress_key = "quillmere-progress";
using LastProgress = std::map<std::int64_t, json>;

// The last "sync-progress" of each account, kept with the view: progress
// sent before the page's document had started is lost to it, so each load
// of the page gets it again.
LastProgress& last_progress(GtkWidget* web_view) {
  auto* kept = static_cast<LastProgress*>(g_object_get_data(G_OBJECT(web_view), progress_key));
  if (kept) return *kept;
  kept = new LastProgress();
  g_object_set_data_full(G_OBJECT(web_view), progress_key, kept, [](gpointer p) { delete static_cast<LastProgress*>(p); });
  g_signal_connect(web_view, "load-changed", G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer) {
                     if (event != WEBKIT_LOAD_FINISHED) return;
                     auto* kept = static_cast<LastProgress*>(g_object_get_data(G_OBJECT(view), progress_key));
                     if (!kept) return;
                     for (const auto& [account, payload] : *kept) emit_page_event(GTK_WIDGET(view), "sync-progress", payload);
                   }),
                   nullptr);
  return *kept;
}

}  // namespace

PageEvents::PageEvents(GtkWidget* web_view) : view_(std::make_shared<View>(web_view)) { last_progress(web_view); }

void PageEvents::emit(std::string_view name, std::string payload_json) noexcept {
  try {
    if (!is_page_event(name)) return;
    json payload = json::parse(payload_json, nullptr, false);
    if (payload.is_discarded()) return;
    run_on_main([view = view_, name = std::string(name), payload = std::move(payload)] {
      gpointer widget = g_weak_ref_get(&view->ref);
      if (!widget) return;
      if (name == "sync-progress" && payload.is_object() && payload.contains("accountId") &&
          payload["accountId"].is_number_integer())
        last_progress(GTK_WIDGET(widget))[payload["accountId"].get<std::int64_t>()] = payload;
      emit_page_event(GTK_WIDGET(widget), name, payload);
      g_object_unref(widget);
    });
  } catch (...) {
    // Out of memory: emitting never fails the work that emits.
  }
}

void register_app_resources() {
  static std::once_flag once;
  std::call_once(once, [] { quillmere_ui_register_resource(); });
}

GtkWidget* create_web_view(CommandSink sink) {
  register_app_resources();

  WebKitWebContext* context = new_engine_context();
  webkit_web_context_register_uri_scheme(context, scheme, serve_app_resource, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), scheme);
  g_signal_connect(context, "download-started", G_CALLBACK(cancel_download), nullptr);

  auto* bridge = new Bridge{std::move(sink), random_token()};
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* script =
      webkit_user_script_new(bridge_script(bridge->token).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, handler_name, nullptr);

  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, nullptr));
  g_object_unref(context);
  g_object_unref(content);
  g_object_set_data_full(G_OBJECT(view), "quillmere-bridge", bridge,
                         [](gpointer p) { delete static_cast<Bridge*>(p); });
  g_signal_connect_object(content, "script-message-with-reply-received::qm", G_CALLBACK(receive_message), view,
                          GConnectFlags(0));

  WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  apply_engine_settings(settings);
  g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), nullptr);
  g_signal_connect(view, "permission-request", G_CALLBACK(deny_permission), nullptr);
  g_signal_connect(view, "context-menu", G_CALLBACK(limit_context_menu), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(reload_after_crash), nullptr);
  // A key nothing in the page took, pressed inside the mail's frame, may be
  // one of the page's window-wide shortcuts: the page's window never saw it.
  // Each press is told to the page with the display server's stamp ahead of
  // its event, so the page can compare it with what it had on screen then.
  keep_input_order(
      view,
      [](GtkWidget* web_view, const GdkEventKey& key) {
        emit_page_event(web_view, "unhandled-key", unhandled_key_json(key));
      },
      [](GtkWidget* web_view, const GdkEventButton& press) {
        if (auto made = press_made(web_view, press)) emit_page_event(web_view, "press-made", *made);
      });
  return view;
}

void load_app_page(GtkWidget* web_view, std::string_view path) {
  const std::string uri = std::string(app_origin) + std::string(path);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(web_view), uri.c_str());
}

}  // namespace platform
