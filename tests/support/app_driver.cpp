/*
 * Starts the program as a child process that inherits one end of a socket pair, then drives it
 * with newline-terminated JSON requests matched to answers by id. The constructor forks, sends the
 * child's output to program.log, and blocks in `wait_for` until the page has loaded. `request` is
 * the only channel; `eval`, clicks, keys, clipboard, screenshots and `trust` each build one
 * message for it. `wait_for` polls `eval` until an expression is true or the bound runs out.
 * `running` reaps the child without blocking and records its exit status; `wait_for_exit`,
 * `kill_hard` and `quit` build on it.
 */
#include "support/app_driver.hpp"

#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/app_process.hpp"
#include "support/https_server.hpp"
#include "support/x_window.hpp"

namespace testing_support {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Safety bounds: one answer of the program, and one wait for the page.
constexpr int answer_bound_ms = 120000;
// Bounds each `wait_for` and `wait_for_exit`; with a 100 ms pause between tries, that is about
// 1800 tries before giving up.
constexpr auto wait_bound = std::chrono::seconds(180);
constexpr auto poll_interval = std::chrono::milliseconds(100);

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The name as a file name: letters, digits, '-' and '_' kept.
std::string file_name(const std::string& name) {
  std::string out;
  for (char c : name) out += (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') ? c : '-';
  return out.substr(0, 80);
}

}  // namespace

fs::path AppDriver::artefacts_dir() { return fs::path(QM_BINARY_DIR) / "artefacts" / "day"; }

AppDriver::AppDriver(const fs::path& home, const std::vector<std::string>& env) : log_(home / "program.log") {
  int pair[2];
  // Both ends are close-on-exec so neither leaks through exec by default; the child clears the
  // flag on its own end only.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) throw std::runtime_error("socketpair failed");
  const std::string program = AppProcess::program_path();
  const std::string ubsan_options = AppProcess::child_ubsan_options();
  std::vector<std::string> entries = env;
  // After fork the child has the same descriptor number, so passing the number in its environment
  // is enough for it to find the socket.
  entries.push_back("QUILLMERE_DRIVER_FD=" + std::to_string(pair[1]));
  fs::create_directories(home);
  // Opened before the fork so the child can dup2 it onto stdout and stderr; O_APPEND adds to an
  // existing log rather than overwriting it.
  const int log = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (log < 0) throw std::runtime_error("cannot write " + log_.string());
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(log, 1);
    ::dup2(log, 2);
    ::fcntl(pair[1], F_SETFD, 0);  // the one descriptor the program inherits
    AppProcess::enter_child_environment(home, ubsan_options, entries);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    ::execv(program.c_str(), argv);
    ::_exit(127);
  }
  ::close(log);
  ::close(pair[1]);
  socket_ = pair[0];
  if (pid_ < 0) throw std::runtime_error("fork failed");
  // Blocks until the page reports the app's address, a complete load and the global hook.
  wait_for("location.href.startsWith('quillmere://app/') && document.readyState === 'complete' && "
           "!!window.__QUILLMERE__",
           "the app's page loaded");
}

// SIGKILL then waitpid, so no zombie is left; `pid_` is -1 once `running` has already reaped the
// child.
AppDriver::~AppDriver() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (socket_ >= 0) ::close(socket_);
}

std::string AppDriver::output() const { return read_file(log_); }

