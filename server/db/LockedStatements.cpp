#include "server/db/LockedStatements.h"

#include <sqlite3.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/Mutex.h"
#include "server/db/ClassLocks.h"
#include "server/db/StatementWatch.h"

namespace Ravo {

namespace {

// The first word of the statement, past blanks and comments.
const char* FirstWord(const char* text, size_t* length)
{
    const char* p = text ? text : "";
    for (;;) {
        while (std::isspace(static_cast<unsigned char>(*p)))
            ++p;
        if (p[0] == '-' && p[1] == '-') {
            while (*p && *p != '\n')
                ++p;
        } else if (p[0] == '/' && p[1] == '*') {
            const char* end = std::strstr(p + 2, "*/");
            p = end ? end + 2 : p + std::strlen(p);
        } else {
            break;
        }
    }
    const char* end = p;
    while (std::isalpha(static_cast<unsigned char>(*end)))
        ++end;
    *length = static_cast<size_t>(end - p);
    return p;
}

// Whether the text's first statement starts or ends a transaction.
bool TextStartsTransactionOrEndsOne(const char* text)
{
    static const char* const kWords[] = {"BEGIN", "COMMIT", "END", "ROLLBACK", "SAVEPOINT", "RELEASE"};
    size_t length = 0;
    const char* word = FirstWord(text, &length);
    for (const char* w : kWords) {
        if (std::strlen(w) == length && sqlite3_strnicmp(word, w, static_cast<int>(length)) == 0)
            return true;
    }
    return false;
}

bool StartsTransactionOrEndsOne(sqlite3_stmt* statement)
{
    return TextStartsTransactionOrEndsOne(sqlite3_sql(statement));
}

bool WordIs(const char* word, size_t length, const char* expected)
{
    return std::strlen(expected) == length && sqlite3_strnicmp(word, expected, static_cast<int>(length)) == 0;
}

// The station files attached to the connection, by schema name and lock.
template <class Visit>
void ForEachAttached(sqlite3* db, const Platform::SharedLock* own, Visit visit)
{
    for (int i = 2;; ++i) {
        const char* name = sqlite3_db_name(db, i);
        if (!name)
            break;
        Platform::SharedLock* lock = ClassLocks::Find(sqlite3_db_filename(db, name));
        if (lock && lock != own)
            visit(name, lock);
    }
}

// The lock of the file a schema name of the connection stands for; null for
// a file no class has.
Platform::SharedLock* LockOfSchema(sqlite3* db, Platform::SharedLock* own, const char* schema)
{
    if (sqlite3_stricmp(schema, "main") == 0 || sqlite3_stricmp(schema, "temp") == 0)
        return own;
    return ClassLocks::Find(sqlite3_db_filename(db, schema));
}

// The schema name under which the connection has the file of lock (main, or
// an attached one; a file is attached under one name only); null for none.
const char* SchemaOf(sqlite3* db, Platform::SharedLock* own, Platform::SharedLock* lock)
{
    for (int i = 0;; i += i == 0 ? 2 : 1) {
        const char* name = sqlite3_db_name(db, i);
        if (!name || LockOfSchema(db, own, name) == lock)
            return name;
    }
}

// Whether the connection reads the file of lock in a transaction it keeps
// open: SQLite's own lock on the file then keeps every other connection from
// changing it until that transaction ends, so the connection's reads of it
// need no class lock, and wait for no writer.
bool ReadsInOpenTransaction(sqlite3* db, Platform::SharedLock* own, Platform::SharedLock* lock)
{
    const char* name = SchemaOf(db, own, lock);
    return name && sqlite3_txn_state(db, name) != SQLITE_TXN_NONE;
}

// Without the shared sides that the connection's open transactions make
// needless.
StatementLocks OutsideOpenReads(sqlite3* db, Platform::SharedLock* own, const StatementLocks& locks)
{
    if (sqlite3_get_autocommit(db))
        return locks;
    StatementLocks needed;
    needed.transaction = locks.transaction;
    for (int i = 0; i < locks.count; ++i) {
        const StatementLocks::Item& item = locks.items[i];
        if (item.exclusive || !ReadsInOpenTransaction(db, own, item.lock))
            needed.Add(item.lock, item.exclusive);
    }
    return needed;
}

// Actions that change no file.
bool ReadOnlyAction(int action)
{
    switch (action) {
    case SQLITE_READ:
    case SQLITE_SELECT:
    case SQLITE_FUNCTION:
    case SQLITE_PRAGMA:
    case SQLITE_RECURSIVE:
        return true;
    default:
        return false;
    }
}

// The tables of SQLite's own whose reads prepare and run SQL: the
// table-valued pragmas (pragma_table_info, ...) and dbstat.
bool RunsSqlOfItsOwn(const char* table)
{
    return sqlite3_strnicmp(table, "pragma_", 7) == 0 || sqlite3_stricmp(table, "dbstat") == 0;
}

// Whether a journal_mode pragma's value asks for WAL: SQLite takes any
// beginning of a mode's name, whatever its case ("w", 'Wa'), and the first
// mode that starts so ("" is delete's).
bool NamesWal(const char* value)
{
    const size_t length = std::strlen(value);
    return length > 0 && length <= 3 && sqlite3_strnicmp(value, "wal", static_cast<int>(length)) == 0;
}

const char kWalRefused[] = "journal_mode WAL is refused: the server keeps its database files in the rollback journal";

// Takes lock's side besides the running statement's locks, after a brief
// wait at most, until the statement ends (Holding); false otherwise.
bool TakeBesides(Platform::SharedLock* lock, bool exclusive);

// What the actions SQLite asks about while a statement is prepared tell of
// the files it reaches. While the statement steps, SQLite prepares it again
// by itself when the schema has changed (another client's CREATE or DROP, a
// kept statement): what it names then must lie within the locks it holds,
// or that preparation is refused, and the statement is prepared anew and
// takes its new locks before it runs. SQLite also prepares SQL of its own
// while a statement runs (a table-valued pragma, dbstat): that SQL may read
// any file of the connection, whatever the statement named, so it is let
// run only under the shared side of every file (and the exclusive side of
// what it writes); else it is refused, and the statement runs again with
// those locks too. A statement that reads a table of that kind takes them
// before it starts, as that SQL may start after its first row. Once the
// statement has handed out rows it cannot run again: the lock is then taken
// after a brief wait at most, and else SQLite's own lock of the file alone
// keeps that SQL's read whole.
struct Uses {
    Uses(sqlite3* db, Platform::SharedLock* own) : db(db), own(own), previous(current) { current = this; }
    // While statement runs under held, which it took for a write or not.
    Uses(sqlite3* db, Platform::SharedLock* own, sqlite3_stmt* statement, const StatementLocks& held, bool writes,
         bool rowsOut)
        : db(db), own(own), held(&held), writes(writes), statement(statement), rowsOut(rowsOut), previous(current)
    {
        current = this;
    }
    ~Uses() { current = previous; }
    Uses(const Uses&) = delete;
    Uses& operator=(const Uses&) = delete;

