// Attached by a service login: the two password changes.
#pragma once

#include "server/service/RavosServerHandler.h"

namespace Ravo {

class RavosServiceHandler : public RavosServerHandler {
public:
    RavosServiceHandler();
    void Register(JsonRPC& endpoint) override;

    int ChangeServicePasswordRPCMethod(JsonRPCArgs& args);
    int ChangeAdminPasswordRPCMethod(JsonRPCArgs& args);
};

typedef RavosMemberFunctor<RavosServiceHandler> RavosServiceHandlerFunctor;

}  // namespace Ravo
