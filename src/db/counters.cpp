#include "db/counters.hpp"

#include <array>
#include <string>

namespace db {
namespace {

// Every object `keep_counts` adds to the file, by kind.
constexpr std::array kTriggers = {"qm_unread_placed",      "qm_unread_unplaced", "qm_unread_moved",
                                  "qm_unread_flag",        "qm_unread_message_gone", "qm_count_message",
                                  "qm_count_message_gone", "qm_count_body",      "qm_count_body_gone",
                                  "qm_check_added",        "qm_check_changed",   "qm_check_gone"};
constexpr std::array kTables = {"qm_folder_unread", "qm_account_counts", "qm_unchecked", "qm_auth_servers"};
constexpr const char* kSenderIndex = "qm_messages_by_sender";

// The server of a check: the text between a leading "id=" (any case, as
// LIKE compares) and the first ";"; ";", which no server text can hold, when
// the check has no "id=".
#define QM_SERVER(row) \
  "CASE WHEN " row ".auth LIKE 'id=%' THEN substr(" row ".auth, 4, instr(" row ".auth || ';', ';') - 4) ELSE ';' END"

// The tables, filled from the mail tables, and the triggers that keep them in
// step. "$TEMP " and "$ON" stand for "TEMP " and "main." when the objects
// are built for this connection only, and for nothing in the file.
//
// The fill reads each table once in row-id order (NOT INDEXED): walking an
// index instead visits the rows, and the bodies they are joined with, in
// random order, which under page encryption costs seconds at a million
// messages. One pass over the messages and their bodies fills a staging
// table in memory, from which the account counts and the checks are counted.
//
// A message's placements and body are deleted by BEFORE DELETE triggers while
// the message row still exists, so their own delete triggers can read it; the
// foreign-key cascades that follow find nothing left.
constexpr const char* kCounts =
    "CREATE $TEMP TABLE qm_folder_unread (folder_id INTEGER PRIMARY KEY, n INTEGER NOT NULL);\n"
    "INSERT INTO qm_folder_unread (folder_id, n)\n"
    "  SELECT mf.folder_id, count(*) FROM messages m INDEXED BY messages_unread\n"
    "  CROSS JOIN message_folders mf ON mf.message_id = m.id WHERE m.unread = 1 GROUP BY mf.folder_id;\n"
    "CREATE TEMP TABLE qm_stage AS SELECT m.id AS id, m.account_id AS account_id,\n"
    "  CASE WHEN m.auth IS NULL THEN NULL ELSE " QM_SERVER("m") " END AS server,\n"
    "  b.message_id IS NOT NULL AS has_body\n"
    "  FROM messages m NOT INDEXED LEFT JOIN bodies b ON b.message_id = m.id;\n"
    "CREATE $TEMP TABLE qm_account_counts (account_id INTEGER PRIMARY KEY, messages INTEGER NOT NULL,"
    " bodies INTEGER NOT NULL);\n"
    "INSERT INTO qm_account_counts (account_id, messages, bodies)\n"
    "  SELECT account_id, count(*), sum(has_body) FROM qm_stage GROUP BY account_id;\n"
    "CREATE $TEMP TABLE qm_unchecked (message_id INTEGER PRIMARY KEY);\n"
    "INSERT INTO qm_unchecked (message_id) SELECT id FROM qm_stage WHERE server IS NULL;\n"
    "CREATE $TEMP TABLE qm_auth_servers (account_id INTEGER NOT NULL, server TEXT NOT NULL, n INTEGER NOT NULL,"
    " PRIMARY KEY (account_id, server));\n"
    "INSERT INTO qm_auth_servers (account_id, server, n)\n"
    "  SELECT account_id, server, count(*) FROM qm_stage WHERE server IS NOT NULL GROUP BY 1, 2;\n"
    "DROP TABLE temp.qm_stage;\n"
    // Unread messages per folder.
    "CREATE $TEMP TRIGGER qm_unread_placed AFTER INSERT ON $ONmessage_folders\n"
    "WHEN (SELECT unread FROM messages WHERE id = new.message_id) = 1 BEGIN\n"
    "  INSERT INTO qm_folder_unread (folder_id, n) VALUES (new.folder_id, 1)\n"
    "    ON CONFLICT (folder_id) DO UPDATE SET n = n + 1;\n"
    "END;\n"
    "CREATE $TEMP TRIGGER qm_unread_unplaced AFTER DELETE ON $ONmessage_folders\n"
    "WHEN (SELECT unread FROM messages WHERE id = old.message_id) = 1 BEGIN\n"
    "  UPDATE qm_folder_unread SET n = n - 1 WHERE folder_id = old.folder_id;\n"
    "END;\n"
    "CREATE $TEMP TRIGGER qm_unread_moved AFTER UPDATE OF folder_id ON $ONmessage_folders\n"
    "WHEN old.folder_id IS NOT new.folder_id AND (SELECT unread FROM messages WHERE id = new.message_id) = 1 BEGIN\n"
    "  UPDATE qm_folder_unread SET n = n - 1 WHERE folder_id = old.folder_id;\n"
    "  INSERT INTO qm_folder_unread (folder_id, n) VALUES (new.folder_id, 1)\n"
    "    ON CONFLICT (folder_id) DO UPDATE SET n = n + 1;\n"
    "END;\n"
    "CREATE $TEMP TRIGGER qm_unread_flag AFTER UPDATE OF unread ON $ONmessages\n"
    "WHEN (old.unread = 1) IS NOT (new.unread = 1) BEGIN\n"
    "  INSERT INTO qm_folder_unread (folder_id, n)\n"
    "    SELECT folder_id, CASE WHEN new.unread = 1 THEN 1 ELSE -1 END FROM message_folders\n"
    "    WHERE message_id = new.id AND true\n"
    "    ON CONFLICT (folder_id) DO UPDATE SET n = n + excluded.n;\n"
    "END;\n"
    "CREATE $TEMP TRIGGER qm_unread_message_gone BEFORE DELETE ON $ONmessages BEGIN\n"
    "  DELETE FROM message_folders WHERE message_id = old.id;\n"
    "END;\n"
    // Messages and bodies per account.
    "CREATE $TEMP TRIGGER qm_count_message AFTER INSERT ON $ONmessages BEGIN\n"
    "  INSERT INTO qm_account_counts (account_id, messages, bodies) VALUES (new.account_id, 1, 0)\n"
    "    ON CONFLICT (account_id) DO UPDATE SET messages = messages + 1;\n"
    "END;\n"
    "CREATE $TEMP TRIGGER qm_count_message_gone BEFORE DELETE ON $ONmessages BEGIN\n"
    "  DELETE FROM bodies WHERE message_id = old.id;\n"
    "  UPDATE qm_account_counts SET messages = messages - 1 WHERE account_id = old.account_id;\n"
    "END;\n"
    "CREATE $TEMP TRIGGER qm_count_body AFTER INSERT ON $ONbodies BEGIN\n"
    "  UPDATE qm_account_counts SET bodies = bodies + 1\n"
    "    WHERE account_id = (SELECT account_id FROM messages WHERE id = new.message_id);\n"
    "END;\n"
    "CREATE $TEMP TRIGGER qm_count_body_gone AFTER DELETE ON $ONbodies BEGIN\n"
    "  UPDATE qm_account_counts SET bodies = bodies - 1\n"
    "    WHERE account_id = (SELECT account_id FROM messages WHERE id = old.message_id);\n"
    "END;\n"
    // Sender checks: the unread ones and the servers of the read ones.
    "CREATE $TEMP TRIGGER qm_check_added AFTER INSERT ON $ONmessages BEGIN\n"
    "  INSERT INTO qm_unchecked (message_id) SELECT new.id WHERE new.auth IS NULL;\n"
    "  INSERT INTO qm_auth_servers (account_id, server, n) SELECT new.account_id, " QM_SERVER("new") ", 1\n"
    "    WHERE new.auth IS NOT NULL ON CONFLICT (account_id, server) DO UPDATE SET n = n + 1;\n"
    "END;\n"
    "CREATE $TEMP TRIGGER qm_check_changed AFTER UPDATE OF auth ON $ONmessages\n"
    "WHEN old.auth IS NOT new.auth BEGIN\n"
    "  UPDATE qm_auth_servers SET n = n - 1 WHERE old.auth IS NOT NULL\n"
    "    AND account_id = old.account_id AND server = " QM_SERVER("old") ";\n"
    "  INSERT INTO qm_auth_servers (account_id, server, n) SELECT new.account_id, " QM_SERVER("new") ", 1\n"
    "    WHERE new.auth IS NOT NULL ON CONFLICT (account_id, server) DO UPDATE SET n = n + 1;\n"
    "  DELETE FROM qm_unchecked WHERE message_id = new.id AND new.auth IS NOT NULL;\n"
    "  INSERT OR IGNORE INTO qm_unchecked (message_id) SELECT new.id WHERE new.auth IS NULL;\n"
    "END;\n"
    "CREATE $TEMP TRIGGER qm_check_gone AFTER DELETE ON $ONmessages BEGIN\n"
    "  DELETE FROM qm_unchecked WHERE message_id = old.id;\n"
    "  UPDATE qm_auth_servers SET n = n - 1 WHERE old.auth IS NOT NULL\n"
    "    AND account_id = old.account_id AND server = " QM_SERVER("old") ";\n"
    "END;\n";

#undef QM_SERVER

std::string counts_script(bool temporary) {
  std::string script(kCounts);
  auto replace_all = [&](std::string_view mark, std::string_view with) {
    for (std::size_t at = script.find(mark); at != std::string::npos; at = script.find(mark, at + with.size()))
      script.replace(at, mark.size(), with);
  };
  replace_all("$TEMP ", temporary ? "TEMP " : "");
  replace_all("$ON", temporary ? "main." : "");
  return script;
}

std::int64_t objects_in(Connection& conn, const char* schema_table, const std::string& names) {
  Statement select = conn.prepare(std::string("SELECT count(*) FROM ") + schema_table + " WHERE name IN (" + names + ")");
  select.expect_row();
  return select.int64(0);
}

std::string quoted_names() {
  std::string names = std::string("'") + kSenderIndex + "'";
  for (const char* name : kTriggers) names += std::string(", '") + name + "'";
  for (const char* name : kTables) names += std::string(", '") + name + "'";
  return names;
}

}  // namespace

void keep_counts(Connection& conn) {
  const std::string names = quoted_names();
  const std::int64_t all = static_cast<std::int64_t>(kTriggers.size() + kTables.size() + 1);
  if (objects_in(conn, "main.sqlite_schema", names) == all) return;
  // Some are missing: counts that were not kept in step for a while cannot
  // be trusted, so everything is built again from the mail tables.
  Savepoint savepoint(conn);
  for (const char* name : kTriggers) conn.exec(std::string("DROP TRIGGER IF EXISTS main.") + name);
  conn.exec(std::string("DROP INDEX IF EXISTS main.") + kSenderIndex);
  for (const char* name : kTables) conn.exec(std::string("DROP TABLE IF EXISTS main.") + name);
  conn.exec(counts_script(false));
  // Equal addresses first, then the account: serves both "this sender in
  // this account" and "this sender" alone.
  conn.exec(std::string("CREATE INDEX ") + kSenderIndex + " ON messages (from_address, account_id)");
  savepoint.release();
}

void ensure_counts(Connection& conn) {
  Statement select = conn.cached(
      "SELECT EXISTS (SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = 'qm_account_counts')"
      " OR EXISTS (SELECT 1 FROM sqlite_temp_schema WHERE type = 'table' AND name = 'qm_account_counts')");
  select.expect_row();
  bool present = select.boolean(0);
  select.reset();
  if (present) return;
  Savepoint savepoint(conn);
  conn.exec(counts_script(true));
  savepoint.release();
}

}  // namespace db
