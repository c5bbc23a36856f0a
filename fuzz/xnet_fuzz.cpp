// Bytes from a peer: cut into messages by the XNet reader, in slices whose
// sizes come from the input, and routed through a controller that holds one
// service. Nothing may crash, leak or hang; a rejected message ends the run as
// it would end the connection.
#include <QCoreApplication>
#include <QTcpSocket>

#include <cstdint>
#include <cstdlib>

#include "center/xnetrpc.h"

namespace {

class Service : public QObject
{
    Q_OBJECT
public slots:
    QAny echo(QString, QAny params) { return params; }
    void later(QString, QString, QAny) {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 1 << 20)
        return 0;
    static int argc = 1;
    static char name[] = "xnet_fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    (void)app;
    static XNet::RpcController* controller = nullptr;
    static QTcpSocket* peer = nullptr;
    static QString connectionId;
    if (!controller) {
        controller = new XNet::RpcController();
        controller->addService(QStringLiteral("svc"), new Service());
        controller->addServiceAuthorization(QStringLiteral("svc"), QStringLiteral("none"));
        controller->addService(QStringLiteral("open"), new Service());
        // One real loopback connection, so that answers are written somewhere.
        QObject::connect(controller, &XNet::RpcController::incoming, [](QString id) { connectionId = id; });
        if (!controller->startServer(QHostAddress::LocalHost, 0))
            std::abort();
        peer = new QTcpSocket();
        peer->connectToHost(QHostAddress::LocalHost, controller->serverPort());
        while (connectionId.isEmpty())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }

    // The first byte sets the slice size: 1 to 256 bytes.
    const int slice = data[0] + 1;
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    int left = static_cast<int>(size - 1);
    XNet::MessageReader reader;
    while (left > 0) {
        const char* piece = bytes;
        int length = qMin(slice, left);
        bytes += length;
        left -= length;
        while (length > 0) {
            QAny message;
            const XNet::MessageReader::Status status = reader.next(piece, length, message);
            if (status == XNet::MessageReader::Invalid)
                left = length = 0;
            if (status == XNet::MessageReader::Message) {
                if (message.type() != QAny::Hash && message.type() != QAny::List)
                    std::abort();
                if (!controller->processMessage(connectionId, message))
                    left = length = 0;
            }
        }
    }
    // Let the answers go out and read them away.
    QCoreApplication::processEvents();
    peer->readAll();
    return 0;
}

#include "xnet_fuzz.moc"
