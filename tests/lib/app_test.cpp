#include "lib/app.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/scoped_env.hpp"

namespace {

using testing_support::ScopedEnv;

TEST(AppClose, HidesOnlyWithATrayAndUnlessTurnedOff) {
  struct Case {
    std::optional<std::string> setting;
    bool tray;
    bool hides;
  };
  const Case cases[] = {
      {std::nullopt, true, true}, {"on", true, true},     {"", true, true},      {"OFF", true, true},
      {"off", true, false},       {std::nullopt, false, false}, {"on", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting.value_or("(none)") + (c.tray ? " tray" : " no tray"));
    EXPECT_EQ(app::close_hides(c.setting, c.tray), c.hides);
  }
}

TEST(AppDataDir, FollowsXdgDataHomeThenHome) {
  {
    ScopedEnv xdg("XDG_DATA_HOME", "/x/data");
    ScopedEnv home("HOME", "/h");
    EXPECT_EQ(app::data_dir(), std::filesystem::path("/x/data/org.quillmere.app"));
  }
  {
    ScopedEnv xdg("XDG_DATA_HOME", "");
    ScopedEnv home("HOME", "/h");
    EXPECT_EQ(app::data_dir(), std::filesystem::path("/h/.local/share/org.quillmere.app"));
  }
  {
    ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
    ScopedEnv home("HOME", std::nullopt);
    EXPECT_EQ(app::data_dir(), std::nullopt);
  }
}

}  // namespace
