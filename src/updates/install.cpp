/*
 * Replaces a running AppImage with the feed's newer release and restarts into it. install_update
 * refuses package kinds that do not update themselves and holds the shared installing flag through
 * InstallingFlag. It then finds the release and installs it on blocking threads through
 * platform::offload. replace_with_release checks the key, the trusted comment and the signed
 * version before it creates anything. It streams the body into both a PackageVerifier and a
 * NewFile beside the target, and renames the file over the target only after finish passes.
 */
#include "updates/install.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "app/app_state.hpp"
#include "error/error.hpp"
#include "model/text.hpp"
#include "platform/offload.hpp"
#include "stats/system.hpp"
#include "updates/signature.hpp"
#include "version.hpp"

namespace updates {
namespace {

// Reads errno at once, so it must be built right after the failing call, before anything else can
// change errno.
Error system_failure(const std::string& what) { return Error(what + Error::from_errno(errno).message()); }

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    // A signal that arrives before any byte was written is retried, and a short write simply loops
    // on the rest.
    if (n < 0 && errno == EINTR) continue;
    // A return of 0 would otherwise loop forever, so it counts as a failure like a negative one.
    if (n <= 0) throw system_failure("The new version could not be saved: ");
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// The new file beside the installed one; removed unless it was renamed.
class NewFile {
 public:
  explicit NewFile(const std::string& target) {
    std::filesystem::path t(target);
    // The hidden name sits in the target's own folder, so the later rename stays on one file
    // system and replaces the target in a single step.
    path_ = (t.parent_path() / ("." + t.filename().string() + ".update-XXXXXX")).string();
    // mkostemp fills in the six X's of path_ in place, which is why it receives writable data.
    fd_ = ::mkostemp(path_.data(), O_CLOEXEC);  // mode 0600: not executable
    if (fd_ < 0) throw system_failure("The new version could not be saved: ");
  }
  ~NewFile() {
    if (fd_ >= 0) ::close(fd_);
    // Runs on any exception thrown after construction, so a partial or unverified package never
    // stays on disk.
    if (!renamed_) ::unlink(path_.c_str());
  }
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  int fd() const { return fd_; }

  void install_as(const std::string& target) {
    // The bytes reach the disk before the rename makes them the installed program.
    if (::fsync(fd_) != 0) throw system_failure("The new version could not be saved: ");
    if (::fchmod(fd_, 0755) != 0) throw system_failure("The new version could not be made executable: ");
    int fd = fd_;
    // fd_ is cleared before close so the destructor never closes the descriptor twice, even when
    // close fails.
    fd_ = -1;
    if (::close(fd) != 0) throw system_failure("The new version could not be saved: ");
    if (::rename(path_.c_str(), target.c_str()) != 0)
      throw system_failure("The new version could not replace the installed one: ");
    // Set only after a successful rename. If rename throws, the destructor unlinks the new file
    // and the target stays as it was.
    renamed_ = true;
  }

