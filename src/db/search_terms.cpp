#include "db/search_terms.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <limits>

namespace db {
namespace {

// The engine keeps at most this many bytes of a token.
constexpr std::size_t kMaxTokenBytes = 32768;

// The tokenizer `search_index` was declared with ("unicode61
// remove_diacritics 2"), taken from the engine itself so that its terms are
// exactly those of the index.
class IndexTokenizer {
 public:
  explicit IndexTokenizer(Connection& conn) {
    fts5_api* api = nullptr;
    {
      Statement select = conn.cached("SELECT fts5(?1)");
      if (int rc = sqlite3_bind_pointer(select.raw(), 1, &api, "fts5_api_ptr", nullptr); rc != SQLITE_OK)
        throw conn.error(rc);
      select.run();
    }
    if (!api) throw SqlError(SQLITE_ERROR, "The full-text engine is not available");
    void* context = nullptr;
    if (int rc = api->xFindTokenizer(api, "unicode61", &context, &methods_); rc != SQLITE_OK)
      throw SqlError(rc, "The full-text tokenizer is not available");
    const char* args[] = {"remove_diacritics", "2"};
    if (int rc = methods_.xCreate(context, args, 2, &tokenizer_); rc != SQLITE_OK)
      throw SqlError(rc, "The full-text tokenizer could not be set up");
  }
  IndexTokenizer(const IndexTokenizer&) = delete;
  IndexTokenizer& operator=(const IndexTokenizer&) = delete;
  ~IndexTokenizer() {
    if (tokenizer_) methods_.xDelete(tokenizer_);
  }

  void append(std::string_view text, std::vector<std::string>& out) {
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
      throw SqlError(SQLITE_TOOBIG, "The text is too long to index");
    auto each = [](void* context, int, const char* token, int size, int, int) {
      auto* tokens = static_cast<std::vector<std::string>*>(context);
      tokens->emplace_back(token, std::min(static_cast<std::size_t>(size), kMaxTokenBytes));
      return SQLITE_OK;
    };
    // An empty text may have no data pointer.
    const char* data = text.data() ? text.data() : "";
    int rc = methods_.xTokenize(tokenizer_, &out, FTS5_TOKENIZE_DOCUMENT, data, static_cast<int>(text.size()), each);
    if (rc != SQLITE_OK) throw SqlError(rc, "The text could not be split into words");
  }

 private:
  fts5_tokenizer methods_{};
  Fts5Tokenizer* tokenizer_ = nullptr;
};

bool has_term_list(Connection& conn) {
  Statement select = conn.cached(
      "SELECT EXISTS (SELECT 1 FROM main.sqlite_schema WHERE type = 'table' AND name = 'qm_search_terms')");
  select.expect_row();
  return select.boolean(0);
}

// The vocabulary's way, for a file without the list. Each step asks for the
// first instance at or after the next possible term (the last one followed
// by a NUL byte, which no term holds), so no term's matches are read
// through: the vocabulary's per-term counts would read every match.
std::optional<std::vector<std::string>> vocabulary_terms(Connection& conn, const std::string& prefix,
                                                         std::size_t max_terms) {
  conn.exec("CREATE VIRTUAL TABLE IF NOT EXISTS temp.qm_index_terms USING fts5vocab(main, search_index, 'instance')");
  std::vector<std::string> terms;
  std::string from = prefix;
  Statement select = conn.cached("SELECT term FROM temp.qm_index_terms WHERE term >= ?1 LIMIT 1");
  for (;;) {
    select.bind(1, std::string_view(from));
    if (!select.step()) break;
    std::string term = select.text(0);
    select.reset();
    if (term.compare(0, prefix.size(), prefix) != 0) break;
    if (terms.size() == max_terms) return std::nullopt;
    from = term + '\0';
    terms.push_back(std::move(term));
  }
  return terms;
}

}  // namespace

std::string index_phrase(const std::vector<std::string>& tokens) {
  std::string out = "\"";
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (i) out += ' ';
    for (char c : tokens[i]) {
      if (c == '"') out += '"';
      out += c;
    }
  }
  return out + '"';
}

std::vector<std::string> index_tokens(Connection& conn, std::string_view text) {
  std::vector<std::string> tokens;
  IndexTokenizer(conn).append(text, tokens);
  return tokens;
}

void note_terms(Connection& conn, std::initializer_list<std::string_view> texts) {
  if (!has_term_list(conn)) return;
  std::vector<std::string> terms;
  IndexTokenizer tokenizer(conn);
  for (std::string_view text : texts) tokenizer.append(text, terms);
  std::sort(terms.begin(), terms.end());
  terms.erase(std::unique(terms.begin(), terms.end()), terms.end());
  Statement insert = conn.cached("INSERT OR IGNORE INTO main.qm_search_terms (term) VALUES (?1)");
  for (const std::string& term : terms) {
    insert.bind(1, std::string_view(term)).run();
    insert.reset();
  }
}

void keep_search_terms(Connection& conn) {
  if (has_term_list(conn)) return;
  // The vocabulary lists the terms in order, so the list is written in order.
  Savepoint savepoint(conn);
  conn.exec(
      "CREATE VIRTUAL TABLE IF NOT EXISTS temp.qm_index_rows USING fts5vocab(main, search_index, 'row');\n"
      "CREATE TABLE main.qm_search_terms (term TEXT PRIMARY KEY) WITHOUT ROWID;\n"
      "INSERT INTO main.qm_search_terms (term) SELECT term FROM temp.qm_index_rows;");
  savepoint.release();
}

std::optional<std::vector<std::string>> terms_starting(Connection& conn, const std::string& prefix,
                                                       std::size_t max_terms) {
  if (!has_term_list(conn)) return vocabulary_terms(conn, prefix, max_terms);
  // Beyond this many listed terms the prefix is left to the index without
  // looking for stale ones.
  const std::size_t listed_bound = 4 * max_terms;
  std::vector<std::string> listed;
  {
    Statement select = conn.cached("SELECT term FROM main.qm_search_terms WHERE term >= ?1 ORDER BY term");
    select.bind(1, std::string_view(prefix));
    while (select.step()) {
      std::string term = select.text(0);
      if (term.compare(0, prefix.size(), prefix) != 0) break;
      if (listed.size() == listed_bound) return std::nullopt;
      listed.push_back(std::move(term));
    }
  }
  if (listed.size() <= max_terms) return listed;
  // Too many: count again without the terms no message holds any more, and
  // drop those from the list. Checking and dropping in one transaction keeps
  // a term another writer adds meanwhile. Dropping only saves later work, so
  // a failure to write (another writer holds the file) leaves the list as it
  // is and the answer stands.
  Savepoint savepoint(conn);
  std::vector<std::string> held, stale;
  for (std::string& term : listed) {
    Statement probe = conn.cached("SELECT 1 FROM search_index WHERE search_index MATCH ?1 LIMIT 1");
    probe.bind(1, index_phrase({term}));
    (probe.step() ? held : stale).push_back(std::move(term));
  }
  try {
    for (const std::string& term : stale)
      conn.cached("DELETE FROM main.qm_search_terms WHERE term = ?1").bind(1, std::string_view(term)).run();
    savepoint.release();
  } catch (const SqlError&) {
    // rolled back by the savepoint's guard
  }
  if (held.size() > max_terms) return std::nullopt;
  return held;
}

}  // namespace db
