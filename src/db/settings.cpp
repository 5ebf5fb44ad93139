#include "db/settings.hpp"

#include "db/accounts_folders.hpp"
#include "db/counters.hpp"
#include "db/messages.hpp"
#include "error/error.hpp"
#include "model/text.hpp"

namespace db {

std::optional<std::string> get_setting(Connection& conn, std::string_view key) {
  Statement select = conn.cached("SELECT value FROM settings WHERE key = ?1");
  select.bind(1, key);
  if (!select.step()) return std::nullopt;
  return select.text(0);
}

void set_setting(Connection& conn, std::string_view key, std::string_view value) {
  conn.cached(setting_upsert_sql).bind_all(key, value).run();
}

void delete_setting(Connection& conn, std::string_view key) {
  conn.cached("DELETE FROM settings WHERE key = ?1").bind(1, key).run();
}

std::optional<std::int64_t> read_undo_seconds(std::string_view text) {
  // At most six digits, so the sum below cannot overflow; leading zeros count.
  if (text.empty() || text.size() > 6) return std::nullopt;
  std::int64_t seconds = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    seconds = seconds * 10 + (c - '0');
  }
  if (seconds > undo_seconds_max) return std::nullopt;
  return seconds;
}

std::int64_t undo_seconds(Connection& conn) {
  std::optional<std::string> stored = get_setting(conn, undo_seconds_key);
  std::optional<std::int64_t> seconds = stored ? read_undo_seconds(*stored) : std::nullopt;
  return seconds.value_or(undo_seconds_default);
}

void check_setting(std::string_view key, std::string_view value) {
  if (key == undo_seconds_key && !read_undo_seconds(value))
    throw Error("The undo delay must be a whole number of seconds from 0 to 86400.");
}

std::string auth_server_key(std::int64_t account_id) { return "auth_server_" + std::to_string(account_id); }

namespace {

// The server most sender checks of the account name, when it names enough of
// them. The counts per server are kept in step (db/counters.hpp) instead of
// being counted over the whole account every round; a check without "id="
// (server ";") counts in the total only.
std::optional<std::string> frequent_server(Connection& conn, std::int64_t account_id) {
  ensure_counts(conn);
  Statement select = conn.cached(
      "SELECT CASE WHEN server <> ';' THEN server END, n FROM qm_auth_servers WHERE account_id = ?1 AND n > 0");
  select.bind(1, account_id);
  std::int64_t total = 0;
  std::int64_t best = 0;
  std::optional<std::string> candidate;
  while (select.step()) {
    std::int64_t n = select.int64(1);
    total += n;
    if (!select.is_null(0) && n > best) {
      best = n;
      candidate = select.text(0);
    }
  }
  if (candidate && best >= 50 && best * 100 >= total * 80) return candidate;
  return std::nullopt;
}

}  // namespace

bool learn_auth_server(Connection& conn, std::int64_t account_id) {
  auto [address, settings] = account_settings(conn, account_id);
  std::optional<std::string> learned =
      settings.is_gmail() ? std::optional<std::string>(kGmailAuthServer) : frequent_server(conn, account_id);
  std::string key = auth_server_key(account_id);
  if (learned == get_setting(conn, key)) return false;
  if (learned)
    set_setting(conn, key, *learned);
  else
    delete_setting(conn, key);
  return true;
}

std::string focus_key(std::string_view address) { return model::unicode_lower(address); }

std::string set_sender_focus(Connection& conn, std::int64_t message_id, bool focused) {
  Statement select = conn.cached("SELECT account_id, from_address FROM messages WHERE id = ?1");
  select.bind(1, message_id).expect_row();
  std::int64_t account_id = select.int64(0);
  std::string address = select.text(1);
  select.reset();
  // Found through the sender index (db/counters.hpp), not by reading the
  // whole account.
  conn.cached("UPDATE messages SET focused = ?3 WHERE account_id = ?1 AND from_address = ?2")
      .bind_all(account_id, address, focused)
      .run();
  return address;
}

}  // namespace db
