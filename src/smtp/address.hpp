#pragma once

// Mailbox and address reading for outgoing mail (RFC 5322 mailboxes, UTF-8
// allowed as in RFC 6532).

#include <string>
#include <string_view>
#include <vector>

namespace smtp {

struct Mailbox {
  std::string name;     // display name, empty for none
  std::string address;  // bare address
};

// Reads one bare address, trimmed of white space and invisible characters
// (model::trim_blank). Inside it a character that makes a look-alike address
// (model::is_lookalike_maker), other than a plain space in a quoted local
// part, makes it invalid, and so does a joiner or tag that joins nothing
// (model::holds_stray_joiner); the joiners and selectors of Persian, Indic
// and emoji words do not. Throws Error with "Missing domain or user",
// "Invalid email user", "Invalid email domain", "Unbalanced angle bracket" or
// "Invalid input".
std::string parse_address(std::string_view text);

// Reads one mailbox: a bare address (its local part may be quoted) with or
// without comments around it ("ann@x.org (Ann)"), or a display name (plain
// or in double quotes) followed by the address in angle brackets. A group
// ("team: a@x.org") is not a mailbox. The page reads an entry's address by
// the same steps (ui/src/lib/addressList.ts, entryAddress). A name without quotes may hold a lone '<' or '>': the address is
// in the brackets that end the mailbox. Throws as parse_address.
Mailbox parse_mailbox(std::string_view text);

// The longest address an SMTP path takes (RFC 5321 section 4.5.3.1.3: 256
// octets with its angle brackets).
inline constexpr std::size_t kLongestAddress = 254;

// Reads one address for the SMTP envelope: parse_address, and no longer than
// kLongestAddress. Throws as parse_address, or Error "Invalid input".
std::string envelope_address(std::string_view text);

// When the address of an entry of an address list holds a character that
// makes a look-alike (as parse_address refuses it), a sentence naming the
// first one and the text before it in the address: "It contains an
// invisible ZERO WIDTH JOINER (U+200D) after "ann"." (model::blank_name);
// else "". It is what a refusal of the entry adds, as the character cannot
// be seen in the entry quoted. The page says the same (ui/src/lib/addressList.ts).
std::string unseen_character_note(std::string_view entry);

// The refusal of an entry of an address list: the entry in double quotes,
// then " is not a valid email address.", then its unseen_character_note.
std::string refused_address(std::string_view entry);

// The entries of an address list ("Doe, Jane" <j@example.org>; b@example.org),
// trimmed of white space and invisible characters (model::trim_blank), empty
// ones dropped: the one reading of an address list in the core. A "," or ";"
// separates entries only outside a quoted string, a comment in parentheses
// and angle brackets. A quoted string that begins an entry runs to the next
// unescaped '"' whatever it holds, so a name written with a comma and an
// address ("Smith, Ann <ann@x.org>" <ann@x.org>) stays one entry. Elsewhere a
// '"', '(' or '<' without its partner later in the text is plain text, and so
// is a quoted name or comment that would hold both a separator and an
// address: a stray character never joins two entries into one. The page's
// address-list reader follows the same rule.
std::vector<std::string> split_address_list(std::string_view text);

}  // namespace smtp
