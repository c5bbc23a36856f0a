// A client connection of the service: the five base methods from the start, and
// the handler of the first successful login with the methods it opens.
#pragma once

#include "server/net/JsonTCPServerConn.h"
#include "server/service/RavosServerHandler.h"

namespace Ravo {

class RavosServerConn : public JsonTCPServerConn {
public:
    explicit RavosServerConn(Socket* socket);
    ~RavosServerConn() override;

    int ServiceLoginRPCMethod(JsonRPCArgs& args);
    int AdminLoginRPCMethod(JsonRPCArgs& args);
    int GetVersionRPCMethod(JsonRPCArgs& args);
    int GetProtocolRPCMethod(JsonRPCArgs& args);
    int IsProtocolSupportedRPCMethod(JsonRPCArgs& args);

private:
    // Both logins: checks the password stored under key and attaches the handler.
    template <class Handler>
    int Login(JsonRPCArgs& args, const char* key);

    RavosServerHandler* handler;
};

typedef RavosMemberFunctor<RavosServerConn> RavosFunctor;

}  // namespace Ravo
