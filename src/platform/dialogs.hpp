#pragma once

#include <optional>
#include <string>
#include <vector>

#include "desktop/desktop.hpp"

typedef struct _GtkWindow GtkWindow;

namespace platform {

// The desktop's file dialogs through GtkFileChooserNative (the portal's
// chooser where GTK uses one). Each dialog is shown on the GTK thread without
// a nested main loop and without blocking the window: the caller's coroutine
// resumes on its own executor when the dialog answers, exactly once. One
// dialog is on the screen at a time; one asked for meanwhile is shown when
// the one before it has answered. A save dialog starts in the user's
// download folder (else the home folder). The
// awaiting functions may be called from any thread; GTK's main loop must run
// for the dialog to appear. Make and destroy the object on the GTK thread.
class GtkFileDialogs : public desktop::FileDialogs {
 public:
  // `parent`: the window the dialogs belong to (none: free-standing). When
  // it is destroyed, open dialogs are closed as cancelled.
  explicit GtkFileDialogs(GtkWindow* parent = nullptr);
  ~GtkFileDialogs() override;
  GtkFileDialogs(const GtkFileDialogs&) = delete;
  GtkFileDialogs& operator=(const GtkFileDialogs&) = delete;

  // Throws Error "Could not show the file dialog." without a display.
  asio::awaitable<std::optional<std::string>> ask_save_path(std::string suggested) override;
  asio::awaitable<std::vector<std::string>> pick_files() override;

  // Closes every open dialog, each answered as cancelled: at exit nobody is
  // left waiting for a dialog that can no longer answer. GTK thread only.
  void close_all();

 private:
  // One dialog, shown or waiting its turn, and the coroutine waiting for it.
  struct Shown;
  // Shows the first dialog of the list when it is not shown yet.
  void present_next();
  // The chosen local paths as the file system spells them; none when the
  // dialog was cancelled.
  using Chosen = std::optional<std::vector<std::string>>;
  asio::awaitable<Chosen> show(bool save, std::string suggested);

  GtkWindow* parent_;
  unsigned long parent_destroyed_ = 0;  // the handler id, 0 for none
  std::vector<Shown*> open_;  // the shown one first, then the waiting ones in order
};

}  // namespace platform
