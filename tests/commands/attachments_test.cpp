/*
 * Tests the attachment commands: opening an attachment as a private copy under a per-message cache
 * folder, saving an attachment or a whole message through a save dialog, removing old opened
 * copies, and trimming message source for display. FakeSource answers fetch_raw from a map and
 * counts calls, so a test can show that a refusal happens before any fetch. RecordingOpener and
 * ScriptedDialogs record what would be opened and which names were suggested. Names pass through
 * commands::safe_name, extension and opens_from_mail.
 */
#include "commands/attachments.hpp"
#include "commands/reply.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <sstream>

#include "support/desktop_fakes.hpp"
#include "support/failure_of.hpp"
#include "support/run_async.hpp"
#include "support/temp_dir.hpp"

namespace {

using testing_support::run_async;

// A message with two attachments and an inline picture between them, which
// the attachment index does not count.
const std::string message_with_attachments =
    "From: Ann <ann@example.org>\r\n"
    "Subject: Files\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
    "--b\r\nContent-Type: text/plain\r\n\r\nSee attached.\r\n"
    "--b\r\nContent-Type: application/pdf; name=\"report.pdf\"\r\n"
    "Content-Disposition: attachment; filename=\"report.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
    "JVBERi0xLjQK\r\n"
    "--b\r\nContent-Type: image/png\r\nContent-ID: <pic@x>\r\nContent-Transfer-Encoding: base64\r\n\r\niVBORw==\r\n"
    "--b\r\nContent-Type: text/plain; name=\"notes.txt\"\r\n"
    "Content-Disposition: attachment; filename=\"notes.txt\"\r\n\r\nsecond\r\n"
    "--b--\r\n";

// fetch_raw throws for an id missing from raw, and fetches counts every call, failed ones
// included.
class FakeSource : public commands::RawFetcher {
 public:
  std::map<std::int64_t, std::string> raw;
  int fetches = 0;
  asio::awaitable<std::string> fetch_raw(std::int64_t id) override {
    ++fetches;
    auto it = raw.find(id);
    if (it == raw.end()) throw Error("This message is no longer on the server.");
    co_return it->second;
  }
};

std::string read(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// lstat reports a link's own mode instead of its target's, and the 07777 mask keeps the
// permission, setuid, setgid and sticky bits.
mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0);
  return st.st_mode & 07777;
}

TEST(SafeName, LastComponentAndExtension) {
  struct Case {
    const char* name;
    const char* safe;
    const char* ext;
    bool opens;
  };
  // safe_name keeps the last path component, falling back to the default for ".", "..", "/" and
  // empty names; backslashes are not separators. extension is the lowercased text after the last
  // dot, empty when the name ends in a dot. In this table only pdf, gz, png and mov open.
  const Case cases[] = {
      {"../../evil.pdf", "evil.pdf", "pdf", true},  {"..", "attachment", "", false},
      {"REPORT.PDF", "REPORT.PDF", "pdf", true},    {"archive.tar.gz", "archive.tar.gz", "gz", true},
      {"script.sh", "script.sh", "sh", false},      {"page.html", "page.html", "html", false},
      {"setup.exe", "setup.exe", "exe", false},     {"noext", "noext", "", false},
      {"a/", "a", "", false},                       {"a/.", "a", "", false},
      {"a/..", "attachment", "", false},            {"/", "attachment", "", false},
      {"", "attachment", "", false},                {"dir//x.png", "x.png", "png", true},
      {"..\\..\\x.pdf", "..\\..\\x.pdf", "pdf", true}, {".bashrc", ".bashrc", "bashrc", false},
      {"photo.", "photo.", "", false},              {"clip.MoV", "clip.MoV", "mov", true},
  };
  for (const Case& c : cases) {
    std::string safe = commands::safe_name(c.name, "attachment");
    EXPECT_EQ(safe, c.safe) << c.name;
    EXPECT_EQ(commands::extension(safe), c.ext) << c.name;
    EXPECT_EQ(commands::opens_from_mail(commands::extension(safe)), c.opens) << c.name;
  }
  // The fallback is whatever second argument is passed.
  EXPECT_EQ(commands::safe_name("..", "file"), "file");
}

class OpenedAttachments : public ::testing::Test {
 protected:
  testing_support::TempDir tmp;
  // The folder does not exist beforehand; RefusesBeforeFetching relies on that to show that a
  // refusal creates nothing.
  std::filesystem::path dir = tmp.path() / "cache" / "opened-attachments";
  FakeSource source;
  testing_support::RecordingOpener opener;

  // failure_of gives the thrown message, or "(no failure)" when the command completes.
  std::string open(std::int64_t id, std::uint64_t index, const std::string& name) {
    return testing_support::failure_of(
        [&] { run_async(commands::open_attachment(source, opener, dir, id, index, name)); });
  }
};

