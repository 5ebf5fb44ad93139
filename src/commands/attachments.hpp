#pragma once

#include <asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/desktop.hpp"

// Taking a message's content out of the program: opening an attachment in
// the default program from a private copy, saving an attachment or a whole
// message, and a message's raw source as text.
namespace commands {

// Where message sources come from (the server, through the session pool).
class RawFetcher {
 public:
  virtual ~RawFetcher() = default;
  // The complete raw message; throws Error with the fetch's own text.
  virtual asio::awaitable<std::string> fetch_raw(std::int64_t message_id) = 0;
};

// Refuses a name or path from the page that holds NUL or another control
// character (C0 or DEL) with `refusal`: the C library would cut the text at
// a NUL, so "evil.sh\0.pdf" would pass a check on ".pdf" and write
// "evil.sh".
void refuse_control_characters(std::string_view text, std::string_view refusal);
bool has_control_character(std::string_view text);
// Refuses a file name from the page as refuse_control_characters does, and
// also one that is not valid UTF-8: a refusal or a dialog naming it would
// carry it, and every answer is text.
void refuse_unfit_name(std::string_view name, std::string_view refusal);

// The last path component of a name ("/"-separated; empty and "."
// components do not count, a final ".." gives none), or `fallback`.
std::string safe_name(std::string_view name, std::string_view fallback);
// The text after the last dot, ASCII lower-cased; "" without a dot.
std::string extension(std::string_view name);
// Whether files of that extension may be opened straight from mail.
bool opens_from_mail(std::string_view extension);

// The cache directory joined with "opened-attachments".
std::filesystem::path opened_attachments_dir();

// Removes opened copies whose directory was last modified more than 1800
// seconds before `now`, at most once a minute.
class OpenedAttachmentsCleanup {
 public:
  void run(const std::filesystem::path& dir, std::int64_t now);

 private:
  std::atomic<std::int64_t> last_{0};
};
// The process's clean-up of `opened_attachments_dir()`, for the outbox tick.
void remove_old_opened_attachments();
// Removes the whole directory (at start and at exit); failures are ignored.
void remove_opened_attachments_dir();

// Writes attachment `index` of the message to its own private directory and
// opens it. `dir` is the opened-attachments directory.
asio::awaitable<void> open_attachment(RawFetcher& source, desktop::Opener& opener, std::filesystem::path dir,
                                      std::int64_t message_id, std::uint64_t index, std::string name);
// True when saved, false when the user cancelled the dialog.
asio::awaitable<bool> save_attachment(RawFetcher& source, desktop::FileDialogs& dialogs, std::int64_t message_id,
                                      std::uint64_t index, std::string name);
asio::awaitable<bool> save_message(RawFetcher& source, desktop::FileDialogs& dialogs, std::int64_t message_id,
                                   std::string name);
// At most the first 1,000,000 bytes as text, with a notice when cut.
asio::awaitable<std::string> message_source(RawFetcher& source, std::int64_t message_id);
// The raw source as the text `message_source` answers.
std::string source_text(std::string_view raw);

}  // namespace commands
