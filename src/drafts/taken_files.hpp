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

// The name of the taken-up files' folder an attachment path lies in, read
// from the path's shape, ".../returned-attachments/<name>/<n>/<file>" with
// <n> digits, whatever spelling of the data folder it was written under.
// <name> is one of the names taking-up has ever given its folders: the
// outbox id of the message taken back (the first versions), or "sent-" or
// "draft-" and 16 lower-case hex digits. None for any other path, and for
// one longer than the system opens or holding a NUL. The store's migration
// to version 17 reads stored drafts the same way.
std::optional<std::string> taken_folder_of(std::string_view path);

// The folder of the first of the draft's attachments that taken_folder_of
// reads one from; none for a draft with no such file.
std::optional<std::string> taken_folder_named(const std::string& content);

// A draft keeps a folder under `files_dir` that is its own
// (StoredDraft::taken_folder), or that one of its attachment paths points
// into: by the path's shape (taken_folder_of), or as the file system
// resolves the path, whatever the folder's name.

// Removes the folder under `files_dir` that holds the files of `draft`, a
// draft being sent or discarded (its StoredDraft::taken_folder), unless
// another draft keeps it. While the
// draft's message waits in the outbox they stay: its Undo brings the draft
// back with the same files. Called under the lock, once the draft's row is
// gone. Failures are ignored (the next start tries again).
void remove_taken_files(db::Connection& conn, const std::filesystem::path& files_dir, std::int64_t draft_id,
                        const db::StoredDraft& draft);

// Removes every folder under `files_dir` that no draft keeps: at start-up,
// when no Undo of an earlier run can bring a sent draft back.
void remove_unnamed_taken_files(db::Connection& conn, const std::filesystem::path& files_dir);

}  // namespace drafts
