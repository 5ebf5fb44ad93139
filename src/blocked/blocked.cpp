#include "blocked/blocked.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "actions/actions.hpp"
#include "db/bodies.hpp"
#include "db/settings.hpp"
#include "model/text.hpp"

namespace blocked {
namespace {

constexpr std::string_view setting_key = "blocked_senders";

std::string normalised(std::string_view address) {
  return model::unicode_lower(model::trim_unicode_space(address));
}

// The part after the first "@"; none when there is no "@" or nothing follows.
std::optional<std::string_view> domain_of(std::string_view address) {
  const auto at = address.find('@');
  if (at == std::string_view::npos || at + 1 == address.size()) return std::nullopt;
  return address.substr(at + 1);
}

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// A LIKE pattern that matches text ending with `tail` literally.
std::string like_ending(std::string_view tail) {
  std::string pattern = "%";
  for (char c : tail) {
    if (c == '%' || c == '_' || c == '\\') pattern.push_back('\\');
    pattern.push_back(c);
  }
  return pattern;
}

}  // namespace

std::vector<std::string> list(db::Connection& conn) {
  const std::optional<std::string> value = db::get_setting(conn, setting_key);
  if (!value) return {};
  const nlohmann::json parsed = nlohmann::json::parse(*value, nullptr, false);
  if (!parsed.is_array()) return {};
  std::vector<std::string> entries;
  for (const auto& item : parsed) {
    if (!item.is_string()) return {};
    entries.push_back(item.get<std::string>());
  }
  return entries;
}

void save(db::Connection& conn, const std::vector<std::string>& entries) {
  db::set_setting(conn, setting_key,
                  nlohmann::json(entries).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// GCC 12 at -O3 reports an overlapping memcpy inside std::string's
// operator+ of a C string and a temporary string, a known false
// positive of that release: silenced for these two functions only.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
std::optional<std::string> entry_for(std::string_view address, bool whole_domain) {
  const std::string sender = normalised(address);
  const std::optional<std::string_view> domain = domain_of(sender);
  if (!domain) return std::nullopt;
  return whole_domain ? "@" + std::string(*domain) : sender;
}

bool is_blocked(const std::vector<std::string>& entries, std::string_view address) {
  const std::string sender = normalised(address);
  const std::optional<std::string_view> domain = domain_of(sender);
  for (const std::string& entry : entries) {
    if (!entry.empty() && entry[0] == '@') {
      const std::string_view blocked_domain = std::string_view(entry).substr(1);
      // The domain itself or a sub-domain: "mail.example.com" for
      // "@example.com", never "badexample.com".
      if (domain && (*domain == blocked_domain || ends_with(*domain, "." + std::string(blocked_domain))))
        return true;
    } else if (entry == sender) {
      return true;
    }
  }
  return false;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

std::vector<std::int64_t> inbox_messages(db::Connection& conn, std::string_view entry) {
  // The pattern is escaped rather than stripped of "%" and "_": addresses
  // such as first_last@example.com must still be found.
  db::Statement select = conn.cached(
      "SELECT m.id, m.from_address FROM messages m JOIN message_folders mf ON mf.message_id = m.id "
      "JOIN folders f ON f.id = mf.folder_id\n"
      "          WHERE f.role = 'inbox' AND lower(m.from_address) LIKE ?1 ESCAPE '\\'");
  select.bind(1, like_ending(entry));
  const std::vector<std::string> only{std::string(entry)};
  std::vector<std::int64_t> ids;
  while (select.step()) {
    if (is_blocked(only, select.text(1))) ids.push_back(select.int64(0));
  }
  return ids;
}

Blocked block_sender(db::Shared& db, std::int64_t message_id, bool whole_domain) {
  std::vector<std::int64_t> covered;
  Blocked result;
  {
    db::Guard conn = db::lock(db);
    db::Statement sender = conn->cached("SELECT from_address FROM messages WHERE id = ?1");
    sender.bind(1, message_id);
    sender.expect_row();
    const std::optional<std::string> entry = entry_for(sender.text(0), whole_domain);
    if (!entry) throw Error("This message has no sender address to block.");

    // Read, change and write under one hold of the lock, so two blockings
    // cannot lose each other's entry.
    std::vector<std::string> entries = list(*conn);
    if (std::find(entries.begin(), entries.end(), *entry) == entries.end()) {
      entries.push_back(*entry);
      save(*conn, entries);
    }
    covered = inbox_messages(*conn, *entry);
    result.hold = actions::user_hold_seconds(*conn);
    for (std::int64_t id : covered) {
      if (std::optional<db::Placement> where = db::placement(*conn, id)) result.accounts.push_back(where->account_id);
    }
  }
  std::sort(result.accounts.begin(), result.accounts.end());
  result.accounts.erase(std::unique(result.accounts.begin(), result.accounts.end()), result.accounts.end());

  for (std::int64_t id : covered) {
    try {
      std::optional<std::int64_t> op = actions::move_to_role(db, id, "junk", now(), result.hold);
      if (op) result.op_ids.push_back(*op);
    } catch (const Error&) {
      // No Junk folder, or the message is still being moved: it stays.
    }
  }
  return result;
}

}  // namespace blocked
