/*
 * Checks, through tables of cases, which arguments ask for the version and which WebKit variables
 * entry::prepare_web_environment sets. In each environment case, ScopedEnv objects that live for
 * one pass of the loop set or unset the variables before the call, and the result is then read
 * back with getenv.
 */
#include "lib/command_line.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/scoped_env.hpp"

namespace {

using testing_support::ScopedEnv;

TEST(CommandLine, OnlyExactVersionSwitchesCount) {
  struct Case {
    std::vector<const char*> argv;
    bool wanted;
  };
  const Case cases[] = {
      {{"quillmere", "-V"}, true},
      {{"quillmere", "--version"}, true},
      {{"quillmere", "--hidden", "--version"}, true},
      {{"-V"}, true},  // the program name is looked at too
      {{"quillmere", "-v"}, false},
      {{"quillmere", "-version"}, false},
      {{"quillmere", "--version=1"}, false},
      {{"quillmere", "--hidden"}, false},
      {{"quillmere"}, false},
  };
  for (const Case& c : cases) {
    // Failures are labelled with the last argument; for {"quillmere"} that is the program name
    // itself.
    SCOPED_TRACE(c.argv.back());
    EXPECT_EQ(entry::version_requested(static_cast<int>(c.argv.size()), c.argv.data()), c.wanted);
  }
}

TEST(CommandLine, DmabufRendererIsTurnedOffOnlyOnWaylandAndNeverOverridden) {
  struct Case {
    std::optional<std::string> wayland;
    std::optional<std::string> dmabuf;
    std::optional<std::string> after;
  };
  // WAYLAND_DISPLAY counts as present even when empty, so the row ("", unset) expects "1"; a value
  // the user already set, here "0", always stays.
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt},
      {std::nullopt, "0", "0"},
      {"", std::nullopt, "1"},
      {"", "0", "0"},
      {"wayland-0", std::nullopt, "1"},
      {"wayland-0", "0", "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wayland.value_or("(unset)") + " / " + c.dmabuf.value_or("(unset)"));
    ScopedEnv wayland("WAYLAND_DISPLAY", c.wayland);
    ScopedEnv dmabuf("WEBKIT_DISABLE_DMABUF_RENDERER", c.dmabuf);
    entry::prepare_web_environment();
    const char* value = std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER");
    // An unset variable compares as nullopt, so the first row checks that nothing is written
    // without Wayland.
    EXPECT_EQ(value ? std::optional<std::string>(value) : std::nullopt, c.after);
  }
}

TEST(CommandLine, CompositingModeIsTurnedOffUnlessTheUserChose) {
  // Each pair is the value before and the value expected after; an empty string counts as a user's
  // choice and is kept.
  const std::optional<std::string> cases[][2] = {
      {std::nullopt, "1"},
      {"0", "0"},
      {"", ""},
  };
  for (const auto& [before, after] : cases) {
    SCOPED_TRACE(before.value_or("(unset)"));
    // WAYLAND_DISPLAY is unset here, so the result does not depend on the session the tests run
    // in.
    ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
    ScopedEnv compositing("WEBKIT_DISABLE_COMPOSITING_MODE", before);
    entry::prepare_web_environment();
    const char* value = std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE");
    EXPECT_EQ(value ? std::optional<std::string>(value) : std::nullopt, after);
  }
}

}  // namespace
