// The typed client's direct reader of query answers on arbitrary text: where it
// takes the text, the result set must read exactly as the general reader
// (json-c value, JsonDBResult) reads the same text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "server/client/QueryAnswerReader.h"
#include "server/db/JsonDBResult.h"
#include "server/rpc/JsonValue.h"
#include "tests/support/SameResult.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The input is the result object; the envelope is the server's.
    const std::string answer = "{ \"result\": " + std::string(reinterpret_cast<const char*>(data), size) +
                               ", \"error\": null, \"id\": 1 }";
    Ravo::QueryAnswerReader reader;
    if (!reader.Read(answer, 1))
        return 0;
    std::unique_ptr<Ravo::DBResult> direct(reader.Take());
    const Ravo::JsonValue parsed = Ravo::JsonValue::Parse(answer);
    if (!parsed.IsValid()) {
        std::fprintf(stderr, "taken, but the general parser refuses it\n");
        std::abort();
    }
    Ravo::JsonDBResult general(parsed.Get("result"));
    const std::string difference = korva_test::SameResult(*direct, general);
    if (!difference.empty()) {
        std::fprintf(stderr, "direct reader differs: %s\n", difference.c_str());
        std::abort();
    }
    return 0;
}
