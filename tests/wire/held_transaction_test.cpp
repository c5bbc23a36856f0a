// Transactions that clients keep open between their calls hold no one up for
// good: a transaction that has only read ends at once and reads on under its
// own lock, whatever writer waits for it; a COMMIT the server cannot carry out
// ends its transaction, so that no client keeps the file's PENDING lock, which
// turns every new reader away; and one connection reaches a file under one
// name only.
#include "tests/wire/WireFixture.h"

namespace wire {
namespace {

std::string Sql(const std::string& sql) { return "[ " + Quote(sql) + " ]"; }

std::string Count(int n) {
    return "{ \"nrows\": 1, \"ncols\": 1, \"data\": [ \"" + std::to_string(n) +
           "\" ], \"schema\": [ \"count(*)\" ] }";
}

class HeldTransactionWire : public ServerWire {
protected:
    void SetUp() override {
        Start({"--statement-timeout", "600"});
        admin = Admin();
        ASSERT_EQ(admin->Call(Request("ExecClientDB", Sql("create table t(x)"), 2)), Result("true", 2));
    }
    std::string ClientDb() { return server->DataFile("client.db"); }

    std::unique_ptr<korva_test::RawClient> admin;
};

// A holds a read transaction; B's insert waits for it to commit (SQLite's
// PENDING lock, in B's busy wait). A reads on in its transaction and commits
// at once, and B's insert then goes in within its wait.
TEST_F(HeldTransactionWire, ReadTransactionAndAWriterWaitingToCommitNeverHoldEachOther) {
    std::unique_ptr<korva_test::RawClient> a = Admin();
    std::unique_ptr<korva_test::RawClient> b = Admin();
    ASSERT_EQ(a->Call(Request("ExecClientDB", Sql("begin"), 2)), Result("true", 2));
    ASSERT_EQ(a->Call(Request("QueryClientDB", Sql("select count(*) from t"), 3)), Result(Count(0), 3));
    ASSERT_EQ(b->Call(Request("ExecClientDB", Sql("pragma busy_timeout=10000"), 2)), Result("true", 2));
    ASSERT_TRUE(b->Send(Request("ExecClientDB", Sql("insert into t values(1)"), 3)));
    ASSERT_TRUE(WaitFor([&] { return SqlitePendingHeld(ClientDb()); }));

    EXPECT_EQ(a->Call(Request("QueryClientDB", Sql("select count(*) from t"), 4), 30000), Result(Count(0), 4));
    EXPECT_EQ(a->Call(Request("ExecClientDB", Sql("commit"), 5), 30000), Result("true", 5));
    EXPECT_EQ(b->ReadObject(30000), Result("true", 3));
    EXPECT_EQ(admin->Call(Request("QueryClientDB", Sql("select count(*) from t"), 3), 30000), Result(Count(1), 3));
}

// H holds a read transaction; W's COMMIT cannot have the file and is refused.
// Its transaction is rolled back, as its log line says: no reader of the file
// is turned away afterwards, and W's insert is gone. Whether W began in
// earlier calls or in the same text.
TEST_F(HeldTransactionWire, RefusedCommitEndsItsTransactionAndTurnsNoReaderAway) {
    const struct {
        const char* name;
        std::vector<const char*> before;  // W's calls before its COMMIT
        const char* commit;
    } forms[] = {
        {"calls", {"begin", "insert into t values(1)"}, "commit"},
        {"one text", {}, "begin; insert into t values(1); commit"},
    };
    for (const auto& form : forms) {
        SCOPED_TRACE(form.name);
        std::unique_ptr<korva_test::RawClient> h = Admin();
        std::unique_ptr<korva_test::RawClient> w = Admin();
        std::unique_ptr<korva_test::RawClient> reader = Admin();
        ASSERT_EQ(h->Call(Request("ExecClientDB", Sql("begin"), 2)), Result("true", 2));
        ASSERT_EQ(h->Call(Request("QueryClientDB", Sql("select count(*) from t"), 3)), Result(Count(0), 3));
        int id = 10;
        for (const char* sql : form.before) {
            ++id;
            ASSERT_EQ(w->Call(Request("ExecClientDB", Sql(sql), id)), Result("true", id)) << sql;
        }
        const size_t refusals =
            LogRows("SQL Exec '" + std::string(form.commit) +
                    "' failed err_msg='database is locked; the transaction was rolled back'");
        EXPECT_EQ(w->Call(Request("ExecClientDB", Sql(form.commit), 20), 30000), Result("false", 20));
        EXPECT_FALSE(SqlitePendingHeld(ClientDb()));
        EXPECT_EQ(reader->Call(Request("QueryClientDB", Sql("select count(*) from t"), 2), 30000),
                  Result(Count(0), 2));
        // The log is written by a thread of its own.
        EXPECT_TRUE(WaitFor([&] {
            return LogRows("SQL Exec '" + std::string(form.commit) +
                           "' failed err_msg='database is locked; the transaction was rolled back'") ==
                   refusals + 1;
        }));
        ASSERT_EQ(h->Call(Request("ExecClientDB", Sql("commit"), 4)), Result("true", 4));
        EXPECT_EQ(w->Call(Request("ExecClientDB", Sql("rollback"), 21)), Result("false", 21)) << "none open";
        EXPECT_EQ(reader->Call(Request("QueryClientDB", Sql("select count(*) from t"), 3), 30000),
                  Result(Count(0), 3));
    }
}

// A holds a read transaction; W waits at PENDING to commit, for A. A's write
// of a file W holds to commit fails at once, as SQLite alone fails it, rather
// than waiting for W while W waits for A; A's transaction stays open and
// reads on, and once A ends it W commits. Whether W writes one file or two,
// and whether A writes the file W waits for A's read of or the other.
TEST_F(HeldTransactionWire, ReadTransactionThatThenWritesFailsAtOnceWhileAWriterWaitsForIt) {
    ASSERT_EQ(admin->Call(Request("ExecResultDB", Sql("create table r(x)"), 3)), Result("true", 3));
    const std::vector<const char*> twoFiles = {"begin", "insert into t values(1)", "insert into korvaR.r values(1)",
                                               "commit"};
    const std::string station = server->DataFile("KorvanetRES.s3db");
    const struct {
        const char* name;
        std::vector<const char*> reads;  // A's, in its transaction
        std::vector<const char*> w;      // W's calls, the last waits to commit
        const char* write;               // A's write
        std::string pending;             // the file W waits for A's read of
    } forms[] = {
        {"one file", {"select count(*) from t", "select count(*) from korvaR.r"}, {"insert into t values(1)"},
         "insert into t values(5)", ClientDb()},
        {"two files", {"select count(*) from t", "select count(*) from korvaR.r"}, twoFiles,
         "insert into korvaR.r values(5)", ClientDb()},
        {"two files, the other written", {"select count(*) from t"}, twoFiles, "insert into korvaR.r values(5)",
         ClientDb()},
        {"two files, the station file read", {"select count(*) from korvaR.r"}, twoFiles,
         "insert into t values(5)", station},
    };
    for (const auto& form : forms) {
        SCOPED_TRACE(form.name);
        auto a = Admin();
        auto w = Admin();
        for (auto* c : {a.get(), w.get()})
            ASSERT_EQ(c->Call(Request("ExecClientDB", Sql("attach 'KorvanetRES.s3db' as korvaR"), 2)),
                      Result("true", 2));
        ASSERT_EQ(a->Call(Request("ExecClientDB", Sql("begin"), 3)), Result("true", 3));
        for (const char* read : form.reads)
            ASSERT_EQ(a->Call(Request("QueryClientDB", Sql(read), 4)), Result(Count(0), 4));
        ASSERT_EQ(w->Call(Request("ExecClientDB", Sql("pragma busy_timeout=10000"), 3)), Result("true", 3));
        int id = 10;
        for (size_t i = 0; i + 1 < form.w.size(); ++i, ++id)
            ASSERT_EQ(w->Call(Request("ExecClientDB", Sql(form.w[i]), id)), Result("true", id));
        ASSERT_TRUE(w->Send(Request("ExecClientDB", Sql(form.w.back()), 20)));
        ASSERT_TRUE(WaitFor([&] { return SqlitePendingHeld(form.pending); }));

        const size_t refusals = LogRows("SQL Exec '" + std::string(form.write) + "' failed err_msg='database is locked'");
        EXPECT_EQ(a->Call(Request("ExecClientDB", Sql(form.write), 6), 30000), Result("false", 6));
        EXPECT_TRUE(SqlitePendingHeld(form.pending)) << "A waited for W's busy wait to run out";
        EXPECT_TRUE(WaitFor([&] {
            return LogRows("SQL Exec '" + std::string(form.write) + "' failed err_msg='database is locked'") ==
                   refusals + 1;
        }));
        for (const char* read : form.reads)
            EXPECT_EQ(a->Call(Request("QueryClientDB", Sql(read), 5), 30000), Result(Count(0), 5));
        EXPECT_EQ(a->Call(Request("ExecClientDB", Sql("commit"), 7), 30000), Result("true", 7));
        EXPECT_EQ(w->ReadObject(30000), Result("true", 20));
        EXPECT_EQ(admin->Call(Request("QueryClientDB", Sql("select count(*) from t"), 8), 30000),
                  Result(Count(1), 8));
        ASSERT_EQ(admin->Call(Request("ExecClientDB", Sql("delete from t"), 9)), Result("true", 9));
        ASSERT_EQ(admin->Call(Request("ExecResultDB", Sql("delete from r"), 10)), Result("true", 10));
    }
}

// T keeps a transaction that has only read the station file; W, which has
// written both files, waits at PENDING to commit, for T. T ends its
// transaction at once with a text it has never sent (so prepared anew), and W
// commits.
TEST_F(HeldTransactionWire, TransactionThatHasOnlyReadEndsAtOnceWhileACommitWaitsForIt) {
    ASSERT_EQ(admin->Call(Request("ExecResultDB", Sql("create table r(x)"), 3)), Result("true", 3));
    const std::string station = server->DataFile("KorvanetRES.s3db");
    int rows = 0;
    for (const char* end : {"commit", "rollback", "end"}) {
        SCOPED_TRACE(end);
        auto t = Admin();
        auto w = Admin();
        for (auto* c : {t.get(), w.get()})
            ASSERT_EQ(c->Call(Request("ExecClientDB", Sql("attach 'KorvanetRES.s3db' as korvaR"), 2)),
                      Result("true", 2));
        ASSERT_EQ(t->Call(Request("ExecClientDB", Sql("begin"), 3)), Result("true", 3));
        ASSERT_EQ(t->Call(Request("QueryClientDB", Sql("select count(*) from korvaR.r"), 4)), Result(Count(rows), 4));
        ASSERT_EQ(w->Call(Request("ExecClientDB", Sql("pragma busy_timeout=10000; begin; insert into t values(1);"
                                                      "insert into korvaR.r values(1)"),
                                  3)),
                  Result("true", 3));
        ASSERT_TRUE(w->Send(Request("ExecClientDB", Sql("commit"), 4)));
        ASSERT_TRUE(WaitFor([&] { return SqlitePendingHeld(station); }));

        EXPECT_EQ(t->Call(Request("ExecClientDB", Sql(end), 5), 30000), Result("true", 5));
        EXPECT_EQ(w->ReadObject(30000), Result("true", 4));
        ++rows;
        EXPECT_EQ(admin->Call(Request("QueryClientDB", Sql("select count(*) from t"), 4), 30000),
                  Result(Count(rows), 4));
    }
}

// Readers of the file that come while W's COMMIT waits at PENDING for H's
// read transaction wait for it; when the COMMIT gives up (its busy wait
// runs out) it is rolled back before they go on, so that none of them meets
// W's PENDING lock. Again and again, as the moment is short.
TEST_F(HeldTransactionWire, ReadsWaitingBehindACommitThatGivesUpNeverFail) {
    auto h = Admin();
    auto w = Admin();
    std::vector<std::unique_ptr<korva_test::RawClient>> readers;
    for (int i = 0; i < 3; ++i)
        readers.push_back(Admin());
    ASSERT_EQ(w->Call(Request("ExecClientDB", Sql("pragma busy_timeout=100"), 2)), Result("true", 2));
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(h->Call(Request("ExecClientDB", Sql("begin; select count(*) from t"), 3)), Result("true", 3));
        ASSERT_TRUE(w->Send(Request("ExecClientDB", Sql("begin; insert into t values(1); commit"), 4)));
        ASSERT_TRUE(WaitFor([&] { return SqlitePendingHeld(ClientDb()); }));
        for (auto& r : readers)
            ASSERT_TRUE(r->Send(Request("QueryClientDB", Sql("select count(*) from t"), 5)));
        EXPECT_EQ(w->ReadObject(30000), Result("false", 4));
        for (auto& r : readers)
            EXPECT_EQ(r->ReadObject(30000), Result(Count(0), 5));
        ASSERT_EQ(h->Call(Request("ExecClientDB", Sql("commit"), 6)), Result("true", 6));
    }
}

// A station file attached once cannot be attached again under another name on
// the same connection, nor a file to its own class's connection.
TEST_F(HeldTransactionWire, FileAttachedUnderOneNameOnly) {
    const std::string again = "attach database 'KorvanetRES.s3db' as a2";
    EXPECT_EQ(admin->Call(Request("ExecClientDB", Sql("attach database 'KorvanetRES.s3db' as a1"), 3)),
              Result("true", 3));
    EXPECT_EQ(admin->Call(Request("ExecClientDB", Sql(again), 4)), Result("false", 4));
    EXPECT_EQ(admin->Call(Request("ExecResultDB", Sql("attach database 'KorvanetRES.s3db' as r"), 5)),
              Result("false", 5));
    EXPECT_TRUE(WaitFor([&] {
        return LogRows("SQL Exec '" + again + "' failed err_msg='file KorvanetRES.s3db is already attached as a1'") ==
               1;
    }));
    EXPECT_EQ(admin->Call(Request("ExecClientDB", Sql("detach a1; " + again), 6)), Result("true", 6));
}

}  // namespace
}  // namespace wire
