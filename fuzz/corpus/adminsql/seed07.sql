VACUUM INTO '../escape.db'
VACUUM INTO '/tmp/korva-adminsql-escape.db'