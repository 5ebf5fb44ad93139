#pragma once

// Sign-in refusals that repeat the password in the forms servers and the
// gateways before them write it in: as typed, in another letter case (also
// fully upper-cased, "SS" for "ß"), decomposed, split across two reply
// lines, percent-encoded, as HTML character references, quoted-printable and
// RFC 2047 Q (split across two encoded words), with JSON escapes, in Base64
// (URL-safe with and without padding, of its UTF-16, split across two
// encoded words), inside the Base64 of the sign-in string (split, upper- or
// lower-cased) and quoted; cut short by the server's line or the reader's
// cut; a one-letter password and a password that is a word of the refusal
// itself. One table for the incoming server (the text of its NO to LOGIN)
// and the outgoing one (its reply to AUTH PLAIN), and refusals that hold no
// form of the password or less than half of it, whose words are shown.

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "model/text.hpp"
#include "platform/encoding.hpp"
#include "platform/server_words.hpp"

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

inline bool is_ascii_alnum(char32_t c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
// Every character but ASCII letters and digits as an HTML character
// reference: decimal, or hexadecimal.
inline std::string html_references(const std::string& s, bool hex = false) {
  std::string out;
  std::size_t pos = 0;
  while (pos < s.size()) {
    const std::size_t start = pos;
    const char32_t c = model::next_scalar(s, pos);
    if (is_ascii_alnum(c)) {
      out.append(s, start, pos - start);
    } else {
      char ref[24];
      std::snprintf(ref, sizeof ref, hex ? "&#x%X;" : "&#%u;", static_cast<unsigned>(c));
      out += ref;
    }
  }
  return out;
}
// Every byte but ASCII letters and digits as =XX (RFC 2045 section 6.7).
inline std::string quoted_printable(const std::string& s) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (is_ascii_alnum(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out += std::string("=") + digits[c >> 4] + digits[c & 15];
    }
  }
  return out;
}
// Every character beyond ASCII as a JSON \u escape (a surrogate pair beyond
// the Basic Multilingual Plane), quotes and backslashes escaped.
inline std::string json_escaped(const std::string& s) {
  std::string out;
  std::size_t pos = 0;
  const auto unit = [&](unsigned u) {
    char esc[8];
    std::snprintf(esc, sizeof esc, "\\u%04x", u);
    out += esc;
  };
  while (pos < s.size()) {
    const char32_t c = model::next_scalar(s, pos);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x10000) {
      unit(c);
    } else {
      unit(0xd800 + ((c - 0x10000) >> 10));
      unit(0xdc00 + ((c - 0x10000) & 0x3ff));
    }
  }
  return out;
}
// The text's UTF-16 in either byte order.
inline std::string utf16(const std::string& s, bool big_endian) {
  std::string out;
  const auto unit = [&](char32_t u) {
    const char high = static_cast<char>(u >> 8), low = static_cast<char>(u & 0xff);
    out += big_endian ? std::string{high, low} : std::string{low, high};
  };
  std::size_t pos = 0;
  while (pos < s.size()) {
    const char32_t c = model::next_scalar(s, pos);
    if (c < 0x10000) {
      unit(c);
    } else {
      unit(0xd800 + ((c - 0x10000) >> 10));
      unit(0xdc00 + ((c - 0x10000) & 0x3ff));
    }
  }
  return out;
}
// URL-safe Base64 (RFC 4648 section 5), with or without its padding.
inline std::string base64url(const std::string& s, bool padded) {
  std::string out = platform::base64url({reinterpret_cast<const unsigned char*>(s.data()), s.size()});
  while (padded && out.size() % 4 != 0) out += '=';
  return out;
}
// The text in two encoded words of RFC 2047, split after `first` bytes.
inline std::string two_encoded_words(const std::string& s, std::size_t first, char encoding) {
  const auto word = [&](const std::string& part) {
    return "=?utf-8?" + std::string(1, encoding) + "?" +
           (encoding == 'B' ? platform::base64(part) : quoted_printable(part)) + "?=";
  };
  return word(s.substr(0, first)) + " " + word(s.substr(first));
}

