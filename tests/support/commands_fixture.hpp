#pragma once

#include <memory>

#include "app/app_state.hpp"
#include "support/actions_fixture.hpp"
#include "support/desktop_fakes.hpp"

namespace commands_test {

// A store with one account and its usual folders (the actions fixture),
// the application state over a connection of its own to the same file, and
// recording stand-ins for the desktop.
class CommandsTest : public actions_test::ActionsTest {
 protected:
  CommandsTest() { state.db = std::make_shared<db::Shared>(store::open(dir.file("quillmere.db"), store_test::kKey)); }

  AppState state;
  testing_support::RecordingOpener opener;
  testing_support::ScriptedDialogs dialogs;
  testing_support::RecordingEvents events;
  testing_support::RecordingWaker waker;
};

}  // namespace commands_test
