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

    // The arrays as received, for readers that take cells whole (with any
    // NUL inside): element counts, and an element's text and length (false
    // for null or past the end).
    int64_t DataCount() const { return static_cast<int64_t>(data.offsets.size()); }
    int64_t SchemaCount() const { return static_cast<int64_t>(schema.offsets.size()); }
    bool DataCell(int64_t index, const char** text, size_t* length) const;
    bool SchemaCell(int64_t index, const char** text, size_t* length) const;

private:
    static constexpr uint32_t kNull = UINT32_MAX;
    // One array of cells, each into bytes with a NUL after it.
    struct Cells {
        std::string bytes;
        std::vector<uint32_t> offsets;  // kNull: a null element
        std::vector<uint32_t> lengths;
    };
    static bool ReadArray(JsonScanner& scanner, Cells& cells);
    static const char* Cell(const Cells& cells, int64_t index);
    static bool Element(const Cells& cells, int64_t index, const char** text, size_t* length);

    int rows;
    int columns;
    Cells data;
    Cells schema;
    std::vector<const char*> rowBuffer;
};

}  // namespace Ravo
