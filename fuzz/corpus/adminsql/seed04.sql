PRAGMA temp_store_directory='/tmp/korva-adminsql-escape'
PRAGMA data_store_directory='..'