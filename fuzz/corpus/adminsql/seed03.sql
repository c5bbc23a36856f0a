PRAGMA hard_heap_limit=50000
PRAGMA soft_heap_limit=50000
PRAGMA threads=4