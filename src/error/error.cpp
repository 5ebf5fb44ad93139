#include "error/error.hpp"

#include <nlohmann/json.hpp>

std::string rejection_json(const Error& error) {
  // Messages can carry server or file text that is not valid UTF-8; the
  // rejection must still be a JSON string.
  return nlohmann::json(error.message()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::int64_t unix_seconds(std::chrono::system_clock::time_point at) {
  using namespace std::chrono;
  return floor<seconds>(at.time_since_epoch()).count();
}

std::int64_t now() { return unix_seconds(std::chrono::system_clock::now()); }
