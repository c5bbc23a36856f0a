/*
 * Builds the SQL condition text for the vehicle filter. where() appends one fragment for each set
 * field to the given clause, the first joined by "where" when the clause is empty and each later
 * one by "and". Text values pass through sqlQuote before they stand between single quotes.
 * Category and inspector are always LIKE patterns, and the other text fields become LIKE only when
 * they contain '%'. The free column's name goes through isPlainColumn before it is written into
 * the statement.
 */
#include "client/vehfilterquery.h"

#include <QDebug>
#include <QRegularExpression>

#include "client/sqltext.h"

bool VehFilterQuery::isPlainColumn(const QString& name)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    return plain.match(name).hasMatch();
}

// Each listed letter, in either case, becomes '_', which LIKE matches against any single
// character.
QString VehFilterQuery::likeEscape(QString s)
{
    static const QString letters = QStringLiteral("šŠđĐčČćĆ");
    for (const QChar c : letters)
        s.replace(c, QLatin1Char('_'));
    return s;
}

QString VehFilterQuery::where(const QString& clause) const
{
    if (!on)
        return clause;
    QString join = clause.isEmpty() ? QStringLiteral("where") : QStringLiteral("and");
    QString out;
    auto add = [&](const QString& fragment) {
        out += fragment;
        join = QStringLiteral("and");
    };
    // Each Status adds its own status code; All adds nothing.
    switch (status) {
    case Status::Refused:
        add(QStringLiteral(" %1 status=4 ").arg(join));
        break;
    case Status::Conditional:
        add(QStringLiteral(" %1 status=3 ").arg(join));
        break;
    case Status::Flawless:
        add(QStringLiteral(" %1 status=2 ").arg(join));
        break;
    case Status::Critical:
        add(QStringLiteral(" %1 status=5 ").arg(join));
        break;
    case Status::All:
        break;
    }

    const QString like = QStringLiteral("%");
    // Values go between the quotes with their own quotes doubled.
    auto likeAlways = [&](const QString& column, const QString& value) {
        if (!value.isEmpty())
            add(QStringLiteral(" %1 %2 like '%3' ").arg(join, column, sqlQuote(likeEscape(value))));
    };
    auto equalOrLike = [&](const QString& column, const QString& value) {
        if (value.isEmpty())
            return;
        if (value.contains(like))
            add(QStringLiteral(" %1 %2 like '%3' ").arg(join, column, sqlQuote(value)));
        else
            add(QStringLiteral(" %1 %2='%3' ").arg(join, column, sqlQuote(value)));
    };
    likeAlways(QStringLiteral("cattegory"), category);
    likeAlways(QStringLiteral("insp"), inspector);
    equalOrLike(QStringLiteral("regno"), regNo);
    // The free column is a name in the statement: a plain one only.
    if (isPlainColumn(freeColumn))
        equalOrLike(freeColumn, freeValue);
    else if (!freeValue.isEmpty())
        qDebug().noquote() << "VehFilterQuery::where: column refused:" << freeColumn;
    equalOrLike(QStringLiteral("repno"), repNo);
    equalOrLike(QStringLiteral("make"), make);
    equalOrLike(QStringLiteral("model"), model);

    // Only the operators of the list stand in the statement.
    if (firstRegOp == QLatin1String("=") || firstRegOp == QLatin1String(">=") || firstRegOp == QLatin1String("<="))
        add(QStringLiteral(" %1 pyear %2 '%3' ").arg(join, firstRegOp, firstReg.toString(QStringLiteral("yyyy-MM-dd"))));
    // Lane 1 gives line=0, and any other lane value gives line=1.
    if (laneOn)
        add(QStringLiteral(" %1 line=%2 ").arg(join, lane == 1 ? QStringLiteral("0") : QStringLiteral("1")));
    return clause + out;
}
