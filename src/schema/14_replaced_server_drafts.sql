-- The server copy a draft replaces when it was taken up from another
-- client's draft that cannot be found by the draft's Message-ID: the folder
-- path, UID and UIDVALIDITY of that copy as JSON (the payload of an
-- "expunge"), removed once the draft's first copy has landed, or when the
-- draft is sent or deleted first. NULL when there is nothing to remove.
ALTER TABLE drafts ADD COLUMN replaces TEXT;
