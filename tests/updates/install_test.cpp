/*
 * Tests install_update against a local HTTPS server and a test signing key. The fixture writes an
 * executable old image into a temporary folder, points APPIMAGE at it, and sets the feed URL, CA
 * file, public key and a SingleInstance that writes a marker on release and, in this process,
 * throws. Refusal tests compare the error text and then check that the image and its folder are
 * exactly as before. The success test spawns this test program again to run the disabled
 * InstallChild test, configured through QM_UPDATE_CHILD_ variables, because a successful install
 * replaces its process with the new image. The parent then checks the file, its mode and which
 * process ran it.
 */
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/app_state.hpp"
#include "error/error.hpp"
#include "support/failure_of.hpp"
#include "support/https_server.hpp"
#include "support/run_async.hpp"
#include "support/temp_dir.hpp"
#include "updates/install.hpp"
#include "updates/minisign_keys.hpp"

// Passed to posix_spawn so the child gets this process's environment, including the
// QM_UPDATE_CHILD_ variables set just before the spawn.
extern char** environ;

namespace {

using testing_support::failure_of;
using testing_support::HttpsServer;
using testing_support::run_async;
using updates_test::MinisignKey;
using updates_test::read_file;

// The installed copy that every refusal test must find unchanged.
const std::string old_image = "old image\n";
// The new version: records its process id beside itself, so the test can
// tell it replaced the process that installed it.
const std::string new_image = "#!/bin/sh\necho \"new $$\" > \"$(dirname \"$0\")/started\"\n";

// Builds a feed whose only platform entry is linux-x86_64, with the given package URL and
// signature.
std::string feed_naming(const std::string& url, const std::string& signature, const std::string& version = "0.2.0") {
  return R"({"version":")" + version + R"(","pub_date":"2026-03-01T10:00:00Z","platforms":{"linux-x86_64":{"url":")" +
         url + R"(","signature":")" + signature + R"("}}})";
}

// Returns the permission bits including setuid, setgid and sticky, or 0 when stat fails, so a
// missing file never equals 0755.
unsigned mode_of(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Writes a marker file when the name is released. In the test process
// itself it then throws, so that a wrongly accepted package can never
// replace the test program.
class MarkingInstance : public updates::SingleInstance {
 public:
  MarkingInstance(std::string marker, bool stop) : marker_(std::move(marker)), stop_(stop) {}
  // The marker is written before the throw, so a test can see that release was reached even when
  // stop_ ends the installation there.
  void release() override {
    updates_test::write_file(marker_, "released");
    if (stop_) throw Error("restart stopped by the test");
  }

 private:
  std::string marker_;
  bool stop_;
};

class InstallTest : public ::testing::Test {
 protected:
  HttpsServer server;
  testing_support::TempDir dir;
  MinisignKey key;
  AppState state;
  // Declared after dir, so dir is built first and dir.file can name the image during member
  // initialization.
  std::string image = dir.file("Quillmere.AppImage");

  // The image starts executable at 0755 so the mode checks can tell whether installing kept it.
  // The instance throws on release, so nothing here can restart the test program.
  InstallTest() {
    updates_test::write_file(image, old_image);
    ::chmod(image.c_str(), 0755);
    ::setenv("APPIMAGE", image.c_str(), 1);
    state.updates->endpoints.feed_url = server.url("/latest.json");
    state.updates->endpoints.http.ca_file = server.ca_file();
    state.updates->endpoints.public_key = key.public_key();
    state.updates->instance = std::make_shared<MarkingInstance>(dir.file("released"), true);
  }
  ~InstallTest() override { ::unsetenv("APPIMAGE"); }

  // Serves the package at /pkg and a feed that names that URL with the given signature.
  void publish(const std::string& package_bytes, const std::string& signature) {
    server.route("/pkg", HttpsServer::Reply{200, package_bytes, "application/octet-stream"});
    server.route("/latest.json", HttpsServer::Reply{200, feed_naming(server.url("/pkg"), signature)});
  }
  std::string install_failure() {
    return failure_of([&] { run_async(updates::install_update(state)); });
  }
  // The installed copy is byte for byte what it was, and nothing was left
  // beside it.
  void expect_untouched() {
    EXPECT_EQ(read_file(image), old_image);
    EXPECT_EQ(mode_of(image), 0755u);
    std::vector<std::string> names;
    // The folder must hold only the image; a leftover download or a released marker would show up
    // here.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
      names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"Quillmere.AppImage"});
  }
};

