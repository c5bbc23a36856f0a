/*
 * Turns one log line into an INSERT for korvaL.logs, with the time as text and the kind as a word.
 */
#include "client/logrow.h"

#include <QDateTime>

#include "client/sqltext.h"

QString logKindWord(int kind)
{
    // Kind 1 and every unlisted kind give an empty word; the row is still written, with an empty
    // LTYPE.
    switch (kind) {
    case 0:
        return QStringLiteral("EVENT");
    case 2:
        return QStringLiteral("WARNING");
    case 3:
        return QStringLiteral("ERROR");
    case 4:
        return QStringLiteral("RESULT");
    case 5:
        return QStringLiteral("SYSTEM");
    default:
        return QString();
    }
}

QString logRowSql(const QString& text, int kind, const QDateTime& time)
{
    // The time is written to the second, so milliseconds are dropped.
    return QStringLiteral("INSERT INTO korvaL.logs(LTIME,LTYPE,LTEXT)") + QStringLiteral(" values (") +
           QLatin1Char('\'') + time.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")) + QStringLiteral("',") +
           QLatin1Char('\'') + logKindWord(kind) + QStringLiteral("',") + QLatin1Char('\'') + sqlQuote(text) +
           QStringLiteral("')");
}
