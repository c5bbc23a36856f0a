// The rows of one query as sqlite3_get_table would hold them, taken as flat
// bytes while the database is locked and written out afterwards as the
// query-result object's text, byte for byte what JsonDBResult writes for the
// same query, with no table of strings nor JSON tree in between.
#pragma once

#include <cstdint>
#include <string>

struct sqlite3;

namespace Ravo {

class StatementGate;

class QueryRows {
public:
    QueryRows();

    // Runs every statement of sql as sqlite3_get_table does (same result
    // codes, same message into *errorMessage, which the caller frees with
    // sqlite3_free). Returns that result code. With a gate, each statement
    // runs through it (LockedExec).
    int Run(sqlite3* database, const char* sql, char** errorMessage, StatementGate* gate = nullptr);

    int Rows() const { return rows; }
    int Columns() const { return columns; }
    // { "nrows": .., "ncols": .., "data": [ .. ], "schema": [ .. ] }
    void WriteJson(std::string& out) const;
    // { "error": error }
    static void WriteFailure(std::string& out, int error);

private:
    static int Take(void* self, int count, char** values, char** names);
    static void AppendCell(std::string& cells, const char* text);

    int rows;
    int columns;
    int failure;  // the code a refused statement set, else SQLITE_OK
    // Cells as a 32-bit length and the bytes: the column names as the table
    // would hold them ahead of the data, and the data cells.
    std::string names;
    uint32_t nameCount;
    std::string cells;
};

}  // namespace Ravo