TEST_F(InstallTest, SystemOwnedCopiesAreRefusedWithoutAnyRequest) {
  publish(new_image, key.sign(new_image));
  // A pending offer is set to show that it survives the refusal.
  state.updates->set_pending(updates::Available{"0.2.0", "", "download", "other"});
  ::unsetenv("APPIMAGE");  // the test program lies outside /usr: "other"
  EXPECT_EQ(install_failure(), "This copy of Quillmere is updated by your system, not by the app.");
  // No request at all was made: the package kind is checked before the feed is fetched.
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(state.updates->pending());
}

TEST_F(InstallTest, NoNewerReleaseForThisPlatformMeansUpToDate) {
  // A feed that is not newer and a feed without this platform's entry both read as already up to
  // date.
  server.route("/latest.json", HttpsServer::Reply{200, feed_naming("https://x/pkg", "c2ln", "0.1.12")});
  EXPECT_EQ(install_failure(), "You already have the newest version.");
  server.route("/latest.json", HttpsServer::Reply{200, R"({"version":"0.2.0","platforms":{"windows-x86_64":{}}})"});
  EXPECT_EQ(install_failure(), "You already have the newest version.");
  expect_untouched();
}

TEST_F(InstallTest, FeedFailuresAreReportedAsInstallFailures) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"version":"0.2.0","version":"0.2.1"})", "The update feed could not be read."},
      {R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":"https://x"}}})", "The update feed could not be read."},
  };
  for (const auto& [feed, text] : cases) {
    server.route("/latest.json", HttpsServer::Reply{200, feed});
    EXPECT_EQ(install_failure(), "The update could not be installed: " + text);
  }
  server.route("/latest.json", HttpsServer::Reply{503, ""});
  EXPECT_EQ(install_failure(), "The update could not be installed: The update check answered 503 Service Unavailable.");
  ::setenv("APPIMAGE", "relative/Quillmere.AppImage", 1);
  // The feed still answers 503 here, yet the error names the AppImage, so a relative path is
  // refused before the feed is asked.
  EXPECT_EQ(install_failure(), "The update could not be installed: The running AppImage could not be found.");
  expect_untouched();
}

TEST_F(InstallTest, ASecondInstallationWhileOneRunsIsRefused) {
  server.route("/latest.json", HttpsServer::Reply{200, feed_naming("https://x/pkg", "c2ln", "0.1.12")});
  asio::io_context io;
  // The first runs until it waits for the feed; the second starts then.
  auto first = asio::co_spawn(io, updates::install_update(state), asio::use_future);
  auto second = asio::co_spawn(io, updates::install_update(state), asio::use_future);
  // io.run drives both to their end. The refused second one never asks the server, so only one
  // feed request is seen.
  io.run();
  EXPECT_EQ(failure_of([&] { second.get(); }), "An update is already being installed.");
  EXPECT_EQ(failure_of([&] { first.get(); }), "You already have the newest version.");
  EXPECT_EQ(server.requests_to("/latest.json").size(), 1u);
  // Once the first has ended, installing may be asked again.
  EXPECT_EQ(install_failure(), "You already have the newest version.");
}

