#pragma once

// The command handler: the page's one way into the core. Each named command
// decodes its arguments, runs its body (on the event-loop thread, or as a
// task for the commands that wait on a server, a service or a dialog) and
// answers exactly once.

#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "commands/reply.hpp"

struct AppState;

namespace desktop {
class Events;
class Waker;
class Opener;
class FileDialogs;
}  // namespace desktop

namespace commands {

// Where a command runs: on the event-loop thread; as a task of its own off
// it; or off it as well but one after another in the order the page sent
// them (the draft writes, large and frequent while the user types, which
// must land in the order they were made).
enum class Runs { sync, async, in_order };

struct Context {
  // Null until the start-up has created it; a command that needs it is
  // refused until then.
  AppState* state = nullptr;
  // Ends the program through the shell's ordinary exit.
  std::function<void()> end_program;
  // Runs an async command's task off the event-loop thread. Unset: runs it
  // at once (tests).
  std::function<void(std::function<void()>)> start_task;
  // The page's event outlet, the sync tasks' wake-ups and the desktop's
  // opener. Null until the start-up has made them; a command that needs one
  // is refused until then.
  desktop::Events* events = nullptr;
  desktop::Waker* waker = nullptr;
  desktop::Opener* opener = nullptr;
  // The desktop's file dialogs, shown over the main window; null until the
  // window exists.
  desktop::FileDialogs* dialogs = nullptr;
  // Runs an in-order command's task off the event-loop thread once every
  // in-order task started before it has finished. Unset: runs it at once
  // (tests).
  std::function<void(std::function<void()>)> start_in_order = nullptr;
};

// Whether `name` (exact, case-sensitive) is one of the served commands, and
// where it runs.
bool is_served(std::string_view name);
Runs runs_of(std::string_view name);
// The names of every served command, in table order.
const std::vector<std::string_view>& command_names();

// Answers one invocation through `reply`: a name that is not served is
// rejected with "Command {name} not found".
void dispatch(Context& context, const std::string& name, const nlohmann::json& args, Reply reply);

}  // namespace commands
