#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "db/connection.hpp"
#include "model/records.hpp"

namespace db {

// Adds `uses` to the contact (created when new) and keeps the newer of its
// last use and `when` (mail is stored newest first, so a sender's older mail
// arrives later and must not date the contact back). An
// address without "@" is skipped; a name equal to the address counts as none;
// a known contact keeps its name unless a non-empty one is given.
void remember_contact(Connection& conn, std::string_view name, std::string_view address, std::int64_t uses,
                      std::int64_t when);

// Contacts whose address or name holds the typed text (trimmed; ASCII case
// ignored; "%" and "_" match themselves), most used first, then most
// recently used.
std::vector<Contact> suggest_contacts(Connection& conn, std::string_view typed, std::uint32_t limit);

// `text` as a LIKE pattern matching itself, for "... LIKE ? ESCAPE '\'".
std::string like_escape(std::string_view text);

}  // namespace db
