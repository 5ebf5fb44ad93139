#pragma once

// The application's web view (WebKit2GTK): the built front end served from
// the program's own resources on the quillmere://app/ origin, the command
// bridge the page reaches through window.__QUILLMERE__, and a lock-down that
// keeps every other page, frame and browser feature out.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <gtk/gtk.h>
#include <nlohmann/json_fwd.hpp>

#include "desktop/events.hpp"

namespace platform {

inline constexpr const char* app_origin = "quillmere://app";

// Content security policy sent with every page of the app.
inline constexpr const char* app_content_security_policy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: https:; font-src 'self' data:";

// Answers one invocation: `ok` with the JSON text of the answer, or not `ok`
// with the rejection's sentence. May be called from any thread; only the
// first call counts. An invocation whose every copy of its answer is dropped
// unanswered is rejected, so the page's promise always settles.
using PageAnswer = std::function<void(bool ok, std::string body)>;

// Receives each command the app's own top frame invokes, on the main thread;
// all but the window's own `frame_shown_at` (display_clock.hpp), which the
// view answers itself.
using CommandSink = std::function<void(std::string name, const nlohmann::json& args, PageAnswer answer)>;

// Makes the built front end's files available under the app's resource root
// (done by create_web_view; idempotent).
void register_app_resources();

// Creates the web view (not yet loaded). `sink` lives as long as the view.
GtkWidget* create_web_view(CommandSink sink);

// Loads the page at `path` (e.g. "/index.html") of the app's own origin.
void load_app_page(GtkWidget* web_view, std::string_view path);

// True for the names of the events the core pushes to the page.
bool is_page_event(std::string_view name);

// The script that delivers one event to the page's listeners: the payload as
// ASCII-only JSON (no character can end the string or the script early).
// Empty when `name` is not a page event.
std::string event_script(std::string_view name, const nlohmann::json& payload);

// Pushes one event to the page; false when the name is not a page event.
// Main thread only.
bool emit_page_event(GtkWidget* web_view, std::string_view name, const nlohmann::json& payload);

// The page's event outlet: each event goes to the page through
// emit_page_event on the main thread, queued there when emitted elsewhere.
// A payload that is not JSON, a name that is not a page event, or a view that
// is gone by then drops the event.
class PageEvents : public desktop::Events {
 public:
  explicit PageEvents(GtkWidget* web_view);
  void emit(std::string_view name, std::string payload_json) noexcept override;

 private:
  struct View;
  std::shared_ptr<View> view_;
};

// The answer envelope the bridge script reads.
std::string answer_envelope(bool ok, const std::string& body);

}  // namespace platform
