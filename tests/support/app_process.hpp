#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace testing_support {

// Descriptors the program gets as its standard input or error instead of
// the test's input and the shared output pipe; -1 keeps those.
struct ProgramStreams {
  int in = -1;
  int err = -1;
};

// One run of the program with its own folders; standard output and standard
// error are read together.
class AppProcess {
 public:
  // The program started: QM_EXECUTABLE of the test or benchmark build.
  static const std::string& program_path() {
    static const std::string path = QM_EXECUTABLE;
    return path;
  }

  // UBSan's options for the program: the caller's, with the tests'
  // suppressions.
  static std::string child_ubsan_options() {
    const char* ubsan = std::getenv("UBSAN_OPTIONS");
    std::string ubsan_options = ubsan ? ubsan : "";
#ifdef QM_SOURCE_DIR
    ubsan_options += ":suppressions=" QM_SOURCE_DIR "/tests/ubsan.supp";
#endif
    return ubsan_options;
  }
  // In the forked child before exec: the program's own folders under `home`
  // and the extra environment entries ("NAME=value").
  static void enter_child_environment(const std::filesystem::path& home, const std::string& ubsan_options,
                                      const std::vector<std::string>& env) {
    const std::string h = home.string();
    ::setenv("HOME", h.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (h + "/data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (h + "/config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (h + "/cache").c_str(), 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
    ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    ::setenv("UBSAN_OPTIONS", ubsan_options.c_str(), 1);
    for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
  }

  using Streams = ProgramStreams;

  // `program` is another program to run the same way (a benchmark's baseline).
  AppProcess(const std::filesystem::path& home, const std::vector<std::string>& env, const std::vector<std::string>& args = {},
             const std::string& program = program_path(), Streams streams = {}) {
    const std::string ubsan_options = child_ubsan_options();
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(fds[1], 1);
      ::dup2(streams.err >= 0 ? streams.err : fds[1], 2);
      if (streams.in >= 0) ::dup2(streams.in, 0);
      ::close(fds[0]);
      ::close(fds[1]);
      enter_child_environment(home, ubsan_options, env);
      std::vector<char*> argv{const_cast<char*>(program.c_str())};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    fd_ = fds[0];
  }
  ~AppProcess() {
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
  pid_t pid() const { return pid_; }
  const std::string& output() const { return output_; }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  std::string output_;
};

}  // namespace testing_support
