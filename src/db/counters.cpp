#include "db/counters.hpp"

namespace db {
namespace {

bool exists(Connection& conn, const char* table) {
  Statement select = conn.cached("SELECT EXISTS (SELECT 1 FROM sqlite_temp_schema WHERE type = 'table' AND name = ?1)");
  select.bind(1, table).expect_row();
  return select.boolean(0);
}

// The first fill reads each table once in row-id order (NOT INDEXED):
// walking an index instead visits the rows, and the bodies they are joined
// with, in random order, which under page encryption costs seconds at a
// million messages.
//
// Every change of the mail tables that can move a count. A message's
// placements and body are deleted by BEFORE DELETE triggers while the message
// row still exists, so their own delete triggers can read it; the cascades
// that follow find nothing left.
constexpr const char* kUnreadCounts = R"sql(
CREATE TEMP TABLE qm_folder_unread (folder_id INTEGER PRIMARY KEY, n INTEGER NOT NULL);
INSERT INTO qm_folder_unread (folder_id, n)
  SELECT mf.folder_id, count(*) FROM messages m INDEXED BY messages_unread
  CROSS JOIN message_folders mf ON mf.message_id = m.id WHERE m.unread = 1 GROUP BY mf.folder_id;

CREATE TEMP TRIGGER qm_unread_placed AFTER INSERT ON main.message_folders
WHEN (SELECT unread FROM messages WHERE id = new.message_id) = 1 BEGIN
  INSERT INTO qm_folder_unread (folder_id, n) VALUES (new.folder_id, 1)
    ON CONFLICT (folder_id) DO UPDATE SET n = n + 1;
END;
CREATE TEMP TRIGGER qm_unread_unplaced AFTER DELETE ON main.message_folders
WHEN (SELECT unread FROM messages WHERE id = old.message_id) = 1 BEGIN
  UPDATE qm_folder_unread SET n = n - 1 WHERE folder_id = old.folder_id;
END;
CREATE TEMP TRIGGER qm_unread_moved AFTER UPDATE OF folder_id ON main.message_folders
WHEN old.folder_id IS NOT new.folder_id AND (SELECT unread FROM messages WHERE id = new.message_id) = 1 BEGIN
  UPDATE qm_folder_unread SET n = n - 1 WHERE folder_id = old.folder_id;
  INSERT INTO qm_folder_unread (folder_id, n) VALUES (new.folder_id, 1)
    ON CONFLICT (folder_id) DO UPDATE SET n = n + 1;
END;
CREATE TEMP TRIGGER qm_unread_flag AFTER UPDATE OF unread ON main.messages
WHEN (old.unread = 1) IS NOT (new.unread = 1) BEGIN
  INSERT INTO qm_folder_unread (folder_id, n)
    SELECT folder_id, CASE WHEN new.unread = 1 THEN 1 ELSE -1 END FROM message_folders
    WHERE message_id = new.id AND true
    ON CONFLICT (folder_id) DO UPDATE SET n = n + excluded.n;
END;
CREATE TEMP TRIGGER qm_unread_message_gone BEFORE DELETE ON main.messages BEGIN
  DELETE FROM message_folders WHERE message_id = old.id;
END;
)sql";

// The server of a check: the text between a leading "id=" (any case, as
// LIKE compares) and the first ";"; ";", which no server text can hold, when
// the check has no "id=".
#define QM_SERVER(row) \
  "CASE WHEN " row ".auth LIKE 'id=%' THEN substr(" row ".auth, 4, instr(" row ".auth || ';', ';') - 4) ELSE ';' END"

// One pass over the messages and their bodies fills a staging table in
// memory, from which the three tables are counted.
constexpr const char* kMailCounts =
    "CREATE TEMP TABLE qm_stage AS SELECT m.id AS id, m.account_id AS account_id,\n"
    "  CASE WHEN m.auth IS NULL THEN NULL ELSE " QM_SERVER("m") " END AS server,\n"
    "  b.message_id IS NOT NULL AS has_body\n"
    "  FROM messages m NOT INDEXED LEFT JOIN bodies b ON b.message_id = m.id;\n"
    "CREATE TEMP TABLE qm_account_counts (account_id INTEGER PRIMARY KEY, messages INTEGER NOT NULL,"
    " bodies INTEGER NOT NULL);\n"
    "INSERT INTO qm_account_counts (account_id, messages, bodies)\n"
    "  SELECT account_id, count(*), sum(has_body) FROM qm_stage GROUP BY account_id;\n"
    "CREATE TEMP TABLE qm_unchecked (message_id INTEGER PRIMARY KEY);\n"
    "INSERT INTO qm_unchecked (message_id) SELECT id FROM qm_stage WHERE server IS NULL;\n"
    "CREATE TEMP TABLE qm_auth_servers (account_id INTEGER NOT NULL, server TEXT NOT NULL, n INTEGER NOT NULL,"
    " PRIMARY KEY (account_id, server));\n"
    "INSERT INTO qm_auth_servers (account_id, server, n)\n"
    "  SELECT account_id, server, count(*) FROM qm_stage WHERE server IS NOT NULL GROUP BY 1, 2;\n"
    "DROP TABLE qm_stage;\n"
    // Messages and bodies per account.
    "CREATE TEMP TRIGGER qm_count_message AFTER INSERT ON main.messages BEGIN\n"
    "  INSERT INTO qm_account_counts (account_id, messages, bodies) VALUES (new.account_id, 1, 0)\n"
    "    ON CONFLICT (account_id) DO UPDATE SET messages = messages + 1;\n"
    "END;\n"
    "CREATE TEMP TRIGGER qm_count_message_gone BEFORE DELETE ON main.messages BEGIN\n"
    "  DELETE FROM bodies WHERE message_id = old.id;\n"
    "  UPDATE qm_account_counts SET messages = messages - 1 WHERE account_id = old.account_id;\n"
    "END;\n"
    "CREATE TEMP TRIGGER qm_count_body AFTER INSERT ON main.bodies BEGIN\n"
    "  UPDATE qm_account_counts SET bodies = bodies + 1\n"
    "    WHERE account_id = (SELECT account_id FROM messages WHERE id = new.message_id);\n"
    "END;\n"
    "CREATE TEMP TRIGGER qm_count_body_gone AFTER DELETE ON main.bodies BEGIN\n"
    "  UPDATE qm_account_counts SET bodies = bodies - 1\n"
    "    WHERE account_id = (SELECT account_id FROM messages WHERE id = old.message_id);\n"
    "END;\n"
    // Sender checks: the unread ones and the servers of the read ones.
    "CREATE TEMP TRIGGER qm_check_added AFTER INSERT ON main.messages BEGIN\n"
    "  INSERT INTO qm_unchecked (message_id) SELECT new.id WHERE new.auth IS NULL;\n"
    "  INSERT INTO qm_auth_servers (account_id, server, n) SELECT new.account_id, " QM_SERVER("new") ", 1\n"
    "    WHERE new.auth IS NOT NULL ON CONFLICT (account_id, server) DO UPDATE SET n = n + 1;\n"
    "END;\n"
    "CREATE TEMP TRIGGER qm_check_changed AFTER UPDATE OF auth ON main.messages\n"
    "WHEN old.auth IS NOT new.auth BEGIN\n"
    "  UPDATE qm_auth_servers SET n = n - 1 WHERE old.auth IS NOT NULL\n"
    "    AND account_id = old.account_id AND server = " QM_SERVER("old") ";\n"
    "  INSERT INTO qm_auth_servers (account_id, server, n) SELECT new.account_id, " QM_SERVER("new") ", 1\n"
    "    WHERE new.auth IS NOT NULL ON CONFLICT (account_id, server) DO UPDATE SET n = n + 1;\n"
    "  DELETE FROM qm_unchecked WHERE message_id = new.id AND new.auth IS NOT NULL;\n"
    "  INSERT OR IGNORE INTO qm_unchecked (message_id) SELECT new.id WHERE new.auth IS NULL;\n"
    "END;\n"
    "CREATE TEMP TRIGGER qm_check_gone AFTER DELETE ON main.messages BEGIN\n"
    "  DELETE FROM qm_unchecked WHERE message_id = old.id;\n"
    "  UPDATE qm_auth_servers SET n = n - 1 WHERE old.auth IS NOT NULL\n"
    "    AND account_id = old.account_id AND server = " QM_SERVER("old") ";\n"
    "END;\n";

#undef QM_SERVER

void ensure(Connection& conn, const char* table, const char* script) {
  if (exists(conn, table)) return;
  Savepoint savepoint(conn);
  conn.exec(script);
  savepoint.release();
}

}  // namespace

void ensure_unread_counts(Connection& conn) { ensure(conn, "qm_folder_unread", kUnreadCounts); }
void ensure_mail_counts(Connection& conn) { ensure(conn, "qm_account_counts", kMailCounts); }

}  // namespace db
