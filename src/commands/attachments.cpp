/*
 * Takes message content out of the program. Every command first refuses a file name that has
 * control characters or is not valid UTF-8, then fetches the raw message through RawFetcher.
 * Attachment bytes are taken out with parse::attachment_bytes, and files are written through
 * platform::offload, so the shared loop keeps running. Opening writes a private copy under
 * opened-attachments/<message>-<index>/, only for extensions on a fixed list, and hands it to the
 * desktop opener. Saving first asks a file dialog for a path and answers false when it is
 * cancelled. OpenedAttachmentsCleanup removes old copies, at most once a minute.
 */
#include "commands/attachments.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <span>
#include <system_error>
#include <vector>

#include "error/error.hpp"
#include "model/text.hpp"
#include "parse/body.hpp"
#include "platform/encoding.hpp"
#include "platform/offload.hpp"
#include "platform/private_file.hpp"
#include "platform/user_dirs.hpp"

namespace commands {
namespace {

// Extensions that open_attachment passes to the default program; any other file must be saved
// first. Extensions are lower-cased before the lookup, so "PDF" matches.
constexpr std::array<std::string_view, 47> openable = {
    "pdf", "txt", "csv",  "tsv",  "md",   "log",  "ics", "vcf", "eml", "epub", "docx", "xlsx",
    "pptx", "odt", "ods", "odp",  "png",  "jpg",  "jpeg", "gif", "webp", "bmp", "tif", "tiff",
    "heic", "avif", "mp3", "wav", "ogg",  "oga",  "flac", "m4a", "opus", "mp4", "m4v", "mkv",
    "webm", "mov", "avi", "zip",  "tar",  "gz",   "tgz",  "bz2", "xz",  "7z",  "rar",
};

// source_limit is in bytes; cleanup_interval and opened_lifetime are in seconds, like the st_mtim
// seconds they are compared with.
constexpr std::size_t source_limit = 1'000'000;
constexpr std::int64_t cleanup_interval = 60;
constexpr std::int64_t opened_lifetime = 1800;

// Sets 0700 on an existing directory without following a link in its place.
void make_private_dir(const std::filesystem::path& dir) {
  // O_NOFOLLOW makes open fail when the last component is a symbolic link, and fchmod acts on the
  // opened descriptor, so the mode lands on the directory that was checked. errno is saved before
  // close can overwrite it.
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) throw Error::from_errno(errno);
  int rc = ::fchmod(fd, 0700);
  int err = errno;
  ::close(fd);
  if (rc != 0) throw Error::from_errno(err);
}

// Create or truncate with the default permissions and write every byte.
void write_file(const std::string& path, std::string_view bytes) {
  // The mode 0666 is reduced by the umask. A short write continues from where it stopped, and
  // EINTR retries. A failing close is reported too, since close can report a failed write.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) throw Error::from_errno(errno);
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      throw Error::from_errno(err);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) throw Error::from_errno(errno);
}

asio::awaitable<std::optional<std::string>> ask_save_path(desktop::FileDialogs& dialogs, std::string suggestion) {
  // Only the last path component goes to the dialog as a suggestion, so "../../x" suggests "x",
  // and a name with none suggests "file".
  std::string name = safe_name(suggestion, "file");
  std::optional<std::string> path = co_await dialogs.ask_save_path(std::move(name));
  co_return path;
}

// Plain functions that hand a job on, not coroutines: the jobs own copies of
// the parameters (g++ 12 mis-copies coroutine parameters captured by lambdas).
asio::awaitable<void> write_saved(std::string path, std::string bytes) {
  return platform::offload([path = std::move(path), bytes = std::move(bytes)] { write_file(path, bytes); });
}

