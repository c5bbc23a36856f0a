#include "server/service/RavosServerConn.h"

#include "server/base/Logger.h"
#include "server/db/ConfigDB.h"
#include "server/rpc/RavosProtocol.h"
#include "server/service/RavosAdminHandler.h"
#include "server/service/RavosServiceHandler.h"

namespace Ravo {

namespace {

constexpr int kOlderProtocol = 2049;

}  // namespace

RavosServerConn::RavosServerConn(Socket* socket)
    : JsonTCPServerConn(socket), handler(nullptr), watch([this] { return PeerHungUp(); }) {
    SetInputLimit(LoginInputLimit);
    RegisterMethod("ServiceLogin", new RavosFunctor(this, &RavosServerConn::ServiceLoginRPCMethod));
    RegisterMethod("AdminLogin", new RavosFunctor(this, &RavosServerConn::AdminLoginRPCMethod));
    RegisterMethod("GetVersion", new RavosFunctor(this, &RavosServerConn::GetVersionRPCMethod));
    RegisterMethod("GetProtocol", new RavosFunctor(this, &RavosServerConn::GetProtocolRPCMethod));
    RegisterMethod("IsProtocolSupported",
                   new RavosFunctor(this, &RavosServerConn::IsProtocolSupportedRPCMethod));
    DebugTrace("RavosServerConn::RavosServerConn(Socket *socket) :");
}

RavosServerConn::~RavosServerConn() {
    // Before the endpoint, whose method table still names the handler's
    // methods. Normally gone already with the thread.
    delete handler;
    handler = nullptr;
}

void RavosServerConn::Ended() {
    // The handler's databases close on this thread, not on the one that
    // accepts clients, though closing takes no database lock. The method
    // table keeps the handler's entries, but nothing calls them any more.
    delete handler;
    handler = nullptr;
    JsonTCPServerConn::Ended();
}

void RavosServerConn::Terminate() {
    watch.Cancel();
    JsonTCPServerConn::Terminate();
}

bool RavosServerConn::ProcessRequest(JsonValue& method, JsonValue& params, JsonValue& id, JsonValue& response) {
    watch.Begin();
    const bool ok = JsonTCPServerConn::ProcessRequest(method, params, id, response);
    watch.End();
    return ok;
}

template <class Handler>
int RavosServerConn::Login(JsonRPCArgs& args, const char* key) {
    const char* password = nullptr;
    if (args.UnpackParams("[s]", &password) != 1)
        return 0;
    // One handler per connection: after the first login every login answers true
    // and attaches nothing.
    if (handler) {
        args.PackResult("b", true);
        return 1;
    }
    // Hashed storage; a missing, empty or unreadable stored password matches nothing.
    if (!CheckConfigPassword(key, password)) {
        args.PackResult("b", false);
        return 1;
    }
    handler = new Handler();
    handler->Register(*this);
    SetLoggedIn();
    SetInputLimit(ServerInputLimit);
    args.PackResult("b", true);
    return 1;
}

int RavosServerConn::ServiceLoginRPCMethod(JsonRPCArgs& args) {
    DebugTrace("RavosServerConn::ServiceLoginRPCMethod(JsonRPCArgs& args)");
    return Login<RavosServiceHandler>(args, kServicePasswordKey);
}

int RavosServerConn::AdminLoginRPCMethod(JsonRPCArgs& args) {
    DebugTrace("RavosServerConn::AdminLoginRPCMethod(JsonRPCArgs& args)");
    return Login<RavosAdminHandler>(args, kAdminPasswordKey);
}

int RavosServerConn::GetVersionRPCMethod(JsonRPCArgs& args) {
    const char* name = "";
    int major = 0, minor = 0, patch = 0;
    GetServerVersion(&name, &major, &minor, &patch);
    args.PackResult("[siii]", name, major, minor, patch);
    return 1;
}

int RavosServerConn::GetProtocolRPCMethod(JsonRPCArgs& args) {
    args.PackResult("i", kProtocol);
    return 1;
}

int RavosServerConn::IsProtocolSupportedRPCMethod(JsonRPCArgs& args) {
    int protocol = 0;
    if (args.UnpackParams("[i]", &protocol) != 1)
        return 0;
    args.PackResult("b", protocol == kProtocol || protocol == kOlderProtocol);
    return 1;
}

}  // namespace Ravo
