#include "platform/private_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "error/error.hpp"

namespace platform {
namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

[[noreturn]] void fail(int err) { throw Error::from_errno(err); }

// Makes every missing directory of `directory`; the ones made here get
// exactly 0700 (mkdir applies the file-creation mask, which may only narrow
// it, but the mode is set again through the opened directory to be exact).
void make_directories(const std::filesystem::path& directory) {
  std::filesystem::path prefix;
  for (const auto& part : directory) {
    prefix /= part;
    if (part == "/" || part.empty()) continue;
    if (::mkdir(prefix.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      fail(errno);
    }
    Fd made(::open(prefix.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (made.get() < 0) fail(errno);
    if (::fchmod(made.get(), 0700) != 0) fail(errno);
  }
}

}  // namespace

void write_private(const std::filesystem::path& directory, const std::filesystem::path& file,
                   std::span<const unsigned char> bytes) {
  std::filesystem::path name = file.filename();
  if (file.parent_path() != directory || name.empty() || name == "." || name == "..") fail(EINVAL);

  make_directories(directory);
  Fd dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.get() < 0) fail(errno);

  // Not truncated on open: a name that turns out to be a second link to
  // some other file must be refused before its contents are touched.
  Fd out(::openat(dir.get(), name.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  if (out.get() < 0) fail(errno);
  struct stat st {};
  if (::fstat(out.get(), &st) != 0) fail(errno);
  if (!S_ISREG(st.st_mode)) fail(EINVAL);
  if (st.st_nlink != 1) fail(EMLINK);
  if (::fchmod(out.get(), 0600) != 0) fail(errno);
  if (::ftruncate(out.get(), 0) != 0) fail(errno);

  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(out.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(out.release()) != 0) fail(errno);
}

}  // namespace platform