asio::awaitable<void> write_opened_copy(std::filesystem::path dir, std::filesystem::path own_dir,
                                        std::filesystem::path file, std::string bytes) {
  return platform::offload([dir = std::move(dir), own_dir = std::move(own_dir), file = std::move(file),
                            bytes = std::move(bytes)] {
    // After the copy is written, both the opened-attachments directory and the copy's own
    // directory are set to 0700 without following links, so only the owner can enter them.
    platform::write_private(own_dir, file,
                            std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
    make_private_dir(dir);
    make_private_dir(own_dir);
  });
}

// Any Error from the write is reworded for the page. A return here is always true, because callers
// handle a cancelled dialog before they call it.
asio::awaitable<bool> save_bytes(std::string path, std::string bytes) {
  try {
    auto write = write_saved(std::move(path), std::move(bytes));
    co_await std::move(write);
  } catch (const Error& e) {
    throw Error("Could not save the file: " + e.message());
  }
  co_return true;
}

constexpr const char* unreadable_attachment = "That attachment could not be read.";

}  // namespace

// Bytes are tested as unsigned, so UTF-8 lead and continuation bytes (0x80 and up) pass; only
// 0x00–0x1F and 0x7F count.
bool has_control_character(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7f;
  });
}

void refuse_control_characters(std::string_view text, std::string_view refusal) {
  if (has_control_character(text)) throw Error(std::string(refusal));
}

void refuse_unfit_name(std::string_view name, std::string_view refusal) {
  refuse_control_characters(name, refusal);
  if (!platform::is_valid_utf8(name)) throw Error(std::string(refusal));
}

