/*
 * Gives the client a modal message box, reads and writes the station's key/value configuration
 * rows, and builds SQL text. Reads go through GetDbField on the link dbTP() returns and take one
 * value from the first row. Writes are "insert or replace" statements sent to dbTP() or dbTeren().
 * Each write also hands exec a second copy of the statement with the value shown as ***. Text
 * values are passed through sqlQuote, and insertString's table and column names through sqlName,
 * before they go into the statement.
 */
#include "client/util.h"

#include <QDateTime>
#include <QDebug>
#include <QFont>
#include <QMessageBox>

#include "client/databaseser.h"
#include "client/globals.h"

int msgBox(const QString& title, const QString& text, int kind)
{
    QMessageBox box;
    box.setWindowTitle(title);
    box.setText(text);
    QFont font = box.font();
    font.setPointSize(11);
    box.setFont(font);
    switch (kind) {
    case 0:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::No);
        break;
    case 1:
        box.setStandardButtons(QMessageBox::Cancel);
        box.setIcon(QMessageBox::Information);
        break;
    case 2:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::No);
        box.setIcon(QMessageBox::Warning);
        break;
    case 3:
        box.setStandardButtons(QMessageBox::Ok);
        box.setIcon(QMessageBox::Critical);
        break;
    case 5:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::Yes);
        box.setIcon(QMessageBox::Question);
        break;
    default:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::No);
        box.setIcon(QMessageBox::Question);
        break;
    }
    return box.exec();
}

QString GetDbField(const QString& sql)
{
    DataBaseSer* link = dbTP();
    // With no link, rows is a Null QAny, so the type check below returns "" just as it does for a
    // failed query.
    const QAny rows = link ? link->query(sql) : QAny(QAny::Null);
    // The answer stays out of the trace: configuration values include
    // passwords (STATPASS, ADMIN, the update server's in UPDINFO).
    qDebug() << "GetDbField(" << sql << ")" << rows.count() << "rows";
    if (rows.type() != QAny::List || rows.count() == 0)
        return QString();
    const QAny first = rows.value(0);
    if (first.type() != QAny::Hash || first.count() == 0)
        return QString();
    // The row is a hash, so this is whichever entry the hash yields first. For the single-column
    // selects in getConfigL and getConfigG, that is the value column.
    return first.toHash()->constBegin().value().toString();
}

QString getConfigL(const QString& key)
{
    return GetDbField(QStringLiteral("select value from korvaL.config where key='%1'").arg(sqlQuote(key)));
}

QString getConfigG(const QString& key)
{
    return GetDbField(QStringLiteral("select value from korvaG.config where key='%1'").arg(sqlQuote(key)));
}

namespace {

QString configSql(const char* table, const QString& key, const QString& value)
{
    return QStringLiteral("insert or replace into %1 (KEY,VALUE) values ('%2','%3')")
        .arg(QLatin1String(table), sqlQuote(key), sqlQuote(value));
}

// A configuration value may be a password: the link's log lines about the
// statement leave it out.
bool setConfig(DataBaseSer* link, const char* table, const QString& key, const QString& value)
{
    // Without a link this returns false and sends nothing. The second statement differs from the
    // first only in its value.
    return link && link->exec(configSql(table, key, value), configSql(table, key, QStringLiteral("***")));
}

}  // namespace

bool setConfigL(const QString& key, const QString& value)
{
    return setConfig(dbTP(), "korvaL.config", key, value);
}

bool setConfigG(const QString& key, const QString& value)
{
    return setConfig(dbTP(), "korvaG.config", key, value);
}

bool setConfigLTeren(const QString& key, const QString& value)
{
    return setConfig(dbTeren(), "korvaL.config", key, value);
}

bool setTerenConfigL(const QString& key, const QString& value)
{
    return setConfigLTeren(key, value);
}

QString insertString(const QString& table, const QAny& row)
{
    // The result is a null QString, not just an empty one, so callers can tell "no row" apart with
    // isNull.
    if (row.type() != QAny::Hash || row.count() == 0)
        return QString();
    QString fields;
    QString values;
    const QHash<QString, QAny>* hash = row.toHash();
    for (auto it = hash->constBegin(); it != hash->constEnd(); ++it) {
        fields += sqlName(it.key()) + QLatin1Char(',');
        values += QLatin1Char('\'') + sqlQuote(it.value().toString()) + QLatin1String("',");
        // Names only: a row's values may hold passwords.
        qDebug() << "SQLFLD:" << it.key();
    }
    qDebug() << "SQLVAL:" << hash->size() << "values";
    // Each pair above ends in a comma, so the last comma is dropped here. Column order follows the
    // hash's iteration. Names and values still line up because both lists are built in the same
    // pass.
    fields.chop(1);
    values.chop(1);
    return QStringLiteral("INSERT OR REPLACE INTO %1 (%2) VALUES (%3)").arg(sqlName(table), fields, values);
}

QString resetVinTest(int id)
{
    QString sql = QStringLiteral("update korvaR.vintest set ");
    sql += QStringLiteral("DOC='',");
    sql += QStringLiteral("BRK='',BRKSTAT=0,SBREFF=0,HBREFF=0,WEIGHT=0,MDIFF1=0,MDIFF2=0,MDIFFHBR=0,");
    sql += QStringLiteral("EXH='',EXHSTAT=0,CO='',LAMBDA='',OPAC='',TEMP='',");
    sql += QStringLiteral("LIGHTS='',LIGHTSSTAT=0,");
    sql += QStringLiteral("SPEED='',SPEEDSTAT=0,");
    sql += QStringLiteral("VIS='',VISSTAT=0,");
    sql += QStringLiteral("REMARK='',");
    auto text = [&sql](const char* column, const QString& value) {
        sql += QStringLiteral("%1='%2',").arg(QLatin1String(column), sqlQuote(value));
    };
    text("REGNO", QString());
    text("REPNO", QString());
    text("STATUS", QStringLiteral("0"));
    text("STIME", QTime::currentTime().toString(QStringLiteral("hh:mm:ss")));
    text("ETIME", QTime::currentTime().toString(QStringLiteral("hh:mm:ss")));
    text("TDATE", QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));
    for (const char* column : {"MODEL", "COMB", "COLOR", "PYEAR", "CATTEGORY", "MAKE", "VIN", "GC"})
        text(column, QString());
    sql += QStringLiteral("%1=%2,").arg(QStringLiteral("LINE")).arg(id > 4 ? 1 : 0);
    sql += QStringLiteral("%1=%2,").arg(QStringLiteral("VNUM")).arg(id - 1);
    text("INSP", loginDisplayName());
    text("XMLF", QString());
    text("PICT", QString());
    // Every earlier SET item ends in a comma. This one ends in a space, which closes the SET list
    // before the WHERE clause.
    sql += QStringLiteral("VER=%1 ").arg(0);
    sql += QStringLiteral("where ID=%1").arg(id);
    return sql;
}