TEST_F(OpenedAttachments, WritesAPrivateCopyInItsOwnFolderAndOpensIt) {
  source.raw[42] = message_with_attachments;
  // "../../report.PDF" is reduced to report.PDF, and the copy goes to <dir>/<id>-<index>/<name>.
  EXPECT_EQ(open(42, 0, "../../report.PDF"), "(no failure)");
  std::filesystem::path file = dir / "42-0" / "report.PDF";
  EXPECT_EQ(opener.files, std::vector<std::string>{file.string()});
  EXPECT_EQ(read(file), "%PDF-1.4\n");
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(mode_of(dir / "42-0"), 0700u);
  EXPECT_EQ(mode_of(file), 0600u);

  // A picture that no HTML shows is listed too: index 2 is the text file.
  // Opening again replaces the earlier copy.
  EXPECT_EQ(open(42, 2, "report.PDF"), "(no failure)");
  // The file name comes from the caller, not from the message, so the second attachment's body is
  // written as report.PDF.
  EXPECT_EQ(read(dir / "42-2" / "report.PDF"), "second");
  // After the folder is opened up to all permissions, a new open sets it back to 0700 and
  // overwrites the existing copy.
  std::filesystem::permissions(dir, std::filesystem::perms::all);
  EXPECT_EQ(open(42, 0, "report.PDF"), "(no failure)");
  EXPECT_EQ(read(file), "%PDF-1.4\n");
  EXPECT_EQ(mode_of(dir), 0700u);
}

TEST_F(OpenedAttachments, RefusesBeforeFetching) {
  source.raw[1] = message_with_attachments;
  struct Case {
    const char* name;
    const char* error;
  };
  const Case cases[] = {
      {"script.sh", "For your safety Quillmere does not open this kind of file from mail. Save script.sh first if "
                    "you trust the sender."},
      {"..", "For your safety Quillmere does not open this kind of file from mail. Save attachment first if you "
             "trust the sender."},
      {"noext", "For your safety Quillmere does not open this kind of file from mail. Save noext first if you "
                "trust the sender."},
  };
  // A refusal names the cleaned name, so ".." appears as "attachment".
  for (const Case& c : cases) EXPECT_EQ(open(1, 0, c.name), c.error) << c.name;
  // A NUL would cut the path short in the C library: "evil.sh" would be
  // written although the name ends in ".pdf".
  EXPECT_EQ(open(1, 0, std::string("evil.sh\0.pdf", 12)), "That attachment could not be read.");
  // A newline in the name gets the same read failure as the NUL above.
  EXPECT_EQ(open(1, 0, "evil\n.pdf"), "That attachment could not be read.");
  // A name that is not UTF-8 would make a refusal that is not text either,
  // whether it names the file or opens it.
  for (const std::string name : {"evil\xFF.sh", "r\xC3.pdf", "\xC0\xAF..\xC0\xAFx.png", "a\xED\xA0\x80.txt"}) {
    const std::string failure = open(1, 0, name);
    EXPECT_EQ(failure, "That attachment could not be read.") << failure;
  }
  // Whatever a refusal holds, the page is answered in text.
  std::string answer;
  // reject hands the body to the callback with the invalid byte 0xFF replaced by the three bytes
  // EF BF BD.
  commands::Reply([&](bool, std::string body) { answer = std::move(body); }).reject("Save evil\xFF.sh first");
  EXPECT_EQ(answer, "Save evil\xEF\xBF\xBD.sh first");
  // None of the refusals above fetched, opened or created a folder.
  EXPECT_EQ(source.fetches, 0);
  EXPECT_TRUE(opener.files.empty());
  EXPECT_FALSE(std::filesystem::exists(dir));
}

TEST_F(OpenedAttachments, FailuresOfFetchIndexLinkAndOpener) {
  source.raw[1] = message_with_attachments;
  // Id 2 is not in the map, so FakeSource's error reaches the caller unchanged.
  EXPECT_EQ(open(2, 0, "a.pdf"), "This message is no longer on the server.");
  // The message has attachments 0 to 2, so index 3 fails.
  EXPECT_EQ(open(1, 3, "a.pdf"), "That attachment could not be read.");

  // A link planted in place of the copy is not followed.
  std::filesystem::create_directories(dir / "1-0");
  std::filesystem::create_symlink(tmp.path() / "target", dir / "1-0" / "a.pdf");
  // rfind at position 0 checks only the prefix, because a system reason follows it.
  EXPECT_EQ(open(1, 0, "a.pdf").rfind("Could not write the file: ", 0), 0u);
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "target"));

  opener.failure = "no handler";
  // The opener's failure text is appended after the file name.
  EXPECT_EQ(open(1, 1, "b.txt"), "No program on this computer opens b.txt: no handler");
}

