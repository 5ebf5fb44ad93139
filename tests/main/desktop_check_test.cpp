// What `make run` says before it builds anything when the session lacks what
// the program needs: a display, a session bus, a Secret Service.
#include <gtest/gtest.h>

#include <string>

#include "support/keyring_session.hpp"
#include "support/shell_command.hpp"
#include "support/temp_dir.hpp"

namespace {

// Runs the check with the test's own environment, less the variables named
// in `unset`, with the assignments of `set` ("NAME=value ..."); standard
// error is read with standard output.
testing_support::CommandRun run_check(const std::string& unset, const std::string& set) {
  std::string command = "cd " QM_SOURCE_DIR " && env";
  std::size_t start = 0;
  while (start < unset.size()) {
    std::size_t end = unset.find(' ', start);
    if (end == std::string::npos) end = unset.size();
    if (end > start) command += " -u " + unset.substr(start, end - start);
    start = end + 1;
  }
  return testing_support::run_shell_command(command + " " + set + " sh scripts/desktop_check.sh 2>&1");
}

const std::string no_display =
    "Quillmere needs a display for its window: run make run from a terminal of your desktop session, or name the "
    "X display, as in: DISPLAY=:0 make run\n";
const std::string no_bus =
    "Quillmere needs a session bus with an unlocked keyring, which keeps its database key; start both for it with: "
    "dbus-run-session -- sh scripts/with_keyring.sh make run\n";
const std::string no_secret_service =
    "Quillmere needs a Secret Service (such as gnome-keyring) on the session bus to keep its database key, and this "
    "session has none; start a session with an unlocked keyring with: dbus-run-session -- sh "
    "scripts/with_keyring.sh make run\n";

TEST(DesktopCheck, SaysWhatIsMissingAndTheLineThatProvidesIt) {
  testing_support::TempDir runtime;  // holds no bus socket
  const std::string no_runtime_bus = " XDG_RUNTIME_DIR=" + runtime.path().string();
  struct Case {
    const char* what;
    std::string unset;
    std::string set;
    std::string out;
  };
  const Case cases[] = {
      {"no display at all", "DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS", no_runtime_bus, no_display},
      {"an empty display", "WAYLAND_DISPLAY", "DISPLAY=", no_display},
      {"no session bus", "WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS", "DISPLAY=:97" + no_runtime_bus, no_bus},
      {"Wayland, no session bus", "DISPLAY DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY=wayland-0" + no_runtime_bus,
       no_bus},
      {"a bus address that leads nowhere", "",
       "DISPLAY=:97 DBUS_SESSION_BUS_ADDRESS=unix:path=" + runtime.file("gone"), no_bus},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const testing_support::CommandRun run = run_check(c.unset, c.set);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, c.out);
  }
}

TEST(DesktopCheck, ABusWithAndWithoutTheSecretService) {
  auto& session = testing_support::KeyringSession::get();
  const std::string on_the_bus = "DISPLAY=:97 DBUS_SESSION_BUS_ADDRESS=" + session.bus_address();
  testing_support::CommandRun run = run_check("", on_the_bus);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  {
    testing_support::KeyringOutage outage;  // the bus stays; nothing can be started in its place
    run = run_check("", on_the_bus);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, no_secret_service);
  }
}

}  // namespace