    void Clear()
    {
        named = StatementLocks();
        ownNamed = everyFile = readsEvery = renames = false;
        lastName = nullptr;
        refusal.clear();
        unqualified.clear();
    }

    // A schema name the action reaches; writing says whether the action
    // changes it.
    void Name(const char* schema, bool writing)
    {
        if (held && Inner()) {
            InnerNeeds(schema ? LockOfSchema(db, own, schema) : nullptr, writing);
            return;
        }
        if (!schema || schema == lastName)
            return;  // asked again for every column
        lastName = schema;
        Platform::SharedLock* lock = LockOfSchema(db, own, schema);
        if (held) {
            Check(lock);
        } else if (lock == own) {
            ownNamed = true;
        } else if (lock) {
            named.Add(lock, false);
        }
    }

    // Every file of the connection.
    void NameAll()
    {
        everyFile = true;
        if (held && Inner()) {
            InnerNeeds(nullptr, false);
        } else if (held) {
            Check(own);
            ForEachAttached(db, own, [&](const char*, Platform::SharedLock* lock) { Check(lock); });
        }
    }

    // A table whose reads run SQL of SQLite's own (a table-valued pragma,
    // dbstat), which may read any file: the statement takes the shared side
    // of every file before it starts, as it cannot run again once it has
    // handed out a row, and that SQL may start at any row.
    void ReadAll()
    {
        readsEvery = true;
        if (held && !Inner()) {
            CheckShared(own);
            ForEachAttached(db, own, [&](const char*, Platform::SharedLock* lock) { CheckShared(lock); });
        }
    }

    // Running: whether SQLite prepares SQL of its own, as the statement is
    // busy; the statement's own preparation comes after it has halted.
    bool Inner() const { return sqlite3_stmt_busy(statement) != 0; }

    // Running: whether the locks held cover lock on the given side (a read
    // of a file the connection reads in an open transaction needs none).
    bool Covers(Platform::SharedLock* lock, bool exclusive) const
    {
        for (int i = 0; i < held->count; ++i) {
            if (held->items[i].lock == lock)
                return held->items[i].exclusive || !exclusive;
        }
        return !exclusive && ReadsInOpenTransaction(db, own, lock);
    }
    // Running, the statement's own preparation: the side the statement needs.
    void Check(Platform::SharedLock* lock)
    {
        if (lock && !Covers(lock, writes))
            relock = true;
    }
    void CheckShared(Platform::SharedLock* lock)
    {
        if (lock && !Covers(lock, false))
            relock = true;
    }

    // Running, SQL of SQLite's own: every file on the shared side, and lock
    // on the side the action needs; what is missing is noted for the next run.
    void InnerNeeds(Platform::SharedLock* lock, bool writing)
    {
        if (!innerSeen) {
            innerSeen = true;
            Cover(own, false);
            ForEachAttached(db, own, [&](const char*, Platform::SharedLock* each) { Cover(each, false); });
        }
        if (lock)
            Cover(lock, writing);
    }
    void Cover(Platform::SharedLock* lock, bool exclusive)
    {
        if (Covers(lock, exclusive))
            return;
        if (rowsOut) {
            TakeBesides(lock, exclusive);
            return;
        }
        beyond.Add(lock, exclusive);
        relock = true;
    }

    sqlite3* db;
    Platform::SharedLock* own;
    StatementLocks named;  // other classes' files, by lock
    bool ownNamed = false;
    bool everyFile = false;  // a pragma without a schema reaches them all
    bool readsEvery = false;  // SQL of SQLite's own reads any of them
    bool renames = false;    // ATTACH, DETACH or a temporary view or trigger
    const char* lastName = nullptr;
    // Running only.
    const StatementLocks* held = nullptr;
    bool writes = false;
    sqlite3_stmt* statement = nullptr;
    bool rowsOut = false;  // it has handed out rows
    bool relock = false;   // prepared again, or SQL of its own, beyond held
    bool innerSeen = false;
    StatementLocks beyond;  // what SQL of SQLite's own needs besides held
    // Why the authorizer refused the statement, when the refusal is ours.
    std::string refusal;
    // Tables read for no column (count(*)): SQLite names them without their
    // schema, which is found once the statement is prepared.
    std::vector<std::string> unqualified;

