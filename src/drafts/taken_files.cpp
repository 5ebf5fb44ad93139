#include "drafts/taken_files.hpp"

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

// The taking-up folder under `files_dir` that holds `path`; none for a file
// anywhere else.
std::optional<fs::path> taken_folder(const fs::path& files_dir, const std::string& path) {
  const fs::path relative = fs::path(path).lexically_relative(files_dir);
  if (relative.empty()) return std::nullopt;
  const fs::path first = *relative.begin();
  if (first == "." || first == ".." || first == relative) return std::nullopt;
  return files_dir / first;
}

}  // namespace

fs::path taken_files_dir() { return platform::data_dir() / "returned-attachments"; }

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

void remove_taken_files(db::Connection& conn, const fs::path& files_dir, std::int64_t draft_id,
                        const db::StoredDraft& draft) {
  // What cannot be read or removed now stays for the next start.
  try {
    if (draft.message_id && db::waits_in_outbox(conn, *draft.message_id)) return;
    const DraftContent content = model::read_column<DraftContent>(draft.content);
    std::set<fs::path> folders;
    for (const std::string& path : content.attachments)
      if (auto folder = taken_folder(files_dir, path)) folders.insert(*folder);
    for (const fs::path& folder : folders) {
      if (db::draft_names_files_under(conn, folder.string(), draft_id)) continue;
      std::error_code ignored;
      fs::remove_all(folder, ignored);
    }
  } catch (const std::exception&) {
  }
}

void remove_unnamed_taken_files(db::Connection& conn, const fs::path& files_dir) {
  std::error_code error;
  std::vector<fs::path> unnamed;
  for (fs::directory_iterator it(files_dir, error), end; !error && it != end; it.increment(error))
    if (!db::draft_names_files_under(conn, it->path().string(), 0)) unnamed.push_back(it->path());
  for (const fs::path& folder : unnamed) {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
}

}  // namespace drafts
