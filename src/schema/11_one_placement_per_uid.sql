-- A UID names one message of its folder (RFC 3501 2.3.1.1): two placements
-- under the same folder and UID are one server message stored twice. Of each
-- such group the row the user acted on is kept (pinned, snoozed or given
-- categories), else one with its body, else the oldest; the others go, and
-- the index refuses a second row from now on.
DELETE FROM messages WHERE id IN (
  SELECT message_id FROM (
    SELECT mf.message_id AS message_id,
           row_number() OVER (
             PARTITION BY mf.folder_id, mf.uid
             ORDER BY (m.pinned != 0 OR m.snoozed_until IS NOT NULL OR m.categories NOT IN ('', '[]')) DESC,
                      EXISTS (SELECT 1 FROM bodies b WHERE b.message_id = m.id) DESC,
                      m.id) AS rank
    FROM message_folders mf JOIN messages m ON m.id = mf.message_id
    WHERE mf.uid IS NOT NULL)
  WHERE rank > 1);
DROP INDEX message_folders_by_folder;
CREATE UNIQUE INDEX message_folders_by_folder ON message_folders (folder_id, uid);
