/*
 * Turns the search box's text into a Parsed record. tokens splits the text on Unicode white space
 * outside double quotes and drops the quote marks. parse then reads each token either as a known
 * key:value filter or as a free word. Free words and from:/to:/subject: values become quoted FTS5
 * terms through term, are joined by blanks into fts, and are also kept in words. after: and
 * before: values must pass day_start; an invalid date falls back to a plain word.
 */
#include "search/query.hpp"
#include "model/text.hpp"

#include <chrono>

namespace search {
namespace {

bool has_space(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    if (model::is_unicode_space(model::next_scalar(text, pos))) return true;
  }
  return false;
}

// A quote toggles quoting wherever it stands: from:"Ann Lee" x gives the tokens from:Ann Lee and
// x, and an unmatched quote keeps the rest of the query as one token.
std::vector<std::string> tokens(std::string_view query) {
  std::vector<std::string> out;
  std::string current;
  bool quoted = false;
  for (std::size_t pos = 0; pos < query.size();) {
    const std::size_t start = pos;
    const char32_t cp = model::next_scalar(query, pos);
    if (cp == U'"') {
      quoted = !quoted;
    } else if (model::is_unicode_space(cp) && !quoted) {
      if (!current.empty()) out.push_back(std::move(current));
      current.clear();
    } else {
      current.append(query.substr(start, pos - start));
    }
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

// "%Y-%m-%d" as midnight UTC; none unless it names a real day.
std::optional<std::int64_t> day_start(std::string_view value) {
  auto digits = [&](std::size_t from, std::size_t count, int& out) {
    out = 0;
    for (std::size_t i = from; i < from + count; ++i) {
      if (value[i] < '0' || value[i] > '9') return false;
      out = out * 10 + (value[i] - '0');
    }
    return true;
  };
  int y = 0, m = 0, d = 0;
  // Only the exact ten-character shape passes here; a day that does not exist, such as the 31st of
  // a 30-day month, is caught by ymd.ok() below.
  if (value.size() != 10 || value[4] != '-' || value[7] != '-' || !digits(0, 4, y) || !digits(5, 2, m) ||
      !digits(8, 2, d))
    return std::nullopt;
  std::chrono::year_month_day ymd{std::chrono::year{y}, std::chrono::month{static_cast<unsigned>(m)},
                                  std::chrono::day{static_cast<unsigned>(d)}};
  if (!ymd.ok()) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::sys_days{ymd}.time_since_epoch()).count();
}

}  // namespace

std::string term(std::string_view word) {
  std::string out = "\"";
  for (char c : word) {
    // A quote inside the word is doubled, which is how an FTS5 string escapes it.
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  // "ann" gives "ann"* as a prefix match; "ann lee" gives the phrase "ann lee" with no star.
  if (!has_space(word)) out += '*';
  return out;
}

Parsed parse(std::string_view query) {
  Parsed parsed;
  std::vector<std::string> terms;
  for (std::string& token : tokens(query)) {
    std::size_t colon = token.find(':');
    // A token ending in its colon, such as from:, is read as a plain word. The key is
    // ASCII-lowercased, so FROM:x counts as from:.
    if (colon != std::string::npos && colon + 1 < token.size()) {
      std::string key = model::ascii_lower(std::string_view(token).substr(0, colon));
      std::string value = token.substr(colon + 1);
      std::string lowered = model::ascii_lower(value);
      const char* column = key == "from" ? "sender:" : key == "to" ? "recipients:" : key == "subject" ? "subject:" : nullptr;
      if (column) {
        terms.push_back(column + term(value));
        parsed.words.push_back(std::move(value));
        continue;
      }
      if (key == "in") {
        parsed.folder = std::move(value);
        continue;
      }
      // An is: or has: value that is not recognised, such as is:read, falls through and is
      // searched as a plain word.
      if (key == "is" && lowered == "unread") {
        parsed.unread = true;
        continue;
      }
      if (key == "is" && lowered == "flagged") {
        parsed.flagged = true;
        continue;
      }
      if (key == "has" && lowered == "attachment") {
        parsed.has_attachment = true;
        continue;
      }
      // An after: or before: date that day_start rejects also falls through to a plain word.
      if (key == "after" || key == "before") {
        if (auto day = day_start(value)) {
          (key == "after" ? parsed.after : parsed.before) = day;
          continue;
        }
      }
    }
    terms.push_back(term(token));
    parsed.words.push_back(std::move(token));
  }
  // fts stays unset when no term was given, and empty() relies on that.
  if (!terms.empty()) {
    std::string fts;
    for (const std::string& t : terms) {
      if (!fts.empty()) fts += ' ';
      fts += t;
    }
    parsed.fts = std::move(fts);
  }
  return parsed;
}

}  // namespace search
