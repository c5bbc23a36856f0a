// QAny rows from a Qt SQL query: only in the client's build, which links QtSql.
#include "center/qany.h"

#if KORVA_QANY_CLIENT_BUILD

#include <QSqlQuery>
#include <QSqlRecord>
#include <QTextCodec>

namespace {

QStringList upperNames(const QSqlRecord& record)
{
    QStringList names;
    for (int i = 0; i < record.count(); ++i)
        names << record.fieldName(i).toUpper();
    return names;
}

}  // namespace

QAny QAny::fromSqlQuery(QSqlQuery& query)
{
    QAny rows(List);
    const QStringList names = upperNames(query.record());
    while (query.next()) {
        QAny row(Hash);
        for (int i = 0; i < names.count(); ++i)
            row.insert(names[i], QAny(query.value(i)));
        rows.append(row);
    }
    return rows;
}

QAny QAny::fromSqlQueryCodec(QSqlQuery& query, const QString& codecName)
{
    QTextCodec* codec = QTextCodec::codecForName(codecName.toLatin1());
    QAny rows(List);
    const QStringList names = upperNames(query.record());
    while (query.next()) {
        QAny row(Hash);
        for (int i = 0; i < names.count(); ++i) {
            const QString text = query.value(i).toString();
            // Without such a codec the texts stay as the driver gave them.
            row.insert(names[i], QAny(codec ? codec->toUnicode(text.toLatin1()) : text));
        }
        rows.append(row);
    }
    return rows;
}

#endif
