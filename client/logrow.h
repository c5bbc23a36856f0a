// The client's log line, a row of korvaL.logs: LTIME, LTYPE, LTEXT.
#pragma once

#include <QString>

class QDateTime;

// 0 EVENT, 2 WARNING, 3 ERROR, 4 RESULT, 5 SYSTEM; "" for every other kind.
QString logKindWord(int kind);

// INSERT INTO korvaL.logs(LTIME,LTYPE,LTEXT) values ('time','word','text'),
// the text's quotes doubled.
QString logRowSql(const QString& text, int kind, const QDateTime& time);
