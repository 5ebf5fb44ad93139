#include "support/dovecot.hpp"
#include "support/test_ca.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace testing_support {
namespace fs = std::filesystem;

std::uint16_t free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot bind a free port");
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

std::string run_command(const std::string& command) {
  std::string full = command + " 2>&1";
  FILE* pipe = ::popen(full.c_str(), "r");
  if (!pipe) throw std::runtime_error("cannot run: " + command);
  std::string output;
  char chunk[4096];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, n);
  int status = ::pclose(pipe);
  if (status != 0) throw std::runtime_error("command failed: " + command + "\n" + output);
  return output;
}

namespace {

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string text_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

const bool is_root = ::geteuid() == 0;

// A user the tests never use: one sign-in of it marks a point in the log.
constexpr const char* log_marker = "log-mark@example.com";
constexpr const char* log_marker_password = "log-mark-pw";

// The bound on waiting for the server: only a server that hangs reaches it,
// however busy the machine.
constexpr auto server_bound = std::chrono::seconds(120);

int occurrences(const std::string& text, const std::string& needle) {
  int n = 0;
  for (std::size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) ++n;
  return n;
}

// A connection to `port` on this computer whose reads wait at most `bound`
// seconds; -1 when there is none.
int loopback_connection(std::uint16_t port, time_t bound) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("cannot make a socket");
  timeval wait{bound, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
  ::close(fd);
  return -1;
}

// Signs in as `name` on the plain port and logs out; throws unless the
// server said OK to the sign-in.
void sign_in_once(std::uint16_t port, const std::string& name, const std::string& secret) {
  const int fd = loopback_connection(port, static_cast<time_t>(server_bound.count()));
  std::string got;
  bool ok = false;
  if (fd >= 0) {
    const std::string login = "m1 LOGIN \"" + name + "\" \"" + secret + "\"\r\n";
    if (::send(fd, login.data(), login.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(login.size())) {
      // Up to the end of the line that answers the sign-in.
      char chunk[1024];
      for (ssize_t n; (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0;) {
        got.append(chunk, static_cast<std::size_t>(n));
        const std::size_t answer = got.find("\r\nm1 ");
        if (answer != std::string::npos && got.find("\r\n", answer + 2) != std::string::npos) break;
      }
      ok = got.find("\r\nm1 OK") != std::string::npos;
      const std::string logout = "m2 LOGOUT\r\n";
      if (ok) ::send(fd, logout.data(), logout.size(), MSG_NOSIGNAL);
    }
    ::close(fd);
  }
  if (!ok) throw std::runtime_error("the marker sign-in failed: " + got);
}

}  // namespace

Dovecot::Dovecot(DovecotOptions options) {
  const fs::path t = dir_.path();
  // The mail processes run as another user and must reach the mail folder.
  fs::permissions(t, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                         fs::perms::others_exec);
  make_test_certificates(t.string());

  write_file(t / "users", std::string(user) + ":{PLAIN}" + password + "::::::\n" + quote_user + ":{PLAIN}" +
                              quote_password + "::::::\n" + oauth_user + ":{PLAIN}" + token + "::::::\n" +
                              log_marker + ":{PLAIN}" + log_marker_password + "::::::\n");
  fs::create_directories(t / "mail");
  if (is_root) run_command("chown nobody:nogroup '" + (t / "mail").string() + "'");
  fs::create_directories(t / "run");
  fs::create_directories(t / "state");

  // A port found free may be taken by another test's server before Dovecot
  // listens on it: Dovecot then ends at start, and is started again on
  // other ports.
  for (int attempt = 1;; ++attempt) {
    imap_port_ = free_port();
    do {
      imaps_port_ = free_port();
    } while (imaps_port_ == imap_port_);
    const std::string config_path = (t / "dovecot.conf").string();
    const std::string start_path = (t / "start.log").string();
    write_file(config_path, config(options));
    pid_ = ::fork();
    if (pid_ == 0) {
      // What goes wrong before the log is open is written here.
      const int err = ::open(start_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (err >= 0) ::dup2(err, 2);
      ::execl("/usr/sbin/dovecot", "dovecot", "-F", "-c", config_path.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    if (pid_ < 0) throw std::runtime_error("cannot start dovecot");
    if (wait_until_listening()) return;
    if (attempt == 5) throw std::runtime_error("dovecot found its ports taken five times:\n" + start_log());
    fs::remove(t / "dovecot.log");
  }
}

std::string Dovecot::config(const DovecotOptions& options) const {
  const fs::path t = dir_.path();
  std::string uid_gid = is_root ? "uid=nobody gid=nogroup" : "uid=" + std::to_string(::getuid()) + " gid=" + std::to_string(::getgid());
  std::ostringstream conf;
  conf << "base_dir = " << (t / "run").string() << "\n"
       << "state_dir = " << (t / "state").string() << "\n"
       << "instance_name = dovecot-test-" << imap_port_ << "\n"
       << "log_path = " << (t / "dovecot.log").string() << "\n"
       << "listen = 127.0.0.1\n"
       << "protocols = imap\n"
       << "login_greeting = " << greeting() << "\n";
  if (is_root) {
    conf << "default_login_user = dovenull\ndefault_internal_user = dovecot\ndefault_internal_group = dovecot\n";
  } else {
    std::string me = run_command("id -un");
    std::string group = run_command("id -gn");
    me.pop_back();
    group.pop_back();
    conf << "default_login_user = " << me << "\ndefault_internal_user = " << me
         << "\ndefault_internal_group = " << group << "\n";
  }
  const std::string certificate =
      options.certificate.empty() ? (t / "server").string() : options.certificate;
  conf << "ssl = yes\n"
       << "ssl_cert = <" << certificate << ".pem\n"
       << "ssl_key = <" << certificate << ".key\n"
       << "disable_plaintext_auth = no\n"
       << "auth_failure_delay = 0\n"
       // Failed sign-ins from one address would slow later ones down.
       << "login_trusted_networks = 127.0.0.0/8\n"
       << "auth_mechanisms = plain login xoauth2 oauthbearer\n"
       << "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN username_format=%u " << (t / "users").string()
       << "\n}\n"
       << "userdb {\n  driver = static\n  args = " << uid_gid << " home=" << (t / "mail").string() << "/%u\n}\n"
       << "mail_location = maildir:~/Maildir\n";
  if (!options.locked_folder.empty()) {
    // The owner may list, open and read it, nothing more.
    write_file(t / "global-acl", options.locked_folder + " owner lr\n");
    conf << "mail_plugins = $mail_plugins acl\n"
         << "plugin {\n  acl = vfile:" << (t / "global-acl").string() << "\n}\n";
  }
  conf << "namespace inbox {\n  inbox = yes\n  separator = " << options.separator << "\n";
  if (!options.prefix.empty()) conf << "  prefix = " << options.prefix << "\n";
  // Mailbox names in a namespace section leave the namespace's prefix out.
  for (const char* box : {"Drafts", "Sent", "Trash", "Junk", "Archive"}) {
    conf << "  mailbox " << box << " {\n";
    if (options.special_use) conf << "    special_use = \\" << box << "\n";
    conf << "    auto = subscribe\n  }\n";
  }
  if (!options.locked_folder.empty()) conf << "  mailbox \"" << options.locked_folder << "\" {\n    auto = create\n  }\n";
  conf << "}\n"
       << "service imap-login {\n  inet_listener imap {\n    address = 127.0.0.1\n    port = " << imap_port_
       << "\n  }\n  inet_listener imaps {\n    address = 127.0.0.1\n    port = " << imaps_port_
       << "\n    ssl = yes\n  }\n";
  if (!is_root) conf << "  chroot =\n";
  // One long-lived login process instead of one per connection.
  conf << "  service_count = 0\n  process_min_avail = 1\n";
  conf << "}\n"
       << "service anvil {\n  chroot =\n}\n"
       << "protocol imap {\n  mail_max_userip_connections = 100\n";
  if (options.idle_notify_seconds > 0) conf << "  imap_idle_notify_interval = " << options.idle_notify_seconds << " secs\n";
  if (!options.capability.empty()) conf << "  imap_capability = " << options.capability << "\n";
  conf << "}\n";
  return conf.str();
}

std::string Dovecot::greeting() const { return "Dovecot ready (test server " + std::to_string(imap_port_) + ")."; }

Dovecot::~Dovecot() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

// Dovecot's listeners are all made at its start, or it ends: once the plain
// port greets with this server's own words, both ports are its own. Another
// server may answer on a port that Dovecot found taken, so a connection
// alone proves nothing.
bool Dovecot::wait_until_listening() {
  const auto deadline = std::chrono::steady_clock::now() + server_bound;
  const std::string own = greeting();
  while (true) {
    std::string got;
    if (const int fd = loopback_connection(imap_port_, 1); fd >= 0) {
      char chunk[512];
      for (ssize_t n; got.find("\r\n") == std::string::npos && (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0;)
        got.append(chunk, static_cast<std::size_t>(n));
      ::close(fd);
    }
    if (got.find(own) != std::string::npos) return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      if (start_log().find("Address already in use") != std::string::npos) return false;
      throw std::runtime_error("dovecot exited at start:\n" + start_log());
    }
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("dovecot did not start:\n" + start_log());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::string Dovecot::maildir(const std::string& user, const std::string& folder) const {
  fs::path base = dir_.path() / "mail" / user / "Maildir";
  if (folder != "INBOX") base /= "." + folder;
  return base.string();
}

void Dovecot::load_messages(const std::string& user, const std::string& folder, int count, int header_bytes) {
  fs::path dir = maildir(user, folder);
  for (const char* sub : {"cur", "new", "tmp"}) fs::create_directories(dir / sub);
  std::string padding;
  for (int i = 0; padding.size() + 300 < static_cast<std::size_t>(header_bytes); ++i) {
    padding += "X-Padding-" + std::to_string(i) + ": lorem ipsum dolor sit amet consectetur adipiscing elit\n";
  }
  for (int i = 0; i < count; ++i) {
    int n = ++next_file_;
    std::string text = "From: Sender " + std::to_string(n) + " <sender" + std::to_string(n) +
                       "@example.org>\nTo: " + user + "\nSubject: Message " + std::to_string(n) +
                       "\nDate: Mon, 14 Dec 2026 06:00:00 +0000\nMessage-ID: <" + std::to_string(n) +
                       "@example.org>\n" + padding + "\nBody of message " + std::to_string(n) + ".\n";
    std::string name = "1700000000.M" + std::to_string(n) + "P1.test,S=" + std::to_string(text.size()) + ":2,";
    std::FILE* f = std::fopen((dir / "cur" / name).c_str(), "wb");
    if (!f) throw std::runtime_error("cannot write a message file");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  if (is_root) run_command("chown -R nobody:nogroup '" + (dir_.path() / "mail").string() + "'");
}

void Dovecot::store(const std::string& user, const std::vector<StoredMessage>& messages) {
  for (const StoredMessage& m : messages) {
    fs::path dir = maildir(user, m.folder);
    for (const char* sub : {"cur", "new", "tmp"}) fs::create_directories(dir / sub);
    const int n = ++next_file_;
    // Maildir names: the time, a unique part, the size, then the flags.
    const std::string name = std::to_string(m.time) + ".M" + std::to_string(n) + "P1.test,S=" +
                             std::to_string(m.raw.size()) + ":2," + (m.seen ? "S" : "");
    const fs::path file = dir / "cur" / name;
    write_file(file, m.raw);
    // Dovecot takes a message's arrival time from its file's modification time.
    const auto from_now = std::chrono::system_clock::from_time_t(static_cast<std::time_t>(m.time)) -
                          std::chrono::system_clock::now();
    fs::last_write_time(file, fs::file_time_type::clock::now() +
                                  std::chrono::duration_cast<fs::file_time_type::duration>(from_now));
  }
  if (is_root) run_command("chown -R nobody:nogroup '" + (dir_.path() / "mail").string() + "'");
}

void Dovecot::deliver(const std::string& user, const std::string& folder, const std::string& message) {
  fs::path file = dir_.path() / "deliver.eml";
  write_file(file, message);
  doveadm("save -u " + user + " -m " + folder + " < '" + file.string() + "'");
}

std::string Dovecot::doveadm(const std::string& arguments) {
  return run_command("doveadm -c '" + (dir_.path() / "dovecot.conf").string() + "' " + arguments);
}

void Dovecot::kick(const std::string& user) {
  doveadm("kick " + user);
  // doveadm signals the user's imap processes and returns; each then says BYE
  // and closes when it gets to it, and until then a command sent on the
  // connection could still be answered. The bound is for a server that hangs;
  // each look starts a doveadm process, so the looks are spaced.
  const auto deadline = std::chrono::steady_clock::now() + server_bound;
  while (doveadm("who -1 " + user).find(user) != std::string::npos && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

std::string Dovecot::log() const { return text_of(dir_.path() / "dovecot.log"); }

std::string Dovecot::start_log() const {
  const fs::path early = dir_.path() / "start.log";
  return (fs::exists(early) ? text_of(early) : std::string()) + log();
}

int Dovecot::logins(const std::string& user, int expected) const {
  const std::string needle = "Login: user=<" + user + ">";
  if (expected >= 0) {
    auto deadline = std::chrono::steady_clock::now() + server_bound;
    int n = occurrences(log(), needle);
    while (n < expected && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      n = occurrences(log(), needle);
    }
    return n;
  }
  // One login process writes every "Login:" line, in order: once the
  // marker's sign-in is in the log, so is every sign-in finished before it.
  const std::string marker = std::string("Login: user=<") + log_marker + ">";
  const int marks = occurrences(log(), marker);
  sign_in_once(imap_port_, log_marker, log_marker_password);
  const auto deadline = std::chrono::steady_clock::now() + server_bound;
  for (;;) {
    const std::string text = log();
    if (occurrences(text, marker) > marks) return occurrences(text, needle);
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the log never showed the marker:\n" + text);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace testing_support
