// Shared client functions, data side: the message box, the configuration
// values of the station, and SQL text builders. The view functions are in
// client/utilview.h. GUI thread only.
#pragma once

#include <QString>

#include "center/qany.h"
#include "client/sqltext.h"

// Modal box without parent, 11-point font; returns the pressed standard
// button (Yes 16384, No 65536, Ok 1024, Cancel 4194304). Kinds:
// 0 Yes/No (No), 1 Cancel + Information, 2 Yes/No (No) + Warning,
// 3 Ok + Critical, 4 Yes/No (No) + Question, 5 Yes/No (Yes) + Question,
// any other as 4.
int msgBox(const QString& title, const QString& text, int kind);

// The first value of the first row of a query on the station link, as text;
// "" for no row and for a failed query.
QString GetDbField(const QString& sql);

QString getConfigL(const QString& key);
QString getConfigG(const QString& key);
// insert or replace into korvaL/korvaG.config on the station link.
bool setConfigL(const QString& key, const QString& value);
bool setConfigG(const QString& key, const QString& value);
// The korvaL.config statement on the field link; setTerenConfigL is the
// same function under the other name it is called by.
bool setConfigLTeren(const QString& key, const QString& value);
bool setTerenConfigL(const QString& key, const QString& value);

// "INSERT OR REPLACE INTO table (k,...) VALUES ('v',...)" with every member;
// a null text for a row that is not a Hash or has no member.
QString insertString(const QString& table, const QAny& row);

// The statement that empties row id of korvaR.vintest for the next vehicle.
QString resetVinTest(int id);
