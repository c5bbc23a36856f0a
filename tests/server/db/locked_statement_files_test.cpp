// The statement locks of the files a statement reaches through an attached
// file: which it takes when SQLite prepares it again, and how a statement that
// needs several of them waits among other statements.
#include "server/db/LockedStatements.h"

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Mutex.h"
#include "server/db/ClassLocks.h"
#include "server/db/StatementWatch.h"
#include "tests/server/db/LockTestUtil.h"
#include "tests/server/db/db_test_util.h"
#include "tests/support/Poll.h"

namespace {

using Clock = std::chrono::steady_clock;
using Platform::SharedLock;
using Ravo::StatementWatch;

using korva_test::WaitUntil;

int FirstCell(void* cell, int, char** values, char**)
{
    if (values && values[0])
        *static_cast<std::string*>(cell) = values[0];
    return 0;
}

// first.db with second.db attached as o, each file with the lock of a class
// of its own: the first comes first in the fixed order.
class StatementFilesTest : public korva_test::WorkDirTest {
protected:
    struct Connection {
        sqlite3* db = nullptr;
        std::unique_ptr<Ravo::StatementGate> gate;
    };

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(WorkDirTest::SetUp());
        Ravo::ClassLocks::Register(First(), "first.db");
        Ravo::ClassLocks::Register(Second(), "second.db");
        ASSERT_LT(Ravo::ClassLocks::Rank(&First()), Ravo::ClassLocks::Rank(&Second()));
        for (const char* make : {"second.db", "first.db"}) {
            sqlite3* db = nullptr;
            ASSERT_EQ(SQLITE_OK, sqlite3_open(make, &db));
            ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, make[0] == 'f' ? "CREATE TABLE t(x)" : "CREATE TABLE u(x)", nullptr,
                                              nullptr, nullptr));
            sqlite3_close(db);
        }
    }
    void TearDown() override
    {
        for (auto& c : connections) {
            c->gate->Forget();
            sqlite3_close(c->db);
        }
        WorkDirTest::TearDown();
    }

    // Outlive the tests: the registry keeps them.
    static SharedLock& First()
    {
        static SharedLock lock;
        return lock;
    }
    static SharedLock& Second()
    {
        static SharedLock lock;
        return lock;
    }

    // A connection of first.db's class with second.db attached, or one of
    // second.db's own class.
    Connection& Open(bool ofSecond = false)
    {
        connections.emplace_back(new Connection);
        Connection& c = *connections.back();
        c.gate.reset(new Ravo::StatementGate(ofSecond ? Second() : First()));
        EXPECT_EQ(SQLITE_OK, sqlite3_open(ofSecond ? "second.db" : "first.db", &c.db));
        if (!ofSecond) {
            EXPECT_EQ(SQLITE_OK, sqlite3_exec(c.db, "ATTACH 'second.db' AS o", nullptr, nullptr, nullptr));
        }
        sqlite3_set_authorizer(c.db, &Ravo::NoteStatementUses, nullptr);
        return c;
    }

    static int Exec(Connection& c, const char* sql, std::string* cell = nullptr)
    {
        return Ravo::LockedExec(c.db, sql, cell ? &FirstCell : nullptr, cell, nullptr, c.gate.get());
    }
    static std::string Value(Connection& c, const char* sql)
    {
        std::string cell = "(none)";
        return Exec(c, sql, &cell) == SQLITE_OK ? cell : "(failed)";
    }

    // Runs sql while the test holds one side of a lock: whether it had to
    // wait for it; its code and first cell once the lock is let go.
    bool WaitsFor(SharedLock& held, bool exclusive, Connection& c, const char* sql, int* rc, std::string* cell)
    {
        return korva_test::WaitsFor(held, exclusive, [&] { *rc = Exec(c, sql, cell); });
    }

    std::vector<std::unique_ptr<Connection>> connections;
};

