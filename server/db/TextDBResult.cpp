/*
 * Reads a query-result object straight from JSON text into two flat cell stores, one for "data"
 * and one for "schema". Read walks the object's keys and fills the counts and both stores through
 * ReadArray. Cell, Element and GetRow then look cells up by index. GetRow builds a row of pointers
 * into the stored bytes, and that row stays valid until the next GetRow call.
 */
#include "server/db/TextDBResult.h"

#include <algorithm>

#include "server/rpc/JsonScanner.h"

namespace Ravo {

namespace {

// As JsonDBResult: a row buffer may always be this wide; a wider one only when
// the message holds at least as many elements.
const int64_t kSmallRowWidth = 1024;

}  // namespace

TextDBResult::TextDBResult() : rows(0), columns(0) {}

TextDBResult::~TextDBResult() = default;

// An empty "[]" adds no cells. A null is stored as offset kNull with length 0, so it takes no
// bytes.
bool TextDBResult::ReadArray(JsonScanner& scanner, Cells& cells)
{
    if (!scanner.Take('['))
        return false;
    if (scanner.Take(']'))
        return true;
    do {
        if (scanner.TakeNull()) {
            cells.offsets.push_back(kNull);
            cells.lengths.push_back(0);
            continue;
        }
        const size_t start = cells.bytes.size();
        // The bytes must stay below kNull, so that every offset fits in 32 bits and none can be
        // mistaken for the null mark.
        if (!scanner.ReadString(cells.bytes) || cells.bytes.size() >= kNull)
            return false;
        cells.offsets.push_back(static_cast<uint32_t>(start));
        cells.lengths.push_back(static_cast<uint32_t>(cells.bytes.size() - start));
        // The trailing NUL lets Cell hand out a C string. The stored length still covers any NUL
        // inside the cell.
        cells.bytes.push_back('\0');
    } while (scanner.Take(','));
    return scanner.Take(']');
}

bool TextDBResult::Read(JsonScanner& scanner)
{
    if (!scanner.Take('{'))
        return false;
    bool seenRows = false, seenColumns = false, seenData = false, seenSchema = false;
    std::string key;
    do {
        key.clear();
        if (!scanner.ReadString(key) || !scanner.Take(':'))
            return false;
        bool* seen;
        bool ok;
        if (key == "nrows") {
            seen = &seenRows;
            ok = scanner.ReadInt(rows);
        } else if (key == "ncols") {
            seen = &seenColumns;
            ok = scanner.ReadInt(columns);
        } else if (key == "data") {
            seen = &seenData;
            ok = ReadArray(scanner, data);
        } else if (key == "schema") {
            seen = &seenSchema;
            ok = ReadArray(scanner, schema);
        } else {
            return false;
        }
        // A repeated key fails, and so does any unknown key, so the caller falls back to general
        // parsing.
        if (!ok || *seen)
            return false;
        *seen = true;
    } while (scanner.Take(','));
    // All four keys are required; an object missing any of them is rejected.
    return scanner.Take('}') && seenRows && seenColumns && seenData && seenSchema;
}

const char* TextDBResult::Cell(const Cells& cells, int64_t index)
{
    if (index < 0 || index >= static_cast<int64_t>(cells.offsets.size()))
        return nullptr;
    const uint32_t at = cells.offsets[static_cast<size_t>(index)];
    return at == kNull ? nullptr : cells.bytes.data() + at;
}

bool TextDBResult::Element(const Cells& cells, int64_t index, const char** text, size_t* length)
{
    const char* cell = Cell(cells, index);
    if (!cell)
        return false;
    *text = cell;
    *length = cells.lengths[static_cast<size_t>(index)];
    return true;
}

bool TextDBResult::DataCell(int64_t index, const char** text, size_t* length) const
{
    return Element(data, index, text, length);
}

bool TextDBResult::SchemaCell(int64_t index, const char** text, size_t* length) const
{
    return Element(schema, index, text, length);
}

const char* TextDBResult::GetSchema(int col)
{
    if (col < 0 || col >= columns)
        return nullptr;
    return Cell(schema, col);
}

const char** TextDBResult::GetRow(int row)
{
    if (row < 0 || row >= rows || columns <= 0)
        return nullptr;
    // The counts are the sender's word only: the buffer is bounded by what
    // the message holds, and cells are indexed in 64 bits.
    const int64_t widest = std::max({DataCount(), SchemaCount(), kSmallRowWidth});
    // For example, 5000 columns with 3000 data cells and 10 schema cells gives a widest of 3000,
    // so the row is refused. Any column count up to 1024 passes this check.
    if (columns > widest)
        return nullptr;
    rowBuffer.resize(static_cast<size_t>(columns));
    // The product is computed in 64 bits, because row times columns can exceed int. Indexes past
    // the end of "data" make Cell return null.
    const int64_t base = static_cast<int64_t>(row) * columns;
    for (int c = 0; c < columns; ++c)
        rowBuffer[static_cast<size_t>(c)] = Cell(data, base + c);
    return rowBuffer.data();
}

}  // namespace Ravo