    static thread_local Uses* current;

private:
    Uses* previous;
};

thread_local Uses* Uses::current = nullptr;

// The schema an unqualified table name is taken from, as SQLite looks it up:
// temp, main, then the attached files in order; null for none (a virtual
// table of SQLite's own, such as dbstat).
const char* SchemaOfTable(sqlite3* db, const char* table)
{
    for (int i = 0;; ++i) {
        const char* name = sqlite3_db_name(db, i < 2 ? (i ^ 1) : i);
        if (!name)
            return nullptr;
        if (sqlite3_table_column_metadata(db, name, table, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) ==
            SQLITE_OK)
            return name;
    }
}

// The locks of a statement other than a transaction's start or end.
StatementLocks LocksOf(sqlite3* db, sqlite3_stmt* statement, Uses& uses)
{
    for (const std::string& table : uses.unqualified)
        uses.Name(SchemaOfTable(db, table.c_str()), false);
    StatementLocks want;
    if (!sqlite3_stmt_isexplain(statement) && StartsTransactionOrEndsOne(statement)) {
        want.transaction = true;
        return want;
    }
    const bool writes = NeedsExclusiveLock(statement);
    // A write that names no file (VACUUM, a pragma) may change any of them.
    const bool anyFile = uses.everyFile || (writes && !uses.ownNamed && uses.named.count == 0);
    want.Add(uses.own, writes && (uses.ownNamed || anyFile));
    for (int i = 0; i < uses.named.count; ++i)
        want.Add(uses.named.items[i].lock, writes);
    if (anyFile || uses.readsEvery) {
        ForEachAttached(db, uses.own,
                        [&](const char*, Platform::SharedLock* lock) { want.Add(lock, writes && anyFile); });
    }
    return want;
}

// A transaction's start or end, as the connection stands now. BEGIN
// IMMEDIATE and EXCLUSIVE take every file, as they lock each; an end, each
// file the transaction has written, whose commit or rollback changes it. A
// transaction that has written nothing ends without a lock: it changes no
// file, and so never waits for a writer (who may be waiting for that very
// transaction to end). A deferred BEGIN or a SAVEPOINT touches no file.
StatementLocks TransactionLocks(sqlite3* db, sqlite3_stmt* statement, Platform::SharedLock* own)
{
    StatementLocks want;
    want.transaction = true;
    size_t length = 0;
    const char* word = FirstWord(sqlite3_sql(statement), &length);
    if (WordIs(word, length, "SAVEPOINT"))
        return want;
    if (WordIs(word, length, "BEGIN")) {
        const char* second = FirstWord(word + length, &length);
        if (WordIs(second, length, "IMMEDIATE") || WordIs(second, length, "EXCLUSIVE")) {
            want.Add(own, true);
            ForEachAttached(db, own, [&](const char*, Platform::SharedLock* lock) { want.Add(lock, true); });
        }
        return want;
    }
    if (sqlite3_txn_state(db, "main") == SQLITE_TXN_WRITE)
        want.Add(own, true);
    ForEachAttached(db, own, [&](const char* name, Platform::SharedLock* lock) {
        if (sqlite3_txn_state(db, name) == SQLITE_TXN_WRITE)
            want.Add(lock, true);
    });
    return want;
}

// Whether the statement ends the transaction when it succeeds: COMMIT or END.
bool Commits(sqlite3_stmt* statement)
{
    size_t length = 0;
    const char* word = FirstWord(sqlite3_sql(statement), &length);
    return WordIs(word, length, "COMMIT") || WordIs(word, length, "END");
}

// The shared sides of the own file and of every file attached.
StatementLocks ReadingLocks(sqlite3* db, Platform::SharedLock* own)
{
    StatementLocks want;
    want.Add(own, false);
    ForEachAttached(db, own, [&](const char*, Platform::SharedLock* lock) { want.Add(lock, false); });
    return want;
}

// Whether the connection holds one of its files at PENDING or above.
bool HoldsPendingLock(sqlite3* db)
{
    for (int i = 0;; ++i) {
        const char* name = sqlite3_db_name(db, i);
        if (!name)
            return false;
        int state = SQLITE_LOCK_NONE;
        if (sqlite3_file_control(db, name, SQLITE_FCNTL_LOCKSTATE, &state) == SQLITE_OK &&
            state >= SQLITE_LOCK_PENDING)
            return true;
    }
}

// The locks one statement of a connection holds.
//
// A statement that needs several files' locks never waits for one of them
// long while it holds another: a write that needs client.db and a station
// file, waiting for a long read of the station file, must not keep
// client.db's readers out meanwhile. So it takes them in their fixed order,
// and a wait that goes on longer than kPatience lets go of those it holds
// and waits on, holding nothing; what it let go it takes again afterwards,
// the same way. All its waits show one turn, so among waiting writers it
// keeps the place it came in at, and a write that has waited for one file
// does not queue again behind later writers for the next. Should the files
// be taken by turns again and again (each busy for long in turn), it takes
// them in their fixed order, waiting with what it holds, which cannot
// deadlock: no other statement waits with a lock held out of that order
// for longer than kPatience.
class Holding {
public:
    Holding(sqlite3* db, Platform::SharedLock* own) : db(db), own(own), previous(current) { current = this; }
    ~Holding()
    {
        Release();
        current = previous;
    }
    Holding(const Holding&) = delete;
    Holding& operator=(const Holding&) = delete;

