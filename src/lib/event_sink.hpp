#pragma once

#include <string>
#include <string_view>

// Where the core's events for the page go. The shell's implementation hands
// them to the web view on its main thread; it may be called from any thread.
class EventSink {
 public:
  virtual ~EventSink() = default;
  // `payload_json` is a complete JSON value ("null" included).
  virtual void emit(std::string_view event, const std::string& payload_json) = 0;
};
