-- Sender checks, unsubscribe data, the server copy of a draft, signature
-- pictures.
ALTER TABLE messages ADD COLUMN auth TEXT;
ALTER TABLE messages ADD COLUMN unsubscribe TEXT NOT NULL DEFAULT '';
ALTER TABLE drafts ADD COLUMN message_id TEXT;
ALTER TABLE signatures ADD COLUMN layout TEXT NOT NULL DEFAULT 'text';
ALTER TABLE signatures ADD COLUMN image TEXT NOT NULL DEFAULT '';
