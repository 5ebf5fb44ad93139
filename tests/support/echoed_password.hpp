#pragma once

// Sign-in refusals that repeat the password in the forms servers write it
// in: as typed, in another letter case, split across two reply lines,
// percent-encoded, inside the Base64 of the sign-in string (split, upper- or
// lower-cased) and quoted; a one-letter password and a password that is a
// word of the refusal itself. One table for the incoming server (the text of
// its NO to LOGIN) and the outgoing one (its reply to AUTH PLAIN), and a
// refusal that holds no form of the password, whose words are shown.

#include <cctype>
#include <string>
#include <vector>

#include "platform/encoding.hpp"

namespace testing_support {

struct EchoedPassword {
  std::string name;
  std::string password;
  // The IMAP server's text after "A1 NO ", for the user name "u".
  std::string imap;
  // The SMTP server's whole reply to AUTH PLAIN (lines joined by CRLF), for
  // the user name `smtp_user`.
  std::string smtp;
  // Whether the server's words are left out of the sentence.
  bool left_out = true;
};

inline std::string upper_case(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}
inline std::string lower_case(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}
// Every byte as %XX.
inline std::string percent_every_byte(const std::string& s) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) out += std::string("%") + digits[c >> 4] + digits[c & 15];
  return out;
}

inline std::vector<EchoedPassword> echoed_passwords(const std::string& smtp_user) {
  const std::string pw = "Tr0ub4dor&3xyz";
  // AUTH PLAIN's string as each server's user name makes it.
  const std::string imap_plain = platform::base64(std::string(1, '\0') + "u" + '\0' + pw);
  const std::string smtp_plain = platform::base64(std::string(1, '\0') + smtp_user + '\0' + pw);
  const std::size_t imap_half = imap_plain.size() / 2, smtp_half = smtp_plain.size() / 2;
  const std::string quoted_pw = "pw\"of\\Ann3";
  return {
      {"as typed", pw, "Login failed for u with " + pw, "535 5.7.8 Bad credentials " + pw},
      {"upper case", pw, "LOGIN FAILED FOR U WITH " + upper_case(pw), "535 5.7.8 BAD CREDENTIALS " + upper_case(pw)},
      {"lower case", pw, "login failed for u with " + lower_case(pw), "535 5.7.8 bad credentials " + lower_case(pw)},
      // An IMAP refusal is one line: the server breaks it with a space.
      {"split across two lines", pw, "Rejected Tr0ub4d or&3xyz (u)",
       "535-5.7.8 Rejected Tr0ub4d\r\n535 5.7.8 or&3xyz (" + smtp_user + ")"},
      {"percent-encoded", pw, "Rejected password=Tr0ub4dor%263xyz", "535 5.7.8 Rejected password=Tr0ub4dor%263xyz"},
      {"percent-encoded, every byte", pw, "Rejected " + percent_every_byte(pw),
       "535 5.7.8 Rejected " + percent_every_byte(pw)},
      {"Base64 of the sign-in string, split", pw,
       "Rejected AUTHENTICATE PLAIN " + imap_plain.substr(0, imap_half) + " " + imap_plain.substr(imap_half),
       "535-5.7.8 Rejected AUTH PLAIN " + smtp_plain.substr(0, smtp_half) + "\r\n535 5.7.8 " +
           smtp_plain.substr(smtp_half)},
      {"Base64 upper-cased", pw, "Rejected " + upper_case(imap_plain),
       "535 5.7.8 Rejected " + upper_case(smtp_plain)},
      {"Base64 lower-cased", pw, "Rejected " + lower_case(imap_plain),
       "535 5.7.8 Rejected " + lower_case(smtp_plain)},
      {"quoted", quoted_pw, "Rejected LOGIN \"u\" \"pw\\\"of\\\\Ann3\"", "535 5.7.8 Rejected \"pw\\\"of\\\\Ann3\""},
      {"one letter", "x", "Authentication failed.", "535 5.7.8 Authentication failed."},
      {"a word of the refusal", "failed", "Authentication failed.", "535 5.7.8 Authentication failed."},
      // No form of the password: the words are shown.
      {"no form of it", pw, "Authentication failed for u.",
       "535 5.7.8 Username and Password not accepted", false},
  };
}

}  // namespace testing_support
