/*
 * Checks how the config store in config.db is created, versioned and used: it calls the init, get,
 * set and password functions, then reads the file directly with SQLite to see what was really
 * written. ReadAll and Write open their own connection on each call, so each check sees the file
 * as an outside reader would, not through the code under test. LooksHashed pins the format of a
 * stored password. Each test also compares the log lines the fixture collects. Tests that need the
 * table call InitConfigDB first.
 */
#include <fstream>
#include <iterator>
#include <sqlite3.h>
#include <string>
#include <vector>

#include <QByteArray>
#include <QtGlobal>
#include <gtest/gtest.h>

#include "server/db/ConfigDB.h"
#include "tests/server/db/db_test_util.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;

// Reads config.db with SQLite itself, as an inspector of the station would.
Rows ReadAll(const std::string& sql, const char* file = "config.db")
{
    // Opens read-only, so a missing file fails the open instead of creating one. If prepare fails,
    // stmt stays null, the loop is skipped and an empty Rows comes back.
    Rows rows;
    sqlite3* db = nullptr;
    EXPECT_EQ(SQLITE_OK, sqlite3_open_v2(file, &db, SQLITE_OPEN_READONLY, nullptr));
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(SQLITE_OK, sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr)) << sql;
    while (stmt && sqlite3_step(stmt) == SQLITE_ROW) {
        rows.emplace_back();
        for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
            const unsigned char* text = sqlite3_column_text(stmt, c);
            // SQL NULL cells become the text "<null>", so they never compare equal to an empty
            // string.
            rows.back().push_back(text ? reinterpret_cast<const char*>(text) : "<null>");
        }
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return rows;
}

// Opens read-write and runs any number of statements in one exec. The ASSERT only returns from
// Write, so the calling test goes on after a failed open.
void Write(const std::string& sql)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open("config.db", &db));
    EXPECT_EQ(SQLITE_OK, sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr)) << sql;
    sqlite3_close(db);
}

// Yields "<missing>" both when no row has the key and when several do; only exactly one row
// counts.
std::string StoredValue(const std::string& key)
{
    const Rows rows = ReadAll("SELECT value FROM config WHERE key='" + key + "'");
    return rows.size() == 1 ? rows[0][0] : "<missing>";
}

