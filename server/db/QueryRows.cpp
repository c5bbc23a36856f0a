#include "server/db/QueryRows.h"

#include <cstring>
#include <sqlite3.h>

#include "server/db/LockedStatements.h"
#include "server/rpc/JsonText.h"

namespace Ravo {

namespace {

const char kIncompatible[] = "sqlite3_get_table() called with two or more incompatible queries";

// Reads the cells stored by AppendCell one after the other.
class CellReader {
public:
    explicit CellReader(const std::string& bytes) : at(bytes.data()), end(bytes.data() + bytes.size()) {}
    bool Next(const char*& text, uint32_t& length)
    {
        if (end - at < static_cast<std::ptrdiff_t>(sizeof length))
            return false;
        std::memcpy(&length, at, sizeof length);
        text = at + sizeof length;
        at = text + length;
        return true;
    }
    void Skip(uint32_t count)
    {
        const char* text;
        uint32_t length;
        while (count-- > 0 && Next(text, length)) {
        }
    }

private:
    const char* at;
    const char* end;
};

}  // namespace

QueryRows::QueryRows() : rows(0), columns(0), failure(SQLITE_OK), nameCount(0) {}

void QueryRows::AppendCell(std::string& out, const char* text)
{
    // The table holds C strings: a text stops at its first NUL there too.
    const size_t n = text ? std::strlen(text) : 0;
    const uint32_t length = static_cast<uint32_t>(n);
    out.append(reinterpret_cast<const char*>(&length), sizeof length);
    out.append(text ? text : "", n);
}

// The steps of sqlite3_get_table's own row callback: the first call with
// rows == 0 sets the column count and stores the names (with empty-result
// callbacks on, every such call stores them again); a later row of another
// width ends the query.
int QueryRows::Take(void* self, int count, char** values, char** names)
{
    QueryRows& q = *static_cast<QueryRows*>(self);
    if (q.rows == 0) {
        q.columns = count;
        for (int i = 0; i < count; ++i)
            AppendCell(q.names, names[i]);
        q.nameCount += static_cast<uint32_t>(count);
    } else if (q.columns != count) {
        q.failure = SQLITE_ERROR;
        return 1;
    }
    if (values) {
        // NULL cells read as empty text, as the result set hands them out.
        for (int i = 0; i < count; ++i)
            AppendCell(q.cells, values[i]);
        ++q.rows;
    }
    return 0;
}

int QueryRows::Run(sqlite3* database, const char* sql, char** errorMessage, StatementGate* gate)
{
    rows = 0;
    columns = 0;
    failure = SQLITE_OK;
    names.clear();
    nameCount = 0;
    cells.clear();
    *errorMessage = nullptr;

    const int rc = LockedExec(database, sql, &QueryRows::Take, this, errorMessage, gate);
    if ((rc & 0xff) == SQLITE_ABORT) {
        // As sqlite3_get_table: the rows are dropped, and the code is the one
        // the callback set (SQLITE_OK when a statement aborted by itself).
        rows = 0;
        columns = 0;
        if (failure != SQLITE_OK) {
            sqlite3_free(*errorMessage);
            *errorMessage = sqlite3_mprintf("%s", kIncompatible);
        }
        return failure;
    }
    if (rc != SQLITE_OK) {
        rows = 0;
        columns = 0;
    }
    return rc;
}

void QueryRows::WriteJson(std::string& out) const
{
    out.reserve(out.size() + cells.size() + cells.size() / 4 + names.size() + 96);
    out += "{ \"nrows\": ";
    JsonText::AppendInt(out, rows);
    out += ", \"ncols\": ";
    JsonText::AppendInt(out, columns);
    out += ", \"data\": [";

    // Data row r is cell (r + 1) * columns of the table, counted from its
    // first name: past the one row of names that is the data, unless names
    // were stored more than once.
    uint64_t left = static_cast<uint64_t>(rows) * static_cast<uint64_t>(columns);
    const char* text;
    uint32_t length;
    bool first = true;
    CellReader extraNames(names);
    extraNames.Skip(static_cast<uint32_t>(columns));
    CellReader data(cells);
    while (left > 0 && (extraNames.Next(text, length) || data.Next(text, length))) {
        out += first ? " " : ", ";
        first = false;
        JsonText::AppendString(out, text, length);
        --left;
    }
    out += " ], \"schema\": [";
    CellReader schema(names);
    for (int c = 0; c < columns; ++c) {
        out += c == 0 ? " " : ", ";
        // No rows: the table holds no names to hand out.
        if (rows > 0 && schema.Next(text, length))
            JsonText::AppendString(out, text, length);
        else
            out += "null";
    }
    out += " ] }";
}

void QueryRows::WriteFailure(std::string& out, int error)
{
    out += "{ \"error\": ";
    JsonText::AppendInt(out, error);
    out += " }";
}

}  // namespace Ravo
