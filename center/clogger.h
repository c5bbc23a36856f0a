// CLogger: the log service "logger" that the centre may call. It keeps no log
// of its own; records go to Qt's debug output.
#ifndef KORVA_CENTER_CLOGGER_H
#define KORVA_CENTER_CLOGGER_H

#include <QObject>
#include <QString>

#include "center/qany.h"

class CLogger : public QObject
{
    Q_OBJECT
public:
    CLogger();

    void log(int level, int group, const QString& message, QAny data);
    void logMessage(const QString& message);

    // The record that log writes.
    static QAny makeRecord(int level, int group, const QString& message, QAny data);

public slots:
    QAny getLogs(QString connectionId, QAny params);

private slots:
    void logServerResponse(QString connectionId, QAny response);
};

#endif  // KORVA_CENTER_CLOGGER_H