// Each request gets the next id; the send loop handles partial writes, and MSG_NOSIGNAL turns a
// closed peer into an error instead of SIGPIPE.
json AppDriver::request(json message) {
  const long id = next_id_++;
  message["id"] = id;
  const std::string line = message.dump() + "\n";
  for (std::size_t sent = 0; sent < line.size();) {
    const ssize_t n = ::send(socket_, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) throw std::runtime_error("the program's driver socket is closed\n" + output());
    sent += static_cast<std::size_t>(n);
  }
  for (;;) {
    // `input_` persists across calls, so bytes after the matched line wait for the next request.
    for (std::size_t end; (end = input_.find('\n')) != std::string::npos;) {
      // Parsing without exceptions turns a malformed line into a non-object, which the next check
      // skips.
      json answer = json::parse(input_.substr(0, end), nullptr, false);
      input_.erase(0, end + 1);
      // Answers with other ids, such as one that arrives after an earlier request timed out, are
      // dropped.
      if (!answer.is_object() || answer.value("id", json()) != json(id)) continue;  // a late answer
      if (!answer.value("ok", false)) throw std::runtime_error(answer.value("error", std::string("failed")));
      return answer;
    }
    // The bound applies to each wait for more bytes; a timeout or poll error throws, naming the
    // command.
    pollfd p{socket_, POLLIN, 0};
    if (::poll(&p, 1, answer_bound_ms) <= 0)
      throw std::runtime_error("the program did not answer " + message.value("cmd", std::string()));
    char buffer[65536];
    const ssize_t n = ::recv(socket_, buffer, sizeof buffer, 0);
    if (n <= 0) throw std::runtime_error("the program closed its driver socket\n" + output());
    input_.append(buffer, static_cast<std::size_t>(n));
  }
}

json AppDriver::eval(const std::string& body) { return request({{"cmd", "eval"}, {"body", body}})["value"]; }

void AppDriver::wait_for(const std::string& expression, const std::string& what) {
  const auto deadline = std::chrono::steady_clock::now() + wait_bound;
  std::string last_error;
  while (std::chrono::steady_clock::now() < deadline) {
    // Fails at once with the program's output if the child has ended, instead of polling for the
    // full bound.
    if (pid_ > 0 && !running()) throw std::runtime_error("the program ended while waiting for " + what + "\n" + output());
    try {
      // `!!(...)` makes any truthy value count; an error from the page is recorded and the
      // expression is tried again.
      if (eval("return !!(" + expression + ");") == json(true)) return;
      last_error.clear();
    } catch (const std::runtime_error& e) {
      last_error = e.what();  // a page that is still loading, or a false premise; tried again
    }
    std::this_thread::sleep_for(poll_interval);
  }
  // A best-effort screenshot: its own failure is swallowed so the thrown message stays about the
  // wait.
  try {
    screenshot("failed-" + file_name(what));
  } catch (const std::exception&) {
  }
  throw std::runtime_error("never came: " + what + (last_error.empty() ? "" : " (last error: " + last_error + ")"));
}

json AppDriver::centre(const std::string& css) {
  // Dumping through JSON turns the selector into a quoted, escaped JavaScript string literal.
  const std::string selector = json(css).dump();
  // The centre of the element, once it is laid out, stands still over two
  // frames (no opening animation moves it under the pointer) and is the
  // topmost there.
  const std::string locate =
      "await (async () => { const e = document.querySelector(" + selector +
      "); if (!e) return false; e.scrollIntoView({ block: 'center', inline: 'center' });"
      " const frame = () => new Promise((r) => requestAnimationFrame(() => r()));"
      " const a = e.getBoundingClientRect(); await frame(); await frame(); const r = e.getBoundingClientRect();"
      " if (!r.width || !r.height || a.left !== r.left || a.top !== r.top || a.width !== r.width) return false;"
      " const x = r.left + r.width / 2, y = r.top + r.height / 2;"
      " const top = document.elementFromPoint(x, y); return !!top && e.contains(top); })()";
  // Waits until the element is laid out, still and uncovered; the second eval then reads the
  // centre from a fresh rectangle.
  wait_for(locate, "a clickable " + css);
  return eval("const r = document.querySelector(" + selector +
              ").getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 };");
}

void AppDriver::click_at(const json& point) { request({{"cmd", "click"}, {"x", point.at("x")}, {"y", point.at("y")}}); }

void AppDriver::click_made_earlier(const json& point, long made_earlier_ms) {
  request({{"cmd", "click"}, {"x", point.at("x")}, {"y", point.at("y")}, {"made_earlier", made_earlier_ms}});
}

json AppDriver::clipboard() { return request({{"cmd", "clipboard"}})["text"]; }