// A kept write into a table that only the attached file had, prepared again
// onto the own file once a table of that name is made there, runs alone on
// the own file: it waits for its reader, having needed only the shared side
// of it before. (SQLite prepares it again when the schema of a file it uses
// changes: here another client indexes the attached table.)
TEST_F(StatementFilesTest, KeptWritePreparedAgainOntoTheOwnFileWaitsForItsReader)
{
    Connection& c = Open();
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(c.db, "CREATE TABLE o.x(n)", nullptr, nullptr, nullptr));
    const char* insert = "INSERT INTO x VALUES(1)";
    int rc = -1;
    EXPECT_TRUE(WaitsFor(Second(), false, c, insert, &rc, nullptr));  // o.x, and kept
    EXPECT_EQ(SQLITE_OK, rc);
    EXPECT_FALSE(WaitsFor(First(), false, c, insert, &rc, nullptr));
    EXPECT_EQ(SQLITE_OK, rc);
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(c.db, "CREATE TABLE main.x(n)", nullptr, nullptr, nullptr));
    ASSERT_EQ(SQLITE_OK, Exec(Open(true), "CREATE INDEX xn ON x(n)"));
    EXPECT_TRUE(WaitsFor(First(), false, c, insert, &rc, nullptr));  // now main.x
    EXPECT_EQ(SQLITE_OK, rc);
    EXPECT_EQ("1", Value(c, "SELECT count(*) FROM main.x"));
    EXPECT_EQ("2", Value(c, "SELECT count(*) FROM o.x"));
}

// A kept read of a table of the own file, prepared again onto the attached
// file once the own table is gone, waits for the attached file's writer,
// whose file it did not read before.
TEST_F(StatementFilesTest, KeptReadPreparedAgainOntoTheAttachedFileWaitsForItsWriter)
{
    Connection& c = Open();
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(c.db, "CREATE TABLE main.y(n); CREATE TABLE o.y(n); INSERT INTO o.y VALUES(1), (2)",
                                      nullptr, nullptr, nullptr));
    const char* count = "SELECT count(n) FROM y";
    int rc = -1;
    std::string cell;
    EXPECT_TRUE(WaitsFor(First(), true, c, count, &rc, &cell));  // main.y, and kept
    EXPECT_EQ("0", cell);
    EXPECT_FALSE(WaitsFor(Second(), true, c, count, &rc, &cell));
    EXPECT_EQ("0", cell);
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(c.db, "DROP TABLE main.y", nullptr, nullptr, nullptr));
    EXPECT_TRUE(WaitsFor(Second(), true, c, count, &rc, &cell));  // now o.y
    EXPECT_EQ(SQLITE_OK, rc);
    EXPECT_EQ("2", cell);
}

// Reads the two files by turns, one at a time, as long reads that follow one
// another do: while a statement waits for the file it reads, the read of the
// other file starts as soon as that file is free, and then the first read
// ends. It waits holding the first file for the second, as a statement that
// takes them in their order may; the other way round it gives up after a while
// (as a statement lets go after its patience), and the reads end.
class ReadsByTurns {
public:
    ReadsByTurns(SharedLock& first, SharedLock& second) : locks{&first, &second} {}
    ~ReadsByTurns() { Stop(); }

    // Holds the second file when it returns.
    void Start()
    {
        locks[1]->EnterShared(tickets[1]);
        thread = std::thread([this] { Run(); });
    }
    void Stop()
    {
        stop = true;
        if (thread.joinable())
            thread.join();
    }

    // Read after Stop.
    int turns = 0;        // reads that followed one another
    bool stuck = false;   // waited very long for the second, holding the first
    bool capped = false;  // went on by turns as long as it was let

