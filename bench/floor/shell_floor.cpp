// The floor bench_shell measures the program against: what the web engine
// alone costs. One GTK window of the program's size holding one web view
// with the program's engine set-up (the same context, settings and
// environment, GTK's GL off and the GL driver kept out of this process),
// showing a tiny page from a custom scheme. It reports ready the way the
// program does, after the page's second animation frame: with
// QUILLMERE_TIMING set, "quillmere-ready-ms N" on standard error, and the
// value "exit" ends it then.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/command_line.hpp"
#include "platform/gl_driver.hpp"
#include "platform/web_engine.hpp"

namespace {

const auto started = std::chrono::steady_clock::now();

constexpr char page[] =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Quillmere</title></head>"
    "<body><p>Ready.</p><script>"
    "requestAnimationFrame(() => requestAnimationFrame(() => window.webkit.messageHandlers.ready.postMessage(0)));"
    "</script></body></html>";

void serve(WebKitURISchemeRequest* request, gpointer) {
  GInputStream* body = g_memory_input_stream_new_from_data(page, sizeof page - 1, nullptr);
  webkit_uri_scheme_request_finish(request, body, sizeof page - 1, "text/html");
  g_object_unref(body);
}

void ready(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
  static bool reported = false;
  const char* timing = std::getenv("QUILLMERE_TIMING");
  if (reported || !timing) return;
  reported = true;
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  std::fprintf(stderr, "quillmere-ready-ms %lld\n", static_cast<long long>(ms));
  if (std::strcmp(timing, "exit") == 0) gtk_main_quit();
}

}  // namespace

int main(int argc, char** argv) {
  entry::prepare_web_environment();
  platform::keep_gl_driver_out_of_this_process();
  gtk_init(&argc, &argv);

  WebKitWebContext* context = platform::new_engine_context();
  webkit_web_context_register_uri_scheme(context, "floor", serve, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "floor");
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(content, "ready");
  g_signal_connect(content, "script-message-received::ready", G_CALLBACK(ready), nullptr);
  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  g_object_unref(context);
  g_object_unref(content);
  platform::apply_engine_settings(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)));

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Quillmere");
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 760);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "floor://page/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
