#pragma once

// The files of messages taken up again as drafts (a message the outbox held,
// a draft another client left in Drafts): each taking-up writes them into a
// private folder of its own, kept by name in its draft (drafts.taken_folder),
// which goes when no draft keeps it any more.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "db/connection.hpp"
#include "db/outbox_drafts.hpp"
#include "drafts/save.hpp"

namespace drafts {

// Where the taken-up files live: "returned-attachments" in the program's
// data folder.
std::filesystem::path taken_files_dir();

// The folder of its own into which one taking-up writes the message's files:
// `prefix` and 16 random hex digits under `files_dir`, so no later taking-up
// ever writes into it. Removed with whatever was written in it unless kept
// (the draft naming its files was saved), so a failed taking-up leaves no
// files behind.
class TakenFiles {
 public:
  TakenFiles(const std::filesystem::path& files_dir, std::string_view prefix, const SaveContext& context);
  TakenFiles(const TakenFiles&) = delete;
  TakenFiles& operator=(const TakenFiles&) = delete;
  ~TakenFiles();
  const std::filesystem::path& folder() const { return folder_; }
  void keep() { kept_ = true; }

 private:
  std::filesystem::path folder_;
  bool kept_ = false;
};

// The name of the taken-up files' folder whose files the draft's content
// names as attachments, read from the paths' shape
// (".../returned-attachments/<name>/<n>/<file>"), whatever spelling of the
// data folder they were written under; none for a draft with no such file.
std::optional<std::string> taken_folder_named(const std::string& content);

// Removes the folder under `files_dir` that holds the files of `draft`, a
// draft being sent or discarded (its StoredDraft::taken_folder), unless
// another draft keeps it. While the
// draft's message waits in the outbox they stay: its Undo brings the draft
// back with the same files. Called under the lock, once the draft's row is
// gone. Failures are ignored (the next start tries again).
void remove_taken_files(db::Connection& conn, const std::filesystem::path& files_dir, std::int64_t draft_id,
                        const db::StoredDraft& draft);

// Removes every folder under `files_dir` that no draft keeps, by the
// folder's name: at start-up,
// when no Undo of an earlier run can bring a sent draft back.
void remove_unnamed_taken_files(db::Connection& conn, const std::filesystem::path& files_dir);

}  // namespace drafts
