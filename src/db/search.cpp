#include "db/search.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "db/contacts.hpp"
#include "db/counters.hpp"
#include "db/messages.hpp"
#include "db/search_terms.hpp"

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

namespace {

// The filters' bounds and the query's dates together: the later lower bound
// and the earlier upper bound.
DateBounds search_bounds(const search::Parsed& parsed, const SearchFilters& filters, std::int64_t now) {
  DateBounds bounds = filter_bounds(filters, now);
  auto later = [](std::optional<std::int64_t> a, std::optional<std::int64_t> b) {
    return a && b ? std::optional(std::max(*a, *b)) : a ? a : b;
  };
  auto earlier = [](std::optional<std::int64_t> a, std::optional<std::int64_t> b) {
    return a && b ? std::optional(std::min(*a, *b)) : a ? a : b;
  };
  return {later(bounds.lower, parsed.after), earlier(bounds.upper, parsed.before)};
}

}  // namespace

// GCC 12 at -O3 reports an overlapping memcpy inside std::string's
// operator+ of a C string and a temporary string, and a
// moved-from std::variant as maybe uninitialised when it is pushed into the
// parameters: false positives, silenced for this function only.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
std::optional<SearchStatement> search_statement(const search::Parsed& parsed, const SearchFilters& filters,
                                                std::int64_t now, std::uint32_t limit,
                                                const std::vector<std::int64_t>& walk_accounts, bool exact_terms) {
  if (parsed.empty()) return std::nullopt;
  SearchStatement out;
  std::string head(summary_select);
  if (!walk_accounts.empty()) {
    // The date index is the outer loop, so the ORDER BY ... LIMIT stops early.
    head.replace(head.find("FROM messages m"), 15, "FROM messages m INDEXED BY messages_by_date");
  } else if (parsed.fts) {
    head += " JOIN search_index s ON s.rowid = m.id";
  }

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

  auto [lower, upper] = search_bounds(parsed, filters, now);

  // Walking, each row is looked up in the full-text index by its id; with a
  // prefix term the matches are gathered once into a set instead, as asking
  // row by row would expand the prefix over the whole index at every row.
  if (parsed.fts)
    add(walk_accounts.empty() ? "search_index MATCH ?"
        : exact_terms         ? "EXISTS (SELECT 1 FROM search_index WHERE search_index MATCH ? AND rowid = m.id)"
                              : "m.id IN (SELECT rowid FROM search_index WHERE search_index MATCH ?)",
        *parsed.fts);
  if (filters.account_id) add("m.account_id = ?", *filters.account_id);
  if (lower) add("m.date >= ?", *lower);
  if (upper) add("m.date < ?", *upper);
  // The folder text matches a name literally (ASCII case ignored): "%" and
  // "_" in a folder's name are common and must not act as wildcards.
  if (parsed.folder) add("(f.name LIKE ? ESCAPE '\\' OR f.role = lower(?))", like_escape(*parsed.folder));
  if (filters.has_attachment || parsed.has_attachment) add("m.has_attachment = 1", std::nullopt);
  if (parsed.unread) add("m.unread = 1", std::nullopt);
  if (parsed.flagged) add("m.flagged = 1", std::nullopt);

  std::string where;
  for (std::size_t i = 0; i < conditions.size(); ++i) {
    if (i) where += " AND ";
    where += conditions[i];
  }
  std::string order = " ORDER BY m.date DESC LIMIT " + std::to_string(limit);
  if (walk_accounts.empty()) {
    out.sql = head + " WHERE " + where + order;
    return out;
  }
  out.sql = "SELECT * FROM (";
  for (std::size_t i = 0; i < walk_accounts.size(); ++i) {
    out.params.push_back(walk_accounts[i]);
    if (i) out.sql += "\nUNION ALL ";
    out.sql += "SELECT * FROM (" + head + " WHERE m.account_id = ?" + std::to_string(out.params.size()) + " AND " +
               where + order + ")";
  }
  out.sql += ") ORDER BY 11 DESC LIMIT " + std::to_string(limit);  // column 11: m.date
  return out;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace {

// One term of an expression `search::parse` wrote: an optional column name,
// the word (quotes undoubled) and whether it is a prefix term.
struct Term {
  std::string column;  // "sender:" etc., or ""
  std::string word;
  bool prefix = false;
  std::string text;  // as written
};

// The terms of `fts`, which `search::parse` joined with one blank; none if
// it is not of that form.
std::optional<std::vector<Term>> split_terms(std::string_view fts) {
  std::vector<Term> terms;
  std::size_t at = 0;
  while (at < fts.size()) {
    Term term;
    std::size_t start = at;
    if (fts[at] != '"') {
      std::size_t colon = fts.find(':', at);
      if (colon == std::string_view::npos) return std::nullopt;
      term.column = std::string(fts.substr(at, colon + 1 - at));
      at = colon + 1;
    }
    if (at >= fts.size() || fts[at] != '"') return std::nullopt;
    ++at;
    for (;;) {
      if (at >= fts.size()) return std::nullopt;
      if (fts[at] == '"') {
        if (at + 1 < fts.size() && fts[at + 1] == '"') {
          term.word += '"';
          at += 2;
          continue;
        }
        ++at;
        break;
      }
      term.word += fts[at++];
    }
    if (at < fts.size() && fts[at] == '*') {
      term.prefix = true;
      ++at;
    }
    term.text = std::string(fts.substr(start, at - start));
    terms.push_back(std::move(term));
    if (at < fts.size()) {
      if (fts[at] != ' ') return std::nullopt;
      ++at;
    }
  }
  return terms;
}

}  // namespace

// A prefix term is a phrase whose last token is a prefix (FTS5 tokenizes the
// quoted text and applies the star to its last token), so it matches exactly
// where one of the phrases ending in an exact term with that prefix matches.
std::optional<std::string> exact_expression(Connection& conn, std::string_view fts, std::size_t max_terms) {
  std::optional<std::vector<Term>> terms = split_terms(fts);
  if (!terms) return std::nullopt;
  // Terms are joined by an explicit AND, the meaning of the blank between
  // them: the engine accepts no blank between two parenthesised groups.
  std::string out;
  for (const Term& term : *terms) {
    if (!out.empty()) out += " AND ";
    if (!term.prefix) {
      out += term.text;
      continue;
    }
    std::vector<std::string> tokens = index_tokens(conn, term.word);
    // A term without any token is left to the engine's own reading.
    if (tokens.empty()) return std::nullopt;
    std::optional<std::vector<std::string>> expansions = terms_starting(conn, tokens.back(), max_terms);
    if (!expansions) return std::nullopt;
    if (expansions->empty()) return "";  // all terms must match, and this one matches nothing
    out += term.column + "(";
    for (std::size_t i = 0; i < expansions->size(); ++i) {
      if (i) out += " OR ";
      tokens.back() = (*expansions)[i];
      out += index_phrase(tokens);
    }
    out += ")";
  }
  return out;
}

namespace {

std::int64_t single_count(Connection& conn, const char* sql, const std::string& text, std::int64_t cap) {
  Statement select = conn.cached(sql);
  select.bind_all(text, cap).expect_row();
  return select.int64(0);
}

// Which accounts to walk by date instead of sorting every match, or none.
// Sorting costs about one row read per match; the walk about limit x
// mailbox / matches, so it wins once matches exceed sqrt(limit x mailbox).
// Only a query whose one selective part is known in advance is walked: the
// full-text words (their matches are counted up to that bound) or "is:unread"
// alone (the unread count is kept in step); other conditions could make the
// walk read the whole mailbox for a few rows.
std::vector<std::int64_t> walk_plan(Connection& conn, const search::Parsed& parsed, const SearchFilters& filters,
                                    std::uint32_t limit) {
  bool other = parsed.folder || parsed.flagged || parsed.has_attachment || filters.has_attachment;
  bool fts_only = parsed.fts && !parsed.unread && !other;
  bool unread_only = !parsed.fts && parsed.unread && !other;
  if (!fts_only && !unread_only) return {};
  std::vector<std::int64_t> accounts;
  std::int64_t mailbox = 0;  // the highest row id: the mailbox's size, near enough, without counting
  {
    Statement select = conn.cached("SELECT id FROM accounts");
    while (select.step())
      if (!filters.account_id || *filters.account_id == select.int64(0)) accounts.push_back(select.int64(0));
    Statement highest = conn.cached("SELECT coalesce(max(id), 0) FROM messages");
    highest.expect_row();
    mailbox = highest.int64(0);
  }
  auto bound = static_cast<std::int64_t>(std::sqrt(static_cast<double>(limit) * static_cast<double>(mailbox)));
  std::int64_t matches = 0;
  if (fts_only) {
    matches = single_count(
        conn, "SELECT count(*) FROM (SELECT 1 FROM search_index WHERE search_index MATCH ?1 LIMIT ?2)", *parsed.fts,
        bound + 1);
  } else {
    ensure_counts(conn);
    Statement select = conn.cached("SELECT coalesce(sum(n), 0) FROM qm_folder_unread");
    select.expect_row();
    matches = select.int64(0);
  }
  if (matches <= bound) return {};
  return accounts;
}

// Which of `ids` the expression (without prefix terms) matches, ascending.
// Ids near each other (gaps up to kNear) are checked together by one query
// over the index between the first and the last of them, which reads the
// matches in that range; an id on its own is looked up alone, which costs a
// new cursor on every segment of the index. Mail stored by the sync has ids
// that follow its date, so the newest messages mostly form ranges.
std::vector<std::int64_t> matching(Connection& conn, const std::string& expression, std::vector<std::int64_t> ids) {
  constexpr std::int64_t kNear = 16;
  std::sort(ids.begin(), ids.end());
  std::vector<std::int64_t> out;
  for (std::size_t i = 0; i < ids.size();) {
    std::size_t j = i;
    while (j + 1 < ids.size() && ids[j + 1] - ids[j] <= kNear) ++j;
    if (j == i) {
      Statement one = conn.cached("SELECT 1 FROM search_index WHERE search_index MATCH ?1 AND rowid = ?2");
      one.bind_all(expression, ids[i]);
      if (one.step()) out.push_back(ids[i]);
    } else {
      Statement range = conn.cached(
          "SELECT rowid FROM search_index WHERE search_index MATCH ?1 AND rowid >= ?2 AND rowid <= ?3 ORDER BY rowid");
      range.bind_all(expression, ids[i], ids[j]);
      std::size_t k = i;
      while (range.step()) {
        std::int64_t rowid = range.int64(0);
        while (k <= j && ids[k] < rowid) ++k;
        if (k <= j && ids[k] == rowid) out.push_back(rowid);
      }
    }
    i = j + 1;
  }
  return out;
}

// The newest `limit` placements whose message the expression matches, newest
// first: the accounts' messages are read newest first, merged by date, in
// chunks, and each chunk's matches are found as `matching` does. Merging
// stops every account's walk as soon as enough matches are found anywhere.
void walk_newest_first(Connection& conn, const std::vector<std::int64_t>& accounts, const std::string& expression,
                       std::optional<std::int64_t> lower, std::optional<std::int64_t> upper, std::uint32_t limit,
                       std::vector<MessageSummary>& out) {
  constexpr std::size_t kChunk = 256;
  struct Walk {
    Statement rows;
    bool more = false;
  };
  std::vector<Walk> walks;
  for (std::int64_t account : accounts) {
    Walk walk{conn.prepare(
                  "SELECT m.id, m.date FROM messages m INDEXED BY messages_by_date\n"
                  "WHERE m.account_id = ?1 AND m.date >= ?2 AND (?3 IS NULL OR m.date < ?3) ORDER BY m.date DESC"),
              false};
    walk.rows.bind_all(account, lower.value_or(std::numeric_limits<std::int64_t>::min()), upper);
    walk.more = walk.rows.step();
    walks.push_back(std::move(walk));
  }
  Statement rows = conn.cached(std::string(summary_select) + " WHERE m.id = ?1");
  std::uint32_t found = 0;
  for (bool more = true; more && found < limit;) {
    std::vector<std::int64_t> chunk;
    while (chunk.size() < kChunk) {
      Walk* newest = nullptr;
      for (Walk& walk : walks)
        if (walk.more && (!newest || walk.rows.int64(1) > newest->rows.int64(1))) newest = &walk;
      if (!newest) {
        more = false;
        break;
      }
      chunk.push_back(newest->rows.int64(0));
      newest->more = newest->rows.step();
    }
    std::vector<std::int64_t> hits = matching(conn, expression, chunk);
    for (std::int64_t id : chunk) {  // newest first
      if (found >= limit) break;
      if (!std::binary_search(hits.begin(), hits.end(), id)) continue;
      rows.bind(1, id);
      while (rows.step()) {
        out.push_back(summary(rows));
        ++found;
      }
      rows.reset();
    }
  }
}

}  // namespace

std::vector<MessageSummary> search(Connection& conn, std::string_view query, const SearchFilters& filters,
                                   std::int64_t now, std::uint32_t limit) {
  search::Parsed parsed = search::parse(query);
  std::vector<MessageSummary> found;
  if (parsed.empty()) return found;
  bool exact_terms = false;
  if (parsed.fts) {
    if (std::optional<std::string> exact = exact_expression(conn, *parsed.fts)) {
      if (exact->empty()) return found;
      parsed.fts = std::move(*exact);
      exact_terms = true;
    }
  }
  std::vector<std::int64_t> walk_accounts = walk_plan(conn, parsed, filters, limit);
  if (exact_terms && !parsed.unread && !walk_accounts.empty()) {
    // Only full-text terms and dates: the walk is done here, chunk by chunk.
    auto [lower, upper] = search_bounds(parsed, filters, now);
    walk_newest_first(conn, walk_accounts, *parsed.fts, lower, upper, limit, found);
    if (found.size() > limit) found.resize(limit);
    return found;
  }
  std::optional<SearchStatement> statement =
      search_statement(parsed, filters, now, limit, walk_accounts, exact_terms);
  Statement select = conn.prepare(statement->sql);
  for (std::size_t i = 0; i < statement->params.size(); ++i)
    std::visit([&](const auto& value) { select.bind(static_cast<int>(i + 1), value); }, statement->params[i]);
  while (select.step()) found.push_back(summary(select));
  return found;
}

}  // namespace db
