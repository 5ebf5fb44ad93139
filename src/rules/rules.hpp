#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "db/lock.hpp"
#include "model/records.hpp"
#include "parse/records.hpp"

// Mail rules: the first enabled rule that matches a new message acts on it.
namespace rules {

// Empty after trimming white space at both ends.
bool blank(std::string_view text);

// Whether `text` contains `condition`, ignoring case. A condition that is
// blank after trimming white space contains-matches everything.
bool contains(std::string_view text, std::string_view condition);

// Applies the first rule (in list order) that matches the new message. Takes
// the database lock itself; the caller must not hold it. Returns the id of
// the queued move of a "move" or "delete" rule, none otherwise.
std::optional<std::int64_t> apply(db::Shared& db, const std::vector<Rule>& rules, std::int64_t account_id,
                                  std::int64_t message_id, const parse::Header& header, std::int64_t now);

}  // namespace rules
