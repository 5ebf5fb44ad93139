/*
 * Tests that pick_attachments answers and remembers in picked_files the paths the dialog returned,
 * in the dialog's order, leaving out the one with a line break. open_picked_file hands the opener
 * only a path that matches a remembered one exactly and is still a file there; every other case
 * gets a user-facing failure text.
 */
#include "commands/picked_files.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "db/rules_signatures.hpp"
#include "support/commands_fixture.hpp"
#include "support/failure_of.hpp"
#include "support/run_async.hpp"

namespace {

using testing_support::run_async;

class PickedFiles : public commands_test::CommandsTest {
 protected:
  std::string file(const std::string& name) {
    std::string path = dir.file(name);
    std::ofstream(path) << "x";
    return path;
  }
  // Returns the failure text of the open, or "(no failure)" when the opener was called.
  std::string open(std::string_view path) {
    return testing_support::failure_of([&] { commands::open_picked_file(state, opener, path); });
  }
};

TEST_F(PickedFiles, CancelRemembersNothing) {
  EXPECT_TRUE(run_async(commands::pick_attachments(state, dialogs)).empty());
  EXPECT_EQ(count("SELECT count(*) FROM picked_files"), 0);
}

TEST_F(PickedFiles, PickedPathsAreAnsweredInOrderAndOnlyTheyOpen) {
  // The files are made in reverse name order, so the answer shows the dialog's order is kept
  // rather than sorted; the path with a newline is dropped from both the answer and the table.
  std::string a = file("b.pdf"), b = file("a.pdf"), never = file("never.pdf");
  dialogs.pick_answer = {a, b, dir.file("line\nbreak.pdf")};
  EXPECT_EQ(run_async(commands::pick_attachments(state, dialogs)), (std::vector<std::string>{a, b}));
  EXPECT_TRUE(db::was_picked(conn, a));
  EXPECT_TRUE(db::was_picked(conn, b));
  EXPECT_EQ(count("SELECT count(*) FROM picked_files"), 2);

  EXPECT_EQ(open(a), "(no failure)");
  EXPECT_EQ(opener.files, std::vector<std::string>{a});

  const std::string not_picked = "Only files you attached can be opened.";
  EXPECT_EQ(open(never), not_picked);
  // A trailing slash, a doubled slash and an embedded NUL each differ from the stored string, and
  // each is refused; the opener still holds only the first call.
  EXPECT_EQ(open(a + "/"), not_picked);
  std::string doubled = a;
  doubled.insert(doubled.rfind('/'), "/");
  EXPECT_EQ(open(doubled), not_picked);
  EXPECT_EQ(open(a + std::string("\0.txt", 5)), not_picked);
  EXPECT_EQ(opener.files.size(), 1u);
}

TEST_F(PickedFiles, APickedFileThatMovedOrBecameAFolderIsNoLongerThere) {
  std::string moved = file("moved.pdf"), folder = file("folder");
  dialogs.pick_answer = {moved, folder};
  run_async(commands::pick_attachments(state, dialogs));
  std::filesystem::remove(moved);
  std::filesystem::remove(folder);
  // The stored path now names a directory, which fails the same way as a removed file.
  std::filesystem::create_directory(folder);
  for (const std::string& path : {moved, folder})
    EXPECT_EQ(open(path), "That file is no longer where it was when you attached it.");

  std::string link_target = file("target.pdf"), link = dir.file("link.pdf");
  std::filesystem::create_symlink(link_target, link);
  dialogs.pick_answer = {link};
  run_async(commands::pick_attachments(state, dialogs));
  // The symlink passes the check and reaches the opener, whose failure text follows the fixed
  // prefix.
  opener.failure = "none found";
  EXPECT_EQ(open(link), "No program on this computer opens that file: none found");
}

}  // namespace
