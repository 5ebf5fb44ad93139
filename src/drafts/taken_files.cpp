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

constexpr const char* kTakenFilesName = "returned-attachments";

// Whether the name is one folder's under the taken-up files' folder, never
// the folder itself or one elsewhere.
bool is_folder_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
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

std::optional<std::string> taken_folder_named(const std::string& content) {
  try {
    for (const std::string& file : model::read_column<DraftContent>(content).attachments) {
      // <returned-attachments>/<its folder>/<n>/<file>
      const fs::path folder = fs::path(file).parent_path().parent_path();
      if (folder.parent_path().filename() == kTakenFilesName && is_folder_name(folder.filename().string()))
        return folder.filename().string();
    }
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
    if (db::draft_keeps_taken_folder(conn, *draft.taken_folder, draft_id)) return;
    std::error_code ignored;
    fs::remove_all(files_dir / *draft.taken_folder, ignored);
  } catch (const std::exception&) {
  }
}

void remove_unnamed_taken_files(db::Connection& conn, const fs::path& files_dir) {
  // By each folder's own name: the data folder may be reached under another
  // spelling than the one its files were written under (a symbolic link, a
  // doubled "/").
  std::error_code error;
  std::vector<fs::path> unnamed;
  for (fs::directory_iterator it(files_dir, error), end; !error && it != end; it.increment(error))
    if (!db::draft_keeps_taken_folder(conn, it->path().filename().string(), 0)) unnamed.push_back(it->path());
  for (const fs::path& folder : unnamed) {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
}

}  // namespace drafts
