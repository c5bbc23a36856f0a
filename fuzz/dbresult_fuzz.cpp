// The query-result reader on arbitrary JSON text: whatever the counts claim,
// reading rows, cells and names must stay inside what the message holds.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "server/db/JsonDBResult.h"
#include "server/rpc/JsonValue.h"

namespace {

volatile size_t sink;

void Touch(const char* text)
{
    if (text)
        sink = sink + strlen(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const Ravo::JsonValue value = Ravo::JsonValue::Parse(text);
    Ravo::JsonDBResult reader(value);

    sink = sink + static_cast<size_t>(reader.GetError());
    const int rows = reader.GetRows();
    const int cols = reader.GetCols();

    // A bounded sample of rows and columns, with the edges a bad count points at.
    // A count may be INT32_MIN: the step below it must not overflow.
    auto below = [](int n) { return n == INT32_MIN ? n : n - 1; };
    const int probes[] = {-1, 0, 1, 2, 3, 7, 63, 1024, 65535, below(rows), rows, rows / 2,
                          below(cols), cols, INT32_MAX};
    for (int col : probes)
        Touch(reader.GetSchema(col));
    for (int row : probes) {
        const char** cells = reader.GetRow(row);
        if (!cells)
            continue;
        for (int c = 0; c < cols; ++c)
            Touch(cells[c]);
    }

    // Written out again only when small: the writer trusts its source.
    if (rows >= 0 && cols >= 0 && rows <= 4096 && cols <= 4096 &&
        static_cast<int64_t>(rows) * cols <= 4096) {
        Ravo::JsonDBResult writer(&reader);
        sink = sink + writer.json.ToString().size();
    }
    return 0;
}
