#include "parse/sender_check.hpp"

#include <vector>

namespace parse {

namespace {

std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t at = text.find(sep, start);
    if (at == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

// The first element that begins with `prefix`, if any.
std::optional<std::string_view> first_with(const std::vector<std::string_view>& elements,
                                           std::string_view prefix) {
  for (auto e : elements)
    if (e.starts_with(prefix)) return e;
  return std::nullopt;
}

}  // namespace

bool sender_confirmed(std::string_view check, const std::optional<std::string>& expected) {
  if (!expected) return false;
  const auto elements = split(check, ';');
  auto id = first_with(elements, "id=");
  if (!id || id->substr(3) != *expected) return false;
  if (auto dmarc = first_with(elements, "dmarc=")) return *dmarc == "dmarc=pass";
  if (auto dkim = first_with(elements, "dkim=")) return *dkim == "dkim=pass";
  return false;
}

}  // namespace parse
