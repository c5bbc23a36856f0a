PRAGMA temp_store=FILE
CREATE TEMP TABLE big AS SELECT zeroblob(100000) AS b
SELECT length(b) FROM big