    bool Holds(const StatementLocks& want) const { return HoldsAll() && locks == want; }
    // Lets go of what is held and takes want's locks. False when a wait was
    // stopped: nothing is held then.
    bool Take(const StatementLocks& want)
    {
        Release();
        locks = want;
        return Acquire();
    }
    void Release()
    {
        for (int i = locks.count; i-- > 0;)
            LetGo(i);
        while (besidesCount > 0) {
            const Besides& b = besides[--besidesCount];
            b.exclusive ? b.lock->Leave() : b.lock->LeaveShared(b.ticket);
        }
    }
    // A lock besides the statement's. The statement runs already and holds
    // others out of their order: it waits for this one no longer than a
    // waiting writer keeps new readers out (kPatience), and not past the end
    // of its request.
    bool TakeBesides(Platform::SharedLock* lock, bool exclusive)
    {
        for (int i = 0; i < besidesCount; ++i) {
            if (besides[i].lock == lock && (besides[i].exclusive || !exclusive))
                return true;
        }
        if (besidesCount == StatementLocks::Max)
            return false;
        Besides& b = besides[besidesCount];
        b = Besides{lock, exclusive, 0};
        bool missedBefore = false;
        for (int i = 0; i < missedCount; ++i)
            missedBefore = missedBefore || missed[i] == lock;
        // Once per statement: SQLite may prepare its SQL many times over.
        BriefWait wait(missedBefore ? std::chrono::milliseconds(0) : kPatience);
        const Platform::SharedLock::Entry entry =
            exclusive ? lock->Enter(&wait, turn) : lock->EnterShared(b.ticket, &wait);
        if (entry == Platform::SharedLock::Stopped) {
            if (!missedBefore && missedCount < StatementLocks::Max)
                missed[missedCount++] = lock;
            return false;
        }
        ++besidesCount;
        return true;
    }
    // Whether any of the takes had to wait.
    bool Waited() const { return waited; }
    // Whether a wait was given up as SQLite gives up a write of a file the
    // connection reads in an open transaction while another holds it to
    // commit: at once, busy.
    bool Busy() const { return busy; }
    // Set aside for a sleep and not taken back: the statement must end.
    bool Lost() const { return lost; }

    bool SetAside()
    {
        if (!HoldsAll())
            return false;
        if (HoldsPendingLock(db)) {
            ShowWaitingToCommit();
            return false;
        }
        Release();
        return true;
    }
    void TakeBack()
    {
        if (!Acquire()) {
            lost = true;
            // The try after the sleep may still get the file: the statement
            // stops at its next look.
            sqlite3_interrupt(db);
        }
    }

    static thread_local Holding* current;

private:
    // A wait that ends with the request, or after the given time.
    class BriefWait : public Platform::WaitStop {
    public:
        explicit BriefWait(std::chrono::milliseconds length) : until(std::chrono::steady_clock::now() + length) {}
        bool StopWaiting() override
        {
            return StatementWatch::Ending() || std::chrono::steady_clock::now() >= until;
        }

    private:
        const std::chrono::steady_clock::time_point until;
    };

    // A wait for one lock: it ends with the request, and once it has lasted
    // kPatience a patient one lets go of the other locks held.
    class Wait : public Platform::WaitStop {
    public:
        Wait(Holding& holding, int index, bool patient)
            : holding(holding), index(index), patient(patient && holding.HoldsAny()),
              until(std::chrono::steady_clock::now() + kPatience)
        {
        }
        bool StopWaiting() override
        {
            if (StatementWatch::Ending())
                return true;
            if (holding.WouldWaitForItsOwnReader(index)) {
                // A write fails as SQLite alone fails it; a read or a
                // prepare goes on without the lock, and SQLite's own lock
                // of the file decides, as it would alone.
                if (holding.locks.items[index].exclusive)
                    holding.busy = true;
                else
                    holding.passed[index] = true;
                return true;
            }
            if (patient && std::chrono::steady_clock::now() >= until) {
                patient = false;
                for (int i = holding.locks.count; i-- > 0;) {
                    if (i != index)
                        holding.LetGo(i);
                }
            }
            return false;
        }

    private:
        Holding& holding;
        const int index;
        bool patient;
        const std::chrono::steady_clock::time_point until;
    };

    bool HoldsAny() const
    {
        for (int i = 0; i < locks.count; ++i) {
            if (has[i])
                return true;
        }
        return false;
    }
    bool HoldsAll() const
    {
        for (int i = 0; i < locks.count; ++i) {
            if (!has[i] && !passed[i])
                return false;
        }
        return true;
    }

    bool Acquire()
    {
        if (turn == 0)
            turn = Platform::SharedLock::NewTurn();
        for (int round = 0; !HoldsAll(); ++round) {
            if (round == kRounds)
                Release();  // from here on in the fixed order, holding on
            for (int i = 0; i < locks.count; ++i) {
                if (has[i] || passed[i])
                    continue;
                Wait wait(*this, i, round < kRounds);
                if (!TakeOne(i, wait)) {
                    Release();
                    return false;
                }
            }
        }
        return true;
    }
    // Takes lock i, waiting as wait says.
    bool TakeOne(int i, Wait& wait)
    {
        const StatementLocks::Item& item = locks.items[i];
        const Platform::SharedLock::Entry entry =
            item.exclusive ? item.lock->Enter(&wait, turn) : item.lock->EnterShared(tickets[i], &wait);
        if (entry == Platform::SharedLock::Stopped)
            return passed[i];
        waited = waited || entry == Platform::SharedLock::EnteredAfterWait;
        has[i] = true;
        return true;
    }
    void LetGo(int i)
    {
        passed[i] = false;
        if (!has[i])
            return;
        has[i] = false;
        if (shown[i]) {
            shown[i] = false;
            ClassLocks::SetWaitingToCommit(locks.items[i].lock, nullptr, false);
        }
        if (locks.items[i].exclusive)
            locks.items[i].lock->Leave();
        else
            locks.items[i].lock->LeaveShared(tickets[i]);
    }

