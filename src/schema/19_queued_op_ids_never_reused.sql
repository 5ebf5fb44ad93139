-- A queued operation's id is never handed out again, also once the rows
-- above it have gone: the replay ends the operation it carried out by that
-- id, and a row queued meanwhile (a draft's next upload, which takes the
-- place of the one on its way) must not answer to it. SQLite promises this
-- only for a table made with AUTOINCREMENT, so the table is made again with
-- its rows (their ids kept).
CREATE TABLE pending_ops_new (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  kind TEXT NOT NULL,
  payload TEXT NOT NULL DEFAULT '{}',
  attempts INTEGER NOT NULL DEFAULT 0,
  last_error TEXT,
  not_before INTEGER NOT NULL DEFAULT 0
);
INSERT INTO pending_ops_new (id, account_id, kind, payload, attempts, last_error, not_before)
  SELECT id, account_id, kind, payload, attempts, last_error, not_before FROM pending_ops;
DROP TABLE pending_ops;
ALTER TABLE pending_ops_new RENAME TO pending_ops;
