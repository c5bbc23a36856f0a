ATTACH DATABASE '../escape.db' AS e
CREATE TABLE e.t(x)