    // How long a wait may hold other locks: as long as a waiting writer
    // keeps new readers out. And how many times the locks may be let go so
    // before they are taken holding on.
    static constexpr std::chrono::milliseconds kPatience{Platform::SharedLock::DefaultGateMs};
    static constexpr int kRounds = 8;

    // In a busy wait at PENDING: the files it holds to commit (at SQLite's
    // RESERVED lock or above) show so, and which of them it waits for the
    // readers of (PENDING), as that moves from file to file.
    void ShowWaitingToCommit()
    {
        for (int i = 0; i < locks.count; ++i) {
            if (!has[i] || !locks.items[i].exclusive)
                continue;
            const int fileLock = FileLock(locks.items[i].lock);
            if (fileLock >= SQLITE_LOCK_RESERVED) {
                shown[i] = true;
                ClassLocks::SetWaitingToCommit(locks.items[i].lock, db, fileLock == SQLITE_LOCK_PENDING);
            }
        }
    }
    // SQLite's lock of the connection on the file of lock.
    int FileLock(Platform::SharedLock* lock) const
    {
        const char* name = SchemaOf(db, own, lock);
        int state = SQLITE_LOCK_NONE;
        if (!name || sqlite3_file_control(db, name, SQLITE_FCNTL_LOCKSTATE, &state) != SQLITE_OK)
            return SQLITE_LOCK_NONE;
        return state;
    }
    // A wait for a file whose lock's holder waits to commit, by a connection
    // that keeps a transaction open: a write of a file it reads itself SQLite
    // alone refuses at once; and where that holder waits at PENDING for the
    // readers of a file this transaction has open, each would wait for the
    // other, whether this one is to read, write or be prepared.
    bool WouldWaitForItsOwnReader(int i) const
    {
        const StatementLocks::Item& item = locks.items[i];
        const void* committer = ClassLocks::Committer(item.lock);
        if (!committer || committer == db || sqlite3_get_autocommit(db))
            return false;
        const char* name = SchemaOf(db, own, item.lock);
        if (item.exclusive && name && sqlite3_txn_state(db, name) == SQLITE_TXN_READ)
            return true;
        bool waitsForThis = false;
        const auto check = [&](const char* schema, Platform::SharedLock* lock) {
            waitsForThis = waitsForThis || (sqlite3_txn_state(db, schema) != SQLITE_TXN_NONE &&
                                            ClassLocks::WaitsForReadersOf(lock, committer));
        };
        check("main", own);
        ForEachAttached(db, own, check);
        return waitsForThis;
    }

    sqlite3* db;
    Platform::SharedLock* own;
    Holding* previous;
    StatementLocks locks;
    Platform::SharedLock::Ticket tickets[StatementLocks::Max] = {};
    bool has[StatementLocks::Max] = {};
    // Gone without: its holder waits to commit for this connection's read.
    bool passed[StatementLocks::Max] = {};
    bool shown[StatementLocks::Max] = {};  // as waiting to commit
    Platform::SharedLock::Turn turn = 0;
    bool waited = false;
    bool lost = false;
    bool busy = false;
    struct Besides {
        Platform::SharedLock* lock;
        bool exclusive;
        Platform::SharedLock::Ticket ticket;
    };
    Besides besides[StatementLocks::Max] = {};
    int besidesCount = 0;
    // Locks besides that were not had within the wait.
    Platform::SharedLock* missed[StatementLocks::Max] = {};
    int missedCount = 0;
};

thread_local Holding* Holding::current = nullptr;

bool TakeBesides(Platform::SharedLock* lock, bool exclusive)
{
    Holding* holding = Holding::current;
    return holding && holding->TakeBesides(lock, exclusive);
}

// Whether "pragma empty_result_callbacks" is on: asked only when a statement
// ended without a row.
bool EmptyResultCallbacks(sqlite3* db)
{
    sqlite3_stmt* pragma = nullptr;
    bool on = false;
    if (sqlite3_prepare_v2(db, "PRAGMA empty_result_callbacks", -1, &pragma, nullptr) == SQLITE_OK &&
        sqlite3_step(pragma) == SQLITE_ROW)
        on = sqlite3_column_int(pragma, 0) != 0;
    sqlite3_finalize(pragma);
    return on;
}

// sqlite3_get_table's table while it grows: slot 0 keeps the slot count for
// sqlite3_free_table, then the column names, then the cells.
struct Table {
    char** slots = nullptr;
    int used = 1;
    int allocated = 0;
    int rows = 0;
    int columns = 0;
    int failure = SQLITE_OK;
    char* message = nullptr;

    bool Grow(int need)
    {
        if (used + need <= allocated)
            return true;
        const int wanted = allocated * 2 + need;
        char** more = static_cast<char**>(sqlite3_realloc64(slots, sizeof(char*) * static_cast<uint64_t>(wanted)));
        if (!more)
            return false;
        slots = more;
        allocated = wanted;
        return true;
    }

