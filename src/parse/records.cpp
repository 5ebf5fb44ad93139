/*
 * Derives a message's conversation key from its parsed header.
 */
#include "parse/records.hpp"

#include <string_view>

namespace parse {

namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// The first white-space-separated word of `text`, or none when it is blank.
std::optional<std::string> first_word(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view s = *text;
  std::size_t start = 0;
  while (start < s.size() && is_space(s[start])) ++start;
  if (start == s.size()) return std::nullopt;
  std::size_t end = start;
  while (end < s.size() && !is_space(s[end])) ++end;
  return std::string(s.substr(start, end - start));
}

}  // namespace

std::optional<std::string> Header::thread_key() const {
  // first_word yields none for absent or blank text, so a References value of only white space
  // falls through to In-Reply-To. Message-ID is returned whole, not split into words.
  if (auto oldest = first_word(references)) return oldest;
  if (auto parent = first_word(in_reply_to)) return parent;
  return message_id;
}

}  // namespace parse
