#pragma once

#include <functional>
#include <string>

#include "error/error.hpp"

namespace testing_support {

// The message of the Error the action throws, or "(no failure)".
inline std::string failure_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const Error& e) {
    return e.message();
  }
  return "(no failure)";
}

}  // namespace testing_support
