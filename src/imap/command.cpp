/*
 * Builds an IMAP command as a list of wire parts. Text gathers in the last part until literal()
 * closes that part with its "{n}\r\n" announcement, keeps the bytes beside it and opens an empty
 * part. parts() adds the tag and final CRLF to a copy, so a Command can be sent under any tag.
 */
#include "imap/command.hpp"

namespace imap {

// The name is the words up to the first space: "UID FETCH" gives "UID".
Command::Command(std::string_view words) : name_(words.substr(0, words.find(' '))) {
  parts_.push_back({std::string(words), std::nullopt});
}

Command& Command::raw(std::string_view text) {
  parts_.back().text += ' ';
  parts_.back().text += text;
  return *this;
}

std::string quote(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 2);
  out += '"';
  for (char c : value) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

Command& Command::string(std::string_view value, std::string_view what) {
  bool needs_literal = false;
  for (char c : value) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u == 0) throw ValidationError{std::string(what) + " contains a NUL byte"};
    // A CR, LF or byte of 0x80 or above cannot stand in a quoted string; "Ré" goes as " {3}\r\n"
    // plus its three UTF-8 bytes.
    if (u == '\r' || u == '\n' || u >= 0x80) needs_literal = true;
  }
  if (!needs_literal) return raw(quote(value));
  return literal(value);
}

Command& Command::literal(std::string_view bytes) {
  parts_.back().text += " {" + std::to_string(bytes.size()) + "}\r\n";
  parts_.back().literal = std::string(bytes);
  parts_.push_back({"", std::nullopt});
  return *this;
}

Command& Command::single_line(std::string_view value, std::string_view what) {
  if (value.find_first_of("\r\n") != std::string_view::npos) {
    throw ValidationError{std::string(what) + " contains a line break"};
  }
  return string(value, what);
}

std::vector<Command::Part> Command::parts(std::string_view tag) const {
  auto out = parts_;
  out.front().text.insert(0, std::string(tag) + " ");
  out.back().text += "\r\n";
  return out;
}

}  // namespace imap
