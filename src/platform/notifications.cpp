#include "platform/notifications.hpp"

#include <glib.h>
#include <libnotify/notify.h>

#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>

namespace platform {
namespace {

constexpr const char* app_name = "Quillmere";
constexpr const char* desktop_entry = "org.quillmere.app";
// Notifications waiting while one is being shown; more are dropped.
constexpr std::size_t max_waiting = 16;

// The thread that owns libnotify, with its own main context: libnotify's
// proxy and its signal handlers belong to the context that is current when
// it is first used, and that must never be the GTK thread's.
class NotificationThread {
 public:
  static NotificationThread& get() {
    // Never destroyed: a call stuck in a hung server must not hold up the exit.
    static auto* thread = new NotificationThread();
    return *thread;
  }

  void post(std::string title, std::string body) {
    {
      std::lock_guard lock(mutex_);
      if (waiting_ >= max_waiting) return;
      ++waiting_;
    }
    auto* job = new Job{this, std::move(title), std::move(body)};
    GSource* source = g_idle_source_new();
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
          auto* j = static_cast<Job*>(data);
          j->owner->show(j->title, j->body);
          return G_SOURCE_REMOVE;
        },
        job, [](gpointer data) { delete static_cast<Job*>(data); });
    g_source_attach(source, context_);
    g_source_unref(source);
  }

 private:
  struct Job {
    NotificationThread* owner;
    std::string title;
    std::string body;
  };

  NotificationThread() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
    std::thread([this] {
      g_main_context_push_thread_default(context_);
      notify_init(app_name);
      g_main_loop_run(loop_);
    }).detach();
  }

  void show(const std::string& title, const std::string& body) {
    {
      std::lock_guard lock(mutex_);
      --waiting_;
    }
    NotifyNotification* n = notify_notification_new(title.c_str(), body.c_str(), nullptr);
    notify_notification_set_hint_string(n, "desktop-entry", desktop_entry);
    GError* error = nullptr;
    if (!notify_notification_show(n, &error) && error) g_error_free(error);  // dropped, as documented
    g_object_unref(n);
  }

  GMainContext* context_;
  GMainLoop* loop_;
  std::mutex mutex_;
  std::size_t waiting_ = 0;
};

}  // namespace

void DesktopNotifications::notify(const std::string& title, const std::string& body) noexcept {
  try {
    NotificationThread::get().post(title, body);
  } catch (...) {
    // Out of memory: the notification is dropped like any other failure.
  }
}

}  // namespace platform
