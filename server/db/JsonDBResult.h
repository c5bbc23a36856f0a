// A query result as the JSON query-result object, both ways: built from a
// result set (writer) or read from a received object through the DBResult
// interface (reader).
//
//   good:   { "nrows": 2, "ncols": 2, "data": [ "1", "a", "2", "" ], "schema": [ "ID", "NAME" ] }
//   failed: { "error": 1 }
#pragma once

#include <cstddef>
#include <cstdint>

#include "server/db/DBResult.h"
#include "server/rpc/JsonValue.h"

namespace Ravo {

class JsonDBResult : public DBResult {
public:
    // Writer: the caller keeps and deletes the source. An answer whose text
    // would pass textLimit bytes becomes the failed object, and TooLarge().
    explicit JsonDBResult(DBResult* source, size_t textLimit = SIZE_MAX);
    // Reader: shares a received object.
    explicit JsonDBResult(const JsonValue& value);
    // The failed object { "error": error }.
    explicit JsonDBResult(int error);
    ~JsonDBResult() override;

    JsonDBResult(const JsonDBResult&) = delete;
    JsonDBResult& operator=(const JsonDBResult&) = delete;

    int GetRows() override;
    int GetCols() override;
    // Cells past the end of "data" read as null; the texts belong to the JSON
    // value, the buffer lives until the next GetRow.
    const char** GetRow(int row) override;
    const char* GetSchema(int col) override;
    int GetError() override;

    // Whether the writer gave up on an answer over its limit.
    bool TooLarge() const { return tooLarge; }

    // The query-result object; the query methods hand it on as their result.
    JsonValue json;

private:
    const char** rowBuffer;
    int rows;
    int columns;
    bool tooLarge;
};

}  // namespace Ravo
