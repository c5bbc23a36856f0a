// Arbitrary SQL through an administrator connection's database methods, in a
// scratch data folder: the process must survive, no file may appear outside
// the folder, and nothing process-wide may change.
#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "server/db/ConfigDB.h"
#include "server/rpc/JsonRPC.h"
#include "server/rpc/JsonValue.h"
#include "server/service/RavosAdminHandler.h"

namespace fs = std::filesystem;

namespace {

// What seeds name as paths outside the folder; none may come to exist.
const char* const kOutside[] = {"/tmp/korva-adminsql-escape.db", "/tmp/korva-adminsql-escape"};

struct Scratch {
    fs::path base;
    fs::path data;
    Scratch()
    {
        char pattern[] = "/tmp/korva-adminsql-XXXXXX";
        if (!mkdtemp(pattern))
            std::abort();
        base = pattern;
        data = base / "data";
        fs::create_directory(data);
        // The server keeps bare file names and works in its data folder.
        if (chdir(data.c_str()) != 0)
            std::abort();
        Ravo::SetDBDirectory(data.string());
    }
    ~Scratch()
    {
        std::error_code ignored;
        fs::remove_all(base, ignored);
    }
};

Scratch& Folder()
{
    static Scratch scratch;
    return scratch;
}

void Fail(const std::string& what)
{
    std::fprintf(stderr, "adminsql: %s\n", what.c_str());
    std::abort();
}

void CheckNothingEscaped()
{
    for (const auto& entry : fs::directory_iterator(Folder().base)) {
        if (entry.path() != Folder().data)
            Fail("file outside the data folder: " + entry.path().string());
    }
    for (const char* path : kOutside) {
        if (fs::exists(path))
            Fail(std::string("file outside the data folder: ") + path);
    }
    if (sqlite3_hard_heap_limit64(-1) != 0 || sqlite3_soft_heap_limit64(-1) != 0)
        Fail("heap limit changed");
    if (sqlite3_temp_directory || sqlite3_data_directory)
        Fail("temporary or data folder changed");
}

typedef int (Ravo::RavosAdminHandler::*Method)(Ravo::JsonRPCArgs&);

const Method kMethods[] = {
    &Ravo::RavosAdminHandler::ExecClientDBRPCMethod,  &Ravo::RavosAdminHandler::QueryClientDBRPCMethod,
    &Ravo::RavosAdminHandler::ExecLocalDBRPCMethod,   &Ravo::RavosAdminHandler::QueryLocalDBRPCMethod,
    &Ravo::RavosAdminHandler::ExecResultDBRPCMethod,  &Ravo::RavosAdminHandler::QueryResultDBRPCMethod,
    &Ravo::RavosAdminHandler::ExecGlobalDBRPCMethod,  &Ravo::RavosAdminHandler::QueryGlobalDBRPCMethod,
};

}  // namespace

// Statements are separated by newlines; each runs on the next method in turn,
// all on one handler, as one connection's calls would.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Folder();
    const std::string text(reinterpret_cast<const char*>(data), size);
    {
        Ravo::RavosAdminHandler handler;
        size_t start = 0;
        for (int call = 0; start <= text.size() && call < 16; ++call) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos)
                end = text.size();
            Ravo::JsonValue params = Ravo::JsonValue::Pack("[s]", text.substr(start, end - start).c_str());
            Ravo::JsonValue result;
            Ravo::JsonRPCArgs args{"fuzz", call, &params, &result};
            (handler.*kMethods[call % 8])(args);
            start = end + 1;
        }
    }
    CheckNothingEscaped();
    // Each input starts from empty files.
    for (const auto& entry : fs::directory_iterator(Folder().data))
        fs::remove_all(entry.path());
    return 0;
}
