-- Files chosen in the file dialog. Sender checks now record which receiving
-- server made them, so every stored result is read again.
CREATE TABLE picked_files (
  path TEXT PRIMARY KEY
);
UPDATE messages SET auth = NULL;