inline std::vector<EchoedPassword> echoed_passwords(const std::string& smtp_user) {
  const std::string pw = "Tr0ub4dor&3xyz";
  // AUTH PLAIN's string as each server's user name makes it.
  const std::string imap_plain = platform::base64(std::string(1, '\0') + "u" + '\0' + pw);
  const std::string smtp_plain = platform::base64(std::string(1, '\0') + smtp_user + '\0' + pw);
  const std::size_t imap_half = imap_plain.size() / 2, smtp_half = smtp_plain.size() / 2;
  const std::string quoted_pw = "pw\"of\\Ann3";
  // Composed as typed; the server writes it decomposed, or upper-cased.
  const std::string beyond = "Stra\u00dfe-K\u00f69!", decomposed = "Stra\u00dfe-Ko\u03089!",
                    upper = "STRASSE-K\u00d69!";
  // A password of 22 characters that the reader's cut (the first
  // platform::kWordsKept bytes of an IMAP status answer, 4,096 of an SMTP
  // reply line) ends after 14 of them: blanks before it move it there.
  const std::string long_pw = "Correct-Horse-Battery9";
  const std::string imap_cut = "Rejected" + std::string(platform::kWordsKept - 6 - 14 - 8, ' ') + long_pw;
  const std::string smtp_cut = "535 5.7.8 Rejected" + std::string(4096 - 18 - 14, ' ') + long_pw;
  const std::string cut_short = pw.substr(0, pw.size() - 2);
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
      {"as HTML character references", pw, "bad login: user u password Tr0ub4dor&amp;3xyz",
       "535 5.7.8 bad login: user qm password Tr0ub4dor&amp;3xyz"},
      {"as numeric HTML references, every character", beyond, "Rejected " + html_references(beyond, true),
       "535 5.7.8 Rejected " + html_references(beyond)},
      {"quoted-printable", pw, "Rejected Tr0ub4dor=263xyz", "535 5.7.8 Rejected Tr0ub4dor=263xyz"},
      {"RFC 2047 Q, split across two encoded words", beyond, "Rejected " + two_encoded_words(beyond, 5, 'Q'),
       "535 5.7.8 Rejected " + two_encoded_words(beyond, 5, 'Q')},
      {"JSON escapes", pw, "{\"error\":\"bad password Tr0ub4dor\\u00263xyz\"}",
       "535 5.7.8 {\"error\":\"bad password Tr0ub4dor\\u00263xyz\"}"},
      {"JSON escapes beyond ASCII", beyond, "Rejected \"" + json_escaped(beyond) + "\"",
       "535 5.7.8 Rejected \"" + json_escaped(beyond) + "\""},
      {"URL-safe Base64 without padding", beyond, "Rejected " + base64url(beyond, false),
       "535 5.7.8 Rejected " + base64url(beyond, false)},
      {"URL-safe Base64 with padding", beyond, "Rejected " + base64url(beyond, true),
       "535 5.7.8 Rejected " + base64url(beyond, true)},
      {"Base64 of its UTF-16", pw, "Rejected " + platform::base64(utf16(pw, false)),
       "535 5.7.8 Rejected " + platform::base64(utf16(pw, false))},
      {"Base64 split across two encoded words", pw, "Rejected " + two_encoded_words(pw, 7, 'B'),
       "535 5.7.8 Rejected " + two_encoded_words(pw, 7, 'B')},
      {"decomposed, typed composed", beyond, "Rejected " + decomposed, "535 5.7.8 Rejected " + decomposed},
      {"fully upper-cased", beyond, "REJECTED " + upper, "535 5.7.8 REJECTED " + upper},
      {"cut two characters short", pw, "Rejected " + cut_short, "535 5.7.8 Rejected " + cut_short},
      {"cut by the reader after 14 of 22 characters", long_pw, imap_cut, smtp_cut},
      {"one letter", "x", "Authentication failed.", "535 5.7.8 Authentication failed."},
      {"a word of the refusal", "failed", "Authentication failed.", "535 5.7.8 Authentication failed."},
      // No form of the password: the words are shown.
      {"no form of it", pw, "Authentication failed for u.",
       "535 5.7.8 Username and Password not accepted", false},
      {"less than half of it", pw, "Rejected Tr0ub4 (u)", "535 5.7.8 Rejected Tr0ub4", false},
  };
}

}  // namespace testing_support
