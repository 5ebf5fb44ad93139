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
// secret, or enough of it to guess the rest from: a run of its characters
// half as long as it or longer, and at least four, wherever the run starts
// or ends (so also a secret the server's line or the reader's cut ends).
// Looked for as sent; with white space, line breaks or invisible characters
// anywhere in it, so across two lines; after Unicode normalisation and full
// case folding (NFD for NFC, "STRASSE" for "Straße"); percent-encoded; with
// backslash or JSON \u escapes; as HTML character references;
// quoted-printable or in RFC 2047's Q encoding; in Base64 of either alphabet,
// with or without padding, of the secret or of its UTF-16, also split across
// encoded words; and inside the Base64 of any text that holds it (the
// sign-in strings of AUTH PLAIN, LOGIN and XOAUTH2) in any letter case and
// across lines. A secret shorter than five characters cannot be told apart
// from chance letters of ordinary words: such a secret always counts as
// repeated. Time is linear in the size of the words, memory in the size of
// the secret beside them.
bool may_repeat_secret(std::span<const std::string_view> lines, std::string_view secret);

// What a sentence says in place of a reply that may repeat the secret, named
// as the user knows it ("password", "access token").
std::string reply_left_out(std::string_view secret_name);

}  // namespace platform
