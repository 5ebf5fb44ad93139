-- Whether a message's header block ran over the bound the parsers read and
-- was read cut. Messages stored before are taken as whole.
ALTER TABLE messages ADD COLUMN header_cut INTEGER NOT NULL DEFAULT 0;
