#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "support/app_driver.hpp"
#include "support/day_fixture.hpp"
#include "support/day_page.hpp"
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

// Every key the page is given: `n` counts key-ups (the focus moves on the
// key-down before each), `last` is the last key-down as the page read it.
const char* const kKeyLog = R"JS(
  if (!window.__keys) {
    window.__keys = { n: 0, last: null };
    window.addEventListener('keydown', (e) => {
      window.__keys.last = { key: e.key, code: e.code, keyCode: e.keyCode, shift: e.shiftKey };
    }, true);
    window.addEventListener('keyup', () => { window.__keys.n++; }, true);
  }
  window.__keys.n = 0;
  return null;
)JS";

// Presses `key` once and waits until the page has handled it; answers where
// the focus is then.
json press_and_look(AppDriver& app, const std::string& key, int pressed) {
  app.press(key);
  app.wait_for("window.__keys.n >= " + std::to_string(pressed), key + " " + std::to_string(pressed));
  return app.eval(kFocus);
}

// Presses `key` until the focus is back on the element it reached with the
// first press, each time checking that it stayed in `dialog`: the key goes
// round the dialog's stops and never leaves it.
void goes_round(AppDriver& app, const std::string& key, const std::string& dialog, int limit = 80) {
  app.eval(kKeyLog);
  json at = press_and_look(app, key, 1);
  ASSERT_EQ(at.at("dialog"), dialog) << key << " 1 moved the focus to " << at.dump()
                                     << ", the page read " << app.eval("return window.__keys.last;").dump();
  app.eval("document.activeElement.dataset.roundStart = ''; return null;");
  for (int i = 2; i <= limit; ++i) {
    at = press_and_look(app, key, i);
    ASSERT_EQ(at.at("dialog"), dialog) << key << " " << i << " moved the focus to " << at.dump()
                                       << ", the page read " << app.eval("return window.__keys.last;").dump();
    if (app.eval("return document.activeElement.dataset.roundStart === '';") == json(true)) {
      EXPECT_GT(i, 2) << key << " stayed on " << at.dump();
      app.eval("delete document.activeElement.dataset.roundStart; return null;");
      return;
    }
  }
  ADD_FAILURE() << key << " did not come round in " << dialog << " in " << limit << " presses";
}

void goes_round_both_ways(AppDriver& app, const std::string& dialog) {
  goes_round(app, "Tab", dialog);
  goes_round(app, "Shift+Tab", dialog);
}

const char* const kAddAccount = "[role=dialog][aria-modal=true]:not([aria-label])";

// The add-account dialog, just opened, takes the focus in its address field;
// Tab and Shift+Tab go round inside it; Escape closes it.
void add_account_goes_round_and_closes(AppDriver& app) {
  app.wait_for(std::string("document.querySelector('") + kAddAccount + " input[type=email]') === document.activeElement",
               "the add-account dialog with its address field focused");
  goes_round_both_ways(app, "Add account");
  app.press("Escape");
  app.wait_for(std::string("!document.querySelector('") + kAddAccount + "')", "the add-account dialog closed");
}

TEST_F(DialogKeys, TabAndShiftTabGoRoundTheDialogOnTopAndEscapeClosesItAlone) {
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
  goes_round_both_ways(app, "Welcome to Quillmere");

  // Settings on each of its pages, and the add-account dialog opened from it over it.
  app.click_button("Skip");
  app.wait_for("!document.querySelector('[role=dialog]')", "the welcome screens closed");
  app.click("button[aria-label=Settings]");
  app.wait_for("document.querySelector('[role=dialog][aria-label=Settings]')?.contains(document.activeElement)",
               "the settings dialog with the focus");
  for (const char* page : {"Accounts", "Signatures", "Sync and storage", "Appearance", "Privacy", "Rules",
                           "Notifications", "About", "Sponsor"}) {
    SCOPED_TRACE(page);
    app.click_button(page, "[role=dialog][aria-label=Settings] nav");
    app.wait_for(std::string("document.querySelector('[role=dialog][aria-label=Settings] [aria-current=page]')"
                             "?.textContent.trim() === '") + page + "'",
                 std::string("the settings page ") + page);
    goes_round_both_ways(app, "Settings");
  }
  app.click_button("Accounts", "[role=dialog][aria-label=Settings] nav");
  app.click_button("Add account", "[role=dialog][aria-label=Settings]");
  add_account_goes_round_and_closes(app);
  EXPECT_EQ(app.eval(kFocus), json({{"dialog", "Settings"}, {"label", "Add account"}}));
  app.press("Escape");
  app.wait_for("!document.querySelector('[role=dialog]')", "the settings dialog closed");
  EXPECT_EQ(focused_dialog(app), "");
  app.screenshot("dialog-keys");
  EXPECT_EQ(app.quit(), 0) << app.output();
}

class DialogKeysOverMail : public testing_support::DayFixture {};

// The Link dialog over the composer, asked for with the text "word" typed:
// both ways round its own stops, never into the composer's fields, and
// Escape gives the focus back to the text.
TEST_F(DialogKeysOverMail, TheLinkDialogKeepsTheKeyboardFromTheComposer) {
  AppDriver app(home.path(), {"SSL_CERT_FILE=" + servers.ca_bundle()});
  day_page::add_account(app, servers);
  day_page::click_button(app, "New mail");
  const std::string body = "section[aria-label=\"New message\"] [role=\"textbox\"][aria-label=\"Message\"]";
  day_page::click_to_type(app, body);
  app.type("word");
  app.wait_for("document.querySelector('" + std::string(body) + "').textContent === 'word'", "the word typed");
  day_page::click_named(app, "section[aria-label=\"New message\"] button", "Link");
  app.wait_for("document.activeElement?.closest('[role=dialog]') !== null", "the Link dialog with the focus");
  EXPECT_EQ(focused_dialog(app), "Link address");
  goes_round_both_ways(app, "Link address");
  app.press("Escape");
  app.wait_for("document.querySelector('[role=dialog]') === null", "the Link dialog closed");
  EXPECT_TRUE(app.eval("return document.querySelector('" + body + "').contains(document.activeElement);").get<bool>());
  EXPECT_EQ(app.quit(), 0) << app.output();
}

}  // namespace
