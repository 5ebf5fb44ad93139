#include "platform/dialogs.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <utility>

#include "error/error.hpp"
#include "model/text.hpp"
#include "platform/main_thread.hpp"
#include "platform/user_dirs.hpp"

namespace platform {
namespace {

constexpr const char* cannot_show = "Could not show the file dialog.";

// The coroutine's way back, taken exactly once: by the dialog's answer, by
// `close_all`, or (should the dialog never answer) when the last holder lets
// go, as a failure rather than a wait without end.
struct Resume {
  std::function<void(std::exception_ptr, std::optional<std::vector<std::string>>)> to_caller;
  std::atomic<bool> taken{false};

  void answer(std::exception_ptr failure, std::optional<std::vector<std::string>> chosen) {
    if (taken.exchange(true)) return;
    auto call = std::move(to_caller);
    call(failure, std::move(chosen));
  }
  ~Resume() { answer(std::make_exception_ptr(Error(cannot_show)), std::nullopt); }
};

}  // namespace

struct GtkFileDialogs::Shown {
  GtkFileDialogs* owner = nullptr;
  bool save = false;
  std::string suggested;
  std::shared_ptr<Resume> resume;
  GtkFileChooserNative* chooser = nullptr;  // none while it waits its turn
  unsigned long response_handler = 0;

  // Puts the chooser on the screen.
  void present() {
    chooser = gtk_file_chooser_native_new(nullptr, owner->parent_,
                                          save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr,
                                          nullptr);
    GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_local_only(files, TRUE);
    if (save) {
      gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);
      // Not the program's working folder, which is wherever it was started.
      if (std::optional<std::filesystem::path> folder = save_folder())
        gtk_file_chooser_set_current_folder(files, folder->c_str());
      gtk_file_chooser_set_current_name(files, suggested.c_str());
    } else {
      gtk_file_chooser_set_select_multiple(files, TRUE);
    }
    // The window stays usable while the dialog is open.
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), FALSE);
    response_handler = g_signal_connect(chooser, "response", G_CALLBACK(on_response), this);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  }

  // Takes the chooser off the screen and out of the owner's list, and lets
  // it go once the main loop is back at rest: the chooser (and the dialog
  // inside it) is never destroyed while GTK is still inside one of its
  // signal emissions.
  static void finish(Shown* shown) {
    auto& open = shown->owner->open_;
    open.erase(std::remove(open.begin(), open.end(), shown), open.end());
    if (GtkFileChooserNative* chooser = shown->chooser) {
      g_signal_handler_disconnect(chooser, shown->response_handler);
      gtk_native_dialog_hide(GTK_NATIVE_DIALOG(chooser));
      g_idle_add(
          +[](gpointer object) -> gboolean {
            g_object_unref(object);
            return G_SOURCE_REMOVE;
          },
          chooser);
    }
    delete shown;
  }

  static void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    auto* shown = static_cast<Shown*>(data);
    GtkFileDialogs* owner = shown->owner;
    std::optional<std::vector<std::string>> chosen;
    if (response == GTK_RESPONSE_ACCEPT) {
      chosen.emplace();
      GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
      for (GSList* item = files; item; item = item->next) {
        // None for an entry that is not a local file.
        if (char* path = g_file_get_path(G_FILE(item->data))) {
          chosen->emplace_back(path);
          g_free(path);
        }
      }
      g_slist_free_full(files, g_object_unref);
    }
    shown->resume->answer(nullptr, std::move(chosen));
    finish(shown);
    owner->present_next();
  }
};

GtkFileDialogs::GtkFileDialogs(GtkWindow* parent) : parent_(parent) {
  if (!parent_) return;
  auto destroyed = +[](GtkWidget*, gpointer data) {
    auto* self = static_cast<GtkFileDialogs*>(data);
    self->close_all();
    self->parent_ = nullptr;
    self->parent_destroyed_ = 0;
  };
  parent_destroyed_ = g_signal_connect(parent_, "destroy", G_CALLBACK(destroyed), this);
}

GtkFileDialogs::~GtkFileDialogs() {
  close_all();
  if (parent_ && parent_destroyed_) g_signal_handler_disconnect(parent_, parent_destroyed_);
}

void GtkFileDialogs::close_all() {
  // Each is answered as cancelled; finish never presents the next waiting
  // one (only an answer from GTK does), so the order does not matter.
  while (!open_.empty()) {
    Shown* shown = open_.back();
    shown->resume->answer(nullptr, std::nullopt);
    Shown::finish(shown);
  }
}

void GtkFileDialogs::present_next() {
  if (!open_.empty() && !open_.front()->chooser) open_.front()->present();
}

asio::awaitable<GtkFileDialogs::Chosen> GtkFileDialogs::show(bool save, std::string suggested) {
  // Not a coroutine: the initiation owns its copies and runs when the caller
  // awaits it.
  auto initiation = [this, save, suggested = std::move(suggested)](auto handler) mutable {
    // The caller's executor, kept busy until the answer is delivered there.
    auto executor = asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
    auto shared = std::make_shared<decltype(handler)>(std::move(handler));
    auto resume = std::make_shared<Resume>();
    resume->to_caller = [executor, shared](std::exception_ptr failure, Chosen chosen) {
      asio::post(executor, [shared, failure, chosen = std::move(chosen)]() mutable {
        std::move(*shared)(failure, std::move(chosen));
      });
    };
    run_on_main([this, save, suggested = std::move(suggested), resume]() {
      if (!gdk_display_get_default()) {
        resume->answer(std::make_exception_ptr(Error(cannot_show)), std::nullopt);
        return;
      }
      // One chooser at a time for the window: a second one asked for while
      // one is open waits its turn, and each answer goes to its own caller.
      open_.push_back(new Shown{this, save, suggested, resume});
      present_next();
    });
  };
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr, Chosen)>(std::move(initiation),
                                                                                              asio::use_awaitable);
}

asio::awaitable<std::optional<std::string>> GtkFileDialogs::ask_save_path(std::string suggested) {
  auto showing = show(true, std::move(suggested));
  Chosen chosen = co_await std::move(showing);
  if (!chosen || chosen->empty()) co_return std::nullopt;
  co_return std::move(chosen->front());
}

asio::awaitable<std::vector<std::string>> GtkFileDialogs::pick_files() {
  auto showing = show(false, std::string());
  Chosen chosen = co_await std::move(showing);
  std::vector<std::string> paths;
  if (!chosen) co_return paths;
  // The page gets text: a name that is not UTF-8 is shown with U+FFFD.
  for (const std::string& path : *chosen) paths.push_back(model::valid_utf8(path));
  co_return paths;
}

}  // namespace platform
