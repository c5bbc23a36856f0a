#include "server/db/QueryRows.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>
#include <sqlite3.h>

#include "server/db/LockedStatements.h"
#include "server/rpc/JsonText.h"

namespace Ravo {

namespace {

const char kIncompatible[] = "sqlite3_get_table() called with two or more incompatible queries";

std::atomic<size_t> answerLimit{QueryRows::DefaultAnswerLimit};

// Room past the limit for what the engine writes around an answer, so the
// answer need not be copied to be framed.
const size_t kFrameSlack = 96;

// Texts up to this long get room for their worst case without being measured.
const size_t kShortText = 4096;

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

// Answer text that grows like a string, but never takes more room than the
// limit allows and never passes it: each piece is measured before it is stored.
class LimitedText {
public:
    LimitedText(std::string& out, size_t limit)
        : out(out), start(out.size()), limit(limit),
          ceiling(limit > SIZE_MAX - start - kFrameSlack ? SIZE_MAX : start + limit + kFrameSlack)
    {
    }

    // Capacity for the expected size, within the limit.
    void Expect(size_t bytes) { Reserve(std::min(bytes, Left())); }

    bool Append(const char* text, size_t length)
    {
        if (length > Left())
            return false;
        Reserve(length);
        out.append(text, length);
        return true;
    }
    bool Append(const char* text) { return Append(text, std::strlen(text)); }

    bool AppendInt(int value)
    {
        char digits[16];
        const int n = std::snprintf(digits, sizeof digits, "%d", value);
        return Append(digits, static_cast<size_t>(n));
    }

    bool AppendString(const char* text, size_t length)
    {
        // An escape is at most six bytes for one: a short text that fits even
        // so is not measured first; a long one is, so no room goes unused.
        if (length > Left() || Left() - length < 2)
            return false;
        size_t need = 6 * length + 2;
        if (length > kShortText || need > Left()) {
            need = JsonText::StringLength(text, length);
            if (need > Left())
                return false;
        }
        Reserve(need);
        JsonText::AppendString(out, text, length);
        return true;
    }

    // Drops what was written.
    void Undo() { out.resize(start); }

private:
    size_t Left() const { return limit - (out.size() - start); }
    void Reserve(size_t more)
    {
        const size_t need = out.size() + more;
        if (need <= out.capacity())
            return;
        const size_t doubled = out.capacity() > SIZE_MAX / 2 ? SIZE_MAX : out.capacity() * 2;
        out.reserve(std::max(need, std::min(doubled, ceiling)));
    }

