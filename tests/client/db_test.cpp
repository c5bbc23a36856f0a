// The local database and its log writer.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>

#include <QDateTime>
#include <QDir>
#include <QSqlQuery>

#include "client/db.h"
#include "tests/client/StationServers.h"
#include "tests/support/TempDir.h"

using namespace korva_test;

namespace {

// The first two logRecord arguments land in llevel and lgroup, the user stays empty, and the value
// is stored as JSON under a "data" key, or as NULL for a null value.
TEST(LocalDataBase, ANewFileGetsBothTablesAndTheFirstRowIndexOne)
{
    TempDir dir;
    DataBase db(QString::fromStdString(dir.Path()));
    ASSERT_TRUE(db.isOpen());
    EXPECT_EQ(db.nextLogIndex(), 1);
    const std::string file = dir.File("korva3TermClient.db");
    // sqlite_master lists every table, so a count of 2 means both CONFIG and logs were created.
    EXPECT_EQ(SqlValue(file, "select count(*) from sqlite_master where name in ('CONFIG','logs')"), "2");
    ASSERT_TRUE(db.logRecord(1, 2, 1000, QStringLiteral("m"), QAny(QAny::Null)));
    ASSERT_TRUE(db.logRecord(1, 2, 2000, QStringLiteral("n"), QAny(5)));
    const auto rows = SqlRows(file, "select idx, user, ftimestamp, llevel, lgroup, fmessage, data from logs order by idx");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"1", "", "1000", "1", "2", "m", "<NULL>"}));
    EXPECT_EQ(rows[1], (std::vector<std::string>{"2", "", "2000", "1", "2", "n", "{\"data\":5}"}));
    // lastLogTime is per group: group 2 has 2000, and a group with no rows gives 0.
    EXPECT_EQ(db.lastLogTime(2), 2000);
    EXPECT_EQ(db.lastLogTime(9), 0);
    // logsSince is strictly after its argument: with rows at 1000 and 2000, since 1000 returns
    // only the second, and its keys come back in upper case.
    EXPECT_EQ(db.logsSince(1000).count(), 1);
    EXPECT_EQ(db.logsSince(1000).value(0).value(QStringLiteral("FMESSAGE")).toString(), QStringLiteral("n"));
}

// The database and its log are their user's alone, whatever the umask; a
// file that exists keeps the mode it has.
TEST(LocalDataBase, BothFilesAreMadeForTheirUserAlone)
{
    // The old umask is kept and restored at the end; each pass sets its own mask only around the
    // construction, and 022 again before the checks.
    const mode_t old = umask(022);
    // Mask 0 would leave group and world write, 022 would leave read, and 0277 removes even the
    // owner's write, so 0600 in all three passes shows that the mode does not come from the umask.
    for (mode_t mask : {mode_t(0), mode_t(022), mode_t(0277)}) {
        SCOPED_TRACE(mask);
        TempDir dir;
        umask(mask);
        {
            DataBase db(QString::fromStdString(dir.Path()));
            EXPECT_TRUE(db.isOpen());
            // A line is logged so that the log file exists and holds a row to check.
            db.log(QStringLiteral("vrstica"), 0);
        }
        umask(022);
        for (const char* name : {"korva3TermClient.db", "korva3TermClientLog.db"}) {
            struct stat st {};
            ASSERT_EQ(stat(dir.File(name).c_str(), &st), 0) << name;
            EXPECT_EQ(st.st_mode & 07777, 0600u) << name;
        }
        EXPECT_EQ(SqlValue(dir.File("korva3TermClientLog.db"), "select LTEXT from logs"), "vrstica");
    }
    // Second part: files that already exist with mode 0640 keep that mode after the database opens
    // them.
    TempDir dir;
    for (const char* name : {"korva3TermClient.db", "korva3TermClientLog.db"}) {
        const std::string path = dir.File(name);
        // fopen with "w" and an immediate fclose create an empty file, and chmod then sets 0640
        // whatever the umask.
        std::fclose(std::fopen(path.c_str(), "w"));
        chmod(path.c_str(), 0640);
    }
    {
        DataBase db(QString::fromStdString(dir.Path()));
        EXPECT_TRUE(db.isOpen());
    }
    for (const char* name : {"korva3TermClient.db", "korva3TermClientLog.db"}) {
        struct stat st {};
        ASSERT_EQ(stat(dir.File(name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_mode & 07777, 0640u) << name;
    }
    umask(old);
}

// The program lies where its users cannot write (/usr/bin): its two files
// follow the working directory, which the menu entry sets.
TEST(LocalDataBase, BothFilesLieInTheWorkingDirectoryByDefault)
{
    TempDir dir;
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(dir.Path())));
    {
        DataBase db;
        EXPECT_TRUE(db.isOpen());
        db.log(QStringLiteral("here"), 0);
    }
    // The block has closed the database before the working directory is restored, and both files
    // are read only afterwards.
    QDir::setCurrent(previous);
    EXPECT_EQ(SqlValue(dir.File("korva3TermClient.db"), "select count(*) from sqlite_master where name='logs'"), "1");
    EXPECT_EQ(SqlValue(dir.File("korva3TermClientLog.db"), "select LTEXT from logs"), "here");
}

