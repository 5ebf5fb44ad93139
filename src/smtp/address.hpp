#pragma once

// Mailbox and address reading for outgoing mail (RFC 5322 mailboxes, UTF-8
// allowed as in RFC 6532).

#include <string>
#include <string_view>

namespace smtp {

struct Mailbox {
  std::string name;     // display name, empty for none
  std::string address;  // bare address
};

// Reads one bare address. Throws Error with "Missing domain or user",
// "Invalid email user", "Invalid email domain", "Unbalanced angle bracket" or
// "Invalid input".
std::string parse_address(std::string_view text);

// Reads one mailbox: a bare address, or a display name (plain or in double
// quotes) followed by the address in angle brackets. Throws as parse_address.
Mailbox parse_mailbox(std::string_view text);

}  // namespace smtp
