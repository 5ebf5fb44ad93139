#pragma once

#include <sys/types.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace testing_support {

class HttpsServer;

// The whole program under test (QM_EXECUTABLE) on the current display and
// session bus, controlled over its driver socket (the program's
// QUILLMERE_DRIVER_FD hook) as a person would use it: scripts run in its
// page to read what is shown, and clicks and keys arrive as real input
// events. Every wait is a safety bound for a hung program; a bound that runs
// out throws, naming what never came, after a screenshot "failed-<what>".
class AppDriver {
 public:
  // Starts the program with its own folders under `home` (as AppProcess) and
  // extra environment entries ("NAME=value"), and waits until its page has
  // loaded. The program's output goes to `home`/program.log.
  explicit AppDriver(const std::filesystem::path& home, const std::vector<std::string>& env = {});
  ~AppDriver();  // kills the program if it still runs
  AppDriver(const AppDriver&) = delete;
  AppDriver& operator=(const AppDriver&) = delete;

  // Runs `body` as the body of an async function in the app's page and
  // answers its JSON value; throws with the page's error.
  nlohmann::json eval(const std::string& body);
  // Polls the JavaScript `expression` until it is true.
  void wait_for(const std::string& expression, const std::string& what);
  // A pointer click at the centre of the first element matching `css`,
  // scrolled into view, once it is there and nothing covers it.
  void click(const std::string& css);
  // The same for the first visible element matching `css` whose text (or
  // accessible name) starts with `text`; click_button looks for buttons
  // inside `within`.
  void click_text(const std::string& css, const std::string& text);
  void click_button(const std::string& text, const std::string& within = "body");
  // The centre of the first element matching `css` once it can be clicked
  // (as click finds it), and a pointer click at a point of the view: a test
  // that finds the point first clicks at once after keys it typed.
  nlohmann::json centre(const std::string& css);
  void click_at(const nlohmann::json& point);
  // A click at the point made `made_earlier_ms` ago: it reaches the page now,
  // as a click does that waited that long on its way, and its events carry
  // the time it was made.
  void click_made_earlier(const nlohmann::json& point, long made_earlier_ms);
  // One notch of the wheel at a point of the view: "up", "down", or "left",
  // "right" as a sideways wheel sends them; `shift` holds Shift meanwhile.
  void wheel_at(const nlohmann::json& point, const std::string& towards, bool shift = false);
  // The pointer crossing the window's edge at a point of the view: "leave"
  // or "enter". And the window losing the focus to another window (the next
  // click or key gives it back).
  void cross_at(const nlohmann::json& point, const std::string& way);
  void lose_focus();
  // Clicks the field, selects what it holds and types `text` over it, then
  // waits until the field holds exactly `text`.
  void fill(const std::string& css, const std::string& text);
  // Types `text` into the focused element, one key event per character.
  void type(const std::string& text);
  // One key with modifiers: "Escape", "Enter", "Control+Return", "Control+z".
  void press(const std::string& keys);
  // The text on the desktop's clipboard; null when it holds none.
  nlohmann::json clipboard();
  // The window's page as `name`.png in the artefacts folder.
  void screenshot(const std::string& name);
  // The page may load from `server`, and its one-click unsubscribe requests
  // reach it.
  void trust(const HttpsServer& server);

  pid_t pid() const { return pid_; }
  bool running();
  // SIGKILL, then waits for the end.
  void kill_hard();
  // Closes the window as a user does (closing ends the program when it has
  // no tray) and answers the exit status.
  int quit();
  // What the program printed so far.
  std::string output() const;

  // Where screenshots go: artefacts/day under the build folder.
  static std::filesystem::path artefacts_dir();

 private:
  nlohmann::json request(nlohmann::json message);
  int wait_for_exit();

  std::filesystem::path log_;
  pid_t pid_ = -1;
  int exit_status_ = -1;
  int socket_ = -1;
  long next_id_ = 1;
  std::string input_;
};

}  // namespace testing_support
