// The field client's conversions of server answers: any JSON text becomes a
// QAny tree, a result object becomes row hashes or Null, and the tree goes
// back to json-c, all without a crash, whatever the counts claim.
#include <cstddef>
#include <cstdint>
#include <string>

#include "client/qanyconv.h"
#include "client/serversession.h"
#include "server/db/JsonDBResult.h"
#include "server/rpc/JsonValue.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const Ravo::JsonValue value = Ravo::JsonValue::Parse(text);
    Ravo::JsonDBResult result(value);
    const QAny tree = dbResultToQAny(result);
    const QAny rows = ServerSession::rowsFromResult(tree);
    if (rows.type() == QAny::List) {
        // Every row is a Hash of Strings.
        for (const QAny& row : *rows.toList()) {
            if (row.type() != QAny::Hash)
                __builtin_trap();
            for (const QAny& cell : *row.toHash()) {
                if (cell.type() != QAny::String)
                    __builtin_trap();
            }
        }
    }
    // The link's direct reading of the rows agrees with the one over the tree.
    bool failed = false;
    const QAny direct = rowsFromJsonResult(value, &failed);
    if (direct.toJson() != rows.toJson())
        __builtin_trap();
    const Ravo::JsonValue back = qanyToJsonObject(tree);
    (void)back.ToString();
    (void)decodeLocal8Bit(text.data(), static_cast<int>(text.size()));
    return 0;
}