    static constexpr int kMostTurns = 40;
    static constexpr std::chrono::seconds kGiveUp{1};
    static constexpr std::chrono::seconds kStuck{10};

private:
    void Run()
    {
        bool wants = false;  // a statement waits for the file it reads
        Clock::time_point since;
        while (!stop) {
            if (locks[at]->Waiting() == 0) {
                wants = false;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            if (!wants) {
                wants = true;
                since = Clock::now();
            }
            const int next = 1 - at;
            if (locks[next]->TryEnterShared(tickets[next])) {
                locks[at]->LeaveShared(tickets[at]);
                at = next;
                wants = false;
                if (++turns == kMostTurns) {
                    capped = true;
                    break;
                }
                continue;
            }
            const Clock::duration waited = Clock::now() - since;
            if (next == 0 && waited > kGiveUp)
                break;
            if (next == 1 && waited > kStuck) {
                stuck = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        locks[at]->LeaveShared(tickets[at]);
    }

    SharedLock* const locks[2];
    SharedLock::Ticket tickets[2] = {0, 0};
    int at = 1;
    std::atomic<bool> stop{false};
    std::thread thread;
};

constexpr std::chrono::seconds ReadsByTurns::kGiveUp;
constexpr std::chrono::seconds ReadsByTurns::kStuck;

// Two statements that each write both files, kept waiting by reads of one file
// after the other past the rounds in which they let go of what they hold. They
// then take the files in their order, holding on: both finish, and none waits
// holding the second file for the first, which could wait forever for a
// statement that holds the first in its turn.
TEST_F(StatementFilesTest, TwoWritesOfBothFilesKeptWaitingByTurnsBothFinish)
{
    Connection* writers[] = {&Open(), &Open()};
    for (Connection* c : writers) {
        ASSERT_EQ(SQLITE_OK, sqlite3_exec(c->db,
                                          "CREATE TEMP TRIGGER both AFTER INSERT ON main.t "
                                          "BEGIN INSERT INTO u VALUES(new.x); END",
                                          nullptr, nullptr, nullptr));
        ASSERT_EQ(SQLITE_OK, Exec(*c, "INSERT INTO t VALUES(0)"));  // kept
    }
    ReadsByTurns reads(First(), Second());
    reads.Start();
    StatementWatch watches[2];
    int rc[2] = {-1, -1};
    std::atomic<int> done{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
        threads.emplace_back([&, i] {
            watches[i].Begin();
            rc[i] = Exec(*writers[i], "INSERT INTO t VALUES(1)");
            watches[i].End();
            ++done;
        });
    }
    EXPECT_TRUE(WaitUntil([&] { return done == 2; }, std::chrono::seconds(60))) << "held each other up";
    for (StatementWatch& w : watches)
        w.Cancel();
    for (std::thread& t : threads)
        t.join();
    reads.Stop();

    EXPECT_EQ(SQLITE_OK, rc[0]);
    EXPECT_EQ(SQLITE_OK, rc[1]);
    EXPECT_FALSE(reads.stuck) << "a statement waited holding the second file for the first after " << reads.turns
                              << " turns";
    EXPECT_FALSE(reads.capped) << "the statements let go of what they held for ever";
    EXPECT_EQ("4", Value(*writers[0], "SELECT count(*) FROM t"));
    EXPECT_EQ("4", Value(*writers[0], "SELECT count(*) FROM o.u"));
}

// A write of the attached file that reads the own one waits for the own
// file's writer; meanwhile a later writer of the attached file comes, and
// both wait for a read of that file. The first, having waited already, keeps
// its place: it writes first.
TEST_F(StatementFilesTest, TwoFileWriteThatWaitedForOneFileGoesBeforeALaterWriterOfTheOther)
{
    Connection& both = Open();
    Connection& station = Open(true);
    First().Enter();  // a write of the own file runs
    SharedLock::Ticket reading = 0;
    Second().EnterShared(reading);  // and a read of the attached one
    int rc[2] = {-1, -1};
    std::thread first([&] { rc[0] = Exec(both, "INSERT INTO o.u SELECT 1 + count(x) FROM t"); });
    EXPECT_TRUE(WaitUntil([&] { return First().Waiting() == 1; }));
    std::thread later([&] { rc[1] = Exec(station, "INSERT INTO u VALUES(2)"); });
    EXPECT_TRUE(WaitUntil([&] { return Second().Waiting() == 1; }));
    First().Leave();
    EXPECT_TRUE(WaitUntil([&] { return Second().Waiting() == 2; }));
    Second().LeaveShared(reading);
    first.join();
    later.join();
    EXPECT_EQ(SQLITE_OK, rc[0]);
    EXPECT_EQ(SQLITE_OK, rc[1]);
    EXPECT_EQ("1,2", Value(station, "SELECT group_concat(x) FROM (SELECT x FROM u ORDER BY rowid)"));
}

// A write of the own file that reads the attached one waits for that file's
// long writer, holding the own file only briefly: a reader of the own file
// that comes meanwhile waits about as long as a waiting writer keeps readers
// out (the gate time), not for the long write.
TEST_F(StatementFilesTest, ReaderOfTheOwnFileWaitsNoLongerThanTheGateBehindATwoFileWrite)
{
    Connection& both = Open();
    Connection& reader = Open();
    Second().Enter();  // a long write of the attached file runs
    int rc = -1;
    std::atomic<bool> written{false};
    std::thread write([&] {
        rc = Exec(both, "INSERT INTO t SELECT count(*) FROM o.u");
        written = true;
    });
    EXPECT_TRUE(WaitUntil([&] { return Second().Waiting() == 1; }));
    const Clock::time_point start = Clock::now();
    EXPECT_EQ("0", Value(reader, "SELECT count(*) FROM t"));
    const Clock::duration waited = Clock::now() - start;
    EXPECT_FALSE(written);
    Second().Leave();
    write.join();
    EXPECT_EQ(SQLITE_OK, rc);
    // The gate time is 0.2 s; this bound only keeps a load on the machine
    // from failing the test.
    EXPECT_LT(waited, std::chrono::seconds(5))
        << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count() << " ms";
}

}  // namespace
