/*
 * Reads picture addresses the way a web engine does. picture_source trims the value and strips
 * tabs and line breaks, url_scheme takes the lower-cased scheme of such an address, and
 * content_id_named builds on both to turn a "cid:" source into the Content-ID it names.
 */
#include "parse/picture_source.hpp"

#include "model/text.hpp"

namespace parse {

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string picture_source(std::string_view value) {
  // The unsigned cast keeps bytes of 0x80 and above, such as UTF-8 lead bytes, from counting as
  // controls. Only C0 controls and space are trimmed.
  const auto outer = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!value.empty() && outer(value.front())) value.remove_prefix(1);
  while (!value.empty() && outer(value.back())) value.remove_suffix(1);
  std::string out;
  out.reserve(value.size());
  for (char c : value)
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  return out;
}

std::string url_scheme(std::string_view address) {
  // A scheme must start with a letter, so "//host/path" gives none. An address without any ":"
  // also falls out of the loop with none. "CID:x" gives "cid".
  if (address.empty() || !is_alpha(address.front())) return {};
  for (std::size_t i = 1; i < address.size(); ++i) {
    const char c = address[i];
    if (c == ':') return model::ascii_lower(address.substr(0, i));
    if (!is_alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return {};
  }
  return {};
}

std::optional<std::string> content_id_named(std::string_view value) {
  const std::string source = picture_source(value);
  if (url_scheme(source) != "cid") return std::nullopt;
  // url_scheme gave "cid" only if source[3] is ':', so the source has at least four bytes and
  // substr(4) skips exactly "cid:".
  const std::string_view rest = std::string_view(source).substr(4);
  // A "%" that does not start an escape stays as it is, as in a URL.
  std::string id;
  id.reserve(rest.size());
  for (std::size_t i = 0; i < rest.size(); ++i) {
    // Both hex digits must be present: "a%41b" decodes to "aAb", while a trailing "%4" is kept as
    // written.
    if (rest[i] == '%' && i + 2 < rest.size() && hex_value(rest[i + 1]) >= 0 && hex_value(rest[i + 2]) >= 0) {
      id += static_cast<char>(hex_value(rest[i + 1]) * 16 + hex_value(rest[i + 2]));
      i += 2;
    } else {
      id += rest[i];
    }
  }
  return id;
}

}  // namespace parse
