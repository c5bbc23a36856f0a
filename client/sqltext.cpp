#include "client/sqltext.h"

#include <QStringList>

QString sqlQuote(const QString& text)
{
    // Most texts hold no quote: handed back shared, without a copy.
    if (!text.contains(QLatin1Char('\'')))
        return text;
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

// A name of one or two plain parts, seen without splitting it: the common
// case, asked once a cell when rows are copied.
bool plainName(const QString& name)
{
    int dots = 0;
    int partLength = 0;
    for (QChar c : name) {
        const ushort u = c.unicode();
        if (u == '.') {
            if (partLength == 0 || ++dots > 1)
                return false;
            partLength = 0;
            continue;
        }
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_';
        if (!ok)
            return false;
        ++partLength;
    }
    return partLength > 0;
}

}  // namespace

QString sqlName(const QString& name)
{
    if (plainName(name))
        return name;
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