    static int Take(void* self, int count, char** values, char** names)
    {
        Table& t = *static_cast<Table*>(self);
        if (!t.Grow(t.rows == 0 && values ? count * 2 : count)) {
            t.failure = SQLITE_NOMEM;
            return 1;
        }
        if (t.rows == 0) {
            t.columns = count;
            for (int i = 0; i < count; ++i) {
                char* name = sqlite3_mprintf("%s", names[i]);
                if (!name) {
                    t.failure = SQLITE_NOMEM;
                    return 1;
                }
                t.slots[t.used++] = name;
            }
        } else if (t.columns != count) {
            sqlite3_free(t.message);
            t.message = sqlite3_mprintf("sqlite3_get_table() called with two or more incompatible queries");
            t.failure = SQLITE_ERROR;
            return 1;
        }
        if (values) {
            for (int i = 0; i < count; ++i) {
                char* cell = nullptr;
                if (values[i]) {
                    cell = sqlite3_mprintf("%s", values[i]);
                    if (!cell) {
                        t.failure = SQLITE_NOMEM;
                        return 1;
                    }
                }
                t.slots[t.used++] = cell;
            }
            ++t.rows;
        }
        return 0;
    }
};

bool OnlyBlanks(const char* text)
{
    while (std::isspace(static_cast<unsigned char>(*text)))
        ++text;
    return *text == '\0';
}

}  // namespace

StatementGate::StatementGate(Platform::SharedLock& lock, size_t capacity) : lock(lock), capacity(capacity) {}

sqlite3_stmt* StatementGate::Take(const char* sql, StatementLocks* locks)
{
    const size_t length = std::strlen(sql);
    for (size_t i = kept.size(); i-- > 0;) {
        if (kept[i].sql.size() == length && std::memcmp(kept[i].sql.data(), sql, length) == 0) {
            sqlite3_stmt* statement = kept[i].statement;
            *locks = kept[i].locks;
            kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(i));
            return statement;
        }
    }
    return nullptr;
}

void StatementGate::Keep(const char* sql, sqlite3_stmt* statement, const StatementLocks& locks)
{
    if (capacity == 0) {
        sqlite3_finalize(statement);
        return;
    }
    if (kept.size() >= capacity) {
        sqlite3_finalize(kept.front().statement);
        kept.erase(kept.begin());
    }
    kept.push_back(Kept{sql, statement, locks});
}

void StatementGate::Forget()
{
    for (auto& k : kept)
        sqlite3_finalize(k.statement);
    kept.clear();
}

void StatementLocks::Add(Platform::SharedLock* lock, bool exclusive)
{
    for (int i = 0; i < count; ++i) {
        if (items[i].lock == lock) {
            items[i].exclusive = items[i].exclusive || exclusive;
            return;
        }
    }
    if (count == Max)
        return;  // never: there are not that many classes
    const int rank = ClassLocks::Rank(lock);
    int at = count;
    while (at > 0 && (items[at - 1].rank > rank || (items[at - 1].rank == rank && items[at - 1].lock > lock))) {
        items[at] = items[at - 1];
        --at;
    }
    items[at] = Item{lock, rank, exclusive};
    ++count;
}

bool StatementLocks::operator==(const StatementLocks& other) const
{
    if (count != other.count || transaction != other.transaction)
        return false;
    for (int i = 0; i < count; ++i) {
        if (items[i].lock != other.items[i].lock || items[i].exclusive != other.items[i].exclusive)
            return false;
    }
    return true;
}

int NoteStatementUse(int action, const char* first, const char* second, const char* database)
{
    Uses* uses = Uses::current;
    if (!uses)
        return SQLITE_OK;
    const bool writing = !ReadOnlyAction(action);
    switch (action) {
    case SQLITE_ATTACH: {
        // The attach reads the file's schema.
        uses->renames = true;
        Platform::SharedLock* lock = ClassLocks::Find(first);
        if (!lock)
            break;
        // One file, one name: a statement that reached one file under two
        // names would take its lock once, and then wait on itself in SQLite.
        if (const char* name = SchemaOf(uses->db, uses->own, lock)) {
            uses->refusal = std::string("file ") + first + " is already attached as " + name;
            return SQLITE_DENY;
        }
        if (uses->held)
            uses->Check(lock);
        else if (lock == uses->own)
            uses->ownNamed = true;
        else
            uses->named.Add(lock, false);
        break;
    }
    case SQLITE_DETACH:
        uses->renames = true;
        break;
    case SQLITE_CREATE_TEMP_TRIGGER:
    case SQLITE_CREATE_TEMP_VIEW:
    case SQLITE_DROP_TEMP_TRIGGER:
    case SQLITE_DROP_TEMP_VIEW:
        // Kept statements that read through them may now reach other files.
        uses->renames = true;
        uses->Name(database, writing);
        break;
    case SQLITE_ALTER_TABLE:
        uses->Name(first, writing);
        break;
    case SQLITE_PRAGMA:
        // The locks between clients are built on the rollback journal's file
        // locks: under WAL a writer commits beside open reads.
        if (first && second && sqlite3_stricmp(first, "journal_mode") == 0 && NamesWal(second)) {
            uses->refusal = kWalRefused;
            return SQLITE_DENY;
        }
        if (!database)
            uses->NameAll();
        uses->Name(database, writing);
        break;
    case SQLITE_READ:
        if (first && RunsSqlOfItsOwn(first))
            uses->ReadAll();
        if (!database && first && *first) {
            if (uses->held)
                uses->NameAll();
            else
                uses->unqualified.emplace_back(first);
            break;
        }
        uses->Name(database, writing);
        break;
    default:
        uses->Name(database, writing);
        break;
    }
    return uses->relock ? SQLITE_DENY : SQLITE_OK;
}

int NoteStatementUses(void*, int action, const char* first, const char* second, const char* database, const char*)
{
    return NoteStatementUse(action, first, second, database);
}

bool SetStatementLocksAside()
{
    Holding* holding = Holding::current;
    return holding && holding->SetAside();
}

void TakeStatementLocksBack()
{
    if (Holding* holding = Holding::current)
        holding->TakeBack();
}

