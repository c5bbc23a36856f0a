// Helpers of the QAny and JSON parser tests.
#ifndef KORVA_TESTS_CENTER_TESTUTIL_H
#define KORVA_TESTS_CENTER_TESTUTIL_H

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <initializer_list>
#include <ostream>

#include "center/qany.h"
#include "tests/support/QStringPrint.h"

// Readable failure messages.
inline void PrintTo(const QAny& value, std::ostream* os)
{
    *os << value.typeName() << ' ' << value.toJson().toStdString();
}

// Collects what the code under test writes to Qt's message handler.

class MessageCapture
{
public:
    MessageCapture() : m_previous(qInstallMessageHandler(&MessageCapture::handle)) { s_current = this; }
    ~MessageCapture()
    {
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }
    MessageCapture(const MessageCapture&) = delete;
    MessageCapture& operator=(const MessageCapture&) = delete;

    QStringList warnings;
    QStringList debugs;

private:
    static void handle(QtMsgType type, const QMessageLogContext&, const QString& message)
    {
        if (!s_current)
            return;
        if (type == QtWarningMsg)
            s_current->warnings << message;
        else if (type == QtDebugMsg)
            s_current->debugs << message;
    }

    static inline MessageCapture* s_current = nullptr;
    QtMessageHandler m_previous;
};

// A List holding the given items.
inline QAny listOf(std::initializer_list<QAny> items)
{
    QAny list(QAny::List);
    for (const QAny& item : items)
        list.append(item);
    return list;
}

#endif  // KORVA_TESTS_CENTER_TESTUTIL_H
