// The real GTK file dialogs under a private X server: shown from a task
// thread while the GTK loop keeps running, and answered once when closed.

#include "platform/dialogs.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "error/error.hpp"
#include "platform/runtime.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/virtual_display.hpp"

namespace {

using testing_support::ScopedEnv;

class GtkDialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_show(window);
  }
  void TearDown() override {
    if (window) gtk_widget_destroy(window);
  }

  // Runs GTK's loop on this thread until `done` holds; the bound only ends a
  // hang.
  static bool spin_until(const std::function<bool()>& done) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  // The chooser's window on the screen, if one is shown.
  static GtkWidget* shown_chooser() {
    GtkWidget* found = nullptr;
    GList* all = gtk_window_list_toplevels();
    for (GList* item = all; item; item = item->next) {
      auto* widget = static_cast<GtkWidget*>(item->data);
      if (GTK_IS_FILE_CHOOSER_DIALOG(widget) && gtk_widget_get_visible(widget)) found = widget;
    }
    g_list_free(all);
    return found;
  }

  // A fresh home and no desktop services: the dialog reads and writes
  // nothing of the machine's own user.
  testing_support::TempDir dir;
  ScopedEnv home{"HOME", dir.path().string()};
  ScopedEnv data{"XDG_DATA_HOME", dir.file("data")};
  ScopedEnv config{"XDG_CONFIG_HOME", dir.file("config")};
  ScopedEnv cache{"XDG_CACHE_HOME", dir.file("cache")};
  ScopedEnv settings{"GSETTINGS_BACKEND", "memory"};
  ScopedEnv vfs{"GIO_USE_VFS", "local"};
  ScopedEnv bus{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir.file("no-bus")};
  ScopedEnv accessibility{"NO_AT_BRIDGE", "1"};
  ScopedEnv portal{"GTK_USE_PORTAL", std::nullopt};
  testing_support::VirtualDisplay display;
  GtkWidget* window = nullptr;
  platform::Runtime rt{1};
};

TEST_F(GtkDialogs, SaveDialogOpensWithoutBlockingAndAnswersOnceWhenClosed) {
  // The user's download folder, as xdg-user-dirs names it.
  std::filesystem::create_directories(dir.path() / "config");
  std::filesystem::create_directories(dir.path() / "Fetched");
  std::ofstream(dir.path() / "config" / "user-dirs.dirs") << "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                                                           << "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n";
  platform::GtkFileDialogs dialogs(GTK_WINDOW(window));
  std::atomic<int> answers{0};
  std::optional<std::string> chosen = "unanswered";
  std::string failure;
  // The command's side: a task thread waiting for the dialog.
  std::thread task([&] {
    try {
      chosen = rt.block_on(dialogs.ask_save_path("Report 2026.pdf"));
    } catch (const Error& e) {
      failure = e.message();
    }
    ++answers;
  });

  // This thread runs the GTK loop, and it keeps running while the dialog is
  // open: a nested loop inside the dialog would keep us from getting here.
  GtkWidget* chooser = nullptr;
  EXPECT_TRUE(spin_until([&] { return (chooser = shown_chooser()) != nullptr; }));
  if (chooser) {
    gchar* name = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(chooser));
    EXPECT_STREQ(name, "Report 2026.pdf");
    g_free(name);
    // The chooser reads the folder before it reports it.
    gchar* folder = nullptr;
    EXPECT_TRUE(spin_until([&] { return (folder = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(chooser))); }));
    EXPECT_STREQ(folder, (dir.path() / "Fetched").c_str());
    g_free(folder);
    EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(chooser)), GTK_FILE_CHOOSER_ACTION_SAVE);
    EXPECT_FALSE(gtk_window_get_modal(GTK_WINDOW(chooser)));
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(chooser)), GTK_WINDOW(window));
    bool ticked = false;
    auto tick = [](gpointer flag) -> gboolean {
      *static_cast<bool*>(flag) = true;
      return G_SOURCE_REMOVE;
    };
    g_timeout_add(10, tick, &ticked);
    EXPECT_TRUE(spin_until([&] { return ticked; }));
    EXPECT_EQ(answers.load(), 0);

    // Closed by the window's close button: cancelled.
    gtk_window_close(GTK_WINDOW(chooser));
  }
  EXPECT_TRUE(spin_until([&] { return answers.load() == 1; }));
  dialogs.close_all();  // nothing is open any more: no second answer
  task.join();
  EXPECT_EQ(answers.load(), 1);
  EXPECT_EQ(failure, "");
  EXPECT_EQ(chosen, std::nullopt);
  EXPECT_EQ(shown_chooser(), nullptr);
}

