SELECT 1
SELECT fts3_tokenizer('evil', x'4141414141414141')
CREATE VIRTUAL TABLE v USING fts3(x, tokenize=evil)