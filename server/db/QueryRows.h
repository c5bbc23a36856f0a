// The rows of one query as sqlite3_get_table would hold them, taken as flat
// bytes while the database is locked and written out afterwards as the
// query-result object's text, byte for byte what JsonDBResult writes for the
// same query, with no table of strings nor JSON tree in between.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct sqlite3;

namespace Ravo {

class LimitedText;
class StatementGate;

class QueryRows {
public:
    QueryRows();

    // Process-wide: the longest answer text a query may give, in bytes.
    static constexpr size_t DefaultAnswerLimit = 536870912;
    static void SetAnswerLimit(size_t bytes);
    static size_t GetAnswerLimit();

    // Runs every statement of sql as sqlite3_get_table does (same result
    // codes, same message into *errorMessage, which the caller frees with
    // sqlite3_free). Returns that result code. Rows whose cells alone pass
    // the answer limit end the query with SQLITE_TOOBIG, memory running out
    // with SQLITE_NOMEM; either way nothing more is stored. With a gate, each
    // statement runs through it (LockedExec).
    int Run(sqlite3* database, const char* sql, char** errorMessage, StatementGate* gate = nullptr);

    int Rows() const { return rows; }
    int Columns() const { return columns; }
    // Appends { "nrows": .., "ncols": .., "data": [ .. ], "schema": [ .. ] }
    // when that text takes at most limit bytes; else false, out unchanged.
    // The size of each cell's text is known before its bytes are stored.
    bool WriteJson(std::string& out, size_t limit = SIZE_MAX) const;
    // { "error": error }
    static void WriteFailure(std::string& out, int error);

private:
    static int Take(void* self, int count, char** values, char** names);
    static void AppendCell(std::string& cells, const char* text);
    bool TakeRow(int count, char** values, char** names);
    bool WriteJsonTo(LimitedText& out) const;

    int rows;
    int columns;
    int failure;  // the code a refused statement set, else SQLITE_OK
    // Cells as a 32-bit length and the bytes: the column names as the table
    // would hold them ahead of the data, and the data cells.
    std::string names;
    uint32_t nameCount;
    std::string cells;
    std::vector<size_t> lengths;  // of the row being stored
};

}  // namespace Ravo
