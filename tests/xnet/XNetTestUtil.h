// Helpers of the XNet tests: an application object for the event loop, a
// loop that runs until a condition holds, and a raw peer that speaks bytes.
#ifndef KORVA_TESTS_XNET_XNETTESTUTIL_H
#define KORVA_TESTS_XNET_XNETTESTUTIL_H

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpSocket>
#include <QThread>

#include <functional>
#include <ostream>

#include "center/qany.h"
#include "center/xnetrpc.h"
#include "tests/support/QStringPrint.h"

inline void PrintTo(const QAny& value, std::ostream* os)
{
    *os << value.typeName() << ' ' << value.toJson().toStdString();
}

inline void ensureApp()
{
    static int argc = 1;
    static char name[] = "xnet_tests";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);
}

// Runs the event loop until the condition holds or the time is up.
inline bool spinUntil(const std::function<bool()>& condition, int ms = 5000)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

inline void spinFor(int ms)
{
    spinUntil([] { return false; }, ms);
}

inline QAny json(const char* text)
{
    return QAny::fromJson(QString::fromUtf8(text));
}

// Kind by kind and member by member; QAny's own == converts between kinds.
inline bool same(const QAny& a, const QAny& b)
{
    if (a.type() != b.type())
        return false;
    switch (a.type()) {
    case QAny::List:
        if (a.count() != b.count())
            return false;
        for (int i = 0; i < a.count(); ++i) {
            if (!same(a.value(i), b.value(i)))
                return false;
        }
        return true;
    case QAny::Hash:
        if (a.count() != b.count())
            return false;
        for (const QString& key : a.keys()) {
            if (!b.contains(key) || !same(a.value(key), b.value(key)))
                return false;
        }
        return true;
    case QAny::Invalid:
    case QAny::Null:
        return true;
    case QAny::Bool:
        return a.toBool() == b.toBool();
    case QAny::Integer:
        return a.toLongLong() == b.toLongLong();
    case QAny::Double:
        return a.toDouble() == b.toDouble();
    case QAny::String:
        return a.toString() == b.toString();
    }
    return false;
}

#define EXPECT_SAME(a, b) EXPECT_TRUE(same((a), (b))) << (a).toJson().toStdString() << " vs " << (b).toJson().toStdString()

// A peer that writes raw bytes and reads back whole messages.
class RawPeer
{
public:
    bool connectTo(quint16 port)
    {
        socket.connectToHost(QHostAddress::LocalHost, port);
        return socket.waitForConnected(3000);
    }
    void send(const QByteArray& bytes)
    {
        socket.write(bytes);
        socket.flush();
    }
    // Waits for the next message; Invalid when none comes in time.
    QAny next(int ms = 3000)
    {
        QAny message(QAny::Invalid);
        spinUntil(
            [&] {
                pull();
                if (received.isEmpty())
                    return false;
                message = received.takeFirst();
                return true;
            },
            ms);
        return message;
    }
    bool waitClosed(int ms = 3000)
    {
        return spinUntil(
            [&] {
                pull();
                return socket.state() == QAbstractSocket::UnconnectedState;
            },
            ms);
    }
    void pull()
    {
        const QByteArray bytes = socket.readAll();
        const char* data = bytes.constData();
        int length = bytes.size();
        while (length > 0) {
            QAny message;
            if (reader.next(data, length, message) != XNet::MessageReader::Message)
                break;
            received.append(message);
        }
    }

    QTcpSocket socket;
    XNet::MessageReader reader;
    QList<QAny> received;
};

#endif  // KORVA_TESTS_XNET_XNETTESTUTIL_H
