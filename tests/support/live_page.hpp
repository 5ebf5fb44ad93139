#pragma once

// The built page in WebKitGTK over the real command handler: an encrypted
// store, the system keyring of a private session and a throwaway Dovecot, put
// together as the program does at start-up, without its window and tray.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>

#include "app/app_state.hpp"
#include "commands/command_table.hpp"
#include "lib/background.hpp"
#include "platform/runtime.hpp"
#include "platform/web_view.hpp"
#include "support/dovecot.hpp"
#include "support/temp_dir.hpp"

namespace testing_support {

class LivePage : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs `body` as an async function in the page; a failure fails the test.
  nlohmann::json run(const std::string& body);
  // The `add_account` argument for the Dovecot user test@example.com, on the
  // throwaway Dovecot without TLS, and sending through `smtp_port` on this
  // computer when given (none: no outgoing server).
  std::string test_account(std::optional<std::uint16_t> smtp_port = std::nullopt) const;

  TempDir dir;
  std::unique_ptr<Dovecot> server;
  platform::Runtime runtime;
  std::shared_ptr<platform::PageEvents> events;
  std::shared_ptr<AppState> state;
  std::unique_ptr<app::StateWaker> waker;
  commands::Context context;
  GtkWidget* window = nullptr;
  GtkWidget* view = nullptr;
};

// Helpers of page scripts: `until(test, what)` waits with a safety bound,
// `button(text)` and `press(text)` find and press a button by its text,
// `set(element, value)` types the way a user's input reaches the page,
// `field(name)` is a form field of the open dialog by its label, `submit()`
// the dialog's own submit button, `step()` the welcome screens' step.
extern const std::string kPageHelpers;

// Helpers for the composer, after kPageHelpers: `composer()` waits for it,
// `composerField(name)` is its field by label, `openRow(subject)` opens a
// message of the list and waits for it in the reading pane.
extern const std::string kComposerHelpers;

}  // namespace testing_support
