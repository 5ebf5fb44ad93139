#include "drafts/taken_files.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "db/rules_signatures.hpp"
#include "model/json_read.hpp"
#include "model/records.hpp"
#include "platform/encoding.hpp"
#include "platform/user_dirs.hpp"

namespace drafts {
namespace {

namespace fs = std::filesystem;

constexpr const char* kTakenFilesName = "returned-attachments";

// Whether the name is one folder's under the taken-up files' folder, never
// the folder itself or one elsewhere.
bool is_folder_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The names taking-up has given its folders: the outbox id of the message
// taken back (before each taking-up had a folder of its own), then "sent-"
// (a message taken back) or "draft-" (a server draft) and 16 lower-case hex
// digits.
bool is_taken_folder_name(std::string_view name) {
  if (is_digits(name)) return true;
  for (std::string_view prefix : {"sent-", "draft-"}) {
    if (name.substr(0, prefix.size()) != prefix) continue;
    const std::string_view digits = name.substr(prefix.size());
    const auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
    return digits.size() == 16 && std::all_of(digits.begin(), digits.end(), hex);
  }
  return false;
}

// The longest path the system opens, in bytes.
constexpr std::size_t kLongestPath = 4095;

// Every path a draft's attachments name, and the names of the taken-up
// files' folders they lie in (by the path's shape); whatever does not name
// one stays out of the folder list.
struct DraftFiles {
  std::vector<fs::path> resolved;
  std::set<std::string> folders;
};

DraftFiles draft_files(db::Connection& conn) {
  DraftFiles files;
  for (const std::string& path : db::draft_attachment_paths(conn)) {
    if (std::optional<std::string> folder = taken_folder_of(path)) files.folders.insert(*folder);
    std::error_code error;
    fs::path resolved = fs::weakly_canonical(path, error);
    files.resolved.push_back(error ? fs::path(path).lexically_normal() : resolved);
  }
  return files;
}

// Whether `file` lies somewhere inside `folder` (both resolved).
bool lies_in(const fs::path& file, const fs::path& folder) {
  auto f = file.begin();
  for (auto d = folder.begin(); d != folder.end(); ++d, ++f)
    if (f == file.end() || *f != *d) return false;
  return f != file.end();
}

// Whether a draft keeps the folder `name` under `files_dir`: it is named as
// the draft's own, or an attachment path points into it, by its shape or as
// the file system resolves it. A folder that cannot be resolved counts as
// kept (the next start tries again).
bool drafts_keep(db::Connection& conn, const DraftFiles& files, const fs::path& files_dir, const std::string& name,
                 std::int64_t except_id) {
  if (files.folders.count(name) > 0 || db::draft_keeps_taken_folder(conn, name, except_id)) return true;
  std::error_code error;
  const fs::path folder = fs::canonical(files_dir / name, error);
  if (error) return true;
  return std::any_of(files.resolved.begin(), files.resolved.end(),
                     [&](const fs::path& file) { return lies_in(file, folder); });
}

}  // namespace

fs::path taken_files_dir() { return platform::data_dir() / kTakenFilesName; }

TakenFiles::TakenFiles(const fs::path& files_dir, std::string_view prefix, const SaveContext& context) {
  std::array<unsigned char, 8> random{};
  context.random(random);
  std::string name(prefix);
  lower_hex(random, name);
  folder_ = files_dir / name;
}

TakenFiles::~TakenFiles() {
  if (kept_) return;
  std::error_code ignored;
  fs::remove_all(folder_, ignored);
}

std::optional<std::string> taken_folder_of(std::string_view path) {
  if (path.size() > kLongestPath || path.find('\0') != std::string_view::npos) return std::nullopt;
  // <above>/<folder>/<n>/<file>, <above> being or ending in
  // "/returned-attachments".
  std::string_view pieces[3];
  std::string_view rest = path;
  for (std::string_view& piece : pieces) {
    const std::size_t slash = rest.rfind('/');
    if (slash == std::string_view::npos) return std::nullopt;
    piece = rest.substr(slash + 1);
    rest = rest.substr(0, slash);
  }
  const std::string_view file = pieces[0], n = pieces[1], folder = pieces[2];
  const std::string_view top = kTakenFilesName;
  const bool under = rest == top || (rest.size() > top.size() && rest.substr(rest.size() - top.size()) == top &&
                                     rest[rest.size() - top.size() - 1] == '/');
  if (!under || file.empty() || !is_digits(n) || !is_taken_folder_name(folder)) return std::nullopt;
  return std::string(folder);
}

std::optional<std::string> taken_folder_named(const std::string& content) {
  try {
    for (const std::string& file : model::read_column<DraftContent>(content).attachments)
      if (std::optional<std::string> folder = taken_folder_of(file)) return folder;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

void remove_taken_files(db::Connection& conn, const fs::path& files_dir, std::int64_t draft_id,
                        const db::StoredDraft& draft) {
  // What cannot be read or removed now stays for the next start.
  try {
    if (!draft.taken_folder || !is_folder_name(*draft.taken_folder)) return;
    if (draft.message_id && db::waits_in_outbox(conn, *draft.message_id)) return;
    if (drafts_keep(conn, draft_files(conn), files_dir, *draft.taken_folder, draft_id)) return;
    std::error_code ignored;
    fs::remove_all(files_dir / *draft.taken_folder, ignored);
  } catch (const std::exception&) {
  }
}

void remove_unnamed_taken_files(db::Connection& conn, const fs::path& files_dir) {
  // By each folder's own name, and by where the drafts' files lie as the
  // file system resolves them: the data folder may be reached under another
  // spelling than the one its files were written under (a symbolic link, a
  // doubled "/").
  const DraftFiles files = draft_files(conn);
  std::error_code error;
  std::vector<fs::path> unnamed;
  for (fs::directory_iterator it(files_dir, error), end; !error && it != end; it.increment(error))
    if (!drafts_keep(conn, files, files_dir, it->path().filename().string(), 0)) unnamed.push_back(it->path());
  for (const fs::path& folder : unnamed) {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
}

}  // namespace drafts
