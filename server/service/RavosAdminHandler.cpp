#include "server/service/RavosAdminHandler.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>

#include "server/base/Logger.h"
#include "server/db/ConfigDB.h"
#include "server/db/JsonDBResult.h"
#include "server/db/StatementWatch.h"

namespace Ravo {

namespace {

// Pragmas whose effect reaches past this connection: process-wide memory
// limits and worker threads, and folders for every connection's files.
const char* const kRefusedPragmas[] = {"hard_heap_limit", "soft_heap_limit", "temp_store_directory",
                                       "data_store_directory", "threads"};

// load_extension loads code; fts3_tokenizer hands out and takes raw pointers.
const char* const kRefusedFunctions[] = {"load_extension", "fts3_tokenizer"};

bool Listed(const char* name, const char* const* list, size_t count) {
    for (size_t i = 0; name && i < count; ++i) {
        if (sqlite3_stricmp(name, list[i]) == 0)
            return true;
    }
    return false;
}

// Whether a statement of the connection runs. A client's SQL runs one
// statement after the other, each prepared once the one before has ended.
bool StatementRunning(sqlite3* handle) {
    for (sqlite3_stmt* s = sqlite3_next_stmt(handle, nullptr); s; s = sqlite3_next_stmt(handle, s)) {
        if (sqlite3_stmt_busy(s))
            return true;
    }
    return false;
}

// Client SQL runs as it is, but it may not reach files other than the station's
// (config.db holds the password hashes, log.db the log), load code, nor change
// what the rest of the process sees.
int GuardConnection(void* connection, int action, const char* first, const char* second, const char*,
                    const char*) {
    switch (action) {
    case SQLITE_ATTACH:
        // An ATTACH prepared while a statement runs is VACUUM's own (SQLite
        // names no VACUUM action): a rebuild goes through a private temporary
        // database under the empty name, which is no file; VACUUM INTO names
        // its file there, and is refused whatever the file. A client's own
        // ATTACH is prepared with nothing running and may name a station
        // file only.
        if (StatementRunning(static_cast<sqlite3*>(connection)))
            return first && !*first ? SQLITE_OK : SQLITE_DENY;
        return RavosAdminHandler::IsAttachable(first) ? SQLITE_OK : SQLITE_DENY;
    case SQLITE_FUNCTION:
        return Listed(second, kRefusedFunctions, std::size(kRefusedFunctions)) ? SQLITE_DENY : SQLITE_OK;
    case SQLITE_PRAGMA:
        if (first && sqlite3_stricmp(first, "busy_timeout") == 0)
            return StatementWatch::AllowsBusyTimeout(second) ? SQLITE_OK : SQLITE_DENY;
        return Listed(first, kRefusedPragmas, std::size(kRefusedPragmas)) ? SQLITE_DENY : SQLITE_OK;
    default:
        return SQLITE_OK;
    }
}

// Puts the guard on a connection before its first statement. The wrapper would
// otherwise open it on first use, without the guard.
void Guard(sqlite3* handle) {
    // The build takes the two-argument fts3_tokenizer; defensive mode keeps
    // the schema and shadow tables out of reach of plain SQL.
    sqlite3_db_config(handle, SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0, nullptr);
    sqlite3_db_config(handle, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_set_authorizer(handle, GuardConnection, handle);
    StatementWatch::Install(handle);
}

// One log line for a query answer that was not made.
void LogQueryFailed(const char* sql, const char* why) {
    Log2(LogGroupSql, "SQL Query '%s' failed err_msg='%s'", sql, why);
}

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
    if (!rows.WriteJson(text, QueryRows::GetAnswerLimit())) {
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
    if (args.UnpackParams("[s]", &sql) != 1)
        return 0;
    if (!db.Open(Guard)) {
        AnswerFailedQuery(args);
        return 1;
    }
    // An answer that needs more memory than there is fails like any query;
    // the rows and text made so far are gone before the failure is written.
    try {
        if (args.resultText) {
            std::string text;
            if (QueryText(db, sql, text)) {
                args.AnswerText(std::move(text));
                return 1;
            }
        } else {
            std::shared_ptr<DBResult> result(db.Query(sql));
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
        LogQueryFailed(sql, "out of memory for the answer");
    }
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
        ok = db.Open(Guard) && db.Exec(sql);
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
    if (!file)
        return false;  // not a plain name
    const char* allowed[] = {GetLocalDBPath(), GetGlobalDBPath(), GetResultDBPath()};
    for (const char* name : allowed) {
        if (std::strcmp(file, name) == 0)
            return true;
    }
    return false;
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
