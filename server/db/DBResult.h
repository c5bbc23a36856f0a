// Result sets of strings: the abstract interface, and the one a SQLite query yields.
#pragma once

namespace Ravo {

class DBResult {
public:
    virtual ~DBResult();
    virtual int GetRows() = 0;
    virtual int GetCols() = 0;
    // GetCols() cell pointers of one data row; null when there is no such row.
    virtual const char** GetRow(int row) = 0;
    virtual const char* GetSchema(int col) = 0;
    virtual int GetError() = 0;
};

// Holds the array of sqlite3_get_table: (rows + 1) x columns strings, the
// column names first. SQL NULL cells are handed out as empty strings.
class SqliteDBResult : public DBResult {
public:
    SqliteDBResult(char** table, int rows, int columns);
    explicit SqliteDBResult(int error);
    ~SqliteDBResult() override;

    SqliteDBResult(const SqliteDBResult&) = delete;
    SqliteDBResult& operator=(const SqliteDBResult&) = delete;

    int GetRows() override;
    int GetCols() override;
    // The buffer lives until the next GetRow or the result's end; the cells
    // until the result's end.
    const char** GetRow(int row) override;
    const char* GetSchema(int col) override;
    int GetError() override;

private:
    int error;
    int rows;
    int columns;
    char** table;
    const char** rowBuffer;
};

}  // namespace Ravo
