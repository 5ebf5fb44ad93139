#include "support/web_page.hpp"

#include <webkit2/webkit2.h>

// The engine runs inside the test program here: UBSan's vptr check cannot
// tell the types of its objects (see tests/ubsan.supp, which the program the
// day's driver starts gets too). Options given in UBSAN_OPTIONS come on top.
extern "C" const char* __ubsan_default_options() {
#ifdef QM_SOURCE_DIR
  return "suppressions=" QM_SOURCE_DIR "/tests/ubsan.supp";
#else
  return "";
#endif
}

namespace testing_support {
namespace {

struct Outcome {
  bool done = false;
  std::string json;
  std::string error;
};

// The bound is for a page that never answers: a web process started on a
// busy machine takes long, as long as the program driver allows for its page.
void wait_for(Outcome& outcome, unsigned bound_seconds = 180) {
  const guint guard = g_timeout_add_seconds(
      bound_seconds,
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

}  // namespace

AppPage open_app_page(platform::CommandSink sink) {
  AppPage page;
  page.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  page.view = platform::create_web_view(std::move(sink));
  gtk_container_add(GTK_CONTAINER(page.window), page.view);
  gtk_widget_show_all(page.window);
  Outcome loaded;
  const gulong handler =
      g_signal_connect(page.view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                         if (event == WEBKIT_LOAD_FINISHED) static_cast<Outcome*>(data)->done = true;
                       }),
                       &loaded);
  platform::load_app_page(page.view, "/index.html");
  wait_for(loaded);
  g_signal_handler_disconnect(page.view, handler);
  return page;
}

nlohmann::json run_page_script(GtkWidget* view, const std::string& body, std::string* error, unsigned bound_seconds) {
  Outcome outcome;
  webkit_web_view_call_async_javascript_function(
      WEBKIT_WEB_VIEW(view), body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* o = static_cast<Outcome*>(data);
        GError* e = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &e);
        if (value) {
          char* text = jsc_value_to_json(value, 0);
          o->json = text ? text : "null";
          g_free(text);
          g_object_unref(value);
        } else {
          o->error = e ? e->message : "failed";
          if (e) g_error_free(e);
        }
        o->done = true;
      },
      &outcome);
  wait_for(outcome, bound_seconds);
  if (error) *error = outcome.error;
  return outcome.json.empty() ? nlohmann::json() : nlohmann::json::parse(outcome.json);
}

}  // namespace testing_support
