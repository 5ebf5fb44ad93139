#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The search box's query language: free words plus prefixed filters (from:,
// to:, subject:, in:, is:, has:, after:, before:). Parsing touches neither the
// store nor the network.
namespace search {

struct Parsed {
  // FTS5 query text: every term in query order joined by one blank; none
  // when the query gave no term.
  std::optional<std::string> fts;
  // The plain words, as typed (case kept), for server search.
  std::vector<std::string> words;
  // The value of the last in: filter.
  std::optional<std::string> folder;
  bool unread = false;
  bool flagged = false;
  bool has_attachment = false;
  // Midnight UTC of the day named by the last valid after: / before:.
  std::optional<std::int64_t> after;
  std::optional<std::int64_t> before;

  // True when the query gave nothing to search by (no term, flag, folder or
  // date); such a query finds nothing.
  bool empty() const {
    return !fts && !folder && !unread && !flagged && !has_attachment && !after && !before;
  }
};

// One word as a full-text term: quoted with its quotes doubled; a prefix
// match (trailing "*") unless the word holds white space, then a phrase.
std::string term(std::string_view word);

// Never fails: every input gives a record.
Parsed parse(std::string_view query);

}  // namespace search
