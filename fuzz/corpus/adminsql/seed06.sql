ATTACH DATABASE '/tmp/korva-adminsql-escape.db' AS e
ATTACH 'file:../escape.db?mode=rwc' AS e