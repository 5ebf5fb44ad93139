/*
 * Exercises platform::write_private, which takes a directory and a file path inside it and writes
 * bytes there. The tests check the permission modes it leaves on new directories and on the file,
 * how it replaces an older file, which link and path forms it refuses without touching their
 * targets, and the text of the Error it throws. Each test works under its own TempDir, and the
 * helpers read modes and contents back.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "error/error.hpp"
#include "platform/private_file.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using platform::write_private;
using testing_support::TempDir;

// The span views the string's own storage, so it is valid only while `s` lives; a temporary passed
// straight into write_private lives to the end of that call.
std::span<const unsigned char> bytes_of(const std::string& s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

// lstat reports on a link itself rather than its target, and the 07777 mask drops the file-type
// bits. Because EXPECT_EQ does not return, a failed lstat yields 0 from the zeroed struct, which
// fails the caller's check.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(WritePrivate, NewDirectoriesAreOwnerOnlyWhateverTheMask) {
  // Under 0277 even the owner's write and search bits would be masked off, so 0700 and 0600 can
  // only come from write_private setting the modes itself.
  for (mode_t mask : {0000, 0022, 0277}) {
    SCOPED_TRACE(mask);
    TempDir tmp;
    fs::path dir = tmp.path() / "opened" / "one";
    mode_t old = ::umask(mask);
    write_private(dir, dir / "a.txt", bytes_of("hello"));
    ::umask(old);
    // Both the intermediate "opened" directory and the leaf "one" are new, so both must be
    // owner-only.
    EXPECT_EQ(mode_of(tmp.path() / "opened"), 0700u);
    EXPECT_EQ(mode_of(dir), 0700u);
    EXPECT_EQ(mode_of(dir / "a.txt"), 0600u);
    EXPECT_EQ(read_all(dir / "a.txt"), "hello");
  }
}

// The old content is longer than "new", so an exact "new" afterwards shows no tail of the earlier
// bytes was left.
TEST(WritePrivate, AnOlderWiderLongerFileIsNarrowedAndReplaced) {
  TempDir tmp;
  fs::path dir = tmp.path() / "d";
  fs::create_directory(dir);
  fs::permissions(dir, fs::perms(0755));
  std::ofstream(dir / "f.bin") << "a much longer earlier content";
  fs::permissions(dir / "f.bin", fs::perms(0644));

  write_private(dir, dir / "f.bin", bytes_of("new"));
  EXPECT_EQ(read_all(dir / "f.bin"), "new");
  EXPECT_EQ(mode_of(dir / "f.bin"), 0600u);
  // A directory that was already there keeps its permissions, and so does
  // its parent.
  EXPECT_EQ(mode_of(dir), 0755u);
  // The temporary root is expected at 0700 and must not be changed by the call.
  EXPECT_EQ(mode_of(tmp.path()), 0700u);
}

TEST(WritePrivate, RefusesLinksAndNamesOutsideTheDirectory) {
  TempDir tmp;
  fs::path dir = tmp.path() / "d";
  fs::create_directory(dir);
  fs::path victim = tmp.path() / "victim";
  std::ofstream(victim) << "precious";
  fs::create_symlink(victim, dir / "sym");
  fs::create_hard_link(victim, dir / "hard");
  fs::create_directory_symlink(tmp.path(), tmp.path() / "dirlink");

  struct Case {
    const char* what;
    fs::path directory;
    fs::path file;
  } cases[] = {
      {"symbolic link as the file", dir, dir / "sym"},
      {"hard link as the file", dir, dir / "hard"},
      {"symbolic link as the directory", tmp.path() / "dirlink", tmp.path() / "dirlink" / "x"},
      {"file in another directory", dir, tmp.path() / "x"},
      {"parent reference as the name", dir, dir / ".."},
      {"a directory as the file", tmp.path(), tmp.path() / "d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case must throw Error; a silent no-op would still pass the victim checks below, so the
    // throw is checked on its own.
    EXPECT_THROW(write_private(c.directory, c.file, bytes_of("evil")), Error);
  }
  // Neither link case wrote through to the shared target.
  EXPECT_EQ(read_all(victim), "precious");
  // Neither the directory-link case nor the outside-directory case created "x" in the temporary
  // root.
  EXPECT_FALSE(fs::exists(tmp.path() / "x"));
}

TEST(WritePrivate, AFileInThePlaceOfADirectoryGivesTheSystemText) {
  TempDir tmp;
  std::ofstream(tmp.path() / "plain") << "x";
  fs::path dir = tmp.path() / "plain" / "sub";
  try {
    write_private(dir, dir / "f", bytes_of("x"));
    // Reached only when write_private returns normally.
    FAIL() << "no failure";
  } catch (const Error& e) {
    // The message is the bare system text for ENOTDIR, with nothing added around it.
    EXPECT_EQ(e.message(), "Not a directory");
  }
}

}  // namespace
