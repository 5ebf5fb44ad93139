#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.hpp"
#include "model/records.hpp"

// Mail rules, signatures with each account's defaults, and the files picked
// in the attach dialog.
namespace db {

// By position, then id; a JSON column that does not read gives "" fields.
std::vector<Rule> list_rules(Connection& conn);
// Id 0, or an id no row has any more, stores a new rule (the user's work is
// kept); returns the rule's id.
std::int64_t save_rule(Connection& conn, const Rule& rule);
void delete_rule(Connection& conn, std::int64_t rule_id);

// Id 0, or an id no row has any more, stores a new signature; returns its id.
std::int64_t save_signature(Connection& conn, const Signature& signature, std::string_view plain);
// By name, ASCII case ignored.
std::vector<Signature> list_signatures(Connection& conn);
void delete_signature(Connection& conn, std::int64_t signature_id);
bool signature_exists(Connection& conn, std::int64_t signature_id);
std::vector<SignatureDefaults> signature_defaults(Connection& conn);
void set_signature_defaults(Connection& conn, const SignatureDefaults& defaults);

// Records a path chosen in the file dialog, now.
void remember_picked(Connection& conn, std::string_view path);
// Whether exactly that path was picked.
bool was_picked(Connection& conn, std::string_view path);
// Forgets picks older than seven days unless a draft's content names the path
// (as a JSON string).
void forget_old_picks(Connection& conn, std::int64_t now);
// Whether a draft other than `except_id` keeps the taken-up files' folder of
// that name (StoredDraft::taken_folder).
bool draft_keeps_taken_folder(Connection& conn, std::string_view name, std::int64_t except_id);
// Every path the drafts' contents list as attachments (the texts of their
// "attachments" arrays; a content that is not JSON lists none).
std::vector<std::string> draft_attachment_paths(Connection& conn);

}  // namespace db
