#include "db/search.hpp"

#include <algorithm>
#include <chrono>

#include "db/contacts.hpp"
#include "db/messages.hpp"

namespace db {
namespace {

using namespace std::chrono;

std::int64_t months_back(std::int64_t now, int months) {
  sys_seconds at{seconds{now}};
  sys_days day = floor<days>(at);
  seconds time_of_day = at - day;
  year_month_day ymd{day};
  year_month_day earlier = ymd - std::chrono::months{months};
  if (!earlier.ok()) earlier = year_month_day_last{earlier.year(), month_day_last{earlier.month()}};
  return (sys_days{earlier} + time_of_day).time_since_epoch().count();
}

}  // namespace

DateBounds filter_bounds(const SearchFilters& filters, std::int64_t now) {
  if (filters.date == "past-year") return {months_back(now, 12), std::nullopt};
  if (filters.date == "older-1y") return {std::nullopt, months_back(now, 12)};
  if (filters.date == "older-2y") return {std::nullopt, months_back(now, 24)};
  if (filters.date == "custom") return {filters.after, filters.before};
  return {};
}

std::optional<SearchStatement> search_statement(const search::Parsed& parsed, const SearchFilters& filters,
                                                std::int64_t now, std::uint32_t limit) {
  if (parsed.empty()) return std::nullopt;
  SearchStatement out;
  out.sql = summary_select;
  if (parsed.fts) out.sql += " JOIN search_index s ON s.rowid = m.id";

  std::vector<std::string> conditions;
  // Each "?" of a condition becomes the number of the parameter it adds.
  auto add = [&](std::string condition, std::optional<std::variant<std::int64_t, std::string>> param) {
    if (param) {
      out.params.push_back(std::move(*param));
      std::string mark = "?" + std::to_string(out.params.size());
      for (std::size_t at = condition.find('?'); at != std::string::npos; at = condition.find('?', at + mark.size()))
        condition.replace(at, 1, mark);
    }
    conditions.push_back(std::move(condition));
  };

  DateBounds bounds = filter_bounds(filters, now);
  auto later = [](std::optional<std::int64_t> a, std::optional<std::int64_t> b) {
    return a && b ? std::optional(std::max(*a, *b)) : a ? a : b;
  };
  auto earlier = [](std::optional<std::int64_t> a, std::optional<std::int64_t> b) {
    return a && b ? std::optional(std::min(*a, *b)) : a ? a : b;
  };
  std::optional<std::int64_t> lower = later(bounds.lower, parsed.after);
  std::optional<std::int64_t> upper = earlier(bounds.upper, parsed.before);

  if (parsed.fts) add("search_index MATCH ?", *parsed.fts);
  if (filters.account_id) add("m.account_id = ?", *filters.account_id);
  if (lower) add("m.date >= ?", *lower);
  if (upper) add("m.date < ?", *upper);
  // The folder text matches a name literally (ASCII case ignored): "%" and
  // "_" in a folder's name are common and must not act as wildcards.
  if (parsed.folder) add("(f.name LIKE ? ESCAPE '\\' OR f.role = lower(?))", like_escape(*parsed.folder));
  if (filters.has_attachment || parsed.has_attachment) add("m.has_attachment = 1", std::nullopt);
  if (parsed.unread) add("m.unread = 1", std::nullopt);
  if (parsed.flagged) add("m.flagged = 1", std::nullopt);

  out.sql += " WHERE ";
  for (std::size_t i = 0; i < conditions.size(); ++i) {
    if (i) out.sql += " AND ";
    out.sql += conditions[i];
  }
  out.sql += " ORDER BY m.date DESC LIMIT " + std::to_string(limit);
  return out;
}

std::vector<MessageSummary> search(Connection& conn, std::string_view query, const SearchFilters& filters,
                                   std::int64_t now, std::uint32_t limit) {
  std::optional<SearchStatement> statement = search_statement(search::parse(query), filters, now, limit);
  std::vector<MessageSummary> found;
  if (!statement) return found;
  Statement select = conn.prepare(statement->sql);
  for (std::size_t i = 0; i < statement->params.size(); ++i)
    std::visit([&](const auto& value) { select.bind(static_cast<int>(i + 1), value); }, statement->params[i]);
  while (select.step()) found.push_back(summary(select));
  return found;
}

}  // namespace db
