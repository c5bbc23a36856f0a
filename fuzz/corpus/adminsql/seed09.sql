ATTACH 'KorvanetLOC.s3db' AS korvaL
CREATE TABLE korvaL.t(v TEXT); INSERT INTO korvaL.t VALUES('x')
SELECT * FROM korvaL.t