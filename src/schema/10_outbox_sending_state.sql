-- Where each outbox row stands: 0 waiting for its send time, 1 being handed to
-- the server (or accepted and not yet deleted), 2 interrupted while it was
-- being handed over. Rows in 1 and 2 are never sent again on their own: the
-- server may already have accepted them.
ALTER TABLE outbox ADD COLUMN sending INTEGER NOT NULL DEFAULT 0;
