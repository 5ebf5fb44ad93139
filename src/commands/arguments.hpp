#pragma once

// Decoding of a command's arguments: one JSON object whose members are named
// by the arguments' camelCase keys. A refusal names the key, the command and
// the reason: "invalid args `{key}` for command `{command}`: {reason}".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "error/error.hpp"
#include "model/json_read.hpp"

namespace commands {

class ArgumentError : public Error {
 public:
  using Error::Error;
};

class Arguments {
 public:
  Arguments(std::string_view command, const nlohmann::json& object) : command_(command), object_(object) {}

  // Required arguments: a missing member (or a null one) is refused.
  std::int64_t integer(std::string_view key) const;
  std::uint32_t count(std::string_view key) const;
  std::uint64_t index(std::string_view key) const;
  bool boolean(std::string_view key) const;
  std::string text(std::string_view key) const;
  std::vector<std::int64_t> integers(std::string_view key) const;
  std::vector<std::string> texts(std::string_view key) const;
  template <class Record>
  Record record(std::string_view key) const {
    const nlohmann::json& value = required(key);
    try {
      return model::read_argument<Record>(value);
    } catch (const model::ReadError& e) {
      throw refusal(key, e.message());
    }
  }

  // Optional arguments: a missing member and null are both none.
  std::optional<std::int64_t> optional_integer(std::string_view key) const;
  std::optional<bool> optional_boolean(std::string_view key) const;
  std::optional<std::string> optional_text(std::string_view key) const;

 private:
  const nlohmann::json& required(std::string_view key) const;
  const nlohmann::json* present(std::string_view key) const;
  ArgumentError refusal(std::string_view key, const std::string& reason) const;

  std::string_view command_;
  const nlohmann::json& object_;
};

}  // namespace commands
