/*
 * Checks the database classes, each of which works on one SQLite file: their bare file names, when
 * the file is opened, the open-database counter, and how statements from several objects are let
 * in at once. Gate and Hold are SQL functions registered on a connection through Open's callback,
 * so a statement can be paused inside SQLite while another thread tries to run its own.
 * MostInsideAtOnce starts the first statement, waits until it is inside gate(), then starts the
 * second, and returns the most statements seen inside together. 2 means they overlapped; 1 means
 * the second was kept out until the first ended.
 */
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <sqlite3.h>
#include <string>
#include <thread>
#include <type_traits>

#include <gtest/gtest.h>

#include "server/db/ClientDB.h"
#include "server/db/ConfigDB.h"
#include "server/db/GlobalDB.h"
#include "server/db/LocalDB.h"
#include "server/db/ResultDB.h"
#include "server/base/StatCounter.h"
#include "tests/server/db/db_test_util.h"

namespace {

class DatabaseFilesTest : public korva_test::DbDirTest {};

// Whatever directory is set, the getters are expected to return bare file names, so the files land
// in the fixture's working directory.
TEST_F(DatabaseFilesTest, FilesAreBareNamesWhateverDirectoryIsGiven)
{
    Ravo::SetDBDirectory("/somewhere/else/");
    EXPECT_STREQ("log.db", Ravo::GetLogDBPath());
    EXPECT_STREQ("config.db", Ravo::GetConfigDBPath());
    EXPECT_STREQ("client.db", Ravo::GetClientDBPath());
    EXPECT_STREQ("Korvanet.s3db", Ravo::GetGlobalDBPath());
    EXPECT_STREQ("KorvanetRES.s3db", Ravo::GetResultDBPath());
    EXPECT_STREQ("KorvanetLOC.s3db", Ravo::GetLocalDBPath());
}

// Takes one class through a whole life on its file; the test pointer is unused.
template <class DB>
void CheckClassOnItsFile(korva_test::DbDirTest* test, const std::string& file)
{
    SCOPED_TRACE(file);
    // The counter is expected to grow by one while the object exists and to fall back once it is
    // destroyed.
    const uint32_t before = Ravo::StatGet(Ravo::StatDatabases);
    {
        DB db;
        // Constructing the object must not create the file; it exists only after the first Exec.
        EXPECT_FALSE(std::filesystem::exists(file));  // opens nothing yet
        EXPECT_TRUE(db.Exec("CREATE TABLE t(x); INSERT INTO t VALUES('" + file + "')"));
        // A failing statement returns false, and the query that follows still works on the same
        // object.
        EXPECT_FALSE(db.Exec("INSERT INTO nope VALUES(1)"));
        EXPECT_TRUE(std::filesystem::exists(file));
        std::unique_ptr<Ravo::DBResult> r(db.Query("SELECT x FROM t"));
        ASSERT_EQ(1, r->GetRows());
        EXPECT_EQ(file, r->GetRow(0)[0]);
        EXPECT_EQ(before + 1, Ravo::StatGet(Ravo::StatDatabases));
    }
    EXPECT_EQ(before, Ravo::StatGet(Ravo::StatDatabases));
    (void)test;
}

TEST_F(DatabaseFilesTest, EachClassWorksOnItsOwnFile)
{
    CheckClassOnItsFile<Ravo::ClientDB>(this, "client.db");
    CheckClassOnItsFile<Ravo::GlobalDB>(this, "Korvanet.s3db");
    CheckClassOnItsFile<Ravo::ResultDB>(this, "KorvanetRES.s3db");
    CheckClassOnItsFile<Ravo::LocalDB>(this, "KorvanetLOC.s3db");
    EXPECT_TRUE(Ravo::InitClientDB());
}

// An SQL function "gate()" that notes how many statements are inside it at once.
// The first caller waits for a partner to come in, up to a deadline.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    // inside counts the statements now in gate(), entered counts every call so far, and mostInside
    // keeps the peak of inside.
    int inside = 0;
    int entered = 0;
    int mostInside = 0;
    std::chrono::milliseconds partnerWait{0};

    static void Function(sqlite3_context* context, int, sqlite3_value**)
    {
        // The Gate object arrives as the function's user data, which Install sets.
        Gate* gate = static_cast<Gate*>(sqlite3_user_data(context));
        std::unique_lock<std::mutex> lock(gate->mutex);
        ++gate->inside;
        // Only the first caller waits; later callers note themselves and leave at once.
        const bool first = ++gate->entered == 1;
        gate->mostInside = std::max(gate->mostInside, gate->inside);
        gate->changed.notify_all();
        if (first)
            gate->changed.wait_for(lock, gate->partnerWait, [gate] { return gate->entered > 1; });
        --gate->inside;
        sqlite3_result_int(context, 1);
    }

