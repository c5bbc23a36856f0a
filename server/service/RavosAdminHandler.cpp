#include "server/service/RavosAdminHandler.h"

#include <memory>

#include "server/db/ConnectionGuard.h"
#include "server/db/JsonDBResult.h"

namespace Ravo {

namespace {

template <class DB>
int RunQuery(DB& db, JsonRPCArgs& args) {
    const char* sql = nullptr;
    if (args.UnpackParams("[s]", &sql) != 1)
        return 0;
    if (!db.Open(ConnectionGuard::Install)) {
        *args.result = JsonDBResult(1).json;
        return 1;
    }
    if (args.resultText) {
        // Straight from the statement's rows to the answer's text; the lock
        // is held only while SQLite runs.
        QueryRows rows;
        std::string text;
        if (db.QueryInto(sql, rows))
            rows.WriteJson(text);
        else
            QueryRows::WriteFailure(text, 1);
        args.AnswerText(std::move(text));
        return 1;
    }
    std::shared_ptr<DBResult> result(db.Query(sql));
    JsonDBResult json(result.get());
    // The rows are copied into the answer; their source goes once it is sent.
    args.Answer(json.json, std::move(result));
    return 1;
}

template <class DB>
int RunExec(DB& db, JsonRPCArgs& args) {
    const char* sql = nullptr;
    if (args.UnpackParams("[s]", &sql) != 1)
        return 0;
    bool ok = db.Open(ConnectionGuard::Install) && db.Exec(sql);
    args.PackResult("b", ok);
    return 1;
}

}  // namespace

RavosAdminHandler::RavosAdminHandler() = default;

RavosAdminHandler::~RavosAdminHandler() = default;

bool RavosAdminHandler::IsAttachable(const char* file) {
    return ConnectionGuard::IsAttachable(file);
}

void RavosAdminHandler::Register(JsonRPC& endpoint) {
    endpoint.RegisterMethod("QueryClientDB",
                               new RavosAdminHandlerFunctor(this, &RavosAdminHandler::QueryClientDBRPCMethod));
    endpoint.RegisterMethod("ExecClientDB",
                               new RavosAdminHandlerFunctor(this, &RavosAdminHandler::ExecClientDBRPCMethod));
    endpoint.RegisterMethod("QueryResultDB",
                               new RavosAdminHandlerFunctor(this, &RavosAdminHandler::QueryResultDBRPCMethod));
    endpoint.RegisterMethod("ExecResultDB",
                               new RavosAdminHandlerFunctor(this, &RavosAdminHandler::ExecResultDBRPCMethod));
    endpoint.RegisterMethod("QueryLocalDB",
                               new RavosAdminHandlerFunctor(this, &RavosAdminHandler::QueryLocalDBRPCMethod));
    endpoint.RegisterMethod("ExecLocalDB",
                               new RavosAdminHandlerFunctor(this, &RavosAdminHandler::ExecLocalDBRPCMethod));
    endpoint.RegisterMethod("QueryGlobalDB",
                               new RavosAdminHandlerFunctor(this, &RavosAdminHandler::QueryGlobalDBRPCMethod));
    endpoint.RegisterMethod("ExecGlobalDB",
                               new RavosAdminHandlerFunctor(this, &RavosAdminHandler::ExecGlobalDBRPCMethod));
}

int RavosAdminHandler::QueryClientDBRPCMethod(JsonRPCArgs& args) { return RunQuery(clientDB, args); }
int RavosAdminHandler::ExecClientDBRPCMethod(JsonRPCArgs& args) { return RunExec(clientDB, args); }
int RavosAdminHandler::QueryResultDBRPCMethod(JsonRPCArgs& args) { return RunQuery(resultDB, args); }
int RavosAdminHandler::ExecResultDBRPCMethod(JsonRPCArgs& args) { return RunExec(resultDB, args); }
int RavosAdminHandler::QueryLocalDBRPCMethod(JsonRPCArgs& args) { return RunQuery(localDB, args); }
int RavosAdminHandler::ExecLocalDBRPCMethod(JsonRPCArgs& args) { return RunExec(localDB, args); }
int RavosAdminHandler::QueryGlobalDBRPCMethod(JsonRPCArgs& args) { return RunQuery(globalDB, args); }
int RavosAdminHandler::ExecGlobalDBRPCMethod(JsonRPCArgs& args) { return RunExec(globalDB, args); }

}  // namespace Ravo
