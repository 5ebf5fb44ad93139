#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <string>
#include <system_error>

// The core's one error type: a single user-facing message. The core's own
// failures carry a finished English sentence; failures of lower layers carry
// that layer's text unchanged.
class Error : public std::exception {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}

  const std::string& message() const noexcept { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

  // An operating-system failure, with the system's own message.
  static Error from_system(std::error_code code) { return Error(code.message()); }
  static Error from_errno(int err) { return from_system(std::error_code(err, std::generic_category())); }
  // A failure of the system opener keeps its display text.
  static Error opener_error(std::string text) { return Error(std::move(text)); }

 private:
  std::string message_;
};

// What a failed command answers the page: the message as a JSON string value.
std::string rejection_json(const Error& error);

// Current time as whole Unix seconds (UTC); the fraction is dropped.
std::int64_t now();
std::int64_t unix_seconds(std::chrono::system_clock::time_point at);
