-- An outbox row's id is never handed out again, also once the outbox has
-- been empty: a notice's Undo or Cancel names its message by that id, and a
-- later message must not answer to it. SQLite promises this only for a
-- table made with AUTOINCREMENT, so the table is made again with its rows
-- (their ids kept).
CREATE TABLE outbox_new (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  raw BLOB NOT NULL,
  send_after INTEGER NOT NULL DEFAULT 0,
  attempts INTEGER NOT NULL DEFAULT 0,
  last_error TEXT,
  mail_from TEXT NOT NULL DEFAULT '',
  recipients TEXT NOT NULL DEFAULT '[]',
  to_list TEXT NOT NULL DEFAULT '',
  subject TEXT NOT NULL DEFAULT '',
  sending INTEGER NOT NULL DEFAULT 0
);
INSERT INTO outbox_new (id, account_id, raw, send_after, attempts, last_error, mail_from, recipients, to_list,
                        subject, sending)
  SELECT id, account_id, raw, send_after, attempts, last_error, mail_from, recipients, to_list, subject, sending
  FROM outbox;
DROP TABLE outbox;
ALTER TABLE outbox_new RENAME TO outbox;
