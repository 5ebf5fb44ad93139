#include "db/contacts.hpp"

#include "model/text.hpp"

namespace db {

std::string like_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '%' || c == '_' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

void remember_contact(Connection& conn, std::string_view name, std::string_view address, std::int64_t uses,
                      std::int64_t when) {
  if (address.find('@') == std::string_view::npos) return;
  std::string_view stored_name = name == address ? std::string_view() : name;
  conn.cached(
          "INSERT INTO contacts (address, name, use_count, last_used) VALUES (?1, ?2, ?3, ?4)\n"
          "ON CONFLICT (address) DO UPDATE SET use_count = use_count + ?3, last_used = max(last_used, ?4),\n"
          "name = CASE WHEN excluded.name != '' THEN excluded.name ELSE name END")
      .bind_all(model::ascii_lower(address), stored_name, uses, when)
      .run();
}

// GCC 12 at -O3 reports an overlapping memcpy inside std::string's
// operator+ of a C string and a temporary string, a known false
// positive of that release: silenced for this function only.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
std::vector<Contact> suggest_contacts(Connection& conn, std::string_view typed, std::uint32_t limit) {
  std::string pattern = "%" + like_escape(model::trim_unicode_space(typed)) + "%";
  Statement select = conn.cached(
      "SELECT name, address FROM contacts WHERE address LIKE ?1 ESCAPE '\\' OR name LIKE ?1 ESCAPE '\\'"
      " ORDER BY use_count DESC, last_used DESC LIMIT ?2");
  select.bind_all(pattern, limit);
  std::vector<Contact> contacts;
  while (select.step()) contacts.push_back(Contact{select.text(0), select.text(1)});
  return contacts;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace db