    std::string& out;
    const size_t start;
    const size_t limit;
    const size_t ceiling;
};

QueryRows::QueryRows() : rows(0), columns(0), failure(SQLITE_OK), nameCount(0) {}

void QueryRows::SetAnswerLimit(size_t bytes)
{
    answerLimit.store(bytes, std::memory_order_relaxed);
}

size_t QueryRows::GetAnswerLimit()
{
    return answerLimit.load(std::memory_order_relaxed);
}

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
// width ends the query. False ends it with the failure set.
bool QueryRows::TakeRow(int count, char** values, char** names)
{
    if (rows == 0) {
        columns = count;
        for (int i = 0; i < count; ++i)
            AppendCell(this->names, names[i]);
        nameCount += static_cast<uint32_t>(count);
    } else if (columns != count) {
        failure = SQLITE_ERROR;
        return false;
    }
    if (values) {
        // Each stored cell takes no more bytes than its text in the answer
        // (quotes and a comma against its length): past the limit here, the
        // answer is too, and the cell is not copied. The row is measured
        // first and stored in one piece.
        const size_t limit = GetAnswerLimit();
        lengths.resize(static_cast<size_t>(count));
        size_t size = cells.size();
        for (int i = 0; i < count; ++i) {
            // The table holds C strings: a text stops at its first NUL there too.
            const size_t length = values[i] ? std::strlen(values[i]) : 0;
            if (size > limit || limit - size < length + sizeof(uint32_t)) {
                failure = SQLITE_TOOBIG;
                return false;
            }
            lengths[static_cast<size_t>(i)] = length;
            size += sizeof(uint32_t) + length;
        }
        const size_t start = cells.size();
        cells.resize(size);
        char* at = &cells[start];
        for (int i = 0; i < count; ++i) {
            // NULL cells read as empty text, as the result set hands them out.
            const size_t length = lengths[static_cast<size_t>(i)];
            const uint32_t stored = static_cast<uint32_t>(length);
            std::memcpy(at, &stored, sizeof stored);
            at += sizeof stored;
            if (length)
                std::memcpy(at, values[i], length);
            at += length;
        }
        ++rows;
    }
    return true;
}

// SQLite's own frames lie between here and the caller: nothing may be thrown
// through them.
int QueryRows::Take(void* self, int count, char** values, char** names)
{
    QueryRows& q = *static_cast<QueryRows*>(self);
    try {
        return q.TakeRow(count, values, names) ? 0 : 1;
    } catch (const std::bad_alloc&) {
        q.failure = SQLITE_NOMEM;
        return 1;
    }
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
        // What was stored goes at once, not with this object.
        std::string().swap(names);
        std::string().swap(cells);
        nameCount = 0;
        if (failure != SQLITE_OK) {
            sqlite3_free(*errorMessage);
            if (failure == SQLITE_TOOBIG)
                *errorMessage = sqlite3_mprintf("answer larger than the limit of %llu bytes",
                                                static_cast<unsigned long long>(GetAnswerLimit()));
            else if (failure == SQLITE_NOMEM)
                *errorMessage = sqlite3_mprintf("out of memory for the answer");
            else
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

bool QueryRows::WriteJson(std::string& out, size_t limit) const
{
    LimitedText text(out, limit);
    text.Expect(cells.size() + cells.size() / 4 + names.size() + 96);
    if (!WriteJsonTo(text)) {
        text.Undo();
        return false;
    }
    return true;
}

bool QueryRows::WriteJsonTo(LimitedText& out) const
{
    if (!out.Append("{ \"nrows\": ") || !out.AppendInt(rows) || !out.Append(", \"ncols\": ") ||
        !out.AppendInt(columns) || !out.Append(", \"data\": ["))
        return false;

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
    // Cells are written into a block here and appended a block at a time, not
    // in three appends each; a cell too long for the block goes on its own.
    char block[16384];
    size_t used = 0;
    while (left > 0 && (extraNames.Next(text, length) || data.Next(text, length))) {
        const size_t most = 2 + JsonText::MaxStringLength(length);
        if (most > sizeof block - used) {
            if (!out.Append(block, used))
                return false;
            used = 0;
        }
        if (most > sizeof block) {
            if (!out.Append(first ? " " : ", ") || !out.AppendString(text, length))
                return false;
        } else {
            char* at = block + used;
            if (!first)
                *at++ = ',';
            *at++ = ' ';
            used = static_cast<size_t>(JsonText::WriteString(at, text, length) - block);
        }
        first = false;
        --left;
    }
    if (!out.Append(block, used) || !out.Append(" ], \"schema\": ["))
        return false;
    CellReader schema(names);
    for (int c = 0; c < columns; ++c) {
        if (!out.Append(c == 0 ? " " : ", "))
            return false;
        // No rows: the table holds no names to hand out.
        if (rows > 0 && schema.Next(text, length)) {
            if (!out.AppendString(text, length))
                return false;
        } else if (!out.Append("null")) {
            return false;
        }
    }
    return out.Append(" ] }");
}

void QueryRows::WriteFailure(std::string& out, int error)
{
    out += "{ \"error\": ";
    JsonText::AppendInt(out, error);
    out += " }";
}

}  // namespace Ravo
