#include "client/sqltext.h"

#include <QStringList>

QString sqlQuote(const QString& text)
{
    QString out = text;
    out.replace(QLatin1Char('\''), QLatin1String("''"));
    return out;
}

namespace {

bool plainPart(const QString& part)
{
    if (part.isEmpty())
        return false;
    for (QChar c : part) {
        const ushort u = c.unicode();
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_';
        if (!ok)
            return false;
    }
    return true;
}

QString quoteIdentifier(const QString& part)
{
    QString inner = part;
    inner.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + inner + QLatin1Char('"');
}

}  // namespace

QString sqlName(const QString& name)
{
    const QStringList parts = name.split(QLatin1Char('.'));
    bool plain = parts.size() <= 2;
    for (const QString& part : parts)
        plain = plain && plainPart(part);
    if (plain)
        return name;
    QStringList quoted;
    for (const QString& part : parts)
        quoted << quoteIdentifier(part);
    return quoted.join(QLatin1Char('.'));
}
