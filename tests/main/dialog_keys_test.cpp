#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "support/app_driver.hpp"
#include "support/keyring_session.hpp"
#include "support/temp_dir.hpp"
#include "support/virtual_display.hpp"

// The keyboard in the dialogs of the whole program, in its own engine, with
// keys as a person presses them: Tab and Shift+Tab never leave the dialog on
// top for the window or the dialog beneath, and Escape closes that dialog
// alone, giving the focus back to the one under it.

namespace {

using nlohmann::json;
using testing_support::AppDriver;

class DialogKeys : public ::testing::Test {
 protected:
  void SetUp() override { testing_support::KeyringSession::get(); }
  testing_support::VirtualDisplay display;
  testing_support::TempDir home;
};

// The name of the dialog holding the focus ("" for none), and the focused
// element's own name.
const char* const kFocus = R"JS(
  const e = document.activeElement;
  const box = e?.closest('[role=dialog]');
  const dialog = !box ? '' : box.getAttribute('aria-label')
    ?? document.getElementById(box.getAttribute('aria-labelledby'))?.textContent ?? '?';
  const label = e?.getAttribute('aria-label') ?? e?.labels?.[0]?.textContent ?? e?.textContent ?? '';
  return { dialog, label: label.trim() };
)JS";

std::string focused_dialog(AppDriver& app) { return app.eval(kFocus).at("dialog").get<std::string>(); }

// Presses `key` `times` times, each once the page has handled the one
// before; after each the focus is still in `dialog`.
void presses_stay_in(AppDriver& app, const std::string& key, const std::string& dialog, int times) {
  app.eval(R"JS(
    if (!window.__tabs) {
      window.__tabs = { n: 0 };
      window.addEventListener('keydown', (e) => { if (e.key === 'Tab') window.__tabs.n++; }, true);
    }
    window.__tabs.n = 0;
  )JS");
  for (int i = 1; i <= times; ++i) {
    app.press(key);
    app.wait_for("window.__tabs.n >= " + std::to_string(i), key + " " + std::to_string(i));
    const json at = app.eval(kFocus);
    ASSERT_EQ(at.at("dialog"), dialog) << key << " " << i << " moved the focus to " << at.dump();
  }
}

const char* const kAddAccount = "[role=dialog][aria-modal=true]:not([aria-label])";

// The add-account dialog, just opened, takes the focus in its address field;
// Tab and Shift+Tab, pressed more often than it has stops, go round inside it;
// Escape closes it.
void add_account_goes_round_and_closes(AppDriver& app) {
  app.wait_for(std::string("document.querySelector('") + kAddAccount + " input[type=email]') === document.activeElement",
               "the add-account dialog with its address field focused");
  presses_stay_in(app, "Tab", "Add account", 20);
  presses_stay_in(app, "Shift+Tab", "Add account", 20);
  app.press("Escape");
  app.wait_for(std::string("!document.querySelector('") + kAddAccount + "')", "the add-account dialog closed");
}

TEST_F(DialogKeys, TabStaysInTheDialogOnTopAndEscapeClosesItAlone) {
  AppDriver app(home.path());
  // A fresh home: the welcome screens, a dialog over the whole window.
  app.wait_for("document.querySelector('[role=dialog][aria-label=\"Welcome to Quillmere\"]')", "the welcome screens");
  app.click_button("Get started");
  app.click_button("Other mail account");
  add_account_goes_round_and_closes(app);
  // Back on the button that opened it.
  const json back = app.eval(kFocus);
  EXPECT_EQ(back.at("dialog"), "Welcome to Quillmere") << back;
  EXPECT_EQ(back.at("label").get<std::string>().rfind("Other mail account", 0), 0u) << back;
  presses_stay_in(app, "Tab", "Welcome to Quillmere", 12);
  presses_stay_in(app, "Shift+Tab", "Welcome to Quillmere", 12);

  // Settings, and the add-account dialog opened from it over it.
  app.click_button("Skip");
  app.wait_for("!document.querySelector('[role=dialog]')", "the welcome screens closed");
  app.click("button[aria-label=Settings]");
  app.wait_for("document.querySelector('[role=dialog][aria-label=Settings]')?.contains(document.activeElement)",
               "the settings dialog with the focus");
  presses_stay_in(app, "Tab", "Settings", 20);
  app.click_button("Add account", "[role=dialog][aria-label=Settings]");
  add_account_goes_round_and_closes(app);
  EXPECT_EQ(app.eval(kFocus), json({{"dialog", "Settings"}, {"label", "Add account"}}));
  app.press("Escape");
  app.wait_for("!document.querySelector('[role=dialog]')", "the settings dialog closed");
  EXPECT_EQ(focused_dialog(app), "");
  app.screenshot("dialog-keys");
  EXPECT_EQ(app.quit(), 0) << app.output();
}

}  // namespace
