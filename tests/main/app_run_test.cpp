#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/keyring_session.hpp"
#include "support/temp_dir.hpp"
#include "support/virtual_display.hpp"

// The whole program under a private X server and the tests' private session
// bus (with gnome-keyring): the page is served from the built-in resources,
// talks to the core through the bridge, and reports when it has drawn.

namespace {

namespace fs = std::filesystem;

// One run of the program with its own folders; standard output and standard
// error are read together.
class Program {
 public:
  Program(const fs::path& home, const std::vector<std::string>& env, const std::vector<std::string>& args = {}) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(fds[1], 1);
      ::dup2(fds[1], 2);
      ::close(fds[0]);
      ::close(fds[1]);
      const std::string h = home.string();
      ::setenv("HOME", h.c_str(), 1);
      ::setenv("XDG_DATA_HOME", (h + "/data").c_str(), 1);
      ::setenv("XDG_CONFIG_HOME", (h + "/config").c_str(), 1);
      ::setenv("XDG_CACHE_HOME", (h + "/cache").c_str(), 1);
      ::setenv("NO_AT_BRIDGE", "1", 1);
      ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
      for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
      std::vector<char*> argv{const_cast<char*>(QM_EXECUTABLE)};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(QM_EXECUTABLE, argv.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    fd_ = fds[0];
  }
  ~Program() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) ::close(fd_);
  }

  // Reads until `text` has appeared or the output ends; the time-out is a
  // safety bound for a hung program.
  bool read_until(const std::string& text) {
    while (output_.find(text) == std::string::npos) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 120000) <= 0) return false;
      char buffer[4096];
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) return false;
      output_.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
  }
  // Waits for the end of the program and answers its exit status.
  int wait() {
    read_until(std::string(1, '\0'));  // to the end of the output
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  bool running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }
  const std::string& output() const { return output_; }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  std::string output_;
};

class AppRun : public ::testing::Test {
 protected:
  void SetUp() override { testing_support::KeyringSession::get(); }
  testing_support::VirtualDisplay display;
  testing_support::TempDir home;
};

int count_matches(const std::string& text, const std::regex& re) {
  return static_cast<int>(std::distance(std::sregex_iterator(text.begin(), text.end(), re), std::sregex_iterator()));
}

TEST_F(AppRun, PageLoadsTalksToTheCoreAndTimingExitEndsTheProgram) {
  Program program(home.path(), {"QUILLMERE_TIMING=exit"});
  EXPECT_EQ(program.wait(), 0) << program.output();
  EXPECT_EQ(count_matches(program.output(), std::regex("(^|\n)quillmere-ready-ms [0-9]+\n")), 1) << program.output();
  // Start-up made the database and the login entry.
  EXPECT_TRUE(fs::exists(home.path() / "data" / "org.quillmere.app" / "quillmere.db"));
  EXPECT_TRUE(fs::exists(home.path() / "config" / "autostart" / "quillmere.desktop"));
}

TEST_F(AppRun, SecondLaunchHandsOverAndEndsWhileTheFirstKeepsRunning) {
  Program first(home.path(), {"QUILLMERE_TIMING=1"});
  ASSERT_TRUE(first.read_until("quillmere-ready-ms ")) << first.output();
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"--hidden"}}) {
    Program second(home.path(), {"QUILLMERE_TIMING=exit"}, args);
    EXPECT_EQ(second.wait(), 0) << second.output();
    EXPECT_EQ(second.output().find("quillmere-ready-ms"), std::string::npos) << second.output();
  }
  EXPECT_TRUE(first.running());  // QUILLMERE_TIMING=1 reports but keeps running
}

TEST_F(AppRun, UnreachableKeyringStopsStartUpBeforeAnyWindow) {
  testing_support::KeyringOutage outage;
  Program program(home.path(), {"QUILLMERE_TIMING=exit"});
  EXPECT_NE(program.wait(), 0) << program.output();
  EXPECT_NE(program.output().find("Failed to setup app: "), std::string::npos) << program.output();
  EXPECT_EQ(program.output().find("quillmere-ready-ms"), std::string::npos) << program.output();
  EXPECT_FALSE(fs::exists(home.path() / "data" / "org.quillmere.app" / "quillmere.db"));
}

}  // namespace