 private:
  std::string path_;
  int fd_ = -1;
  bool renamed_ = false;
};

// The image this process runs from: APPIMAGE, an absolute path to a file.
std::string running_image() {
  const char* value = std::getenv("APPIMAGE");
  std::string path = value ? value : "";
  struct stat st;
  // stat follows symbolic links, so a link to a regular file is accepted; an empty or relative
  // path is refused.
  if (path.empty() || path.front() != '/' || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    throw Error("The running AppImage could not be found.");
  return path;
}

// Marks an installation as running for as long as it lives.
class InstallingFlag {
 public:
  explicit InstallingFlag(std::atomic<bool>& flag) : flag_(flag) {
    // exchange returns the previous value, so only the first caller sees false. When this throws,
    // the destructor does not run, and the flag stays set for the installation already running.
    if (flag_.exchange(true)) throw Error(std::string(already_installing_text));
  }
  ~InstallingFlag() { flag_ = false; }
  InstallingFlag(const InstallingFlag&) = delete;
  InstallingFlag& operator=(const InstallingFlag&) = delete;

 private:
  std::atomic<bool>& flag_;
};

Error install_failed(const std::exception& e) { return Error(std::string(install_failed_prefix) + e.what()); }

// The two blocking steps, run on the blocking threads. Not coroutines: g++ 12
// mis-copies coroutine parameters captured by lambdas.
asio::awaitable<std::optional<Release>> find_release(Endpoints endpoints) {
  // The lambda owns its copy of endpoints, so the copy stays valid on the blocking thread.
  return platform::offload([endpoints = std::move(endpoints)] {
    std::string feed = fetch_feed(endpoints);
    return release_for(feed, quillmere::version, endpoints.platform);
  });
}

asio::awaitable<void> install_release(Endpoints endpoints, Release release, std::string target) {
  return platform::offload([endpoints = std::move(endpoints), release = std::move(release),
                            target = std::move(target)] { replace_with_release(endpoints, release, target); });
}

}  // namespace

void check_signed_version(std::string_view trusted_comment, std::string_view offered, std::string_view running) {
  constexpr std::string_view prefix = "quillmere ";
  std::optional<Numbers> signed_for;
  // The text after "quillmere " goes through numbers, which accepts blanks and leading "v"s. Any
  // other prefix leaves signed_for empty.
  if (trusted_comment.starts_with(prefix)) signed_for = numbers(trusted_comment.substr(prefix.size()));
  if (!signed_for) throw Error("The package's signature names no version.");
  std::string version(model::trim_unicode_space(trusted_comment.substr(prefix.size())));
  // An offered version that numbers cannot parse is empty and never equals the signed one. With
  // comment "quillmere 1.4.0" and offered "1.4.0", running "1.3.9" passes, while running "1.4.0"
  // fails the check below.
  if (signed_for != numbers(offered))
    throw Error("The package was signed for version " + version + ", not " + std::string(offered) + ".");
  auto ours = numbers(running);
  if (!ours || !(*ours < *signed_for))
    throw Error("The package was signed for version " + version + ", which is not newer than this one.");
}

void replace_with_release(const Endpoints& endpoints, const Release& release, const std::string& target) {
  PublicKey key = read_public_key(endpoints.public_key);
  Signature signature = read_signature(release.signature);
  // Another key or an edited trusted comment is refused before any download.
  PackageVerifier verifier(key, signature);
  check_signed_version(signature.trusted_comment, release.version, quillmere::version);

  // Created only after every signature check has passed, so a refused signature leaves no file
  // behind.
  NewFile file(target);
  platform::HttpsConfig config;
  config.ca_file = endpoints.http.ca_file;
  config.timeout = std::chrono::minutes(30);
  config.user_agent = platform::quillmere_user_agent;
  config.follow_redirects = true;
  config.max_body = endpoints.max_package;
  platform::HttpsRequest request;
  request.url = release.url;
  // Each chunk goes to the verifier and then to the file in arrival order, so the file holds
  // exactly the bytes that were hashed.
  request.on_body = [&](std::string_view bytes) {
    verifier.update(bytes);
    write_all(file.fd(), bytes);
  };
  platform::HttpsResponse response;
  try {
    response = platform::HttpsClient(config).send(request);
  } catch (const platform::AnswerTooLarge&) {
    throw Error("The package is larger than an update may be.");
  }
  // On a bad status, or on any throw, the file's destructor removes the partial download.
  if (!response.ok()) throw Error("The package download answered " + platform::status_line(response.status) + ".");
  // finish throws on a mismatch before install_as, so an unverified package is never made
  // executable or renamed.
  verifier.finish();
  file.install_as(target);
}

void restart_into(const std::string& program, SingleInstance* instance) {
  // Released first so the new process can take the single-instance name.
  if (instance) instance->release();
  std::vector<char*> argv{const_cast<char*>(program.c_str()), nullptr};
  ::execv(program.c_str(), argv.data());
  // execv returns only when it failed.
  throw system_failure("The update was installed, but Quillmere could not restart: ");
}

asio::awaitable<void> install_update(AppState& state) {
  // Checked before the key is read or any request is made, so a system-owned copy causes no
  // network traffic.
  if (!updates_itself(stats::system().package_kind)) throw Error(std::string(system_owned_text));
  // The local shared_ptr keeps the Updates object alive across both co_awaits.
  std::shared_ptr<Updates> updates = state.updates;
  InstallingFlag installing(updates->installing);

  std::string target;
  std::optional<Release> release;
  try {
    // Reading the key here refuses a broken key before any request; replace_with_release reads it
    // again.
    read_public_key(updates->endpoints.public_key);
    target = running_image();
    auto finding = find_release(updates->endpoints);
    release = co_await std::move(finding);
  } catch (const std::exception& e) {
    throw install_failed(e);
  }
  // Unlike the failures of the two steps, this text carries no install-failed prefix.
  if (!release) throw Error(std::string(up_to_date_text));

  try {
    auto installing_package = install_release(updates->endpoints, *release, target);
    co_await std::move(installing_package);
  } catch (const std::exception& e) {
    throw install_failed(e);
  }
  restart_into(target, updates->instance.get());
}

}  // namespace updates
