// The direct query-result writer against the reference (sqlite3_get_table,
// its result set and a json-c tree): the input is both a cell value, bound
// into table f, and the SQL that runs. Any difference in bytes, result or
// message aborts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <sqlite3.h>

#include "server/db/DBResult.h"
#include "server/db/JsonDBResult.h"
#include "server/db/QueryRows.h"
#include "server/db/SqliteDB.h"

namespace {

// In memory only: no other file may be reached, and no statement runs long.
int Deny(void*, int action, const char*, const char*, const char*, const char*)
{
    return action == SQLITE_ATTACH ? SQLITE_DENY : SQLITE_OK;
}
int StopLongRuns(void* steps)
{
    return ++*static_cast<int*>(steps) > 2000;
}

struct Outcome {
    bool ok;
    std::string text;
    std::string message;
};

template <class Run>
Outcome RunOn(const std::string& cell, Run run)
{
    Ravo::SqliteDB db(":memory:");
    db.SetLogErrors(false);
    if (!db.Open())
        std::abort();
    sqlite3* handle = db.GetHandle();
    sqlite3_limit(handle, SQLITE_LIMIT_LENGTH, 1 << 20);
    sqlite3_exec(handle, "CREATE TABLE f(v)", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(handle, "INSERT INTO f VALUES (?), (CAST(? AS TEXT))", -1, &insert, nullptr);
    sqlite3_bind_blob(insert, 1, cell.data(), static_cast<int>(cell.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(insert, 2, cell.data(), static_cast<int>(cell.size()), SQLITE_TRANSIENT);
    sqlite3_step(insert);
    sqlite3_finalize(insert);
    sqlite3_set_authorizer(handle, Deny, nullptr);
    int steps = 0;
    sqlite3_progress_handler(handle, 100, StopLongRuns, &steps);
    Outcome out = run(db);
    out.message = db.GetErrorMessage() ? db.GetErrorMessage() : "";
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;
    const std::string input(reinterpret_cast<const char*>(data), size);
    const Outcome reference = RunOn(input, [&](Ravo::SqliteDB& db) {
        Ravo::DBResult* result = db.Query(input);
        Outcome out{result->GetError() == 0, Ravo::JsonDBResult(result).json.ToString(), ""};
        delete result;
        return out;
    });
    const Outcome direct = RunOn(input, [&](Ravo::SqliteDB& db) {
        Ravo::QueryRows rows;
        Outcome out{db.QueryInto(input, rows), "", ""};
        if (out.ok)
            rows.WriteJson(out.text);
        else
            Ravo::QueryRows::WriteFailure(out.text, 1);
        return out;
    });
    if (reference.ok != direct.ok || reference.text != direct.text || reference.message != direct.message) {
        std::fprintf(stderr, "direct writer differs\nreference: %d %s\n%s\ndirect:    %d %s\n%s\n", reference.ok,
                     reference.message.c_str(), reference.text.c_str(), direct.ok, direct.message.c_str(),
                     direct.text.c_str());
        std::abort();
    }
    return 0;
}
