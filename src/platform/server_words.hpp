#pragma once

// A mail server's own words (the text of an IMAP refusal, an SMTP reply) are
// input like any other: the readers keep only the start of a long answer,
// dropping the rest as it arrives, and what reaches a sentence, a log or the
// store is cut to a few hundred characters. After a refused sign-in they are
// shown only when they hold no form of the secret that went out.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace platform {

// Bytes of one answer's text that a reader keeps: enough to tell whether the
// part shown holds a secret, whatever its form, and nothing like the
// megabytes a hostile server can send.
inline constexpr std::size_t kWordsKept = 8192;
// Characters of a server's text that a sentence shows.
inline constexpr std::size_t kWordsShown = 300;

// The words as a sentence shows them: valid UTF-8, every control and white
// space character a space, invisible formatting characters (zero-width
// spaces and joiners, direction overrides) left out, trimmed, and at most
// `most` characters, "..." marking a cut. Reads only as far as it shows.
std::string shown_words(std::string_view said, std::size_t most = kWordsShown);

// Whether the server's words (its reply's lines, in order) may hold the
// secret: as typed, in any letter case; with white space, line breaks or
// invisible characters anywhere in it, so across two lines; percent-encoded;
// with backslash escapes, as in a quoted string; or inside the Base64 of any
// text that holds it (the sign-in strings of AUTH PLAIN, LOGIN and XOAUTH2),
// in any letter case and across lines. A secret shorter than five bytes
// cannot be told apart from chance letters of ordinary words (and its Base64
// has no group of its own): such a secret always counts as repeated. Time
// and memory are linear in the size of the words.
bool may_repeat_secret(std::span<const std::string_view> lines, std::string_view secret);

// What a sentence says in place of a reply that may repeat the secret, named
// as the user knows it ("password", "access token").
std::string reply_left_out(std::string_view secret_name);

}  // namespace platform