    template <class DB>
    void Install(DB& db)
    {
        int rc = SQLITE_ERROR;
        // Registering through Open's callback puts the function on that object's connection; rc
        // carries the registration result out of the callback.
        ASSERT_TRUE(db.Open([&](sqlite3* handle) {
            rc = sqlite3_create_function(handle, "gate", 0, SQLITE_UTF8, this, &Gate::Function, nullptr,
                                         nullptr);
        }));
        ASSERT_EQ(SQLITE_OK, rc);
    }

    void WaitForFirst()
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Bounded at ten seconds, so a statement that never reaches gate() cannot hang the test.
        changed.wait_for(lock, std::chrono::seconds(10), [this] { return entered > 0; });
    }
};

template <class First, class Second>
int MostInsideAtOnce(std::chrono::milliseconds partnerWait, const char* sqlA = "SELECT gate()",
                     const char* sqlB = "SELECT gate()")
{
    Gate gate;
    gate.partnerWait = partnerWait;
    First a;
    Second b;
    gate.Install(a);
    gate.Install(b);
    int resultA = -1, resultB = -1;
    // A query counts as passed when its result reports error 0.
    auto run = [](auto& db, const char* sql, int& ok) {
        std::unique_ptr<Ravo::DBResult> r(db.Query(sql));
        ok = r->GetError() == 0;
    };
    std::thread ta([&] { run(a, sqlA, resultA); });
    gate.WaitForFirst();  // a is inside: now b comes
    std::thread tb([&] { run(b, sqlB, resultB); });
    ta.join();
    tb.join();
    EXPECT_EQ(1, resultA);
    EXPECT_EQ(1, resultB);
    // Exactly two calls show that each statement ran gate() once.
    EXPECT_EQ(2, gate.entered);
    return gate.mostInside;
}

TEST_F(DatabaseFilesTest, TwoReadsOfClientDbRunSideBySide)
{
    // The partner wait is long, but it ends as soon as the second read enters, so overlapping
    // reads keep the test short.
    EXPECT_EQ(2, (MostInsideAtOnce<Ravo::ClientDB, Ravo::ClientDB>(std::chrono::seconds(10))));
}

TEST_F(DatabaseFilesTest, AWriteOfClientDbTakesTurnsWithAReadAndAnotherWrite)
{
    Ravo::ClientDB db;
    ASSERT_TRUE(db.Exec("CREATE TABLE t(x)"));
    // Without the exclusive side the second statement would join the first
    // inside the gate well within the wait.
    const char* write = "INSERT INTO t SELECT gate()";
    // The 250 ms wait is the window in which an unlocked second statement would enter; a peak of 1
    // means it waited for the first.
    EXPECT_EQ(1, (MostInsideAtOnce<Ravo::ClientDB, Ravo::ClientDB>(std::chrono::milliseconds(250), "SELECT gate()",
                                                                   write)));
    EXPECT_EQ(1, (MostInsideAtOnce<Ravo::ClientDB, Ravo::ClientDB>(std::chrono::milliseconds(250), write,
                                                                   "SELECT gate()")));
    EXPECT_EQ(1, (MostInsideAtOnce<Ravo::ClientDB, Ravo::ClientDB>(std::chrono::milliseconds(250), write, write)));
    std::unique_ptr<Ravo::DBResult> r(db.Query("SELECT count(*) FROM t"));
    // Each write inserts the one row its SELECT gate() yields. One write in each of the first two
    // runs and two in the third make 4 rows.
    EXPECT_STREQ("4", r->GetRow(0)[0]);
}

TEST_F(DatabaseFilesTest, DifferentDatabasesRunAtTheSameTime)
{
    // Statements on objects of different classes are expected to overlap.
    EXPECT_EQ(2, (MostInsideAtOnce<Ravo::ClientDB, Ravo::GlobalDB>(std::chrono::seconds(10))));
    EXPECT_EQ(2, (MostInsideAtOnce<Ravo::ResultDB, Ravo::LocalDB>(std::chrono::seconds(10))));
}

// The connection is reached only through the locked calls.
static_assert(!std::is_convertible<Ravo::ClientDB*, Ravo::SqliteDB*>::value,
              "a database class must not pass for its unlocked wrapper");

// An SQL function "hold()" that keeps its statement, and so the class lock,
// until it is let go.
struct Hold {
    std::mutex mutex;
    std::condition_variable changed;
    bool inside = false;
    bool released = false;

