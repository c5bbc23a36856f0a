CREATE VIEW w AS SELECT fts3_tokenizer('simple') AS p
SELECT hex(p) FROM w