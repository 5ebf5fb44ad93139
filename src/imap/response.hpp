#pragma once

// IMAP server answers (RFC 3501 section 7) as typed records, the framing of
// one answer out of a byte buffer, and its parser. No I/O here.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/server_words.hpp"

namespace imap {

// Thrown for bytes that are not a well-formed answer; the text is the parse
// failure without the "parse: " prefix.
struct ParseError {
  std::string what;
  // Set when the answer passed one of the framer's bounds (Limits): the
  // server chose to send that much, it was not misread.
  enum class Bound { none, size, capability } bound = Bound::none;
};

// Status of a tagged completion or an untagged status answer.
enum class Status { ok, no, bad, preauth, bye };

// OK / NO / BAD / PREAUTH / BYE, tagged or not: "[code]" and the text.
struct StatusInfo {
  Status status = Status::ok;
  std::optional<std::string> code;  // what stood between the brackets
  std::string text;
};

struct Tagged {
  std::string tag;
  StatusInfo info;
};

struct Continuation {
  std::string text;
};

struct UntaggedStatus {
  StatusInfo info;
};

struct Capabilities {
  std::vector<std::string> names;
};

struct FlagList {
  std::vector<std::string> flags;
};

// "* n EXISTS", "* n RECENT", "* n EXPUNGE".
struct Counter {
  enum Kind { exists, recent, expunge } kind;
  std::uint32_t number;
};

struct SearchResult {
  std::vector<std::uint32_t> numbers;
};

struct ListEntry {
  std::vector<std::string> attributes;  // as sent, e.g. "\\HasNoChildren"
  std::optional<char> delimiter;
  std::string name;  // the raw (modified UTF-7) name
};

// One BODY[section] (or RFC822.*) item of a FETCH answer.
struct BodySection {
  std::string section;  // "HEADER", "" for the whole message, "TEXT", ...
  std::optional<std::string> data;  // NIL gives none
};

struct Fetch {
  std::uint32_t seq = 0;
  std::optional<std::uint32_t> uid;
  std::optional<std::vector<std::string>> flags;
  std::optional<std::int64_t> internal_date;  // Unix seconds
  std::optional<std::uint64_t> size;
  std::vector<BodySection> sections;

  const BodySection* section(std::string_view name) const;
};

// "* STATUS mailbox (MESSAGES n UIDNEXT n ...)" (RFC 3501 7.2.4, RFC 7162
// for HIGHESTMODSEQ); items the server left out stay empty.
struct MailboxStatus {
  std::string name;  // the raw (modified UTF-7) name
  std::optional<std::uint32_t> messages;
  std::optional<std::uint32_t> uid_next;
  std::optional<std::uint32_t> uid_validity;
  std::optional<std::uint64_t> highest_modseq;
};

// An untagged answer this client does not use (the name only).
struct Other {
  std::string name;
};

// An untagged answer that could not be read. The framing still found its
// end (literals counted), so the answers after it are read as usual; the
// client passes it over instead of giving up the connection.
struct Unreadable {
  std::string what;  // the parse failure
  std::string line;  // the answer as the server sent it, its first line, shortened
  // The message number of a "* n ..." answer: message data (FETCH, EXPUNGE,
  // EXISTS) that tells of a change the client could not read.
  std::optional<std::uint32_t> number;
  // Its word, upper-cased ("LIST", "FETCH", "OK"); "" when none could be
  // read. Only an answer of the word a command asks for can be part of
  // its result.
  std::string name;
};

using Response = std::variant<Tagged, Continuation, UntaggedStatus, Capabilities, FlagList, Counter, SearchResult,
                              ListEntry, Fetch, MailboxStatus, Other, Unreadable>;

// Size limits of one answer: text outside literals, and one literal; how
// much of a status answer's text is kept (see Framer); and the longest
// capability list, as a CAPABILITY answer or a response code. A server
// names a few dozen capabilities; a list of megabytes would be read and
// searched on every question about one.
struct Limits {
  std::size_t line = 64u << 20;
  std::size_t literal = 256u << 20;
  std::size_t status = platform::kWordsKept;
  std::size_t capability = 64u << 10;
};

// Finds where the first complete answer in a growing buffer ends. It keeps
// how far it has looked, so feeding it a multi-megabyte answer chunk by
// chunk costs linear time. Throws ParseError beyond the limits.
//
// A line ending in "{n}" announces a literal only where one can stand: never
// in a status answer (OK, NO, BAD, BYE, PREAUTH, tagged or not) or a
// continuation request, whose text may well end that way ("* OK [ALERT]
// Quota for folder {12}"), nor in an answer of numbers, atoms and flags
// alone (SEARCH, CAPABILITY, FLAGS, EXISTS, ...). Where the answer's grammar
// has a string (a FETCH's message data, the mailbox name of LIST, LSUB and
// STATUS, ...) the literal is taken by its count whatever it holds: those
// bytes are a sender's, or whoever named a folder, to choose, and a folder
// named "+ x" or after the next tag must not stop the session. Only in an
// answer this client does not know, whose grammar cannot tell, is a
// would-be literal that holds a line beginning with the pending command's
// tag, "+" or "* BYE" taken for no literal: those lines are the server's
// own, and swallowing them would leave the command waiting for a completion
// already sent.
//
// No byte inside a literal is ever read as framing: a "{n}" counts only
// where its "{" lies after the end of the line's last literal. A folder
// named "Steuer {2024}", sent as a literal that ends its LIST line, is a
// name, not the announcement of 2024 more bytes.
//
// A status answer (OK, NO, BAD, BYE or PREAUTH, tagged or not, and a
// continuation request) is one line: a response code the client reads
// ("[PERMANENTFLAGS (...)]", "[COPYUID ...]") and the server's words after
// it. The code is kept whole, however long (a folder with a hundred long
// keywords gives a PERMANENTFLAGS code of many kilobytes), up to the line
// limit; of the words after it only the first `Limits::status` bytes and
// the line end are kept (of a line without a code, its first
// `Limits::status` bytes). The rest is handed to the caller to drop as it
// arrives (take_drop), so a refusal of megabytes never lies whole in
// memory; the line limit still counts it all.
//
// A capability list longer than `Limits::capability` is refused as soon as
// it is seen to be (ParseError::Bound::capability).
class Framer {
 public:
  explicit Framer(Limits limits = {}) : limits_(limits) {}
  // The length of the complete answer at the start of buffer, or none yet
  // (also when bytes are to be dropped first).
  std::optional<std::size_t> complete(std::string_view buffer);
  // Bytes of the buffer given to complete() that the caller removes before
  // calling it again: `length` bytes from `at`.
  struct Drop {
    std::size_t at = 0;
    std::size_t length = 0;
  };
  std::optional<Drop> take_drop() { return std::exchange(drop_, std::nullopt); }
  // Forget the answer just taken out of the buffer.
  void reset() { *this = Framer(limits_, std::move(tag_)); }
  // Whether part of an answer has been seen.
  bool started() const { return scanned_ > 0; }
  // The tag of the command whose completion is awaited ("" for none).
  void expect_tag(std::string tag) { tag_ = std::move(tag); }
  // Other bounds from the next answer on.
  void set_limits(Limits limits) { limits_ = limits; }

