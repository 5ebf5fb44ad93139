-- Sender checks are read more strictly (a DKIM signature counts only when the
-- From domain made it; text the sender controls no longer counts), so every
-- stored result is read again.
UPDATE messages SET auth = NULL;
