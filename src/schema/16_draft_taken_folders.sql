-- The folder of its own that holds the files of a message taken up again as
-- a draft (a held message taken back, a draft another client left), by its
-- name under the data folder's "returned-attachments": the draft keeps it
-- as a value, whatever spelling of the data folder its files were written
-- under. Drafts stored before name it only in their attachments' paths
-- (".../returned-attachments/sent-<16 hex digits>/<n>/<file>", or "draft-"
-- for a server draft).
ALTER TABLE drafts ADD COLUMN taken_folder TEXT;
UPDATE drafts SET taken_folder = (
  SELECT substr(f.path, 1, instr(f.path, '/') - 1)
  FROM (SELECT substr(j.value, instr(j.value, '/returned-attachments/') + 22) AS path
        FROM json_each(drafts.content, '$.attachments') AS j
        WHERE j.type = 'text' AND instr(j.value, '/returned-attachments/') > 0) AS f
  WHERE (f.path GLOB 'sent-[0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f]/*'
         OR f.path GLOB 'draft-[0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f]/*')
  LIMIT 1)
WHERE json_valid(content) AND json_type(content, '$.attachments') = 'array';