 private:
  Framer(Limits limits, std::string tag) : limits_(limits), tag_(std::move(tag)) {}
  // What may follow "{n}" at the end of the answer's lines.
  enum class Kind { unknown, no_literals, checked_literals, literals };
  // Decided by the answer's first line.
  static Kind kind_of(std::string_view first);
  // Whether an answer that starts so is a status answer.
  static bool is_status_line(std::string_view start);
  // Whether the line at `at` is one a literal must not swallow; none while
  // too few bytes are there to tell.
  std::optional<bool> servers_own_line(std::string_view buffer, std::size_t at) const;
  // Of a first line longer than a status answer keeps, which is in the
  // buffer up to `upto`: where its kept bytes end (npos: every byte is kept,
  // it is no status answer), or none while its response code has not ended.
  std::optional<std::size_t> words_kept(std::string_view buffer, std::size_t upto);

  Limits limits_;
  std::string tag_;
  Kind kind_ = Kind::unknown;
  std::size_t scanned_ = 0;      // bytes of the buffer already looked at
  std::size_t text_ = 0;         // text bytes outside literals
  std::size_t literal_left_ = 0; // bytes of a literal still to come
  std::size_t literal_end_ = 0;  // where the answer's last literal ends
  // A literal whose lines are being looked at: where it starts (just after
  // its announcing line), where it ends, and the next line start to look at.
  std::size_t checked_from_ = 0, checked_end_ = 0, check_at_ = 0;
  // How far the search for the next line start has looked.
  std::size_t check_searched_ = 0;
  bool checking_ = false;
  // Where a status line's kept bytes end, once known (words_kept), and how
  // far its response code has been searched for its end.
  std::optional<std::size_t> kept_;
  std::size_t code_searched_ = 0;
  // Bytes of the status line dropped so far, and the drop asked for.
  std::size_t dropped_ = 0;
  std::optional<Drop> drop_;
};

// Parses one complete answer (as framed above, CRLF included).
Response parse_response(std::string_view raw);

// For an answer parse_response refused: an untagged one ("* ...") as
// Unreadable, with its message number when it has one; none for a tagged
// answer or a continuation request, which cannot be passed over.
std::optional<Unreadable> unreadable(std::string_view raw, std::string what);

// "14-Dec-2026 06:03:09 +0000" (day may be space-padded) to Unix seconds.
std::optional<std::int64_t> parse_internal_date(std::string_view text);

}  // namespace imap
