// The service's TCP server: every accepted client becomes a RavosServerConn.
#pragma once

#include "server/net/JsonTCPServer.h"

namespace Ravo {

class RavosServer : public JsonTCPServer {
public:
    static constexpr int DefaultPort = 5010;

    explicit RavosServer(int port = DefaultPort, const char* bindAddress = nullptr);
    JsonTCPServerConn* CreateClient(Socket* socket) override;
};

}  // namespace Ravo
