-- How often the server refused to deliver a message at its place (a move
-- starts again at 0): after 3 refusals the sync no longer asks for its body
-- or sender check, so that one message the server cannot deliver does not
-- hold up the others. The index finds the few messages given up on.
ALTER TABLE message_folders ADD COLUMN refusals INTEGER NOT NULL DEFAULT 0;
CREATE INDEX message_folders_refused ON message_folders (message_id) WHERE refusals >= 3;
