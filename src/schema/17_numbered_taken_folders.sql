-- Drafts taken back before each taking-up wrote into a folder of its own keep
-- their files under the outbox id of the message taken back
-- (".../returned-attachments/<outbox id>/<n>/<file>"); version 16 named only
-- the "sent-" and "draft-" folders. Every folder name taking-up has ever
-- written is read here, as the program reads it (drafts::taken_folder_of):
-- the first attachment path of the form "<above>/<folder>/<n>/<file>", where
-- <above> is or ends in "/returned-attachments", <n> is digits, <file> is not
-- empty and <folder> is the digits of an outbox id or "sent-" or "draft-" and
-- 16 lower-case hex digits. A path longer than the system opens, or one
-- holding a NUL, names no folder. `peel` takes the last three pieces off each
-- path, one per level.
UPDATE drafts SET taken_folder = (
  WITH RECURSIVE peel(key, rest, piece, level) AS (
    SELECT j.key, j.value, NULL, 0
    FROM json_each(drafts.content, '$.attachments') AS j
    WHERE j.type = 'text' AND length(CAST(j.value AS BLOB)) <= 4095 AND instr(j.value, char(0)) = 0
    UNION ALL
    SELECT key, substr(rest, 1, length(rtrim(rest, replace(rest, '/', ''))) - 1),
           substr(rest, length(rtrim(rest, replace(rest, '/', ''))) + 1), level + 1
    FROM peel WHERE level < 3 AND instr(rest, '/') > 0)
  SELECT folder.piece
  FROM peel AS folder
  JOIN peel AS n ON n.key = folder.key AND n.level = 2
  JOIN peel AS file ON file.key = folder.key AND file.level = 1
  WHERE folder.level = 3 AND file.piece <> '' AND n.piece <> '' AND n.piece NOT GLOB '*[^0-9]*'
    AND ((folder.piece <> '' AND folder.piece NOT GLOB '*[^0-9]*')
         OR folder.piece GLOB 'sent-[0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f]'
         OR folder.piece GLOB 'draft-[0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f]')
    AND (folder.rest = 'returned-attachments' OR folder.rest GLOB '*/returned-attachments')
  ORDER BY folder.key
  LIMIT 1)
WHERE taken_folder IS NULL AND json_valid(content) AND json_type(content, '$.attachments') = 'array';
