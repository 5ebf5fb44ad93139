#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// One entry of the tray icon's menu: the id the handler receives and the
// text shown.
struct TrayItem {
  std::string id;
  std::string label;
};

// The tray icon: a StatusNotifierItem made by libayatana-appindicator (or the
// older libappindicator), loaded at run time so the program runs without it,
// with a menu of plain items. The menu reaches the tray host over D-Bus
// (com.canonical.dbusmenu).
//
// An indicator can be made on any desktop, also one that shows no tray at
// all, so the tray only counts as ready while the session's
// StatusNotifierWatcher reports a registered tray host (followed as the
// watcher comes, goes and reports hosts), or, while there is no watcher,
// while an XEmbed system tray is present (the library's fallback). Main
// thread only.
class Tray {
 public:
  using MenuHandler = std::function<void(std::string_view id)>;

  // The tray libraries tried, in order.
  static const std::vector<std::string>& default_libraries();

  // Creates the icon ("id" of the indicator, its title, the PNG icon file and
  // the menu). Throws Error naming the reason when no tray library can be
  // used or the indicator cannot be made.
  Tray(const std::vector<std::string>& libraries, const std::string& id, const std::string& title,
       const std::string& icon_path, const std::vector<TrayItem>& items, MenuHandler handler);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // Whether a tray would show the icon now.
  bool ready() const;
  // Called on the main thread each time the watcher's answer is updated (a
  // watcher or a host came or went); none to stop.
  void on_change(std::function<void()> changed);

  // What the watcher last said; written by D-Bus replies on the main thread.
  struct State {
    bool watcher = false;
    bool host = false;
    unsigned generation = 0;
    std::function<void()> changed;
  };

 private:
  void watch_host();
  void refresh();

  void* library_ = nullptr;
  GObject* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;
  MenuHandler handler_;
  GDBusConnection* bus_ = nullptr;
  GCancellable* cancellable_ = nullptr;
  guint name_watch_ = 0;
  guint signals_ = 0;
  guint properties_ = 0;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Writes the program's tray icon, a 64 x 64 RGBA PNG, into `dir` (made
// private when missing) and answers the file's path. Throws Error.
std::string write_tray_icon(const std::string& dir);

}  // namespace platform
