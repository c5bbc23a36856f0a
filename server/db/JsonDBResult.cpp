#include "server/db/JsonDBResult.h"

#include <algorithm>
#include <cstdint>
#include <json-c/json.h>

#include <cstring>

#include "server/rpc/JsonText.h"

namespace Ravo {

namespace {

// A row buffer may always be this wide; a wider one only when the message
// holds at least as many elements, so a small message cannot make a huge one.
const int64_t kSmallRowWidth = 1024;

int64_t ArrayLengthOf(const JsonValue& value)
{
    return value.GetType() == JsonValue::TypeArray ? value.ArrayLength() : 0;
}

// The text of one element, or null for a missing or null element.
const char* ElementText(const JsonValue& array, int64_t index)
{
    if (index < 0 || index >= array.ArrayLength())
        return nullptr;
    json_object* element = json_object_array_get_idx(array.Object(), static_cast<size_t>(index));
    return element ? json_object_get_string(element) : nullptr;
}

}  // namespace

JsonDBResult::JsonDBResult(DBResult* source, size_t textLimit)
    : json(JsonValue::NewObject()), rowBuffer(nullptr), rows(-1), columns(-1), tooLarge(false)
{
    const int error = source->GetError();
    if (error != 0) {
        json.Set("error", JsonValue(error));
        return;
    }
    rows = source->GetRows();
    columns = source->GetCols();
    json.Set("nrows", JsonValue(rows));
    json.Set("ncols", JsonValue(columns));

    // The text the object will take, counted as the cells go in: the frame
    // and the counts, then each element with its separator.
    size_t text = 64;
    const auto fits = [&](const char* cell) {
        const size_t length = cell ? JsonText::StringLength(cell, std::strlen(cell)) + 2 : 6;
        if (length > textLimit || text > textLimit - length)
            return false;
        text += length;
        return true;
    };

    // Cells go straight into the arrays: the array holds them, so no handle
    // (and no statistics count) is needed per cell.
    JsonValue data = JsonValue::NewArray();
    for (int r = 0; r < rows && !tooLarge; ++r) {
        const char** row = source->GetRow(r);
        for (int c = 0; c < columns && !tooLarge; ++c) {
            const char* cell = row ? row[c] : nullptr;
            tooLarge = !fits(cell);
            if (!tooLarge)
                json_object_array_add(data.Object(), cell ? json_object_new_string(cell) : nullptr);
        }
    }
    json.Set("data", data);

    JsonValue schema = JsonValue::NewArray();
    for (int c = 0; c < columns && !tooLarge; ++c) {
        const char* name = source->GetSchema(c);
        tooLarge = !fits(name);
        if (!tooLarge)
            json_object_array_add(schema.Object(), name ? json_object_new_string(name) : nullptr);
    }
    json.Set("schema", schema);

    if (tooLarge) {
        rows = -1;
        columns = -1;
        json = JsonValue::NewObject();
        json.Set("error", JsonValue(1));
    }
}

JsonDBResult::JsonDBResult(const JsonValue& value)
    : json(value), rowBuffer(nullptr), rows(-1), columns(-1), tooLarge(false)
{
}

JsonDBResult::JsonDBResult(int error)
    : json(JsonValue::NewObject()), rowBuffer(nullptr), rows(-1), columns(-1), tooLarge(false)
{
    json.Set("error", JsonValue(error));
}

JsonDBResult::~JsonDBResult()
{
    delete[] rowBuffer;
}

int JsonDBResult::GetError()
{
    const JsonValue error = json.Get("error");
    return error.IsValid() ? error.GetInt() : 0;
}

int JsonDBResult::GetRows()
{
    if (rows != -1)
        return rows;
    const JsonValue value = json.Get("nrows");
    if (!value.IsValid())
        return 0;
    rows = value.GetInt();
    return rows;
}

int JsonDBResult::GetCols()
{
    if (columns != -1)
        return columns;
    const JsonValue value = json.Get("ncols");
    if (!value.IsValid())
        return 0;
    columns = value.GetInt();
    return columns;
}

const char* JsonDBResult::GetSchema(int col)
{
    const JsonValue schema = json.Get("schema");
    if (schema.GetType() != JsonValue::TypeArray || col < 0 || col >= GetCols())
        return nullptr;
    return ElementText(schema, col);
}

const char** JsonDBResult::GetRow(int row)
{
    const JsonValue data = json.Get("data");
    if (data.GetType() != JsonValue::TypeArray)
        return nullptr;
    const int cols = GetCols();
    if (row < 0 || row >= GetRows() || cols <= 0)
        return nullptr;
    // The counts are the sender's word only: the buffer is bounded by what
    // the message holds, and cells are indexed in 64 bits.
    const int64_t dataLength = data.ArrayLength();
    const int64_t widest =
        std::max({dataLength, ArrayLengthOf(json.Get("schema")), kSmallRowWidth});
    if (cols > widest)
        return nullptr;

    delete[] rowBuffer;
    rowBuffer = new const char*[static_cast<size_t>(cols)];
    const int64_t base = static_cast<int64_t>(row) * cols;
    for (int c = 0; c < cols; ++c)
        rowBuffer[c] = ElementText(data, base + c);
    return rowBuffer;
}

}  // namespace Ravo