TEST_F(GtkDialogs, OpenDialogIsClosedAsCancelledWhenItsWindowGoes) {
  auto dialogs = std::make_unique<platform::GtkFileDialogs>(GTK_WINDOW(window));
  std::atomic<int> answers{0};
  std::vector<std::string> picked = {"unanswered"};
  std::thread task([&] {
    try {
      picked = rt.block_on(dialogs->pick_files());
    } catch (const Error&) {
    }
    ++answers;
  });
  GtkWidget* chooser = nullptr;
  EXPECT_TRUE(spin_until([&] { return (chooser = shown_chooser()) != nullptr; }));
  if (chooser) {
    EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(chooser)), GTK_FILE_CHOOSER_ACTION_OPEN);
    EXPECT_TRUE(gtk_file_chooser_get_select_multiple(GTK_FILE_CHOOSER(chooser)));
  }
  // The program's window goes away (the program ends): nobody is left
  // waiting for a dialog that can no longer answer.
  gtk_widget_destroy(window);
  window = nullptr;
  EXPECT_TRUE(spin_until([&] { return answers.load() == 1; }));
  if (answers.load() == 0) dialogs->close_all();
  task.join();
  EXPECT_EQ(answers.load(), 1);
  EXPECT_TRUE(picked.empty());
  dialogs.reset();
  EXPECT_TRUE(spin_until([] { return shown_chooser() == nullptr; }));
}

// GTK's complaints while the test runs: a dialog destroyed inside its own
// answer, or two choosers over one window, show up here.
class GtkComplaints {
 public:
  GtkComplaints() {
    for (const char* domain : {"Gtk", "Gdk", "GLib-GObject", "GLib"})
      ids_.emplace_back(domain, g_log_set_handler(domain, GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING),
                                                  record, &messages_));
  }
  ~GtkComplaints() {
    for (const auto& [domain, id] : ids_) g_log_remove_handler(domain, id);
  }
  const std::vector<std::string>& messages() const { return messages_; }

 private:
  static void record(const gchar* domain, GLogLevelFlags, const gchar* message, gpointer data) {
    static_cast<std::vector<std::string>*>(data)->push_back(std::string(domain) + ": " + message);
  }
  std::vector<std::pair<const char*, guint>> ids_;
  std::vector<std::string> messages_;
};

TEST_F(GtkDialogs, ASecondDialogWaitsForTheFirstAndEachAnswerGoesToItsOwnCaller) {
  const GtkComplaints complaints;
  platform::GtkFileDialogs dialogs(GTK_WINDOW(window));
  std::atomic<int> saved_answers{0}, picked_answers{0};
  std::optional<std::string> saved;
  std::vector<std::string> picked = {"unanswered"};
  std::thread save_task([&] {
    saved = rt.block_on(dialogs.ask_save_path("first.txt"));
    ++saved_answers;
  });
  GtkWidget* first = nullptr;
  ASSERT_TRUE(spin_until([&] { return (first = shown_chooser()) != nullptr; }));

  // A second command asks for a chooser while the first is open.
  platform::Runtime second_rt{1};
  std::thread pick_task([&] {
    picked = second_rt.block_on(dialogs.pick_files());
    ++picked_answers;
  });
  bool ticked = false;
  g_timeout_add(
      50,
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &ticked);
  EXPECT_TRUE(spin_until([&] { return ticked; }));
  EXPECT_EQ(shown_chooser(), first);  // still only the first, and it is the save dialog
  EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(first)), GTK_FILE_CHOOSER_ACTION_SAVE);

  // The first is answered with its Save button, as a person would: its
  // caller gets the path, and the second chooser comes up.
  GtkWidget* save_button = gtk_dialog_get_widget_for_response(GTK_DIALOG(first), GTK_RESPONSE_ACCEPT);
  ASSERT_NE(save_button, nullptr);
  gtk_button_clicked(GTK_BUTTON(save_button));
  EXPECT_TRUE(spin_until([&] { return saved_answers.load() == 1; }));
  GtkWidget* second = nullptr;
  EXPECT_TRUE(spin_until([&] {
    second = shown_chooser();
    return second && gtk_file_chooser_get_action(GTK_FILE_CHOOSER(second)) == GTK_FILE_CHOOSER_ACTION_OPEN;
  }));
  if (second) {
    EXPECT_EQ(picked_answers.load(), 0);
    gtk_window_close(GTK_WINDOW(second));
  }
  EXPECT_TRUE(spin_until([&] { return picked_answers.load() == 1; }));
  save_task.join();
  pick_task.join();
  EXPECT_EQ(saved, (dir.path() / "first.txt").string());  // no download folder: the home folder
  EXPECT_TRUE(picked.empty());
  EXPECT_TRUE(spin_until([] { return shown_chooser() == nullptr; }));
  EXPECT_EQ(complaints.messages(), std::vector<std::string>{});
}

}  // namespace