    static void Function(sqlite3_context* context, int, sqlite3_value**)
    {
        Hold* hold = static_cast<Hold*>(sqlite3_user_data(context));
        std::unique_lock<std::mutex> lock(hold->mutex);
        hold->inside = true;
        hold->changed.notify_all();
        // Waits with no deadline, so the test must set released or the holding thread never ends.
        hold->changed.wait(lock, [hold] { return hold->released; });
        sqlite3_result_int(context, 1);
    }
};

TEST_F(DatabaseFilesTest, ClassLockHoldsOffEveryObjectOfTheClass)
{
    Ravo::ClientDB db;
    ASSERT_TRUE(db.Exec("CREATE TABLE t(x)"));
    Hold hold;
    Ravo::ClientDB holder;
    ASSERT_TRUE(holder.Open([&](sqlite3* handle) {
        sqlite3_create_function(handle, "hold", 0, SQLITE_UTF8, &hold, &Hold::Function, nullptr, nullptr);
    }));
    // This query stays inside hold() until released is set, keeping the ClientDB lock taken by
    // another object of the class.
    std::thread holding([&] { std::unique_ptr<Ravo::DBResult> r(holder.Query("SELECT hold()")); });
    {
        std::unique_lock<std::mutex> lock(hold.mutex);
        // Waiting until hold() is entered makes sure the lock is taken before the second object
        // tries to write.
        ASSERT_TRUE(hold.changed.wait_for(lock, std::chrono::seconds(10), [&] { return hold.inside; }));
    }
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::thread other([&] {
        Ravo::ClientDB second;
        second.Exec("INSERT INTO t VALUES(1)");
        std::lock_guard<std::mutex> g(m);
        done = true;
        cv.notify_all();
    });
    {
        std::unique_lock<std::mutex> lock(m);
        // The wait is expected to time out: the insert from a new ClientDB stays blocked for the
        // whole 150 ms while hold() runs.
        EXPECT_FALSE(cv.wait_for(lock, std::chrono::milliseconds(150), [&] { return done; }));
    }
    // Another class is not held off meanwhile.
    Ravo::GlobalDB global;
    EXPECT_TRUE(global.Exec("CREATE TABLE g(x)"));
    {
        std::lock_guard<std::mutex> lock(hold.mutex);
        hold.released = true;
        hold.changed.notify_all();
    }
    holding.join();
    // Other ends only after the release, which shows the blocked insert went through once the lock
    // was let go.
    other.join();
    EXPECT_TRUE(done);
    std::unique_ptr<Ravo::DBResult> r(db.Query("SELECT count(*) FROM t"));
    // The one row is the insert that had been held off.
    EXPECT_STREQ("1", r->GetRow(0)[0]);
}

TEST_F(DatabaseFilesTest, EmployeeLookups)
{
    Ravo::ClientDB db;
    ASSERT_TRUE(db.Exec("CREATE TABLE employees(id INTEGER PRIMARY KEY, firstname TEXT, "
                        "lastname TEXT, panid TEXT, tocaid TEXT);"
                        "INSERT INTO employees VALUES(4, 'Ana', 'Novak', 'P4', 'T-4');"
                        "INSERT INTO employees VALUES(9, 'Bor', NULL, 'P9', 'x'' OR ''1''=''1')"));

    struct Case {
        const char* value;
        const char* type;
        int id;
    } cases[] = {
        {"T-4", "TOKA", 4},
        {"x' OR '1'='1", "TOKA", 9},  // taken as it is, never as SQL
        {"' OR '1'='1", "TOKA", -1},
        {"nobody", "TOKA", -1},
        {"123", "FPID", 123},
        {"77abc", "RFID", 77},
        {"5", "OTHER", -1},
    };
    // The expected ids show TOKA values looked up as plain text, while FPID and RFID values are
    // read as numbers: 123 is in no row, and "77abc" gives its leading 77. The type OTHER gives
    // -1.
    for (const Case& c : cases)
        EXPECT_EQ(c.id, db.GetEmployeeId(c.value, c.type)) << c.value << " " << c.type;

    std::string first = "-", last = "-", pan = "-";
    // A failed lookup leaves the output strings as they were.
    EXPECT_FALSE(db.GetEmployee(-1, first, last, pan));
    EXPECT_FALSE(db.GetEmployee(5, first, last, pan));
    EXPECT_EQ("-", first);
    ASSERT_TRUE(db.GetEmployee(9, first, last, pan));
    EXPECT_EQ("Bor", first);
    // A NULL lastname comes back as an empty string.
    EXPECT_EQ("", last);
    EXPECT_EQ("P9", pan);
}

}  // namespace
