// The keys the core holds input behind and hands to the page from the mail's
// frame, against the page's own table of its window-wide shortcuts
// (ui/tests/fixtures/window-keys.json, which the page's test compares with
// that table): every shortcut is a key the core holds the input after, and
// the core names it as the page's table does.

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/window_keys.hpp"

namespace {

using nlohmann::json;

json window_keys() {
  std::ifstream in(std::string(QM_SOURCE_DIR) + "/ui/tests/fixtures/window-keys.json");
  EXPECT_TRUE(in) << "ui/tests/fixtures/window-keys.json";
  return json::parse(in);
}

GdkEventKey press(guint keyval, guint state) {
  GdkEventKey key{};
  key.type = GDK_KEY_PRESS;
  key.keyval = keyval;
  key.state = state;
  return key;
}

// The key symbol a keyboard gives for the page's name of a key: the one the
// core names so, typed as the page's table says (a letter in upper case
// with Shift).
guint keyval_named(const std::string& name, bool shift) {
  for (guint keyval = 0x20; keyval <= 0xffff; ++keyval) {
    if (platform::page_key_name(keyval) != name) continue;
    return shift ? gdk_keyval_to_upper(keyval) : keyval;
  }
  return 0;
}

TEST(WindowKeys, EveryShortcutOfThePageIsHeldBehindAndNamedAsThePageNamesIt) {
  const json table = window_keys();
  ASSERT_FALSE(table.at("shortcuts").empty());
  for (const auto& shortcut : table.at("shortcuts")) {
    const std::string name = shortcut.at("key");
    const bool ctrl = shortcut.at("ctrl"), shift = shortcut.at("shift");
    SCOPED_TRACE(shortcut.dump());
    const guint keyval = keyval_named(name, shift);
    ASSERT_NE(keyval, 0u) << "the core names no key " << name;
    const GdkEventKey key = press(keyval, (ctrl ? GDK_CONTROL_MASK : 0) | (shift ? GDK_SHIFT_MASK : 0));
    EXPECT_TRUE(platform::may_be_window_shortcut(key));
    const json handed = platform::unhandled_key_json(key);
    // The page compares letters in lower case.
    const std::string given = handed.at("key");
    EXPECT_EQ(given.size() == 1 ? std::string(1, static_cast<char>(g_ascii_tolower(given[0]))) : given, name);
    EXPECT_EQ(handed.at("ctrl"), ctrl);
    EXPECT_EQ(handed.at("shift"), shift);
    EXPECT_EQ(handed.at("alt"), false);
    EXPECT_EQ(handed.at("meta"), false);
  }
}

// Typing, the keys of a text field and of the mail (moving, scrolling, Tab,
// Enter), modifiers alone and the keys an input method composes with are
// never held: a key sent between a dead accent and its letter would cut the
// accent off.
TEST(WindowKeys, TextAndTheKeysOfFieldsAndOfInputMethodsAreNeverHeld) {
  const json table = window_keys();
  for (const auto& text : table.at("text")) {
    const std::string t = text;
    const guint keyval = gdk_unicode_to_keyval(g_utf8_get_char(t.c_str()));
    EXPECT_EQ(platform::page_key_name(keyval), t);
    EXPECT_FALSE(platform::may_be_window_shortcut(press(keyval, 0))) << t;
    EXPECT_FALSE(platform::may_be_window_shortcut(press(keyval, GDK_SHIFT_MASK))) << t;
    // Held with Ctrl or Alt, a letter may be a shortcut.
    EXPECT_TRUE(platform::may_be_window_shortcut(press(keyval, GDK_CONTROL_MASK))) << t;
    EXPECT_TRUE(platform::may_be_window_shortcut(press(keyval, GDK_MOD1_MASK))) << t;
  }
  for (guint key : {GDK_KEY_Escape, GDK_KEY_Tab, GDK_KEY_Return, GDK_KEY_Up, GDK_KEY_Down, GDK_KEY_Page_Down,
                    GDK_KEY_Home, GDK_KEY_F5})
    EXPECT_FALSE(platform::may_be_window_shortcut(press(key, 0))) << key;
  for (guint key : {GDK_KEY_Control_L, GDK_KEY_Shift_R, GDK_KEY_Alt_L, GDK_KEY_Super_L, GDK_KEY_ISO_Level3_Shift,
                    GDK_KEY_Caps_Lock, GDK_KEY_Num_Lock, GDK_KEY_dead_acute, GDK_KEY_dead_diaeresis, GDK_KEY_Multi_key,
                    GDK_KEY_Hangul, GDK_KEY_Henkan})
    EXPECT_FALSE(platform::may_be_window_shortcut(press(key, GDK_CONTROL_MASK))) << key;
}

}  // namespace
