#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "commands/command_table.hpp"

namespace testing_support {

// What the command handler answered one invocation, and how often.
struct Answer {
  int calls = 0;
  bool ok = false;
  std::string body;
};

// A reply that records every answer it is given.
inline commands::Reply recording(Answer& answer) {
  return commands::Reply([&answer](bool ok, std::string body) {
    ++answer.calls;
    answer.ok = ok;
    answer.body = std::move(body);
  });
}

inline Answer call(commands::Context& context, const std::string& name, const nlohmann::json& args) {
  Answer answer;
  commands::dispatch(context, name, args, recording(answer));
  return answer;
}

}  // namespace testing_support
