-- When a refusal last counted against a message at its place: a refusal
-- counts at most once an hour, so a server busy for a while does not use up
-- a message's tries, and a message given up on is asked for again a day
-- after its last counted refusal. Refusals counted before this have no time:
-- such a message is asked for again at once.
ALTER TABLE message_folders ADD COLUMN refused_at INTEGER;

-- The same for the headers of new messages, which have no row yet: counted
-- per folder, UIDVALIDITY and UID, and gone with the folder.
CREATE TABLE header_refusals (
  folder_id INTEGER NOT NULL REFERENCES folders(id) ON DELETE CASCADE,
  uid_validity INTEGER NOT NULL,
  uid INTEGER NOT NULL,
  refusals INTEGER NOT NULL DEFAULT 0,
  refused_at INTEGER,
  PRIMARY KEY (folder_id, uid_validity, uid)
);
