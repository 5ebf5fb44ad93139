-- Every To and Cc address, for answering all.
ALTER TABLE messages ADD COLUMN to_addresses TEXT NOT NULL DEFAULT '';
ALTER TABLE messages ADD COLUMN cc_addresses TEXT NOT NULL DEFAULT '';