// A file that cannot be opened gives an empty string, which the second-start test rules out before
// comparing.
std::string FileBytes(const char* name)
{
    std::ifstream f(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Empty text fails, so an empty part never passes as all digits.
bool AllOf(const std::string& text, const char* alphabet)
{
    return !text.empty() && text.find_first_not_of(alphabet) == std::string::npos;
}

// "pbkdf2-sha256$<iterations>$<32 hex digits of salt>$<64 hex digits of hash>"
bool LooksHashed(const std::string& value)
{
    // Splitting at every '$' means a trailing '$' adds an empty fifth part: "a$b$c$d$" gives five
    // parts and is rejected.
    std::vector<std::string> parts;
    size_t start = 0, end;
    while ((end = value.find('$', start)) != std::string::npos) {
        parts.push_back(value.substr(start, end - start));
        start = end + 1;
    }
    parts.push_back(value.substr(start));
    // parts[1][0] is read only after AllOf has proved the part non-empty, so "0" and "0600" fail
    // while "60000" passes.
    return parts.size() == 4 && parts[0] == "pbkdf2-sha256" && AllOf(parts[1], "0123456789") &&
           parts[1][0] != '0' && parts[2].size() == 32 && AllOf(parts[2], "0123456789abcdef") &&
           parts[3].size() == 64 && AllOf(parts[3], "0123456789abcdef");
}

// The fixture supplies the working directory for the database files and the log member whose lines
// the tests inspect.
class ConfigDBTest : public korva_test::DbDirTest {};

TEST_F(ConfigDBTest, FirstStartCreatesTheSchemaVersionAndHashedDefaults)
{
    ASSERT_TRUE(Ravo::InitConfigDB());

    // A first start writes exactly one line, the table creation note, at level 1 in group 400.
    const auto lines = log->Lines();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ("Creating config table", lines[0].text);
    EXPECT_EQ(1, lines[0].level);
    EXPECT_EQ(400, lines[0].group);

    EXPECT_EQ((Rows{{"config", "CREATE TABLE config(id INTEGER PRIMARY KEY AUTOINCREMENT, "
                               "key        TEXT UNIQUE, value      TEXT)"},
                    {"config_ver", "CREATE TABLE config_ver(version INTEGER)"}}),
              ReadAll("SELECT name, sql FROM sqlite_master WHERE name LIKE 'config%' ORDER BY name"));
    // Later starts compare against this stored version; the version-problem test changes it to get
    // the start refused.
    EXPECT_EQ((Rows{{"1792"}}), ReadAll("SELECT version FROM config_ver"));
    EXPECT_EQ((Rows{{"1", "ServicePassword"}, {"2", "AdminPassword"}}),
              ReadAll("SELECT id, key FROM config ORDER BY id"));

    // What `sqlite3 config.db 'select * from config'` shows: no password.
    for (const auto& row : ReadAll("select * from config")) {
        for (const auto& cell : row) {
            EXPECT_EQ(std::string::npos, cell.find("plumb")) << cell;
            EXPECT_EQ(std::string::npos, cell.find("TQ4WXM")) << cell;
        }
        // Column 2 is the value, since select * returns id, key and value in table order.
        EXPECT_TRUE(LooksHashed(row[2])) << row[2];
    }

    EXPECT_TRUE(Ravo::CheckConfigPassword("AdminPassword", "plumb"));
    EXPECT_TRUE(Ravo::CheckConfigPassword("ServicePassword", "TQ4WXM"));
    // Each password matches only its own key, and a change of case or a trailing space makes a
    // mismatch.
    EXPECT_FALSE(Ravo::CheckConfigPassword("AdminPassword", "TQ4WXM"));
    EXPECT_FALSE(Ravo::CheckConfigPassword("ServicePassword", "plumb"));
    EXPECT_FALSE(Ravo::CheckConfigPassword("AdminPassword", "Plumb"));
    EXPECT_FALSE(Ravo::CheckConfigPassword("AdminPassword", "plumb "));
}

TEST_F(ConfigDBTest, SecondStartFindsTheVersionAndWritesNothing)
{
    ASSERT_TRUE(Ravo::InitConfigDB());
    // A byte-for-byte equal file after the second call shows that the version was found and
    // nothing was rewritten, not even the defaults.
    const std::string before = FileBytes("config.db");
    ASSERT_FALSE(before.empty());
    EXPECT_TRUE(Ravo::InitConfigDB());
    EXPECT_EQ(before, FileBytes("config.db"));
    EXPECT_EQ(1u, log->Lines().size());  // only the first start's line
}

TEST_F(ConfigDBTest, VersionProblemsRefuseTheStartWithTheirLogLine)
{
    struct Case {
        const char* change;
        const char* line;
    } cases[] = {
        {"UPDATE config_ver SET version=1793", "Wrong config db version"},
        {"UPDATE config_ver SET version=NULL", "Wrong config db version"},
        {"INSERT INTO config_ver VALUES(1792)", "Missing config db version"},
        {"DELETE FROM config_ver", "Missing config db version"},
        {"DROP TABLE config_ver", "Can't find config version"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        // Each case starts from a fresh file, so one case's damage cannot reach the next.
        std::filesystem::remove("config.db");
        ASSERT_TRUE(Ravo::InitConfigDB());
        Write(c.change);
        // Counting the lines before the failing start lets the check require exactly one new line.
        // That line is at level 4 in group 100, and its text is also the returned problem.
        const size_t seen = log->Lines().size();
        std::string problem;
        EXPECT_FALSE(Ravo::InitConfigDB(&problem));
        EXPECT_EQ(c.line, problem);
        const auto lines = log->Lines();
        ASSERT_EQ(seen + 1, lines.size());
        EXPECT_EQ(c.line, lines.back().text);
        EXPECT_EQ(4, lines.back().level);
        EXPECT_EQ(100, lines.back().group);
    }
}

TEST_F(ConfigDBTest, UnopenableConfigDbFailsEverywhere)
{
    // A directory named config.db makes SQLite's open fail, so every later call runs without a
    // usable database.
    std::filesystem::create_directory("config.db");
    std::string problem;
    EXPECT_FALSE(Ravo::InitConfigDB(&problem));
    EXPECT_EQ("unable to open database file", problem);  // SQLite's own words
    EXPECT_EQ((std::vector<std::string>{"Creating config table", "Can't create config table"}),
              log->Texts());
    EXPECT_EQ("", Ravo::GetConfigValue("AdminPassword"));
    EXPECT_FALSE(Ravo::SetConfigValue("k", "v"));
    EXPECT_FALSE(Ravo::CheckConfigPassword("AdminPassword", "plumb"));
    EXPECT_FALSE(Ravo::SetConfigPassword("AdminPassword", "new"));
    // The failed password set logs its own line, which is the last one after all these calls.
    EXPECT_EQ("Can't update config", log->Texts().back());
}

TEST_F(ConfigDBTest, DefaultPasswordsComeFromTheEnvironment)
{
    qputenv("KORVA_ADMIN_PASSWORD", QByteArray("admin-from-env"));
    qunsetenv("KORVA_SERVICE_PASSWORD");  // unset: the built-in default
    const bool made = Ravo::InitConfigDB();
    // The variable is unset before the assert, so a failed start does not leave it set for later
    // tests.
    qunsetenv("KORVA_ADMIN_PASSWORD");
    ASSERT_TRUE(made);
    EXPECT_TRUE(Ravo::CheckConfigPassword("AdminPassword", "admin-from-env"));
    EXPECT_FALSE(Ravo::CheckConfigPassword("AdminPassword", "plumb"));
    EXPECT_TRUE(Ravo::CheckConfigPassword("ServicePassword", "TQ4WXM"));
    // The raw file bytes must hold only the hash, never the password taken from the environment.
    EXPECT_EQ(std::string::npos, FileBytes("config.db").find("admin-from-env"));
}

// An empty variable is a password left out by mistake, not a wish for the
// built-in one: no config table is made, and a later start may try again.
TEST_F(ConfigDBTest, AnEmptyPasswordVariableMakesNoConfig)
{
    for (const char* variable : {"KORVA_SERVICE_PASSWORD", "KORVA_ADMIN_PASSWORD"}) {
        SCOPED_TRACE(variable);
        qputenv(variable, QByteArray(""));
        std::string problem;
        EXPECT_FALSE(Ravo::InitConfigDB(&problem));
        // Unset at once, so the next round and the final start see no variable and use the
        // built-in password.
        qunsetenv(variable);
        EXPECT_EQ(std::string(variable) + " is set but empty", problem);
        EXPECT_EQ(problem, log->Texts().back());
        // No table was made, so even the built-in service password does not match yet.
        EXPECT_FALSE(Ravo::CheckConfigPassword("ServicePassword", "TQ4WXM"));
    }
    ASSERT_TRUE(Ravo::InitConfigDB());
    EXPECT_TRUE(Ravo::CheckConfigPassword("ServicePassword", "TQ4WXM"));
}

TEST_F(ConfigDBTest, ValuesAreStoredAsGivenAndReplaced)
{
    ASSERT_TRUE(Ravo::InitConfigDB());
    EXPECT_EQ("", Ravo::GetConfigValue("NotThere"));

    EXPECT_TRUE(Ravo::SetConfigValue("Colour", "red"));
    const Rows first = ReadAll("SELECT id FROM config WHERE key='Colour'");
    EXPECT_TRUE(Ravo::SetConfigValue("Colour", "blue"));
    EXPECT_EQ("blue", Ravo::GetConfigValue("Colour"));
    // Replacing a key is expected to give its row a new id while leaving just one row for that
    // key.
    EXPECT_NE(first, ReadAll("SELECT id FROM config WHERE key='Colour'"));  // a new row
    EXPECT_EQ(1u, ReadAll("SELECT id FROM config WHERE key='Colour'").size());

    // Quotes and statement text are data, never SQL.
    const std::string key = "it's";
    // Spliced into SQL, this value would drop the table; the later InitConfigDB still succeeding
    // shows the table survived.
    const std::string value = "x'); DROP TABLE config; --";
    EXPECT_TRUE(Ravo::SetConfigValue(key, value));
    EXPECT_EQ(value, Ravo::GetConfigValue(key));
    // Spliced into SQL, this key would match every row, so it must match none.
    EXPECT_EQ("", Ravo::GetConfigValue("' OR '1'='1"));
    EXPECT_TRUE(Ravo::InitConfigDB());

    Write("INSERT INTO config (key, value) VALUES('Nothing', NULL)");
    // A NULL value reads as an empty string, the same as a missing key, and logs nothing.
    EXPECT_EQ("", Ravo::GetConfigValue("Nothing"));
    // The single line is the creation note from the first start.
    EXPECT_TRUE(log->Lines().size() == 1);  // nothing failed
}

TEST_F(ConfigDBTest, SetPasswordStoresASaltedHash)
{
    ASSERT_TRUE(Ravo::InitConfigDB());
    ASSERT_TRUE(Ravo::SetConfigPassword("AdminPassword", "n3w-pass"));
    const std::string one = StoredValue("AdminPassword");
    EXPECT_TRUE(LooksHashed(one)) << one;
    EXPECT_TRUE(Ravo::CheckConfigPassword("AdminPassword", "n3w-pass"));
    EXPECT_FALSE(Ravo::CheckConfigPassword("AdminPassword", "plumb"));
    // The stored text is the same before and after, so a check only reads.
    EXPECT_EQ(one, StoredValue("AdminPassword"));  // a check writes nothing

    ASSERT_TRUE(Ravo::SetConfigPassword("ServicePassword", "n3w-pass"));
    // The same password under another key gives different stored text, because each hash has its
    // own salt.
    EXPECT_NE(one, StoredValue("ServicePassword"));  // the salt differs
}

TEST_F(ConfigDBTest, ClearValueOfAnOlderFileIsAcceptedAndHashedAtOnce)
{
    ASSERT_TRUE(Ravo::InitConfigDB());
    Write("UPDATE config SET value='old-clear' WHERE key='AdminPassword'");

    // Near misses must fail and leave the clear value as it is; only a match rewrites it.
    EXPECT_FALSE(Ravo::CheckConfigPassword("AdminPassword", "old-clea"));
    EXPECT_FALSE(Ravo::CheckConfigPassword("AdminPassword", "old-clear!"));
    EXPECT_EQ("old-clear", StoredValue("AdminPassword"));

    // The right clear password matches, and the same call replaces the stored text with a hash
    // that still accepts that password.
    EXPECT_TRUE(Ravo::CheckConfigPassword("AdminPassword", "old-clear"));
    EXPECT_TRUE(LooksHashed(StoredValue("AdminPassword")));
    EXPECT_TRUE(Ravo::CheckConfigPassword("AdminPassword", "old-clear"));
    EXPECT_FALSE(Ravo::CheckConfigPassword("AdminPassword", "plumb"));
}

TEST_F(ConfigDBTest, MissingEmptyOrBrokenStoredPasswordsMatchNothing)
{
    ASSERT_TRUE(Ravo::InitConfigDB());
    const std::string good = StoredValue("AdminPassword");  // hash of "plumb"
    const size_t last = good.rfind('$');
    // The prefix "pbkdf2-sha256" is 13 characters, so its '$' sits at index 13. Searching from 14
    // finds the '$' after the iteration count, and the 32 characters after that are the salt.
    const std::string salt = good.substr(good.find('$', 14) + 1, 32);
    const std::string hash = good.substr(last + 1);

    // Each entry breaks one rule of the format: a missing hash, a zero, non-digit or oversized
    // iteration count, an empty salt, a hash two digits short, a trailing '$', or non-hex digits.
    const std::string broken[] = {
        "",
        "pbkdf2-sha256$",
        "pbkdf2-sha256$60000$" + salt,
        "pbkdf2-sha256$0$" + salt + "$" + hash,
        "pbkdf2-sha256$x60000$" + salt + "$" + hash,
        "pbkdf2-sha256$99999999$" + salt + "$" + hash,
        "pbkdf2-sha256$60000$$" + hash,
        "pbkdf2-sha256$60000$" + salt + "$" + hash.substr(2),
        "pbkdf2-sha256$60000$" + salt + "$" + hash + "$",
        "pbkdf2-sha256$60000$" + salt + "$" + "zz" + hash.substr(2),
    };
    for (const std::string& stored : broken) {
        SCOPED_TRACE(stored);
        Write("UPDATE config SET value='" + stored + "' WHERE key='AdminPassword'");
        EXPECT_FALSE(Ravo::CheckConfigPassword("AdminPassword", "plumb"));
        EXPECT_FALSE(Ravo::CheckConfigPassword("AdminPassword", ""));
        // Unlike a clear value from an older file, none of these texts is accepted as a password
        // equal to itself, and the stored text is never rewritten.
        EXPECT_FALSE(Ravo::CheckConfigPassword("AdminPassword", stored));
        EXPECT_EQ(stored, StoredValue("AdminPassword"));
    }
    Write("UPDATE config SET value=NULL WHERE key='AdminPassword'");
    EXPECT_FALSE(Ravo::CheckConfigPassword("AdminPassword", ""));
    // A key with no row matches nothing, even an empty password.
    EXPECT_FALSE(Ravo::CheckConfigPassword("NoSuchKey", ""));

    // An empty password disables the login rather than matching "".
    ASSERT_TRUE(Ravo::SetConfigPassword("AdminPassword", ""));
    EXPECT_EQ("", StoredValue("AdminPassword"));
    EXPECT_FALSE(Ravo::CheckConfigPassword("AdminPassword", ""));

    // The untouched hash still works.
    Write("UPDATE config SET value='" + good + "' WHERE key='AdminPassword'");
    // The broken values did no lasting damage: restoring the original hash brings back the
    // original match.
    EXPECT_TRUE(Ravo::CheckConfigPassword("AdminPassword", "plumb"));
}

TEST_F(ConfigDBTest, PasswordsNeverReachTheLog)
{
    // A config.db without its table makes every step fail and log.
    Write("CREATE TABLE other(x)");
    // Each call fails on the missing config table and logs a line; the loop then checks that no
    // line carries any of the passwords given.
    EXPECT_FALSE(Ravo::SetConfigPassword("AdminPassword", "s3cret-one"));
    EXPECT_FALSE(Ravo::SetConfigValue("AdminPassword", "s3cret-two"));
    EXPECT_FALSE(Ravo::CheckConfigPassword("AdminPassword", "s3cret-three"));
    ASSERT_GE(log->Lines().size(), 3u);
    for (const auto& line : log->Texts())
        EXPECT_EQ(std::string::npos, line.find("s3cret")) << line;
}

}  // namespace
