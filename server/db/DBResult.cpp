/*
 * Answers the result-set queries from the array of sqlite3_get_table, or from a bare error code
 * with no table, in which case the counts are zero and every row or name lookup returns null.
 * GetRow refills one pointer buffer on each call, so each call ends the use of the row it returned
 * before.
 */
#include "server/db/DBResult.h"

#include <cstddef>
#include <sqlite3.h>

namespace Ravo {

DBResult::~DBResult() = default;

SqliteDBResult::SqliteDBResult(char** table, int rows, int columns)
    : error(0), rows(rows), columns(columns), table(table), rowBuffer(nullptr)
{
}

SqliteDBResult::SqliteDBResult(int error)
    : error(error), rows(0), columns(0), table(nullptr), rowBuffer(nullptr)
{
}

SqliteDBResult::~SqliteDBResult()
{
    delete[] rowBuffer;
    // One call frees the column names, the cells and the array itself; an error result holds none.
    if (table)
        sqlite3_free_table(table);
}

int SqliteDBResult::GetRows()
{
    return rows;
}

int SqliteDBResult::GetCols()
{
    return columns;
}

int SqliteDBResult::GetError()
{
    return error;
}

const char** SqliteDBResult::GetRow(int row)
{
    if (!table || columns <= 0 || row < 0 || row >= rows)
        return nullptr;
    delete[] rowBuffer;
    rowBuffer = new const char*[static_cast<size_t>(columns)];
    // Data starts after the row of column names.
    const size_t base = (static_cast<size_t>(row) + 1) * static_cast<size_t>(columns);
    for (int c = 0; c < columns; ++c) {
        const char* cell = table[base + static_cast<size_t>(c)];
        rowBuffer[c] = cell ? cell : "";
    }
    return rowBuffer;
}

const char* SqliteDBResult::GetSchema(int col)
{
    if (!table || rows <= 0 || col < 0 || col >= columns)
        return nullptr;
    return table[col];
}

}  // namespace Ravo
