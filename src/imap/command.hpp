#pragma once

// IMAP commands as they go on the wire: every string argument is written as
// a quoted string or, when it cannot be one, as a literal (RFC 3501 4.3).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace imap {

// A refused argument; the text names the argument, never its value.
struct ValidationError {
  std::string what;
};

class Command {
 public:
  // The command name and anything fixed after it, e.g. "UID FETCH".
  explicit Command(std::string_view words);

  // Appends a space and text the program wrote itself (sequence sets, fetch
  // items, flag lists), unchanged.
  Command& raw(std::string_view text);
  // Appends a space and a string: quoted when it is 7-bit text without line
  // breaks, else a literal. A NUL byte is refused ("what" names the argument).
  Command& string(std::string_view value, std::string_view what);
  // As string(), but a line break is refused too: for sign-in arguments,
  // which are never sent as literals carrying CR or LF.
  Command& single_line(std::string_view value, std::string_view what);
  // Appends a space and the bytes as a literal whatever they hold (APPEND).
  Command& literal(std::string_view bytes);

  // The command as parts to send: each part but the last ends with a literal
  // announcement "{n}\r\n" and is followed by the literal's bytes, which may
  // only go out after the server's continuation request.
  struct Part {
    std::string text;
    std::optional<std::string> literal;
  };
  // With the tag in front and CRLF at the end.
  std::vector<Part> parts(std::string_view tag) const;
  // The first word, for messages.
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  std::vector<Part> parts_;
};

// RFC 3501 quoted string: backslash and double quote escaped.
std::string quote(std::string_view value);

}  // namespace imap
