/*
 * A JSON TCP server that turns each accepted socket into a new RavosServerConn and returns it to
 * the caller of CreateClient.
 */
#include "server/service/RavosServer.h"

#include "server/base/Logger.h"
#include "server/service/RavosServerConn.h"

namespace Ravo {

RavosServer::RavosServer(int port, const char* bindAddress) : JsonTCPServer(port, bindAddress) {}

JsonTCPServerConn* RavosServer::CreateClient(Socket* socket) {
    DebugTrace("RavosServer::CreateClient(Socket *socket):");
    return new RavosServerConn(socket);
}

}  // namespace Ravo