// The file is written before the times are set, because writing into the folder would update its
// modification time.
TEST(Cleanup, RemovesCopiesOlderThanHalfAnHourAtMostOnceAMinute) {
  testing_support::TempDir tmp;
  const std::int64_t now = 2'000'000'000;
  auto entry = [&](const std::string& name, std::int64_t modified) {
    std::filesystem::path p = tmp.path() / name;
    std::filesystem::create_directories(p);
    std::ofstream(p / "f.pdf") << "x";
    struct timespec times[2] = {{modified, 0}, {modified, 0}};
    ::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW);
  };
  // A folder exactly 1800 seconds old is kept, one at 1801 is removed, and one dated in the future
  // is kept.
  entry("1-0", now - 1800);
  entry("2-0", now - 1801);
  entry("3-0", now + 500);
  commands::OpenedAttachmentsCleanup cleanup;
  cleanup.run(tmp.path(), now);
  EXPECT_TRUE(std::filesystem::exists(tmp.path() / "1-0"));
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "2-0"));
  EXPECT_TRUE(std::filesystem::exists(tmp.path() / "3-0"));

  entry("4-0", now - 5000);
  // Fifty-nine seconds after the last run the cleanup does nothing; at sixty it runs again, and by
  // then 1-0 is 1860 seconds old.
  cleanup.run(tmp.path(), now + 59);
  EXPECT_TRUE(std::filesystem::exists(tmp.path() / "4-0"));
  cleanup.run(tmp.path(), now + 60);
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "4-0"));
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "1-0"));

  commands::OpenedAttachmentsCleanup missing;
  // A folder that does not exist must not throw.
  missing.run(tmp.path() / "absent", now);
}

TEST(SavedFiles, CancelFetchesNothingAndSavingWritesTheBytes) {
  testing_support::TempDir tmp;
  FakeSource source;
  source.raw[7] = message_with_attachments;
  testing_support::ScriptedDialogs dialogs;

  // ScriptedDialogs has no answer yet, so both saves are cancelled and return false. The
  // suggestions show "../x/report.pdf" reduced to report.pdf and ".." replaced by "file".
  EXPECT_FALSE(run_async(commands::save_attachment(source, dialogs, 7, 0, "../x/report.pdf")));
  EXPECT_FALSE(run_async(commands::save_message(source, dialogs, 7, "..")));
  EXPECT_EQ(source.fetches, 0);
  EXPECT_EQ(dialogs.suggestions, (std::vector<std::string>{"report.pdf", "file"}));

  dialogs.save_answer = tmp.file("saved.pdf");
  EXPECT_TRUE(run_async(commands::save_attachment(source, dialogs, 7, 0, "report.pdf")));
  EXPECT_EQ(read(tmp.file("saved.pdf")), "%PDF-1.4\n");
  // The raw message bytes replace the PDF at the same path.
  EXPECT_TRUE(run_async(commands::save_message(source, dialogs, 7, "Files.eml")));
  EXPECT_EQ(read(tmp.file("saved.pdf")), message_with_attachments);

  EXPECT_EQ(testing_support::failure_of([&] { run_async(commands::save_attachment(source, dialogs, 7, 5, "a")); }),
            "That attachment could not be read.");
  // A path whose folders are missing fails with the system's reason appended.
  dialogs.save_answer = tmp.file("no/such/dir/x");
  EXPECT_EQ(testing_support::failure_of([&] { run_async(commands::save_message(source, dialogs, 7, "a")); }),
            "Could not save the file: No such file or directory");
  EXPECT_EQ(testing_support::failure_of(
                [&] { run_async(commands::save_attachment(source, dialogs, 7, 0, std::string("a\0b", 3))); }),
            "That attachment could not be read.");
  EXPECT_EQ(testing_support::failure_of([&] { run_async(commands::save_attachment(source, dialogs, 7, 0, "a\xFF")); }),
            "That attachment could not be read.");
  // An invalid byte in a message name gives "not valid", while the same in an attachment name
  // gives the read failure.
  EXPECT_EQ(testing_support::failure_of([&] { run_async(commands::save_message(source, dialogs, 7, "a\xFF.eml")); }),
            "That file name is not valid.");
}

TEST(SavedFiles, SourceIsCutAtAMillionBytesWithANotice) {
  const std::string notice = "\n\n[The message is longer than this. Save it as a file to see all of it.]";
  std::string exact(1'000'000, 'a');
  EXPECT_EQ(commands::source_text(exact), exact);
  // The limit is 1,000,000 bytes: a text of exactly that length is unchanged, and one byte more is
  // cut there with the notice added.
  EXPECT_EQ(commands::source_text(exact + "b"), exact + notice);
  // A two-byte character cut at the limit becomes one replacement character.
  std::string cut(999'999, 'a');
  // 999,999 bytes plus a two-byte sequence is 1,000,001, so the cut leaves one lone lead byte,
  // which becomes EF BF BD.
  EXPECT_EQ(commands::source_text(cut + "\xc3\xa9"), cut + "\xef\xbf\xbd" + notice);
  // Invalid bytes are replaced even below the limit.
  EXPECT_EQ(commands::source_text("a\xff" "b"), "a\xef\xbf\xbd" "b");

  FakeSource source;
  source.raw[3] = "Subject: x\r\n\r\nbody";
  EXPECT_EQ(run_async(commands::message_source(source, 3)), "Subject: x\r\n\r\nbody");
}

}  // namespace
