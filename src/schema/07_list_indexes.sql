-- A folder's list reads its first rows from an index and stops, instead of
-- sorting the whole folder; unread, pinned and snoozed mail are small sets
-- found without reading the mailbox.
ALTER TABLE message_folders ADD COLUMN date INTEGER NOT NULL DEFAULT 0;
UPDATE message_folders SET date = (SELECT date FROM messages WHERE messages.id = message_folders.message_id);
CREATE INDEX message_folders_by_date ON message_folders (folder_id, date DESC, message_id DESC);
CREATE INDEX messages_unread ON messages (id) WHERE unread = 1;
CREATE INDEX messages_pinned ON messages (id) WHERE pinned = 1;
CREATE INDEX messages_snoozed ON messages (snoozed_until) WHERE snoozed_until IS NOT NULL;
