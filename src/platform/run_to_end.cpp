#include "platform/run_to_end.hpp"

#include <asio/executor_work_guard.hpp>
#include <thread>

namespace platform {
namespace {

struct CommandLoop {
  asio::io_context io{1};
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
};

}  // namespace

asio::io_context& command_loop() {
  // Never destroyed, and its thread never joined: the shared state (and the
  // sessions pooled in it) may be taken down after it at exit, and a command
  // still waiting then must not hold up the end of the process.
  static CommandLoop* loop = [] {
    auto* made = new CommandLoop;
    std::thread([made] { made->io.run(); }).detach();
    return made;
  }();
  return loop->io;
}

}  // namespace platform