// Rows are ranked by ftimestamp: idx 99999 is the newest, so the next index wraps to 0 even though
// a row 0 exists; logEvent then replaces row 0, and the index after it is 1.
TEST(LocalDataBase, IndexWrapsAfterTheNewestRowAt99999)
{
    TempDir dir;
    const std::string file = dir.File("korva3TermClient.db");
    {
        DataBase db(QString::fromStdString(dir.Path()));
        // Timestamps 5, 9 and 7 make idx 99999 the newest row, with idx 5 in between.
        ASSERT_TRUE(db.exec(QStringLiteral("insert into logs (idx, ftimestamp, fmessage) values (0, 5, 'old0'), (99999, 9, 'newest'), (5, 7, 'x')")));
    }
    DataBase db(QString::fromStdString(dir.Path()));
    EXPECT_EQ(db.nextLogIndex(), 0);
    ASSERT_TRUE(db.logEvent(0, 0, QStringLiteral("replaces")));
    EXPECT_EQ(SqlValue(file, "select fmessage from logs where idx=0"), "replaces");
    EXPECT_EQ(db.nextLogIndex(), 1);
}

TEST(LocalDataBase, LogLinesAreStoredPersistentlyInKorvaLLogsRowFormat)
{
    TempDir dir;
    {
        DataBase db(QString::fromStdString(dir.Path()));
        db.log(QStringLiteral("can't open č"), 3);
        // Kinds 1, 6, 7, 8 and -1 all give an empty LTYPE, while 3 gives ERROR and 5 gives SYSTEM.
        for (int kind : {1, 6, 7, 8, -1})
            db.log(QStringLiteral("k%1").arg(kind), kind);
        db.log(QStringLiteral("sys"), 5);
    }
    const auto rows = SqlRows(dir.File("korva3TermClientLog.db"), "select LTIME, LTYPE, LTEXT from logs order by ID");
    ASSERT_EQ(rows.size(), 7u);
    EXPECT_EQ(rows[0][1], "ERROR");
    EXPECT_EQ(rows[0][2], "can't open č");
    // Parsing LTIME with yyyy-MM-dd hh:mm:ss checks its format without depending on the clock.
    EXPECT_TRUE(QDateTime::fromString(QString::fromStdString(rows[0][0]), QStringLiteral("yyyy-MM-dd hh:mm:ss")).isValid());
    for (int i = 1; i <= 5; ++i)
        EXPECT_EQ(rows[i][1], "");
    EXPECT_EQ(rows[6][1], "SYSTEM");
}

