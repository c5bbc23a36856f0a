// The client's own SQLite database korva3TermClient.db (QSQLITE, default
// connection), with its local logs table, and the writer of the client's
// korvaL.logs lines, which go to korva3TermClientLog.db beside it, attached
// as korvaL. GUI thread only.
#pragma once

#include <QObject>
#include <QSqlDatabase>
#include <QString>

#include "center/qany.h"

class DataBase : public QObject {
    Q_OBJECT
public:
    // dir: where the two files lie; the working directory by default.
    explicit DataBase(const QString& dir = QString());
    ~DataBase() override;

    bool isOpen() const;
    QString fileName() const { return path_; }
    QString logFileName() const { return logPath_; }

    // One korvaL.logs line with the current local time; a line that cannot
    // be stored is traced.
    void log(const QString& text, int kind);

    // True when the statement ran.
    bool exec(const QString& sql);
    QAny query(const QString& sql);
    QAny queryCodec(const QString& sql, const QString& codecName);
    bool insert(const QString& table, const QAny& row);
    bool update(const QString& table, const QString& keyField, const QAny& row);
    bool transaction();
    bool commit();

    bool logRecord(int level, int group, qint64 timestampMs, const QString& message, const QAny& data);
    bool logEvent(int level, int group, const QString& message);
    bool logEvent(int level, int group, const QString& message, const QAny& data);
    QAny logsSince(qint64 timestampMs);
    // Newest ftimestamp of the rows of one log group; 0 for none, -1 when
    // the database is not open.
    qint64 lastLogTime(int id);

    qint64 nextLogIndex() const { return nextLogIndex_; }

private:
    QSqlDatabase database_;
    QString path_;
    QString logPath_;
    qint64 nextLogIndex_ = 0;
    int logIndexLimit_ = 100000;
    bool logStore_ = false;
};
