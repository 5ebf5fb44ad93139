/*
 * Runs a private D-Bus session bus and gnome-keyring-daemon under a throwaway home so tests can
 * use libsecret without touching the user's keyring. The single instance from get() makes the
 * temporary root, starts dbus-daemon, reads its address and points this process's session bus at
 * it, then starts the keyring. start_keyring and stop_keyring let a test take the secrets service
 * away and bring it back, and each waits on the bus until the service name appears or disappears.
 * Both daemons run through spawn, which ties them to this process's lifetime; stop ends them with
 * SIGTERM and falls back to SIGKILL.
 */
#include "support/keyring_session.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <libsecret/secret.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>


namespace testing_support {
namespace {

// The well-known bus name the secrets service owns; wait_for_name checks it.
constexpr const char* secrets_name = "org.freedesktop.secrets";

// A one-attribute schema used only for the warm-up lookup in start_keyring.
const SecretSchema warm_up_schema = {
    "org.quillmere.TestProbe",
    SECRET_SCHEMA_NONE,
    {{"probe", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

// Every XDG directory points inside the temporary home so the daemons write nothing outside it;
// PATH is kept so execvpe can find the programs.
std::vector<std::string> child_environment(const std::filesystem::path& home, const std::string& bus) {
  const char* path = std::getenv("PATH");
  return {
      "HOME=" + home.string(),
      "XDG_DATA_HOME=" + (home / ".local/share").string(),
      "XDG_CONFIG_HOME=" + (home / ".config").string(),
      "XDG_CACHE_HOME=" + (home / ".cache").string(),
      "XDG_RUNTIME_DIR=" + (home / "run").string(),
      "DBUS_SESSION_BUS_ADDRESS=" + bus,
      std::string("PATH=") + (path ? path : "/usr/bin:/bin"),
      "LANG=C.UTF-8",
  };
}

// Starts `argv` with the given environment; its standard input is `in_fd`
// (or /dev/null), standard output `out_fd` (or the log), standard error the
// log file. The child gets SIGTERM when this process ends, so a test that
// crashes leaves no daemon behind.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int in_fd, int out_fd,
            const std::filesystem::path& log) {
  // The char* arrays point into `argv` and `env`, which outlive the fork and exec below.
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  // The descriptors are opened before fork so the child only calls dup2; O_CLOEXEC keeps the
  // originals from leaking into the new program, while dup2 gives the copies on 0, 1 and 2 no such
  // flag.
  int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls until exec.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent died before prctl ran, no signal would ever come; the child has been
    // reparented, so it exits.
    if (::getppid() != parent) ::_exit(127);
    ::dup2(in_fd >= 0 ? in_fd : null_fd, 0);
    ::dup2(out_fd >= 0 ? out_fd : log_fd, 1);
    ::dup2(log_fd, 2);
    ::execvpe(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  ::close(log_fd);
  ::close(null_fd);
  // Fork failure is checked after closing, so no descriptor is left open when this throws.
  if (pid < 0) throw std::runtime_error("could not start " + argv[0]);
  return pid;
}

void stop(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  int status = 0;
  // 200 polls of 10 ms give the daemon about two seconds to exit before SIGKILL; either way it is
  // reaped and `pid` is set to -1, so a second call does nothing.
  for (int i = 0; i < 200; ++i) {
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      pid = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  pid = -1;
}

}  // namespace

KeyringSession& KeyringSession::get() {
  // Created on first use and destroyed at process exit, so every test shares one bus and one
  // keyring.
  static KeyringSession session;
  return session;
}

KeyringSession::KeyringSession() {
  std::string pattern = (std::filesystem::temp_directory_path() / "qm-keyring-XXXXXX").string();
  // mkdtemp replaces the trailing XXXXXX in place, which is why `pattern` is passed as writable
  // data.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
  home_ = root_ / "home";
  std::filesystem::create_directories(home_ / "run");
  // The runtime directory is limited to its owner.
  std::filesystem::permissions(home_ / "run", std::filesystem::perms::owner_all);
  std::filesystem::create_directories(root_ / "services");

  // Only the empty service directory of the test can be activated.
  std::filesystem::path config = root_ / "bus.conf";
  std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig>\n"
                           "  <type>session</type>\n"
                           "  <listen>unix:dir="
                        << root_.string()
                        << "</listen>\n"
                           "  <servicedir>"
                        << (root_ / "services").string()
                        << "</servicedir>\n"
                           "  <policy context=\"default\">\n"
                           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                           "    <allow eavesdrop=\"true\"/>\n"
                           "    <allow own=\"*\"/>\n"
                           "  </policy>\n"
                           "</busconfig>\n";

  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // --print-address=1 writes the address to descriptor 1, which is the pipe's write end here.
  bus_pid_ = spawn({"dbus-daemon", "--config-file=" + config.string(), "--nofork", "--print-address=1"},
                   child_environment(home_, ""), -1, pipe_fds[1], root_ / "bus.log");
  ::close(pipe_fds[1]);
  char c;
  while (::read(pipe_fds[0], &c, 1) == 1 && c != '\n') address_.push_back(c);
  ::close(pipe_fds[0]);
  if (address_.empty()) throw std::runtime_error("dbus-daemon gave no address");

  // From here on this process's session bus is the private one.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
  // Fetching the shared session connection at once fixes it to the private address just set.
  GDBusConnection* shared = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (shared) {
    // The bus goes away before the process does; that must not end it.
    g_dbus_connection_set_exit_on_close(shared, FALSE);
    g_object_unref(shared);
  }
  start_keyring();
}

KeyringSession::~KeyringSession() {
  // libsecret is dropped first, then the keyring before the bus it is registered on; remove_all
  // takes an error_code so the destructor does not throw.
  secret_service_disconnect();
  stop(keyring_pid_);
  stop(bus_pid_);
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

void KeyringSession::wait_for_name(bool present) {
  GError* error = nullptr;
  // A connection of its own to the private bus, so the check does not depend on libsecret's
  // connection.
  GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
      address_.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!conn) {
    std::string text = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    throw std::runtime_error("cannot reach the test bus: " + text);
  }
  // Bounded by time, not by tries: on a busy machine each try is slower. Only
  // a daemon that hangs reaches the bound.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  bool done = false;
  while (!done && std::chrono::steady_clock::now() < give_up) {
    // Each call has a one-second timeout; a failed call gives no reply and the loop tries again
    // after 20 ms.
    GVariant* reply = g_dbus_connection_call_sync(conn, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner",
                                                  g_variant_new("(s)", secrets_name), G_VARIANT_TYPE("(b)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
    if (reply) {
      gboolean owned = FALSE;
      g_variant_get(reply, "(b)", &owned);
      g_variant_unref(reply);
      done = (owned != FALSE) == present;
    }
    if (!done) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  g_dbus_connection_close_sync(conn, nullptr, nullptr);
  g_object_unref(conn);
  if (!done) throw std::runtime_error(present ? "gnome-keyring did not appear on the test bus"
                                              : "gnome-keyring did not leave the test bus");
}

void KeyringSession::start_keyring() {
  if (keyring_pid_ > 0) return;
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // The daemon's standard input is the pipe's read end, from which --unlock reads the password.
  keyring_pid_ = spawn({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
                       child_environment(home_, address_), pipe_fds[0], -1, root_ / "keyring.log");
  ::close(pipe_fds[0]);
  // The login keyring's password, then end of input.
  const char password[] = "test-pw";
  // sizeof - 1 leaves out the terminating NUL; closing the write end right after gives the daemon
  // end of input.
  [[maybe_unused]] ssize_t n = ::write(pipe_fds[1], password, sizeof password - 1);
  ::close(pipe_fds[1]);
  wait_for_name(true);
  // libsecret keeps its connection to the previous daemon; start afresh.
  // The first lookup after that builds libsecret's new service object, and
  // GIO loses a few bytes doing so; they are not reported as leaks.
  secret_service_disconnect();
#if defined(__SANITIZE_ADDRESS__)
  __lsan_disable();
#endif
  // The result is freed only when a password was found.
  gchar* warm = secret_password_lookup_sync(&warm_up_schema, nullptr, nullptr, "probe", "none", nullptr);
  if (warm) secret_password_free(warm);
#if defined(__SANITIZE_ADDRESS__)
  __lsan_enable();
#endif
}

void KeyringSession::stop_keyring() {
  // The process is stopped first and the name awaited, so libsecret, disconnected last, cannot
  // reconnect to the dying daemon.
  stop(keyring_pid_);
  wait_for_name(false);
  secret_service_disconnect();
}

}  // namespace testing_support
