SELECT * FROM pragma_table_info('sqlite_master')
PRAGMA main.threads
PRAGMA Hard_Heap_Limit