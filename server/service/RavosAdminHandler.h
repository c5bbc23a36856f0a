// Attached by an administrator login: the query and statement methods on the
// four databases, each on this connection's own SQLite connection.
#pragma once

#include "server/db/ClientDB.h"
#include "server/db/GlobalDB.h"
#include "server/db/LocalDB.h"
#include "server/service/RavosServerHandler.h"
#include "server/db/ResultDB.h"

namespace Ravo {

class RavosAdminHandler : public RavosServerHandler {
public:
    RavosAdminHandler();
    ~RavosAdminHandler() override;

    void Register(JsonRPC& endpoint) override;

    int QueryClientDBRPCMethod(JsonRPCArgs& args);
    int ExecClientDBRPCMethod(JsonRPCArgs& args);
    int QueryResultDBRPCMethod(JsonRPCArgs& args);
    int ExecResultDBRPCMethod(JsonRPCArgs& args);
    int QueryLocalDBRPCMethod(JsonRPCArgs& args);
    int ExecLocalDBRPCMethod(JsonRPCArgs& args);
    int QueryGlobalDBRPCMethod(JsonRPCArgs& args);
    int ExecGlobalDBRPCMethod(JsonRPCArgs& args);

    // Whether ATTACH may name this file: only the three station files, by their
    // bare names in the data folder.
    static bool IsAttachable(const char* file);

private:
    ClientDB clientDB;
    ResultDB resultDB;
    LocalDB localDB;
    GlobalDB globalDB;
};

typedef RavosMemberFunctor<RavosAdminHandler> RavosAdminHandlerFunctor;

}  // namespace Ravo
