/*
 * Builds log records as QAny hashes of string fields and writes them to Qt's debug output. log
 * goes through makeRecord, logMessage goes through log with level and group 0, and the two slots
 * only print or answer with an empty QAny.
 */
#include "center/clogger.h"

#include <QDateTime>
#include <QDebug>

CLogger::CLogger() : QObject(nullptr) {}

QAny CLogger::makeRecord(int level, int group, const QString& message, QAny data)
{
    const QDateTime now = QDateTime::currentDateTime();
    const quint32 seconds = static_cast<quint32>(now.toSecsSinceEpoch());
    // Milliseconds since the epoch are the whole seconds, cut to 32 bits, times 1000 plus the
    // current millisecond: 1700000000 s at 250 ms gives 1700000000250.
    const qint64 stamp = static_cast<qint64>(seconds) * 1000 + now.time().msec();
    QAny record;
    record[QStringLiteral("LINE")] = QAny(QStringLiteral("1"));
    record[QStringLiteral("ID")] = QAny(QStringLiteral("200"));
    record[QStringLiteral("LLEVEL")] = QAny(QString::number(level));
    record[QStringLiteral("LGROUP")] = QAny(QString::number(group));
    record[QStringLiteral("FTIMESTAMP")] = QAny(QString::number(stamp));
    record[QStringLiteral("FMESSAGE")] = QAny(message + QStringLiteral(" - "));
    record[QStringLiteral("DATA")] = data;
    return record;
}

void CLogger::log(int level, int group, const QString& message, QAny data)
{
    const QAny record = makeRecord(level, group, message, data);
    // Passes this file, line and a fixed function text, so the message carries them as if it were
    // logged from here.
    QMessageLogger(__FILE__, __LINE__, "void CLogger::log(int, int, const QString&, QAny)").debug() << record;
}

void CLogger::logMessage(const QString& message)
{
    log(0, 0, message, QAny());
}

QAny CLogger::getLogs(QString, QAny)
{
    qDebug() << "QAny CLogger::getLogs(QString connectionId, QAny params)";
    return QAny();
}

void CLogger::logServerResponse(QString, QAny response)
{
    qDebug() << "Logger::logServerResponse()" << response;
}