// Looping while start <= size also visits the empty part after a trailing slash, which is then
// skipped. "a/b/" gives "b", "x/../" and "../.." give the fallback, and "" gives the fallback.
std::string safe_name(std::string_view name, std::string_view fallback) {
  std::string_view last;
  bool any = false;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t slash = name.find('/', start);
    std::string_view part = name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (!part.empty() && part != ".") {
      last = part;
      any = true;
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  // Only the kept last part is tested for "..", since any earlier ".." is discarded anyway.
  if (!any || last == "..") return std::string(fallback);
  return std::string(last);
}

// Uses the last dot, so "a.tar.gz" gives "gz", "archive." gives "" and ".bashrc" gives "bashrc".
// "" is never on the openable list.
std::string extension(std::string_view name) {
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  return model::ascii_lower(name.substr(dot + 1));
}

bool opens_from_mail(std::string_view ext) {
  return std::find(openable.begin(), openable.end(), ext) != openable.end();
}

std::filesystem::path opened_attachments_dir() { return platform::cache_dir() / "opened-attachments"; }

// last_ at 0 means the clean-up has never run. The time is stored before the scan, so even an
// unreadable directory waits a full interval. With now 10000, an entry modified at 8100 (1900
// seconds old) is removed and one modified at 8300 is kept. Entries dated in the future are kept,
// and removal errors are swallowed by ec.
void OpenedAttachmentsCleanup::run(const std::filesystem::path& dir, std::int64_t now) {
  std::int64_t last = last_.load();
  if (last != 0 && now - last < cleanup_interval) return;
  last_.store(now);
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return;
  for (const std::filesystem::directory_entry& entry : it) {
    struct stat st {};
    // The entry's own time, not that of a link's target.
    if (::lstat(entry.path().c_str(), &st) != 0) continue;
    std::int64_t modified = st.st_mtim.tv_sec;
    if (modified > now) continue;
    if (now - modified > opened_lifetime) std::filesystem::remove_all(entry.path(), ec);
  }
}

void remove_old_opened_attachments() {
  // One static instance keeps the once-a-minute limit across calls.
  static OpenedAttachmentsCleanup cleanup;
  try {
    cleanup.run(opened_attachments_dir(), ::now());
  } catch (const Error&) {
    // No cache directory: nothing to clean.
  }
}

void remove_opened_attachments_dir() {
  try {
    // The error_code overload of remove_all keeps filesystem errors quiet; the catch covers
    // opened_attachments_dir failing.
    std::error_code ec;
    std::filesystem::remove_all(opened_attachments_dir(), ec);
  } catch (const Error&) {
  }
}

namespace {

// The message is read on a blocking thread: the page's commands share one
// loop, which a large or deeply nested message must not hold.
asio::awaitable<std::optional<std::string>> attachment_of(std::string raw, std::uint64_t index) {
  return platform::offload([raw = std::move(raw), index] { return parse::attachment_bytes(raw, index); });
}

}  // namespace

// The name is checked, reduced to its last component and matched against the extension list before
// anything is fetched. Message 42, attachment 3 named "report.pdf" is written to
// dir/42-3/report.pdf, so the same name from different messages or attachments lands in different
// directories.
asio::awaitable<void> open_attachment(RawFetcher& source, desktop::Opener& opener, std::filesystem::path dir,
                                      std::int64_t message_id, std::uint64_t index, std::string name) {
  refuse_unfit_name(name, unreadable_attachment);
  std::string safe = safe_name(name, "attachment");
  if (!opens_from_mail(extension(safe)))
    throw Error("For your safety Quillmere does not open this kind of file from mail. Save " + safe +
                " first if you trust the sender.");
  std::string raw = co_await source.fetch_raw(message_id);
  std::optional<std::string> bytes = co_await attachment_of(std::move(raw), index);
  // A nullopt from the parser reaches the page as the unreadable-attachment message.
  if (!bytes) throw Error(unreadable_attachment);
  std::filesystem::path own_dir = dir / (std::to_string(message_id) + "-" + std::to_string(index));
  std::filesystem::path file = own_dir / safe;
  try {
    auto write = write_opened_copy(dir, own_dir, file, std::move(*bytes));
    co_await std::move(write);
  } catch (const Error& e) {
    throw Error("Could not write the file: " + e.message());
  }
  try {
    opener.open_file(file.string());
  } catch (const Error& e) {
    throw Error("No program on this computer opens " + safe + ": " + e.message());
  }
}

// The dialog is shown before the fetch, so a cancel costs no server round trip. Any extension may
// be saved this way.
asio::awaitable<bool> save_attachment(RawFetcher& source, desktop::FileDialogs& dialogs, std::int64_t message_id,
                                      std::uint64_t index, std::string name) {
  refuse_unfit_name(name, unreadable_attachment);
  std::optional<std::string> path = co_await ask_save_path(dialogs, name);
  if (!path) co_return false;
  std::string raw = co_await source.fetch_raw(message_id);
  std::optional<std::string> bytes = co_await attachment_of(std::move(raw), index);
  if (!bytes) throw Error(unreadable_attachment);
  bool saved = co_await save_bytes(std::move(*path), std::move(*bytes));
  co_return saved;
}

// Writes the raw message bytes unchanged, without parsing them.
asio::awaitable<bool> save_message(RawFetcher& source, desktop::FileDialogs& dialogs, std::int64_t message_id,
                                   std::string name) {
  refuse_unfit_name(name, "That file name is not valid.");
  std::optional<std::string> path = co_await ask_save_path(dialogs, name);
  if (!path) co_return false;
  std::string raw = co_await source.fetch_raw(message_id);
  bool saved = co_await save_bytes(std::move(*path), std::move(raw));
  co_return saved;
}

// The cut is made on bytes before the text passes through model::valid_utf8. Exactly 1,000,000
// bytes gives no notice; one more byte adds it.
std::string source_text(std::string_view raw) {
  std::string text = model::valid_utf8(raw.substr(0, source_limit));
  if (raw.size() > source_limit)
    text += "\n\n[The message is longer than this. Save it as a file to see all of it.]";
  return text;
}

asio::awaitable<std::string> message_source(RawFetcher& source, std::int64_t message_id) {
  std::string raw = co_await source.fetch_raw(message_id);
  co_return source_text(raw);
}

}  // namespace commands
