// A client connection of the service: the five base methods from the start, and
// the handler of the first successful login with the methods it opens.
#pragma once

#include "server/db/StatementWatch.h"
#include "server/net/JsonTCPServerConn.h"
#include "server/service/RavosServerHandler.h"

namespace Ravo {

class RavosServerConn : public JsonTCPServerConn {
public:
    // Before a login an unfinished request may hold no more than this.
    static constexpr int LoginInputLimit = 64 * 1024;

    explicit RavosServerConn(Socket* socket);
    ~RavosServerConn() override;

    // Also ends the statement this connection runs, if any.
    void Terminate() override;
    bool ProcessRequest(JsonValue& method, JsonValue& params, JsonValue& id, JsonValue& response) override;

    int ServiceLoginRPCMethod(JsonRPCArgs& args);
    int AdminLoginRPCMethod(JsonRPCArgs& args);
    int GetVersionRPCMethod(JsonRPCArgs& args);
    int GetProtocolRPCMethod(JsonRPCArgs& args);
    int IsProtocolSupportedRPCMethod(JsonRPCArgs& args);

private:
    // Both logins: checks the password stored under key and attaches the handler.
    template <class Handler>
    int Login(JsonRPCArgs& args, const char* key);
    // On the connection's own thread: the handler's databases close there.
    void Ended() override;

    RavosServerHandler* handler;
    StatementWatch watch;
};

typedef RavosMemberFunctor<RavosServerConn> RavosFunctor;

}  // namespace Ravo
