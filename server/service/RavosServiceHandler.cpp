#include "server/service/RavosServiceHandler.h"

#include "server/db/ConfigDB.h"

namespace Ravo {

RavosServiceHandler::RavosServiceHandler() = default;

void RavosServiceHandler::Register(JsonRPC& endpoint) {
    endpoint.RegisterMethod(
        "ChangeServicePassword",
        new RavosServiceHandlerFunctor(this, &RavosServiceHandler::ChangeServicePasswordRPCMethod));
    endpoint.RegisterMethod(
        "ChangeAdminPassword",
        new RavosServiceHandlerFunctor(this, &RavosServiceHandler::ChangeAdminPasswordRPCMethod));
}

int RavosServiceHandler::ChangeServicePasswordRPCMethod(JsonRPCArgs& args) {
    const char* oldPassword = nullptr;
    const char* newPassword = nullptr;
    if (args.UnpackParams("[ss]", &oldPassword, &newPassword) != 2)
        return 0;
    // A failed write answers false: the caller must not take the old password as gone.
    // An empty password matches no login, so storing one would lock everybody out.
    bool ok = *newPassword && CheckConfigPassword(kServicePasswordKey, oldPassword) &&
              SetConfigPassword(kServicePasswordKey, newPassword);
    args.PackResult("b", ok);
    return 1;
}

int RavosServiceHandler::ChangeAdminPasswordRPCMethod(JsonRPCArgs& args) {
    const char* newPassword = nullptr;
    if (args.UnpackParams("[s]", &newPassword) != 1)
        return 0;
    args.PackResult("b", *newPassword && SetConfigPassword(kAdminPasswordKey, newPassword));
    return 1;
}

}  // namespace Ravo
