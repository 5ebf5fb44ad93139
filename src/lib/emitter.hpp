#pragma once

#include <string>
#include <string_view>

// Where the core's events to the page go: every window of the front end in
// the program, a recorder in tests.
class Emitter {
 public:
  virtual ~Emitter() = default;
  // `payload` is the event's JSON text.
  virtual void emit(std::string_view event, std::string payload) = 0;
};