TEST_F(InstallTest, RefusedPackagesLeaveTheInstalledCopyUnchanged) {
  MinisignKey other;
  const std::string signature = key.sign(new_image, "quillmere 0.2.0");
  std::string tampered = new_image;
  // Changing the last byte breaks the signature made over the original image.
  tampered.back() = ' ';
  // Redirects to plain http, for the HTTPS-only check below.
  server.route("/to-http", HttpsServer::Reply{302, "", "text/plain", {}, {"Location: http://127.0.0.1:1/pkg"}});
  struct Case {
    const char* name;
    HttpsServer::Reply package;
    std::string signature;
    std::string text;
    // 1 GiB by default, far above the image; the size cases lower it to one byte under the image's
    // size.
    std::size_t max_package = std::size_t{1} << 30;
    std::string path = "/pkg";
  };
  const Case cases[] = {
      {"tampered payload", {200, tampered}, signature, "The signature does not match the package."},
      {"another key", {200, new_image}, other.sign(new_image), "The package was signed with another key."},
      {"edited trusted comment", {200, new_image}, updates_test::with_trusted_comment(signature, "quillmere 9.9.9"),
       "The signature's trusted comment does not match."},
      {"unreadable signature", {200, new_image}, "bm90IGEgc2lnbmF0dXJl", "The package's signature could not be read."},
      // The trusted comment is signed: a release signed for another version
      // cannot be passed off as the offered one.
      {"signed for an older version", {200, new_image}, key.sign(new_image, "quillmere 0.0.1"),
       "The package was signed for version 0.0.1, not 0.2.0."},
      {"signed for the running version", {200, new_image}, key.sign(new_image, "quillmere 0.1.12"),
       "The package was signed for version 0.1.12, not 0.2.0."},
      {"signed for a newer version", {200, new_image}, key.sign(new_image, "quillmere 9.9.9"),
       "The package was signed for version 9.9.9, not 0.2.0."},
      {"signed naming no version", {200, new_image}, key.sign(new_image, "timestamp:1767225600 file:package"),
       "The package's signature names no version."},
      {"missing package", {404, "gone"}, signature, "The package download answered 404 Not Found."},
      {"over the size limit", {200, new_image}, signature, "The package is larger than an update may be.",
       new_image.size() - 1},
      {"over the size limit, no length announced", {200, new_image, "application/octet-stream", {}, {}, false},
       signature, "The package is larger than an update may be.", new_image.size() - 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.route("/pkg", c.package);
    server.route("/latest.json", HttpsServer::Reply{200, feed_naming(server.url(c.path), c.signature)});
    state.updates->endpoints.max_package = c.max_package;
    EXPECT_EQ(install_failure(), "The update could not be installed: " + c.text);
    expect_untouched();
  }
  // The limit is restored so the redirect cases below fail because of the scheme, not the size.
  state.updates->endpoints.max_package = std::size_t{1} << 30;
  // Only HTTPS, also after a redirect.
  for (const std::string& url : {std::string("http://127.0.0.1:1/pkg"), server.url("/to-http")}) {
    SCOPED_TRACE(url);
    server.route("/latest.json", HttpsServer::Reply{200, feed_naming(url, signature)});
    EXPECT_TRUE(install_failure().starts_with("The update could not be installed: "));
    expect_untouched();
  }
  // No case reached release, so no refused package came near a restart.
  EXPECT_FALSE(std::filesystem::exists(dir.file("released")));
}

TEST(SignedVersion, MustBeTheOfferedOneAndNewerThanTheRunningOne) {
  struct Case {
    const char* comment;
    const char* offered;
    const char* running;
    std::string text;
  };
  // The signed comment must be the exact lower-case prefix, a space and three numbers. It must
  // equal the offered version by value ("0.2.00" matches 0.2.0), and only then is it checked as
  // newer than the running version. An unreadable running version such as "dev" counts as not
  // newer.
  const Case cases[] = {
      {"quillmere 0.2.0", "0.2.0", "0.1.12", "(no failure)"},
      {"quillmere 0.2.0", "0.2.00", "0.1.12", "(no failure)"},
      {"quillmere 0.0.1", "9.9.9", "0.1.12", "The package was signed for version 0.0.1, not 9.9.9."},
      {"quillmere 9.9.9", "0.2.0", "0.1.12", "The package was signed for version 9.9.9, not 0.2.0."},
      // Reached only when the offered version is itself not newer.
      {"quillmere 0.1.12", "0.1.12", "0.1.12",
       "The package was signed for version 0.1.12, which is not newer than this one."},
      {"quillmere 0.1.11", "0.1.11", "0.1.12",
       "The package was signed for version 0.1.11, which is not newer than this one."},
      {"quillmere 0.2.0", "0.2.0", "dev", "The package was signed for version 0.2.0, which is not newer than this one."},
      {"quillmere", "0.2.0", "0.1.12", "The package's signature names no version."},
      {"quillmere 0.2", "0.2.0", "0.1.12", "The package's signature names no version."},
      {"quillmere 0.2.0-beta", "0.2.0", "0.1.12", "The package's signature names no version."},
      {"Quillmere 0.2.0", "0.2.0", "0.1.12", "The package's signature names no version."},
      {"other 0.2.0", "0.2.0", "0.1.12", "The package's signature names no version."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.comment);
    EXPECT_EQ(failure_of([&] { updates::check_signed_version(c.comment, c.offered, c.running); }), c.text);
  }
}

std::string this_program() {
  // Reads the running executable's path from /proc, so the child is this same test program.
  return std::filesystem::read_symlink("/proc/self/exe").string();
}

TEST_F(InstallTest, ReplacesTheImageAndRestartsIntoIt) {
  // An https redirect on the way to the package is followed.
  server.route("/download", HttpsServer::Reply{302, "", "text/plain", {}, {"Location: " + server.url("/pkg")}});
  server.route("/pkg", HttpsServer::Reply{200, new_image, "application/octet-stream"});
  server.route("/latest.json",
               HttpsServer::Reply{200, feed_naming(server.url("/download"), key.sign(new_image, "quillmere 0.2.0"))});

  // The installation runs in a child process, because on success it ends
  // that process by starting the new version in its place.
  ::setenv("QM_UPDATE_CHILD_FEED", server.url("/latest.json").c_str(), 1);
  ::setenv("QM_UPDATE_CHILD_CA", server.ca_file().c_str(), 1);
  ::setenv("QM_UPDATE_CHILD_KEY", key.public_key().c_str(), 1);
  ::setenv("QM_UPDATE_CHILD_DIR", dir.path().c_str(), 1);
  std::string program = this_program();
  // Runs only the disabled child test, which gtest skips unless told to run disabled tests.
  std::vector<std::string> args{program, "--gtest_filter=InstallChild.DISABLED_InstallsAndRestarts",
                                "--gtest_also_run_disabled_tests"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  int spawned = ::posix_spawn(&child, program.c_str(), nullptr, nullptr, argv.data(), environ);
  // Unset right after the spawn, whatever it returned, so these do not leak into later tests in
  // this process.
  for (const char* name : {"QM_UPDATE_CHILD_FEED", "QM_UPDATE_CHILD_CA", "QM_UPDATE_CHILD_KEY", "QM_UPDATE_CHILD_DIR"})
    ::unsetenv(name);
  ASSERT_EQ(spawned, 0);
  int status = 0;
  // The child's exit status is the new image's, since the script ran in the child's place and its
  // last command succeeded.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  EXPECT_EQ(read_file(image), new_image);
  EXPECT_EQ(mode_of(image), 0755u);
  // The new version ran in the installing process itself: nothing of the
  // old program ran after the restart.
  EXPECT_EQ(read_file(dir.file("started")), "new " + std::to_string(child) + "\n");
  // The child's instance does not throw, so release ran and the restart went ahead.
  EXPECT_EQ(read_file(dir.file("released")), "released");
  // In the child, install_update never returned; had it returned, the child would have written
  // this file.
  EXPECT_FALSE(std::filesystem::exists(dir.file("returned")));
  // The https redirect through /download was followed, and the package was fetched only once.
  EXPECT_EQ(server.requests_to("/pkg").size(), 1u);
}

// Run only by the test above, in a child process.
TEST(InstallChild, DISABLED_InstallsAndRestarts) {
  const char* feed = std::getenv("QM_UPDATE_CHILD_FEED");
  ASSERT_TRUE(feed);
  std::string folder = std::getenv("QM_UPDATE_CHILD_DIR");
  AppState state;
  state.updates->endpoints.feed_url = feed;
  state.updates->endpoints.http.ca_file = std::getenv("QM_UPDATE_CHILD_CA");
  state.updates->endpoints.public_key = std::getenv("QM_UPDATE_CHILD_KEY");
  // stop is false here, so in the child releasing the name lets the install go on to the restart.
  state.updates->instance = std::make_shared<MarkingInstance>(folder + "/released", false);
  std::string failure = failure_of([&] { run_async(updates::install_update(state)); });
  // Reaching this line means install_update returned instead of replacing the process. The text is
  // left for the parent to find, and the test fails.
  updates_test::write_file(folder + "/returned", failure);
  FAIL() << failure;
}

}  // namespace
