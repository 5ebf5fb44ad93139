// The floor bench_shell measures the program against: what the web engine
// alone costs. One GTK window of the program's size holding one web view
// with the program's engine set-up (the same context, settings and
// environment, GTK's GL off and the GL driver kept out of this process),
// showing a tiny page from a custom scheme. It reports ready the way the
// program does, after the page's second animation frame: with
// QUILLMERE_TIMING set, "quillmere-ready-ms N" on standard error, and the
// value "exit" ends it then.
//
// With QUILLMERE_FLOOR_PAGE naming a folder, the page is that folder's
// index.html (and the files beside it) instead, the view takes the keyboard
// focus, and a string the page posts as its ready message is printed first as
// "quillmere-floor-said TEXT": bench_typing's bare editable page.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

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

// A file of the folder by its plain name: the page and its font.
void serve_file(WebKitURISchemeRequest* request, const std::string& folder) {
  std::string name = webkit_uri_scheme_request_get_path(request);
  name = name.substr(name.find_last_of('/') + 1);
  std::ifstream in(folder + "/" + (name.empty() ? "index.html" : name), std::ios::binary);
  if (!in || name.find("..") != std::string::npos) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such file");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  std::ostringstream data;
  data << in.rdbuf();
  const std::string text = data.str();
  const bool html = name.empty() || name.ends_with(".html");
  GBytes* bytes = g_bytes_new(text.data(), text.size());
  GInputStream* body = g_memory_input_stream_new_from_bytes(bytes);
  webkit_uri_scheme_request_finish(request, body, static_cast<gint64>(text.size()), html ? "text/html" : "font/woff2");
  g_object_unref(body);
  g_bytes_unref(bytes);
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  if (const char* folder = std::getenv("QUILLMERE_FLOOR_PAGE")) {
    serve_file(request, folder);
    return;
  }
  GInputStream* body = g_memory_input_stream_new_from_data(page, sizeof page - 1, nullptr);
  webkit_uri_scheme_request_finish(request, body, sizeof page - 1, "text/html");
  g_object_unref(body);
}

void ready(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  static bool reported = false;
  const char* timing = std::getenv("QUILLMERE_TIMING");
  if (reported || !timing) return;
  reported = true;
  JSCValue* said = webkit_javascript_result_get_js_value(result);
  if (jsc_value_is_string(said)) {
    char* text = jsc_value_to_string(said);
    std::fprintf(stderr, "quillmere-floor-said %s\n", text);
    g_free(text);
  }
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
  if (std::getenv("QUILLMERE_FLOOR_PAGE")) gtk_widget_grab_focus(view);
  gtk_main();
  return 0;
}
