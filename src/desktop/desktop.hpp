#pragma once

#include <asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/events.hpp"

// What the command bodies need of the desktop and of the running program,
// each behind a small interface so the bodies run without a display: the
// window's shell provides the real ones, tests record what they were asked.
namespace desktop {

// Hands an address or a file to the user's default program. Never through a
// shell: the address or path is passed as one argument.
class Opener {
 public:
  virtual ~Opener() = default;
  // A web address (or any URI) to the default handler of its scheme.
  // Throws Error with the opener's text.
  virtual void open_uri(const std::string& uri) = 0;
  // A local file to the default program for its type. Throws Error with the
  // opener's text.
  virtual void open_file(const std::string& path) = 0;
};

// The desktop's file dialogs. Both are asynchronous: the dialog is shown
// without a nested main loop and the caller resumes when it closes.
class FileDialogs {
 public:
  virtual ~FileDialogs() = default;
  // The save dialog with `suggested` filled in: the chosen local path, or
  // none when the user cancelled (or chose something that is not a local
  // file). Throws Error when the dialog cannot be shown.
  virtual asio::awaitable<std::optional<std::string>> ask_save_path(std::string suggested) = 0;
  // The open dialog for several files: the chosen local paths in the
  // dialog's order, [] when cancelled.
  virtual asio::awaitable<std::vector<std::string>> pick_files() = 0;
};

// Wake-ups of the accounts' sync tasks and of the outbox worker.
class Waker {
 public:
  virtual ~Waker() = default;
  // Wakes the account's sync task now; an account without one is ignored.
  virtual void wake_account(std::int64_t account_id) = 0;
  // Wakes each account's sync task after `seconds`, without waiting.
  virtual void wake_later(std::vector<std::int64_t> account_ids, std::int64_t seconds) = 0;
  // Wakes the outbox worker.
  virtual void wake_outbox() = 0;
};

}  // namespace desktop

namespace desktop {

// The entry that starts the program when the user logs in.
class Autostart {
 public:
  virtual ~Autostart() = default;
  // Writes or removes the entry; reports its own failures and never throws.
  virtual void apply(bool enabled) noexcept = 0;
};

}  // namespace desktop
