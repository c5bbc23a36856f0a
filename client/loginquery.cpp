/*
 * Builds the login dialog's SQL texts. Typed input is cut at its first NUL and passed through
 * sqlQuote before it goes into a string literal.
 */
#include "client/loginquery.h"

#include "client/sqltext.h"

QString LoginQuery::typedText(const QString& text)
{
    // "ab", a NUL, then "cd" gives "ab"; text without a NUL comes back unchanged.
    const int nul = text.indexOf(QChar(0));
    return nul < 0 ? text : text.left(nul);
}

QString LoginQuery::inspectorByPassword(const QString& password)
{
    return QStringLiteral("select id,fname,lname,pass,admin from korvaL.inspector where pass='%1' and status>0")
        .arg(sqlQuote(typedText(password)));
}

QString LoginQuery::inspectorByCard(const QString& code)
{
    // The code is wrapped in '%' on both sides, so an inspector matches when the typed code
    // appears anywhere in its card code.
    return QStringLiteral("select id,fname,lname,pass,code,admin from korvaL.inspector where code like '%%1%'")
        .arg(sqlQuote(typedText(code)));
}

QString LoginQuery::stationAdminPassword()
{
    return QStringLiteral("select value from korvaL.config where key='STATPASS'");
}

QString LoginQuery::globalAdminPassword()
{
    return QStringLiteral("select value from korvaG.config where key='ADMIN'");
}
