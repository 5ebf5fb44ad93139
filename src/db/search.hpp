#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "db/connection.hpp"
#include "model/records.hpp"
#include "search/query.hpp"

// Local search over the full-text index and the message tables.
namespace db {

// The bounds that `SearchFilters.date` asks for at `now`: "past-year" a lower
// bound 12 calendar months back, "older-1y"/"older-2y" an upper bound 12/24
// months back (a day missing in that month becomes the month's last day),
// "custom" the filters' own after/before.
struct DateBounds {
  std::optional<std::int64_t> lower;  // m.date >= lower
  std::optional<std::int64_t> upper;  // m.date < upper
  bool operator==(const DateBounds&) const = default;
};
DateBounds filter_bounds(const SearchFilters& filters, std::int64_t now);

// The statement a search runs, with its parameters numbered from 1.
struct SearchStatement {
  std::string sql;
  std::vector<std::variant<std::int64_t, std::string>> params;
};
// None when the query gives nothing to search by.
//
// With `walk_accounts` the same rows are read another way: each listed
// account's messages newest first (its date index), checking each against
// the conditions and stopping after `limit` matches, and the accounts' rows merged.
// That beats sorting every match once matches are common. When the
// full-text expression has no prefix term (`exact_terms`), each row is looked
// up in the full-text index by its id; otherwise every match is gathered
// once first, since a prefix term would be expanded again at every row.
std::optional<SearchStatement> search_statement(const search::Parsed& parsed, const SearchFilters& filters,
                                                std::int64_t now, std::uint32_t limit,
                                                const std::vector<std::int64_t>& walk_accounts = {},
                                                bool exact_terms = false);

// The full-text expression of `search::parse` with every prefix term
// replaced by the exact terms of the index that start with it, so that the
// index can answer it lazily, row by row, instead of first merging every
// match of the prefix. It matches exactly the rows the given expression
// matches. "" when a prefix starts no term of the index (nothing matches);
// none when the expression cannot be written so, for instance when a prefix
// starts more than `max_terms` terms.
std::optional<std::string> exact_expression(Connection& conn, std::string_view fts, std::size_t max_terms = 64);

// At most `limit` placements matching the query and filters, newest first;
// [] without reading anything when the query gives nothing to search by.
std::vector<MessageSummary> search(Connection& conn, std::string_view query, const SearchFilters& filters,
                                   std::int64_t now, std::uint32_t limit);

}  // namespace db