bool NeedsExclusiveLock(sqlite3_stmt* statement)
{
    if (sqlite3_stmt_isexplain(statement))
        return false;  // shows the program, runs none of it
    return !sqlite3_stmt_readonly(statement) || StartsTransactionOrEndsOne(statement);
}

namespace {

// How a failed statement left its transaction: SQLite's message, read before
// any rollback, and whether the transaction was rolled back.
struct FailedTransaction {
    bool done = false;
    bool rolledBack = false;
    std::string message;
};

// No client keeps a file's PENDING lock between its calls: it turns every new
// reader of the file away. A COMMIT that could not be carried out within its
// wait, and any failure that leaves the connection at PENDING, end the
// transaction, before the statement lets go of its locks. (Rolling back
// changes no file another statement reads: a transaction that has written to
// the file itself holds it alone.)
void EndFailedTransaction(sqlite3* db, bool commitFailed, FailedTransaction* ended)
{
    ended->done = true;
    ended->message = sqlite3_errmsg(db);
    if (!sqlite3_get_autocommit(db) && (commitFailed || HoldsPendingLock(db))) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        ended->rolledBack = sqlite3_get_autocommit(db) != 0;
    }
}

}  // namespace

// How many times in a row a statement may be refused and prepared anew
// because the schema changed under it.
constexpr int kMostPreparedAgain = 100;

int LockedExec(sqlite3* db, const char* sql, RowCallback callback, void* argument, char** errorMessage,
               StatementGate* gate)
{
    if (!gate)
        return sqlite3_exec(db, sql, callback, argument, errorMessage);
    if (errorMessage)
        *errorMessage = nullptr;
    if (!sql)
        sql = "";

    Platform::SharedLock* const own = &gate->Lock();
    int rc = SQLITE_OK;
    bool aborted = false;
    bool interrupted = false;
    bool busy = false;  // a wait given up as SQLite's busy
    bool commitFailed = false;  // a COMMIT or END that could not take its locks or the file's
    std::string refused;        // why the statement was refused, when not SQLite's words
    int preparedAgain = 0;
    // What SQL that SQLite prepares while the statement runs needs besides
    // the statement's own locks (Uses): taken from its next run on.
    StatementLocks innerNeeds;
    FailedTransaction ended;
    while (rc == SQLITE_OK && sql[0] && !aborted) {
        Holding holding(db, own);
        // A wait or a take-back that ended the statement: interrupted, or
        // given up as SQLite's busy.
        const auto stopped = [&] {
            interrupted = true;
            busy = holding.Busy();
        };
        const char* const text = sql;
        const char* rest = nullptr;
        StatementLocks locks;
        bool renames = false;
        sqlite3_stmt* statement = gate->Take(text, &locks);
        if (statement) {
            rest = text + std::strlen(text);
        } else {
            // Preparing may read the own file's schema: no writer of it may be
            // half-way meanwhile, readers may. An attached file's schema is
            // read only when it has changed; when that meets a writer of the
            // file, SQLite fails the prepare (busy, or "no such table" for a
            // table made since), and it is made again under every file's
            // lock.
            // A transaction's start or end reads no schema: it is prepared
            // without a lock, so that a transaction that has only read ends
            // at once, whoever waits to commit.
            const bool control = TextStartsTransactionOrEndsOne(sql);
            StatementLocks reading;
            if (!control)
                reading.Add(own, false);
            reading = OutsideOpenReads(db, own, reading);
            if (!holding.Take(reading)) {
                stopped();
                break;
            }
            Uses uses(db, own);
            rc = sqlite3_prepare_v2(db, sql, -1, &statement, &rest);
            if (rc != SQLITE_OK && !control && !holding.Lost()) {
                const StatementLocks all = OutsideOpenReads(db, own, ReadingLocks(db, own));
                if (!(all == reading)) {
                    if (!holding.Take(all)) {
                        stopped();
                        break;
                    }
                    uses.Clear();
                    rc = sqlite3_prepare_v2(db, sql, -1, &statement, &rest);
                }
            }
            if (holding.Lost()) {
                sqlite3_finalize(statement);
                stopped();
                break;
            }
            if (rc != SQLITE_OK) {
                if (!uses.refusal.empty())
                    refused = uses.refusal;
                break;
            }
            if (!statement) {  // a comment or blanks
                sql = rest;
                continue;
            }
            locks = LocksOf(db, statement, uses);
            renames = uses.renames;
        }
        if (!locks.transaction) {
            for (int i = 0; i < innerNeeds.count; ++i)
                locks.Add(innerNeeds.items[i].lock, innerNeeds.items[i].exclusive);
        }
        // A text of one statement is kept for the next time.
        const bool keep = OnlyBlanks(rest);
        // Between letting go of the prepare's locks and taking these another
        // writer may run; a statement it made stale is prepared again by its
        // first step, within these locks or not at all (Uses).
        const StatementLocks now =
            locks.transaction ? TransactionLocks(db, statement, own) : OutsideOpenReads(db, own, locks);
        const bool commits = locks.transaction && Commits(statement);
        const bool writes = !locks.transaction && NeedsExclusiveLock(statement);
        // A statement whose client has gone, or whose time is up, does not
        // start: after a wait the peer is asked at once.
        if ((!holding.Holds(now) && !holding.Take(now)) ||
            (holding.Waited() ? StatementWatch::EndingNow() : StatementWatch::Cancelled())) {
            sqlite3_finalize(statement);
            stopped();
            commitFailed = commits;
            break;
        }

        int count = 0;
        char** names = nullptr;
        char** values = nullptr;
        bool named = false;
        bool prepareAgain = false;
        for (;;) {
            {
                Uses running(db, own, statement, now, writes, named);
                rc = sqlite3_step(statement);
                // Refused before it handed out any row.
                prepareAgain = running.relock && !named;
                for (int i = 0; i < running.beyond.count; ++i)
                    innerNeeds.Add(running.beyond.items[i].lock, running.beyond.items[i].exclusive);
            }
            if (prepareAgain) {
                sqlite3_finalize(statement);
                statement = nullptr;
                rc = SQLITE_OK;
                break;
            }
            if (holding.Lost()) {
                stopped();
                rc = SQLITE_INTERRUPT;
                break;
            }
            if (callback && (rc == SQLITE_ROW || (rc == SQLITE_DONE && !named && EmptyResultCallbacks(db)))) {
                if (!named) {
                    // Counted after the first step, which prepares a stale
                    // statement again.
                    count = sqlite3_column_count(statement);
                    const uint64_t slots = 2 * static_cast<uint64_t>(count) + 1;
                    names = static_cast<char**>(sqlite3_malloc64(sizeof(char*) * slots));
                    if (!names) {
                        rc = SQLITE_NOMEM;
                        break;
                    }
                    for (int i = 0; i < count; ++i)
                        names[i] = const_cast<char*>(sqlite3_column_name(statement, i));
                    named = true;
                }
                values = nullptr;
                if (rc == SQLITE_ROW) {
                    values = names + count;
                    for (int i = 0; i < count; ++i) {
                        const unsigned char* cell = sqlite3_column_text(statement, i);
                        values[i] = const_cast<char*>(reinterpret_cast<const char*>(cell));
                        if (!values[i] && sqlite3_column_type(statement, i) != SQLITE_NULL) {
                            rc = SQLITE_NOMEM;
                            break;
                        }
                    }
                    if (rc == SQLITE_NOMEM)
                        break;
                    values[count] = nullptr;
                }
                if (callback(argument, count, values, names)) {
                    rc = SQLITE_ABORT;
                    aborted = true;
                    break;
                }
            }
            if (rc != SQLITE_ROW) {
                // Reset gives the code that finalize would.
                rc = keep ? sqlite3_reset(statement) : sqlite3_finalize(statement);
                if (keep) {
                    if (rc == SQLITE_OK)
                        gate->Keep(text, statement, locks);
                    else
                        sqlite3_finalize(statement);
                }
                statement = nullptr;
                sql = rest;
                while (std::isspace(static_cast<unsigned char>(sql[0])))
                    ++sql;
                innerNeeds = StatementLocks();
                preparedAgain = 0;
                break;
            }
        }
        // The statement ends, and its hold on the file with it, before the
        // locks are let go.
        if (statement)
            sqlite3_finalize(statement);
        sqlite3_free(names);
        if (renames)
            gate->Forget();
        if (prepareAgain) {
            // Onto files beyond its locks: it is prepared anew (the text is
            // the same) and takes theirs. Only a schema that changes each
            // time ends it.
            if (++preparedAgain >= kMostPreparedAgain) {
                rc = SQLITE_SCHEMA;
                refused = "the schema kept changing while the statement was prepared";
                break;
            }
            continue;
        }
        const int code = rc & 0xff;
        commitFailed = commits && (code == SQLITE_BUSY || code == SQLITE_LOCKED || code == SQLITE_INTERRUPT);
        // Still under the statement's locks: until the rollback the
        // connection may hold a file at PENDING, which would turn away the
        // readers let in.
        if (rc != SQLITE_OK)
            EndFailedTransaction(db, commitFailed, &ended);
    }
    if (interrupted)
        rc = busy ? SQLITE_BUSY : SQLITE_INTERRUPT;
    if (rc == SQLITE_OK)
        return rc;

    // A statement that failed before it ran.
    if (!ended.done)
        EndFailedTransaction(db, commitFailed, &ended);
    // A refusing callback leaves SQLite's own text for the abort, and an
    // ended wait the text of an interrupted statement, or of a busy one.
    std::string why = !refused.empty() ? refused
                      : aborted        ? sqlite3_errstr(SQLITE_ABORT)
                      : interrupted    ? sqlite3_errstr(rc)
                                       : ended.message;
    if (ended.rolledBack)
        why += "; the transaction was rolled back";
    if (errorMessage) {
        *errorMessage = sqlite3_mprintf("%s", why.c_str());
        if (!*errorMessage)
            rc = SQLITE_NOMEM;
    }
    return rc;
}

