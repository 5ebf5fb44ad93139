#pragma once

#include <gio/gio.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testing_support {

// A desktop service on the tests' private session bus (KeyringSession), with
// a connection, a main context and a thread of its own: it answers whatever
// the test's thread is doing (also while that thread waits for the program
// under test). It owns its bus name from construction until destruction.
class BusService {
 public:
  BusService(const BusService&) = delete;
  BusService& operator=(const BusService&) = delete;
  const std::string& name() const { return name_; }

 protected:
  BusService(std::string name, std::string path, const char* introspection);
  virtual ~BusService() = default;
  // Both called by the subclass: start() at the end of its constructor,
  // stop() at the start of its destructor.
  void start();
  void stop();

  // On the service thread.
  virtual void on_call(GDBusMethodInvocation* invocation, const std::string& method, GVariant* parameters) = 0;
  virtual GVariant* on_property(const std::string& property) { return nullptr; }
  // Runs `work` on the service thread and waits for it.
  void on_service_thread(const std::function<void()>& work);
  void emit(const char* interface, const char* signal, GVariant* parameters);

  // Waits until `done` holds under the lock. The bound (120 s, as for the
  // program's output) only ends the wait for a program that hangs: a start
  // on a loaded machine, which writes a keyring entry and a new database
  // with their fsyncs, has room to spare.
  bool wait_until(const std::function<bool()>& done);
  void changed() { changes_.notify_all(); }

  std::mutex mutex_;
  GDBusConnection* connection_ = nullptr;
  std::string interface_;

 private:
  std::string name_;
  std::string path_;
  std::string introspection_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
  std::condition_variable changes_;
};

// org.freedesktop.Notifications: answers the server information and
// capabilities libnotify asks for first and records every Notify. A hung one
// never answers Notify (until it stops).
class FakeNotificationServer : public BusService {
 public:
  struct Shown {
    std::string app_name;
    std::string summary;
    std::string body;
  };
  explicit FakeNotificationServer(bool hung = false);
  ~FakeNotificationServer() override;

  std::vector<Shown> shown();
  // Whether `count` notifications have arrived, within the safety bound.
  bool wait_for(std::size_t count);

 private:
  void on_call(GDBusMethodInvocation* invocation, const std::string& method, GVariant* parameters) override;
  bool hung_;
  std::vector<Shown> shown_;
  std::vector<GDBusMethodInvocation*> held_;
};

// org.kde.StatusNotifierWatcher with or without a registered tray host, and
// the host's side of an item: its menu read and clicked over
// com.canonical.dbusmenu as a tray host does it.
class FakeTrayWatcher : public BusService {
 public:
  explicit FakeTrayWatcher(bool host_registered = true);
  ~FakeTrayWatcher() override;

  // Registers or drops the tray host, with the watcher's signals.
  void set_host_registered(bool registered);
  // Whether an item has registered, within the safety bound.
  bool wait_for_item();
  // The texts of the item's menu entries, in order.
  std::vector<std::string> menu_labels();
  // Clicks the entry with that text; false when there is none.
  bool click(const std::string& label);

 private:
  void on_call(GDBusMethodInvocation* invocation, const std::string& method, GVariant* parameters) override;
  GVariant* on_property(const std::string& property) override;
  struct Entry {
    int id;
    std::string label;
  };
  std::vector<Entry> menu();

  bool host_registered_;
  std::string item_service_;
  std::string item_path_;
  std::string menu_service_;
  std::string menu_path_;
};

}  // namespace testing_support