TEST(LocalDataBase, InsertUpdateAndQueries)
{
    TempDir dir;
    DataBase db(QString::fromStdString(dir.Path()));
    ASSERT_TRUE(db.exec(QStringLiteral("create table t (id integer, Name text, n integer)")));
    // Keys match columns regardless of case: ID, name and N fill id, Name and n, and the key with
    // no column is left out.
    QAny row(QAny::Hash);
    row.insert(QStringLiteral("ID"), QAny(1));
    row.insert(QStringLiteral("name"), QAny(QStringLiteral("O'Neil")));
    row.insert(QStringLiteral("nocolumn"), QAny(QStringLiteral("skipped")));
    row.insert(QStringLiteral("N"), QAny(QAny::Null));
    ASSERT_TRUE(db.insert(QStringLiteral("t"), row));
    // A list is not a row, and a hash whose only key matches no column leaves nothing to insert;
    // both give false.
    EXPECT_FALSE(db.insert(QStringLiteral("t"), QAny(QAny::List)));
    QAny none(QAny::Hash);
    none.insert(QStringLiteral("zz"), QAny(1));
    EXPECT_FALSE(db.insert(QStringLiteral("t"), none));
    // The two columns named id and ID fold into one upper-cased key, so the row has three keys,
    // not four.
    const QAny rows = db.query(QStringLiteral("select id, Name, n, id as ID from t"));
    ASSERT_EQ(rows.count(), 1);
    EXPECT_EQ(rows.value(0).keys().size(), 3);
    EXPECT_EQ(rows.value(0).value(QStringLiteral("NAME")).toString(), QStringLiteral("O'Neil"));
    EXPECT_EQ(rows.value(0).value(QStringLiteral("N")).type(), QAny::Null);
    EXPECT_EQ(db.query(QStringLiteral("select * from t where id=2")).count(), 0);
    // A failing query gives Null, whereas a query with no rows gives a result of count 0.
    EXPECT_EQ(db.query(QStringLiteral("select * from nosuch")).type(), QAny::Null);

    QAny change(QAny::Hash);
    change.insert(QStringLiteral("id"), QAny(1));
    // The value holds a quote, a semicolon and a comment mark; reading it back unchanged, with the
    // table still there, shows it was stored as a value and not run as SQL.
    change.insert(QStringLiteral("Name"), QAny(QStringLiteral("x'); drop table t; --")));
    ASSERT_TRUE(db.update(QStringLiteral("t"), QStringLiteral("id"), change));
    EXPECT_EQ(db.query(QStringLiteral("select Name from t")).value(0).value(QStringLiteral("NAME")).toString(),
              QStringLiteral("x'); drop table t; --"));
    QAny keyOnly(QAny::Hash);
    keyOnly.insert(QStringLiteral("id"), QAny(1));
    // With only the key field there is nothing to set, so update returns false.
    EXPECT_FALSE(db.update(QStringLiteral("t"), QStringLiteral("id"), keyOnly));

    // The committed insert adds id 3 beside the row with id 1, giving two rows.
    ASSERT_TRUE(db.transaction());
    ASSERT_TRUE(db.exec(QStringLiteral("insert into t (id) values (3)")));
    ASSERT_TRUE(db.commit());
    EXPECT_EQ(db.query(QStringLiteral("select * from t")).count(), 2);
}

TEST(LocalDataBase, QueryCodecRedecodesLatin1TextAndNumbers)
{
    TempDir dir;
    DataBase db(QString::fromStdString(dir.Path()));
    // The driver hands back these bytes as Latin-1 characters: E8 9A 9E.
    ASSERT_TRUE(db.exec(QString::fromUtf8("create table c (t text, n integer)")));
    ASSERT_TRUE(db.exec(QString::fromLatin1("insert into c values ('\xE8\x9A\x9E', 42)")));
    // The three characters the driver returns are decoded again as bytes with the named codec, and
    // the integer column comes back as a string.
    const QAny rows = db.queryCodec(QStringLiteral("select t, n from c"), QStringLiteral("Windows-1250"));
    ASSERT_EQ(rows.count(), 1);
    EXPECT_EQ(rows.value(0).value(QStringLiteral("T")).toString(), QStringLiteral("čšž"));
    EXPECT_EQ(rows.value(0).value(QStringLiteral("N")).type(), QAny::String);
    EXPECT_EQ(rows.value(0).value(QStringLiteral("N")).toString(), QStringLiteral("42"));
    // No such codec: the texts stay as they came.
    EXPECT_EQ(db.queryCodec(QStringLiteral("select n from c"), QStringLiteral("no-such-codec")).value(0).value(QStringLiteral("N")).toString(),
              QStringLiteral("42"));
}

}  // namespace
