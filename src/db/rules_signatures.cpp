/*
 * Stores mail rules, signatures with each account's default signatures, and the files picked for
 * attachment, all through cached statements on one Connection. A rule's conditions and actions are
 * kept as JSON columns written with model::column_json and read back leniently through read_json
 * and member. Both save functions update by id and fall back to an insert when no row changed,
 * then return the stored id. Picked files carry a timestamp and are pruned after seven days unless
 * a draft's content still names the path.
 */
#include "db/rules_signatures.hpp"

#include <nlohmann/json.hpp>

#include "model/json_write.hpp"

namespace db {
namespace {

std::string member(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  // Gives "" for a non-object, a missing key or a non-string value, so a malformed column never
  // throws.
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

nlohmann::json read_json(const std::string& text) {
  nlohmann::json parsed = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  // Unparsable text becomes JSON null, which member treats as not an object.
  return parsed.is_discarded() ? nlohmann::json() : parsed;
}

}  // namespace

std::vector<Rule> list_rules(Connection& conn) {
  Statement select = conn.cached("SELECT id, name, enabled, conditions, actions FROM rules ORDER BY position, id");
  std::vector<Rule> rules;
  while (select.step()) {
    nlohmann::json conditions = read_json(select.text(3));
    nlohmann::json actions = read_json(select.text(4));
    rules.push_back(Rule{.id = select.int64(0),
                         .name = select.text(1),
                         .enabled = select.boolean(2),
                         .from_contains = member(conditions, "from"),
                         .subject_contains = member(conditions, "subject"),
                         .action = member(actions, "action"),
                         .target = member(actions, "target")});
  }
  return rules;
}

std::int64_t save_rule(Connection& conn, const Rule& rule) {
  std::string conditions =
      model::column_json(nlohmann::json{{"from", rule.from_contains}, {"subject", rule.subject_contains}});
  std::string actions = model::column_json(nlohmann::json{{"action", rule.action}, {"target", rule.target}});
  if (rule.id != 0) {
    conn.cached("UPDATE rules SET name = ?2, enabled = ?3, conditions = ?4, actions = ?5 WHERE id = ?1")
        .bind_all(rule.id, rule.name, rule.enabled, conditions, actions)
        .run();
    // Zero changes means the row was deleted meanwhile, for example rule 7 removed elsewhere; the
    // insert below then stores it under a new id.
    if (conn.changes() > 0) return rule.id;
  }
  conn.cached("INSERT INTO rules (name, enabled, conditions, actions) VALUES (?1, ?2, ?3, ?4)")
      .bind_all(rule.name, rule.enabled, conditions, actions)
      .run();
  return conn.last_insert_rowid();
}

void delete_rule(Connection& conn, std::int64_t rule_id) {
  conn.cached("DELETE FROM rules WHERE id = ?1").bind(1, rule_id).run();
}

// `plain` is bound separately from the record; list_signatures does not select it back.
std::int64_t save_signature(Connection& conn, const Signature& s, std::string_view plain) {
  if (s.id != 0) {
    conn.cached("UPDATE signatures SET name = ?2, html = ?3, plain = ?4, layout = ?5, image = ?6 WHERE id = ?1")
        .bind_all(s.id, s.name, s.html, plain, s.layout, s.image)
        .run();
    if (conn.changes() > 0) return s.id;
  }
  conn.cached("INSERT INTO signatures (name, html, plain, layout, image) VALUES (?1, ?2, ?3, ?4, ?5)")
      .bind_all(s.name, s.html, plain, s.layout, s.image)
      .run();
  return conn.last_insert_rowid();
}

std::vector<Signature> list_signatures(Connection& conn) {
  Statement select = conn.cached("SELECT id, name, html, layout, image FROM signatures ORDER BY name COLLATE NOCASE");
  std::vector<Signature> signatures;
  while (select.step())
    signatures.push_back(Signature{select.int64(0), select.text(1), select.text(2), select.text(3), select.text(4)});
  return signatures;
}

void delete_signature(Connection& conn, std::int64_t signature_id) {
  conn.cached("DELETE FROM signatures WHERE id = ?1").bind(1, signature_id).run();
}

std::vector<SignatureDefaults> signature_defaults(Connection& conn) {
  Statement select = conn.cached("SELECT account_id, new_id, reply_id FROM signature_defaults");
  std::vector<SignatureDefaults> defaults;
  while (select.step())
    defaults.push_back(SignatureDefaults{select.int64(0), select.opt_int64(1), select.opt_int64(2)});
  return defaults;
}

bool signature_exists(Connection& conn, std::int64_t signature_id) {
  // EXISTS always yields exactly one row, so expect_row holds even for an unknown id.
  Statement select = conn.cached("SELECT EXISTS (SELECT 1 FROM signatures WHERE id = ?1)");
  select.bind(1, signature_id).expect_row();
  return select.boolean(0);
}

void set_signature_defaults(Connection& conn, const SignatureDefaults& d) {
  // The upsert needs a unique constraint on account_id; a second call for the same account
  // replaces both defaults.
  conn.cached(
          "INSERT INTO signature_defaults (account_id, new_id, reply_id) VALUES (?1, ?2, ?3)\n"
          "ON CONFLICT (account_id) DO UPDATE SET new_id = excluded.new_id, reply_id = excluded.reply_id")
      .bind_all(d.account_id, d.new_id, d.reply_id)
      .run();
}

void remember_picked(Connection& conn, std::string_view path) {
  // Picking the same path again refreshes picked_at and restarts its seven-day period.
  conn.cached(
          "INSERT INTO picked_files (path, picked_at) VALUES (?1, ?2)"
          " ON CONFLICT (path) DO UPDATE SET picked_at = excluded.picked_at")
      .bind_all(path, ::now())
      .run();
}

bool was_picked(Connection& conn, std::string_view path) {
  Statement select = conn.cached("SELECT EXISTS (SELECT 1 FROM picked_files WHERE path = ?1)");
  select.bind(1, path).expect_row();
  return select.boolean(0);
}

void forget_old_picks(Connection& conn, std::int64_t now) {
  conn.cached(
          "DELETE FROM picked_files WHERE picked_at < ?1\n"
          "AND NOT EXISTS (SELECT 1 FROM drafts d WHERE instr(d.content, json_quote(picked_files.path)) > 0)")
      .bind(1, now - 604800)
      .run();
}

bool draft_keeps_taken_folder(Connection& conn, std::string_view name, std::int64_t except_id) {
  // `id <> ?2` leaves out the draft being checked.
  Statement select = conn.cached("SELECT EXISTS (SELECT 1 FROM drafts WHERE taken_folder = ?1 AND id <> ?2)");
  select.bind_all(name, except_id).expect_row();
  return select.boolean(0);
}

std::vector<std::string> draft_attachment_paths(Connection& conn) {
  // A list is only looked into once the content is known to be JSON with a
  // list there: json_each fails the whole statement on anything else.
  Statement select = conn.cached(
      "SELECT j.value FROM drafts AS d, json_each(CASE WHEN json_valid(d.content) AND\n"
      "  json_type(d.content, '$.attachments') = 'array' THEN d.content ELSE '[]' END, '$.attachments') AS j\n"
      "WHERE j.type = 'text'");
  // Non-string elements are dropped by the type test; a path listed by several drafts appears once
  // per listing.
  std::vector<std::string> paths;
  while (select.step()) paths.push_back(select.text(0));
  return paths;
}

}  // namespace db
