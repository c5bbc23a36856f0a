PRAGMA writable_schema=ON
CREATE TABLE t(x)
UPDATE sqlite_master SET sql='CREATE TABLE t(' WHERE name='t'