int LockedGetTable(sqlite3* db, const char* sql, char*** table, int* rows, int* columns, char** errorMessage,
                   StatementGate* gate)
{
    if (!gate)
        return sqlite3_get_table(db, sql, table, rows, columns, errorMessage);
    *table = nullptr;
    if (rows)
        *rows = 0;
    if (columns)
        *columns = 0;
    Table t;
    if (!t.Grow(20))
        return SQLITE_NOMEM;
    t.slots[0] = nullptr;
    const int rc = LockedExec(db, sql, &Table::Take, &t, errorMessage, gate);
    t.slots[0] = reinterpret_cast<char*>(static_cast<intptr_t>(t.used));
    if ((rc & 0xff) == SQLITE_ABORT) {
        sqlite3_free_table(t.slots + 1);
        if (t.message) {
            if (errorMessage) {
                sqlite3_free(*errorMessage);
                *errorMessage = sqlite3_mprintf("%s", t.message);
            }
            sqlite3_free(t.message);
        }
        return t.failure;
    }
    sqlite3_free(t.message);
    if (rc != SQLITE_OK) {
        sqlite3_free_table(t.slots + 1);
        return rc;
    }
    *table = t.slots + 1;
    if (columns)
        *columns = t.columns;
    if (rows)
        *rows = t.rows;
    return rc;
}

}  // namespace Ravo
