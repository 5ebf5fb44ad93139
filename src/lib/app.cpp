#include "lib/app.hpp"

#include <curl/curl.h>
#include <gtk/gtk.h>

#include <asio/post.hpp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <system_error>

#include "autostart/autostart.hpp"
#include "commands/command_table.hpp"
#include "db/accounts_folders.hpp"
#include "db/rules_signatures.hpp"
#include "db/settings.hpp"
#include "error/error.hpp"
#include "lib/adopt.hpp"
#include "lib/app_state.hpp"
#include "lib/secrets.hpp"
#include "platform/runtime.hpp"
#include "platform/web_view.hpp"
#include "store/store.hpp"

namespace app {
namespace fs = std::filesystem;
namespace {

constexpr const char* app_id = "org.quillmere.app";

struct Shell {
  GtkApplication* application = nullptr;
  GtkWidget* window = nullptr;
  GtkWidget* web_view = nullptr;
  std::unique_ptr<AppState> state;
  bool tray_ready = false;
  bool hidden_requested = false;
  bool set_up = false;
  int exit_status = 0;
  commands::Context context;
  std::unique_ptr<platform::Runtime> runtime;
};

void show_window(Shell& shell) {
  if (!shell.window) return;
  gtk_window_deiconify(GTK_WINDOW(shell.window));
  gtk_widget_show_all(shell.window);
  gtk_window_present(GTK_WINDOW(shell.window));
}

// The start-up steps, in order; a step that stops start-up throws its text.
void set_up(Shell& shell) {
  const auto data = data_dir();
  if (!data) throw Error("No home folder: neither XDG_DATA_HOME nor HOME is set.");
  adopt_old_data(*data);
  std::error_code ec;
  fs::create_directories(*data, ec);
  if (ec) throw Error::from_system(ec);
  fs::remove(*data / "raw", ec);  // only when empty; anything else is left alone
  curl_global_init(CURL_GLOBAL_DEFAULT);

  const fs::path db_path = *data / "quillmere.db";
  const std::string key = database_key(db_path);
  db::Connection conn = store::open(db_path.string(), key);
  try {
    db::forget_old_picks(conn, now());
  } catch (const Error&) {
  }
  const std::vector<Account> accounts = db::list_accounts(conn);

  std::optional<std::string> start_at_login;
  try {
    start_at_login = db::get_setting(conn, "start_at_login");
  } catch (const Error&) {
  }
  autostart::apply(start_at_login != std::optional<std::string>("off"));
  for (const Account& account : accounts) {
    try {
      adopt_old_secret(account.address);
    } catch (...) {
    }
  }

  shell.state = std::make_unique<AppState>();
  shell.state->db = std::make_shared<db::Shared>(std::move(conn));
  shell.context.state = shell.state.get();

  // The tray is not part of this build: without it the window is always
  // shown and closing it ends the program.
  std::fprintf(stderr, "No tray icon: %s\n", "no tray is available in this build");
  shell.tray_ready = false;

  // The page is loaded only now, so every command it sends finds the state.
  platform::load_app_page(shell.web_view, "/index.html");
  if (!(shell.hidden_requested && shell.tray_ready)) show_window(shell);
}

gboolean on_delete(GtkWidget* window, GdkEvent*, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  std::optional<std::string> close_to_tray;
  if (shell.state) {
    auto db = db::lock(*shell.state);
    try {
      close_to_tray = db::get_setting(*db, "close_to_tray");
    } catch (const Error&) {
    }
  }
  if (!close_hides(close_to_tray, shell.tray_ready)) return FALSE;
  gtk_widget_hide(window);
  return TRUE;
}

void on_startup(GApplication* application, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  shell.window = gtk_application_window_new(GTK_APPLICATION(application));
  gtk_window_set_title(GTK_WINDOW(shell.window), "Quillmere");
  gtk_window_set_default_size(GTK_WINDOW(shell.window), 1200, 760);
  GdkGeometry minimum{};
  minimum.min_width = 900;
  minimum.min_height = 600;
  gtk_window_set_geometry_hints(GTK_WINDOW(shell.window), nullptr, &minimum, GDK_HINT_MIN_SIZE);
  shell.web_view = platform::create_web_view(
      [&shell](std::string name, const nlohmann::json& args, platform::PageAnswer answer) {
        commands::dispatch(shell.context, name, args, commands::Reply(std::move(answer)));
      });
  gtk_container_add(GTK_CONTAINER(shell.window), shell.web_view);
  g_signal_connect(shell.window, "delete-event", G_CALLBACK(on_delete), &shell);
}

void on_activate(GApplication* application, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  if (shell.set_up) {
    show_window(shell);  // a second launch
    return;
  }
  shell.set_up = true;
  try {
    set_up(shell);
  } catch (const Error& e) {
    std::fprintf(stderr, "Failed to setup app: %s\n", e.message().c_str());
    shell.exit_status = 1;
    g_application_quit(application);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Failed to setup app: %s\n", e.what());
    shell.exit_status = 1;
    g_application_quit(application);
  }
}

}  // namespace

std::optional<fs::path> data_dir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && *xdg) return fs::path(xdg) / app_id;
  const char* home = std::getenv("HOME");
  if (home && *home) return fs::path(home) / ".local" / "share" / app_id;
  return std::nullopt;
}

bool close_hides(const std::optional<std::string>& close_to_tray, bool tray_ready) {
  return tray_ready && close_to_tray != std::optional<std::string>("off");
}

int run(int argc, char** argv) {
  static Shell shell;
  for (int i = 0; i < argc; ++i)
    if (argv[i] && std::strcmp(argv[i], "--hidden") == 0) shell.hidden_requested = true;

  shell.runtime = std::make_unique<platform::Runtime>();
  shell.context.end_program = [] { g_application_quit(G_APPLICATION(shell.application)); };
  shell.context.start_task = [](std::function<void()> task) {
    asio::post(shell.runtime->context(), std::move(task));
  };

  shell.application = gtk_application_new(app_id, G_APPLICATION_DEFAULT_FLAGS);
  if (!shell.application) {
    std::fprintf(stderr, "error while starting Quillmere: the application could not be created\n");
    return 101;
  }
  g_signal_connect(shell.application, "startup", G_CALLBACK(on_startup), &shell);
  g_signal_connect(shell.application, "activate", G_CALLBACK(on_activate), &shell);
  char* gtk_argv[] = {argv[0], nullptr};
  const int status = g_application_run(G_APPLICATION(shell.application), 1, gtk_argv);
  shell.runtime->stop();
  return status != 0 ? status : shell.exit_status;
}

}  // namespace app
