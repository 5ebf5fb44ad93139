// The attachment and save commands through the command table against
// Dovecot: one command after another, each later one on the connection the
// earlier one gave back to the session pool.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "commands/command_table.hpp"
#include "support/desktop_fakes.hpp"
#include "support/pooled_dovecot.hpp"
#include "support/recorded_answer.hpp"
#include "support/scoped_env.hpp"

using namespace testing_support;

namespace {

// The exact bytes the base64 attachment part must decode to; the saved and opened files are
// compared against these byte for byte.
const std::string pdf_bytes = "%PDF-1.4\n%\xc4\xe5\xf2\xe5\xeb";
// One text part and one attachment part, so attachment index 0 is the PDF and index 1 does not
// exist; save_message and message_source must return this text unchanged, CRLFs included.
const std::string with_attachment =
    "From: ann@example.org\r\nTo: me@example.org\r\nSubject: Report\r\nMessage-ID: <report@example.org>\r\n"
    "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
    "--b1\r\nContent-Type: text/plain\r\n\r\nSee attached.\r\n"
    "--b1\r\nContent-Type: application/pdf; name=\"report.pdf\"\r\n"
    "Content-Disposition: attachment; filename=\"report.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
    "JVBERi0xLjQKJcTl8uXr\r\n--b1--\r\n";

// Binary mode keeps CRLFs and high bytes intact for exact comparison; a file that cannot be opened
// yields an empty string rather than an error.
std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

class DesktopRoutesOnServer : public sync_test::PooledDovecotTest {
 protected:
  // Moves the cache root into the test directory, which is where open_attachment writes the copy
  // it hands to the opener.
  ScopedEnv cache{"XDG_CACHE_HOME", dir.file("cache")};
  RecordingOpener opener;
  ScriptedDialogs dialogs;
  // Only the state, the opener and the dialogs are wired in; every other slot is null.
  commands::Context context{&state, nullptr, nullptr, nullptr, nullptr, &opener, &dialogs};
};

}  // namespace

// Each command is answered exactly once, and each one after the first runs on a connection an
// earlier command returned to the pool.
TEST_F(DesktopRoutesOnServer, SavedAndOpenedBytesAreTheServersOnPooledConnections) {
  const std::int64_t m = stored_message(with_attachment);

  dialogs.save_answer = dir.file("saved.pdf");
  Answer a = call(context, "save_attachment", {{"id", m}, {"index", 0}, {"name", "report.pdf"}});
  EXPECT_EQ(a.calls, 1);
  EXPECT_EQ(a.body, "true");
  EXPECT_EQ(contents(*dialogs.save_answer), pdf_bytes);

  dialogs.save_answer = dir.file("saved.eml");
  a = call(context, "save_message", {{"id", m}, {"name", "Report.eml"}});
  EXPECT_EQ(a.calls, 1);
  EXPECT_EQ(a.body, "true");
  EXPECT_EQ(contents(*dialogs.save_answer), with_attachment);
  EXPECT_EQ(dialogs.suggestions, (std::vector<std::string>{"report.pdf", "Report.eml"}));

  // The "../" in the requested name is dropped: the copy lands in a directory named by message id
  // and part index, under the bare file name.
  a = call(context, "open_attachment", {{"id", m}, {"index", 0}, {"name", "../report.pdf"}});
  EXPECT_EQ(a.calls, 1);
  EXPECT_EQ(a.body, "null");
  const std::string opened = dir.file("cache") + "/org.quillmere.app/opened-attachments/" + std::to_string(m) + "-0/report.pdf";
  EXPECT_EQ(opener.files, std::vector<std::string>{opened});
  EXPECT_EQ(contents(opened), pdf_bytes);

  // Index 1 is past the only attachment, so the save fails with the unreadable text, and
  // message_source afterwards shows the connection still serves the message.
  a = call(context, "save_attachment", {{"id", m}, {"index", 1}, {"name", "none.pdf"}});
  EXPECT_EQ(a.calls, 1);
  EXPECT_EQ(a.body, "That attachment could not be read.");
  EXPECT_EQ(nlohmann::json::parse(call(context, "message_source", {{"id", m}}).body), with_attachment);
}
