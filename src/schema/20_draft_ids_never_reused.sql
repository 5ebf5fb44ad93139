-- A local draft's id is never handed out again, also once the newest draft
-- has gone (sent or discarded): an upload on its way ends by clearing, by
-- that id, the server copy its draft replaces, and the composer and the
-- queued operations name a draft by it, so a draft made meanwhile must not
-- answer to it. SQLite promises this only for a table made with
-- AUTOINCREMENT, so the table is made again with its rows (their ids kept).
CREATE TABLE drafts_new (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  content TEXT NOT NULL,
  updated_at INTEGER NOT NULL,
  message_id TEXT,
  replaces TEXT,
  taken_folder TEXT
);
INSERT INTO drafts_new (id, account_id, content, updated_at, message_id, replaces, taken_folder)
  SELECT id, account_id, content, updated_at, message_id, replaces, taken_folder FROM drafts;
DROP TABLE drafts;
ALTER TABLE drafts_new RENAME TO drafts;
