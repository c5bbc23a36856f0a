// A received query-result object read straight from its text into flat
// storage, with no JSON tree: the reader side of JsonDBResult for the shape
// the server writes ({ "nrows", "ncols", "data", "schema" }, each once, cells
// strings or null). Counts and cells are bounded exactly as JsonDBResult
// bounds them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "server/db/DBResult.h"

namespace Ravo {

class JsonScanner;

class TextDBResult : public DBResult {
public:
    TextDBResult();
    ~TextDBResult() override;
    TextDBResult(const TextDBResult&) = delete;
    TextDBResult& operator=(const TextDBResult&) = delete;

    // Reads one object at the scanner; false when it is not of the expected
    // shape (the caller then reads the text the general way).
    bool Read(JsonScanner& scanner);

    int GetRows() override { return rows; }
    int GetCols() override { return columns; }
    // Cells past the end of "data" read as null; the buffer lives until the
    // next GetRow.
    const char** GetRow(int row) override;
    const char* GetSchema(int col) override;
    int GetError() override { return 0; }

private:
    static constexpr uint32_t kNull = UINT32_MAX;
    bool ReadArray(JsonScanner& scanner, std::string& bytes, std::vector<uint32_t>& offsets);
    static const char* Cell(const std::string& bytes, const std::vector<uint32_t>& offsets, int64_t index);

    int rows;
    int columns;
    // Cell texts, each ending in a NUL, and where each starts (kNull: null).
    std::string dataBytes;
    std::vector<uint32_t> dataOffsets;
    std::string schemaBytes;
    std::vector<uint32_t> schemaOffsets;
    std::vector<const char*> rowBuffer;
};

}  // namespace Ravo
