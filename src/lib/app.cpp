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
#include "platform/notifications.hpp"
#include "platform/runtime.hpp"
#include "platform/tray.hpp"
#include "platform/user_dirs.hpp"
#include "platform/web_view.hpp"
#include "store/store.hpp"
#include "sync/wake.hpp"

namespace app {
namespace fs = std::filesystem;
namespace {

constexpr const char* app_id = "org.quillmere.app";

struct Shell {
  GtkApplication* application = nullptr;
  GtkWidget* window = nullptr;
  GtkWidget* web_view = nullptr;
  std::unique_ptr<AppState> state;
  // The tray icon, when one could be made; it is ready only while the
  // desktop has a tray host.
  std::unique_ptr<platform::Tray> tray;
  bool tray_ready() const { return tray && tray->ready(); }
  // The outlets to the page and to the desktop's notification server.
  std::shared_ptr<platform::PageEvents> events;
  std::shared_ptr<platform::DesktopNotifications> notifications;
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

std::unique_ptr<platform::Tray> make_tray(Shell& shell) {
  std::string icon;
  try {
    icon = platform::write_tray_icon(platform::runtime_dir().string());
  } catch (const Error&) {
    // The indicator then shows the desktop's mail icon.
  }
  const std::vector<platform::TrayItem> items = {
      {"open", "Open Quillmere"}, {"sync", "Sync now"}, {"quit", "Quit"}};
  return std::make_unique<platform::Tray>(
      platform::Tray::default_libraries(), "main", "Quillmere", icon, items, [&shell](std::string_view id) {
        if (id == "open") {
          show_window(shell);
        } else if (id == "sync") {
          if (shell.state) sync::sync_now(*shell.state);
        } else if (id == "quit") {
          g_application_quit(G_APPLICATION(shell.application));
        }
      });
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

  // Without a tray the window is always shown and closing it ends the program.
  try {
    shell.tray = make_tray(shell);
  } catch (const Error& e) {
    std::fprintf(stderr, "No tray icon: %s\n", e.message().c_str());
  }

  // The page is loaded only now, so every command it sends finds the state.
  platform::load_app_page(shell.web_view, "/index.html");
  if (!(shell.hidden_requested && shell.tray_ready())) show_window(shell);
}

// The close hook. The settings are read and written under the database
// lock, which is released before the window is hidden and the notice is
// queued: the notice goes out from the notification thread, so a hung
// notification server holds neither the window nor the store.
gboolean on_delete(GtkWidget* window, GdkEvent*, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  if (!shell.state) return FALSE;
  CloseAction action = CloseAction::close;
  {
    auto db = db::lock(*shell.state);
    auto read = [&db](const char* key) -> std::optional<std::string> {
      try {
        return db::get_setting(*db, key);
      } catch (const Error&) {
        return std::nullopt;
      }
    };
    action = close_decision(read("close_to_tray"), shell.tray_ready(), read("tray_hint_shown"));
    if (action == CloseAction::hide_and_notify) {
      try {
        db::set_setting(*db, "tray_hint_shown", "yes");
      } catch (const Error&) {
        // The notice is then shown again at the next hide.
      }
    }
  }
  if (action == CloseAction::close) return FALSE;
  gtk_widget_hide(window);
  if (action == CloseAction::hide_and_notify && shell.notifications)
    shell.notifications->notify("Quillmere is still running",
                                "It stays in the tray to tell you about new mail. Use the tray icon to open it or quit.");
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
  shell.events = std::make_shared<platform::PageEvents>(shell.web_view);
  shell.context.events = shell.events.get();
  shell.notifications = std::make_shared<platform::DesktopNotifications>();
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

CloseAction close_decision(const std::optional<std::string>& close_to_tray, bool tray_ready,
                           const std::optional<std::string>& tray_hint_shown) {
  if (close_to_tray == std::optional<std::string>("off") || !tray_ready) return CloseAction::close;
  return tray_hint_shown ? CloseAction::hide : CloseAction::hide_and_notify;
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
