#include "lib/app.hpp"

#include <curl/curl.h>
#include <gtk/gtk.h>

#include <asio/post.hpp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "app/adopt.hpp"
#include "app/app_state.hpp"
#include "app/secrets.hpp"
#include "autostart/autostart.hpp"
#include "commands/app_info.hpp"
#include "commands/attachments.hpp"
#include "commands/command_table.hpp"
#include "db/accounts_folders.hpp"
#include "db/rules_signatures.hpp"
#include "db/settings.hpp"
#include "desktop/events.hpp"
#include "drafts/taken_files.hpp"
#include "error/error.hpp"
#include "lib/background.hpp"
#ifdef QM_DRIVER
#include "lib/driver.hpp"
#endif
#include "lib/single_instance.hpp"
#include "platform/dialogs.hpp"
#include "platform/notifications.hpp"
#include "platform/opener.hpp"
#include "platform/runtime.hpp"
#include "platform/tray.hpp"
#include "platform/user_dirs.hpp"
#include "platform/web_view.hpp"
#include "stats/usage.hpp"
#include "store/store.hpp"
#include "sync/session_pool.hpp"
#include "sync/task.hpp"
#include "sync/wake.hpp"

namespace app {
namespace fs = std::filesystem;
namespace {

constexpr const char* app_id = "org.quillmere.app";

struct Shell {
  GtkApplication* application = nullptr;
  GtkWidget* window = nullptr;
  GtkWidget* web_view = nullptr;
  // Shared with the background tasks, which outlive any one callback.
  std::shared_ptr<AppState> state;
  std::unique_ptr<desktop::Waker> waker;
  std::vector<Account> accounts;  // as read at start-up, for the sync tasks
  // The tray icon, when one could be made; it is ready only while the
  // desktop has a tray host.
  std::unique_ptr<platform::Tray> tray;
  bool tray_ready() const { return tray && tray->ready(); }
  // The outlets to the page and to the desktop's notification server.
  std::shared_ptr<platform::PageEvents> events;
  std::shared_ptr<platform::DesktopNotifications> notifications;
  // The commands' file dialogs over the window, and the desktop's opener.
  std::unique_ptr<platform::GtkFileDialogs> dialogs;
  platform::GioOpener opener;
  bool hidden_requested = false;
  // While a hidden start waits for the desktop's tray to come up: the
  // timer that shows the window if none does.
  guint tray_wait = 0;
  // The test driver's socket, served only by the process that owns the
  // application (its startup runs; a copy that hands over never serves it).
  std::optional<int> driver_socket;
  bool set_up = false;
  // The page is loaded while the set-up runs; what it asks before the set-up
  // has finished waits here, in order, and is answered afterwards.
  struct Waiting {
    std::string name;
    nlohmann::json args;
    platform::PageAnswer answer;
  };
  std::vector<Waiting> waiting;
  bool commands_open = false;
  int exit_status = 0;
  commands::Context context;
  std::unique_ptr<platform::Runtime> runtime;
};

// Ends a hidden start's wait for the tray (below): nothing more to decide.
void end_tray_wait(Shell& shell) {
  if (!shell.tray_wait) return;
  g_source_remove(std::exchange(shell.tray_wait, 0));
  shell.tray->on_change(nullptr);
}

void show_window(Shell& shell) {
  // Shown by a second launch or the tray's menu: the wait is over too.
  end_tray_wait(shell);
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

// A hidden start stays hidden only with a tray to bring the window back.
// At login the panel that hosts the tray usually starts together with the
// program and registers after it: the tray gets a few seconds to appear
// before the window is shown instead.
constexpr guint tray_wait_seconds = 5;

void wait_for_tray(Shell& shell) {
  // No tray library: no tray will come.
  if (!shell.tray) {
    show_window(shell);
    return;
  }
  shell.tray->on_change([&shell] {
    if (shell.tray_ready()) end_tray_wait(shell);
  });
  shell.tray_wait = g_timeout_add_seconds(
      tray_wait_seconds,
      [](gpointer data) -> gboolean {
        auto& shell = *static_cast<Shell*>(data);
        shell.tray_wait = 0;
        shell.tray->on_change(nullptr);
        if (!shell.tray_ready()) show_window(shell);
        return G_SOURCE_REMOVE;
      },
      &shell);
}

// The start-up steps, in order; a step that stops start-up throws its text.
void set_up(Shell& shell) {
  const auto data = data_dir();
  if (!data) throw Error("No home folder: neither XDG_DATA_HOME nor HOME is set.");
  adopt_old_data(*data);
  std::error_code ec;
  fs::create_directories(*data, ec);
  if (ec) throw Error::from_system(ec);
  // The store and the taken-up attachments are the user's alone, whatever
  // the file-creation mask made of the folder.
  fs::permissions(*data, fs::perms::owner_all, fs::perm_options::replace, ec);
  if (ec) throw Error::from_system(ec);
  fs::remove(*data / "raw", ec);  // only when empty; anything else is left alone
  // Copies opened by an earlier run, also one that crashed.
  commands::remove_opened_attachments_dir();
  curl_global_init(CURL_GLOBAL_DEFAULT);

  const fs::path db_path = *data / "quillmere.db";
  const std::string key = database_key(db_path);
  db::Connection conn = store::open(db_path.string(), key);
  stats::keep_earlier_default(conn);  // a failure closes the connection as it leaves
  try {
    db::forget_old_picks(conn, now());
    // No Undo of an earlier run can bring a sent draft back with its files.
    drafts::remove_unnamed_taken_files(conn, drafts::taken_files_dir());
  } catch (const Error&) {
  }
  shell.accounts = db::list_accounts(conn);

  std::optional<std::string> start_at_login;
  try {
    start_at_login = db::get_setting(conn, "start_at_login");
  } catch (const Error&) {
  }
  autostart::apply(start_at_login != std::optional<std::string>("off"));
  for (const Account& account : shell.accounts) {
    try {
      adopt_old_secret(account.address);
    } catch (...) {
    }
  }

  auto state = std::make_shared<AppState>();
  state->db = std::make_shared<db::Shared>(std::move(conn));
  state->sessions = std::make_shared<sync::SessionPool>();
  auto engine = std::make_shared<sync::Engine>();
  engine->executor = shell.runtime->context().get_executor();
  engine->events = shell.events;
  engine->notifications = shell.notifications;
  state->engine = std::move(engine);
  state->outbox_waker = std::make_shared<platform::WakeSignal>();
  state->updates->events = shell.events;
  state->updates->instance = std::make_shared<BusName>(G_APPLICATION(shell.application));
  shell.state = state;
  shell.waker = std::make_unique<StateWaker>(state);
  shell.context.state = state.get();
  shell.context.events = shell.events.get();
  shell.context.waker = shell.waker.get();

  // Without a tray the window is always shown and closing it ends the program.
  try {
    shell.tray = make_tray(shell);
  } catch (const Error& e) {
    std::fprintf(stderr, "No tray icon: %s\n", e.message().c_str());
  }

  if (!shell.hidden_requested) {
    show_window(shell);
  } else if (!shell.tray_ready()) {
    wait_for_tray(shell);
  }

  start_background(shell.state, shell.accounts, shell.events.get());

  shell.commands_open = true;
  for (Shell::Waiting& w : std::exchange(shell.waiting, {}))
    commands::dispatch(shell.context, w.name, w.args, commands::Reply(std::move(w.answer)));
}

// After the event loop has ended, whatever ended it: the background tasks
// stop first, then the opened copies go, then the database is closed, so
// nothing is written to it once it is closed.
void shut_down(Shell& shell) {
  // A command waiting for an open dialog is answered as cancelled first,
  // or the runtime could not stop.
  if (shell.dialogs) shell.dialogs->close_all();
  // Commands the page sent while a failed set-up ran are never answered.
  shell.waiting.clear();
  // Joins the runtime's threads: from here on no task runs, and none starts.
  if (shell.runtime) shell.runtime->stop();
  commands::remove_opened_attachments_dir();
  // Waits for a blocking job that still holds the lock, then closes; later
  // attempts to take the lock fail.
  if (shell.state && shell.state->db) shell.state->db->close();
  // The runtime's context is kept, not destroyed: a blocking call still
  // running (a secret-store or HTTPS request) completes into it.
  (void)shell.runtime.release();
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
        if (!shell.commands_open) {
          shell.waiting.push_back({std::move(name), args, std::move(answer)});
          return;
        }
        commands::dispatch(shell.context, name, args, commands::Reply(std::move(answer)));
      });
  gtk_container_add(GTK_CONTAINER(shell.window), shell.web_view);
  shell.events = std::make_shared<platform::PageEvents>(shell.web_view);
  shell.context.events = shell.events.get();
  shell.notifications = std::make_shared<platform::DesktopNotifications>();
  shell.dialogs = std::make_unique<platform::GtkFileDialogs>(GTK_WINDOW(shell.window));
  shell.context.dialogs = shell.dialogs.get();
  shell.context.opener = &shell.opener;
  g_signal_connect(shell.window, "delete-event", G_CALLBACK(on_delete), &shell);
#ifdef QM_DRIVER
  if (shell.driver_socket) serve_driver(*std::exchange(shell.driver_socket, std::nullopt), shell.web_view);
#endif
  // Starting the web engine's processes and loading the page take longer
  // than the whole set-up, so they start first and run beside it.
  commands::read_desktop_font_early();
  platform::load_app_page(shell.web_view, "/index.html");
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

int run(int argc, char** argv, std::optional<int> driver_socket) {
  static Shell shell;
  shell.driver_socket = driver_socket;
  for (int i = 0; i < argc; ++i)
    if (argv[i] && std::strcmp(argv[i], "--hidden") == 0) shell.hidden_requested = true;

  shell.runtime = std::make_unique<platform::Runtime>();
  shell.context.end_program = [] { g_application_quit(G_APPLICATION(shell.application)); };
  shell.context.start_task = [](std::function<void()> task) {
    asio::post(shell.runtime->context(), std::move(task));
  };
  shell.context.start_in_order = [order = shell.runtime->new_strand()](std::function<void()> task) {
    asio::post(order, std::move(task));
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
  shut_down(shell);
  return status != 0 ? status : shell.exit_status;
}

}  // namespace app