void AppDriver::wheel_at(const json& point, const std::string& towards, bool shift) {
  request({{"cmd", "wheel"}, {"x", point.at("x")}, {"y", point.at("y")}, {"towards", towards}, {"shift", shift}});
}

void AppDriver::cross_at(const json& point, const std::string& way) {
  request({{"cmd", "cross"}, {"x", point.at("x")}, {"y", point.at("y")}, {"way", way}});
}

void AppDriver::lose_focus() { request({{"cmd", "lose_focus"}}); }

void AppDriver::click(const std::string& css) { click_at(centre(css)); }

void AppDriver::click_text(const std::string& css, const std::string& text) {
  // `next_id_` grows with every request, so each call tags its element with a different mark.
  const std::string mark = "driver-" + std::to_string(next_id_);
  // Tags the first visible match with `data-driver-target`, so `click` can select exactly that
  // element.
  wait_for("(() => { const e = [...document.querySelectorAll(" + json(css).dump() +
               ")].find((e) => e.getClientRects().length && ((e.getAttribute('aria-label') ?? '').startsWith(" +
               json(text).dump() + ") || e.textContent.trim().startsWith(" + json(text).dump() +
               "))); if (e) e.dataset.driverTarget = " + json(mark).dump() + "; return !!e; })()",
           css + " " + text);
  click("[data-driver-target=\"" + mark + "\"]");
}

void AppDriver::click_button(const std::string& text, const std::string& within) {
  click_text(within + " button", text);
}

void AppDriver::fill(const std::string& css, const std::string& text) {
  click(css);
  // Waits for focus before Control+A, so the selection applies to this field.
  wait_for("document.activeElement === document.querySelector(" + json(css).dump() + ")", "the focus in " + css);
  press("Control+a");
  // For empty text, BackSpace deletes the selection, because typing nothing would leave the old
  // text.
  if (text.empty())
    press("BackSpace");
  else
    type(text);
  wait_for("document.querySelector(" + json(css).dump() + ").value === " + json(text).dump(), "the text in " + css);
}

void AppDriver::type(const std::string& text) { request({{"cmd", "keys"}, {"text", text}}); }

void AppDriver::press(const std::string& keys) { request({{"cmd", "keys"}, {"key", keys}}); }

void AppDriver::screenshot(const std::string& name) {
  // The answer carries the PNG in base64; GLib decodes it into a buffer that must be freed with
  // `g_free`.
  const std::string encoded = request({{"cmd", "snapshot"}})["png"];
  gsize size = 0;
  guchar* png = g_base64_decode(encoded.c_str(), &size);
  fs::create_directories(artefacts_dir());
  std::ofstream out(artefacts_dir() / (name + ".png"), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(png), static_cast<std::streamsize>(size));
  g_free(png);
}

void AppDriver::trust(const HttpsServer& server) {
  request({{"cmd", "trust"},
           {"host", "127.0.0.1"},
           {"certificate", read_file(TestCa::get().cert_file)},
           {"ca_file", server.ca_file()}});
}

// WNOHANG answers 0 while the child is alive; otherwise the child is reaped, a signal death is
// recorded as -1, and `pid_` is cleared so later calls answer false.
bool AppDriver::running() {
  if (pid_ <= 0) return false;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == 0) return true;
  exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  pid_ = -1;
  return false;
}

int AppDriver::wait_for_exit() {
  const auto deadline = std::chrono::steady_clock::now() + wait_bound;
  while (running()) {
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the program did not end\n" + output());
    std::this_thread::sleep_for(poll_interval);
  }
  // Closing the socket makes any later request fail at once instead of waiting.
  if (socket_ >= 0) ::close(socket_);
  socket_ = -1;
  return exit_status_;
}

void AppDriver::kill_hard() {
  if (pid_ > 0) ::kill(pid_, SIGKILL);
  wait_for_exit();
}

int AppDriver::quit() {
  // Throws if no window named "Quillmere" could be closed; otherwise waits for the program to end
  // and answers its status.
  if (!close_window("Quillmere")) throw std::runtime_error("the program has no window to close");
  return wait_for_exit();
}

}  // namespace testing_support
