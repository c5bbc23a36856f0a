#include "server/service/RavosServer.h"

#include <QDebug>

#include "server/service/RavosServerConn.h"

namespace Ravo {

RavosServer::RavosServer(int port, const char* bindAddress) : JsonTCPServer(port, bindAddress) {}

JsonTCPServerConn* RavosServer::CreateClient(Socket* socket) {
    qDebug() << "RavosServer::CreateClient(Socket *socket):";
    return new RavosServerConn(socket);
}

}  // namespace Ravo
