/*
 * Serves the administrator's eight SQL methods: one query method and one statement method for each
 * of the handler's four database members, each a one-line forward to a shared template. RunQuery
 * unpacks one SQL string, opens the database with ConnectionGuard::Install and answers in one of
 * two forms. When the call carries resultText, the answer is text written straight from the rows;
 * otherwise it is a JSON value built from a DBResult. Both forms refuse answers past QueryRows'
 * answer limit. RunExec unpacks the same way and answers one boolean. A failed query, including
 * one that runs out of memory, is answered by AnswerFailedQuery in the form the caller asked for.
 */
#include "server/service/RavosAdminHandler.h"

#include <cstdio>
#include <memory>
#include <new>

#include "server/base/Logger.h"
#include "server/db/ConnectionGuard.h"
#include "server/db/JsonDBResult.h"

namespace Ravo {

namespace {

// One log line for a query answer that was not made.
void LogQueryFailed(const char* sql, const char* why) {
    Log2(LogGroupSql, "SQL Query '%s' failed err_msg='%s'", sql, why);
}

// Writes the failure in the same form a success would take, as text when the caller reads text and
// otherwise as the JSON of a failed JsonDBResult, so either kind of caller can parse it.
void AnswerFailedQuery(JsonRPCArgs& args) {
    if (args.resultText) {
        std::string text;
        QueryRows::WriteFailure(text, 1);
        args.AnswerText(std::move(text));
    } else {
        *args.result = JsonDBResult(1).json;
    }
}

// The query's answer text into text; false (one log line) when the query
// failed or its answer would pass the answer limit.
template <class DB>
bool QueryText(DB& db, const char* sql, std::string& text) {
    // Straight from the statement's rows to the answer's text; the lock
    // is held only while SQLite runs.
    QueryRows rows;
    if (!db.QueryInto(sql, rows))
        return false;
    // On false the caller drops text and answers a failure, so whatever WriteJson left in it is
    // never sent.
    if (!rows.WriteJson(text, QueryRows::GetAnswerLimit())) {
        // The fixed words plus at most 20 digits of a 64-bit count come to under 60 bytes, well
        // inside 80; snprintf would cut rather than overrun.
        char why[80];
        std::snprintf(why, sizeof why, "answer larger than the limit of %llu bytes",
                      static_cast<unsigned long long>(QueryRows::GetAnswerLimit()));
        LogQueryFailed(sql, why);
        return false;
    }
    return true;
}

template <class DB>
int RunQuery(DB& db, JsonRPCArgs& args) {
    const char* sql = nullptr;
    // A params array that is not exactly one string returns 0 and packs no result; every other
    // path below returns 1 with an answer.
    if (args.UnpackParams("[s]", &sql) != 1)
        return 0;
    // Even when the database cannot be opened, the caller gets a failure answer in its own form
    // and the method counts as handled.
    if (!db.Open(ConnectionGuard::Install)) {
        AnswerFailedQuery(args);
        return 1;
    }
    // An answer that needs more memory than there is fails like any query;
    // the rows and text made so far are gone before the failure is written.
    try {
        // The text path never builds a JSON tree of the rows; only the other path builds one, from
        // a DBResult.
        if (args.resultText) {
            std::string text;
            if (QueryText(db, sql, text)) {
                args.AnswerText(std::move(text));
                return 1;
            }
        } else {
            std::shared_ptr<DBResult> result(db.Query(sql));
            // Given the same limit value as the text path, so both paths refuse answers by the
            // same configured size.
            JsonDBResult json(result.get(), QueryRows::GetAnswerLimit());
            if (json.TooLarge()) {
                LogQueryFailed(sql, "answer larger than the answer limit");
            } else {
                // The rows are copied into the answer; their source goes once it is sent.
                args.Answer(json.json, std::move(result));
                return 1;
            }
        }
    } catch (const std::bad_alloc&) {
        // Only bad_alloc is caught here; any other exception leaves the method.
        LogQueryFailed(sql, "out of memory for the answer");
    }
    // Reached by a failed query, an answer over the limit or the catch above.
    AnswerFailedQuery(args);
    return 1;
}

template <class DB>
int RunExec(DB& db, JsonRPCArgs& args) {
    const char* sql = nullptr;
    if (args.UnpackParams("[s]", &sql) != 1)
        return 0;
    bool ok = false;
    try {
        // Exec runs only when Open succeeded; a failure of either, or a bad_alloc, leaves ok
        // false.
        ok = db.Open(ConnectionGuard::Install) && db.Exec(sql);
    } catch (const std::bad_alloc&) {
        Log2(LogGroupSql, "SQL Exec '%s' failed err_msg='out of memory'", sql);
    }
    args.PackResult("b", ok);
    return 1;
}

}  // namespace

RavosAdminHandler::RavosAdminHandler() = default;

RavosAdminHandler::~RavosAdminHandler() = default;

bool RavosAdminHandler::IsAttachable(const char* file) {
    // Only a forward; the rule for attachable files is in ConnectionGuard::IsAttachable.
    return ConnectionGuard::IsAttachable(file);
}

// Each functor keeps this handler's address, so the registered methods stay callable only while
// the handler lives; RavosServerConn deletes the handler in Ended and in its destructor.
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

// The methods differ only in the member they pass; the templates take it by reference, so each
// call uses this handler's own database object.
int RavosAdminHandler::QueryClientDBRPCMethod(JsonRPCArgs& args) { return RunQuery(clientDB, args); }
int RavosAdminHandler::ExecClientDBRPCMethod(JsonRPCArgs& args) { return RunExec(clientDB, args); }
int RavosAdminHandler::QueryResultDBRPCMethod(JsonRPCArgs& args) { return RunQuery(resultDB, args); }
int RavosAdminHandler::ExecResultDBRPCMethod(JsonRPCArgs& args) { return RunExec(resultDB, args); }
int RavosAdminHandler::QueryLocalDBRPCMethod(JsonRPCArgs& args) { return RunQuery(localDB, args); }
int RavosAdminHandler::ExecLocalDBRPCMethod(JsonRPCArgs& args) { return RunExec(localDB, args); }
int RavosAdminHandler::QueryGlobalDBRPCMethod(JsonRPCArgs& args) { return RunQuery(globalDB, args); }
int RavosAdminHandler::ExecGlobalDBRPCMethod(JsonRPCArgs& args) { return RunExec(globalDB, args); }

}  // namespace Ravo
