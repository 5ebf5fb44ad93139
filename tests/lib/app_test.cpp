/*
 * Checks two app helpers against fixed tables: close_decision, which turns the close-to-tray
 * setting, tray availability and the stored hint flag into a CloseAction, and data_dir, which
 * builds the data folder from environment variables that each ScopedEnv block sets and restores.
 */
#include "lib/app.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/scoped_env.hpp"

namespace {

using testing_support::ScopedEnv;

TEST(AppClose, ClosesHidesOrHidesWithTheOneNoticeByTheSettingsAndTheTray) {
  using app::CloseAction;
  const auto none = std::nullopt;
  struct Case {
    std::optional<std::string> close_to_tray;
    bool tray;
    std::optional<std::string> hint_shown;
    CloseAction action;
  };
  // With a tray, only the exact lowercase "off" closes; "OFF", "" and an unset value all hide. Any
  // stored hint value, even "no" or "", drops the notice. Without a tray every row closes.
  const Case cases[] = {
      {none, true, none, CloseAction::hide_and_notify}, {"on", true, none, CloseAction::hide_and_notify},
      {"", true, none, CloseAction::hide_and_notify},   {"OFF", true, none, CloseAction::hide_and_notify},
      {none, true, "yes", CloseAction::hide},           {"on", true, "no", CloseAction::hide},
      {"OFF", true, "", CloseAction::hide},             {"off", true, none, CloseAction::close},
      {"off", true, "yes", CloseAction::close},         {none, false, none, CloseAction::close},
      {"on", false, "yes", CloseAction::close},         {"off", false, "no", CloseAction::close},
  };
  for (const Case& c : cases) {
    // Labels each row, e.g. "OFF tray (none)", so a failing case can be told apart.
    SCOPED_TRACE(c.close_to_tray.value_or("(none)") + (c.tray ? " tray " : " no tray ") +
                 c.hint_shown.value_or("(none)"));
    EXPECT_EQ(app::close_decision(c.close_to_tray, c.tray, c.hint_shown), c.action);
  }
}

TEST(AppDataDir, FollowsXdgDataHomeThenHome) {
  {
    ScopedEnv xdg("XDG_DATA_HOME", "/x/data");
    ScopedEnv home("HOME", "/h");
    EXPECT_EQ(app::data_dir(), std::filesystem::path("/x/data/org.quillmere.app"));
  }
  {
    // An empty XDG_DATA_HOME is treated like an unset one, so HOME decides the path.
    ScopedEnv xdg("XDG_DATA_HOME", "");
    ScopedEnv home("HOME", "/h");
    EXPECT_EQ(app::data_dir(), std::filesystem::path("/h/.local/share/org.quillmere.app"));
  }
  {
    // With neither variable set, no folder can be built and the result is empty.
    ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
    ScopedEnv home("HOME", std::nullopt);
    EXPECT_EQ(app::data_dir(), std::nullopt);
  }
}

}  // namespace
