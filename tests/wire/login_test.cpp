// Logins, what each one opens, and the password changes, across connections.
#include "tests/wire/WireFixture.h"

#include <filesystem>

namespace wire {
namespace {

struct Step {
    std::string method;
    std::string params;
    std::string result;  // the whole answer for this step's id
};

struct LoginCase {
    const char* name;
    std::vector<Step> steps;
};

void PrintTo(const LoginCase& c, std::ostream* os) { *os << c.name; }

// Wraps one password as the one-element params array that the login methods and
// ChangeAdminPassword take.
std::string PasswordParams(const std::string& password) { return "[ " + Quote(password) + " ]"; }

const char kQuery[] = "[ \"SELECT 7\" ]";
// The schema entry is the column's expression text, so `SELECT 7` names its single column "7".
const char kQueryResult[] = "{ \"nrows\": 1, \"ncols\": 1, \"data\": [ \"7\" ], \"schema\": [ \"7\" ] }";

// Each instance gets a fresh server from WireTest and runs one LoginCase on one connection.
class LoginWire : public WireTest, public ::testing::WithParamInterface<LoginCase> {};

// Step ids count up from 1 on the one connection, so the expected answer for the n-th step carries
// id n.
TEST_P(LoginWire, FirstSuccessfulLoginDecidesTheConnection) {
    auto client = Connect();
    int id = 0;
    for (const Step& step : GetParam().steps) {
        ++id;
        // The marker text "unknown method" becomes an error answer with a null result; any other
        // text is expected as the result itself.
        std::string expected = step.result == "unknown method" ? Error("unknown method", id) : Result(step.result, id);
        EXPECT_EQ(client->Call(Request(step.method, step.params, id)), expected) << "step " << id;
    }
}

// The cases show that the first login that answers true fixes what the connection may call. A
// later login still answers true, even with a wrong password, but adds nothing. For example, after
// ServiceLogin an AdminLogin answers true while QueryClientDB stays unknown.
const LoginCase kLoginCases[] = {
    {"AdminThenWrongAdminBothTrue",
     {{"AdminLogin", PasswordParams(kAdminPassword), "true"},
      {"AdminLogin", PasswordParams("wrong"), "true"},
      {"QueryClientDB", kQuery, kQueryResult}}},
    {"WrongAdminThenRightAdmin",
     {{"AdminLogin", PasswordParams("wrong"), "false"},
      {"QueryClientDB", kQuery, "unknown method"},
      {"AdminLogin", PasswordParams(kAdminPassword), "true"},
      {"QueryClientDB", kQuery, kQueryResult}}},
    {"PasswordsAreCaseSensitive",
     {{"AdminLogin", PasswordParams("PLUMB"), "false"}, {"ServiceLogin", PasswordParams("tq4wxm"), "false"}}},
    {"EmptyPasswordFails", {{"AdminLogin", PasswordParams(""), "false"}, {"ServiceLogin", PasswordParams(""), "false"}}},
    {"ServiceLoginNeverOpensTheDatabases",
     {{"ServiceLogin", PasswordParams(kServicePassword), "true"},
      {"AdminLogin", PasswordParams(kAdminPassword), "true"},
      {"QueryClientDB", kQuery, "unknown method"},
      {"ChangeServicePassword", "[ \"wrong\", \"x\" ]", "false"}}},
    {"AdminLoginNeverOpensThePasswordChanges",
     {{"AdminLogin", PasswordParams(kAdminPassword), "true"},
      {"ServiceLogin", PasswordParams(kServicePassword), "true"},
      {"ChangeAdminPassword", PasswordParams("x"), "unknown method"},
      {"ExecClientDB", "[ \"CREATE TABLE t(a)\" ]", "true"}}},
    {"ServicePasswordDoesNotOpenAdmin",
     {{"AdminLogin", PasswordParams(kServicePassword), "false"}, {"ServiceLogin", PasswordParams(kAdminPassword), "false"}}},
};

// The case name becomes the test name, so each name must be unique and usable as a test name.
INSTANTIATE_TEST_SUITE_P(Cases, LoginWire, ::testing::ValuesIn(kLoginCases),
                         [](const ::testing::TestParamInfo<LoginCase>& info) { return info.param.name; });

using PasswordWire = WireTest;

// The service connection changes the admin password. The new one holds a quote and an apostrophe,
// so it must be stored and compared as exact text.
TEST_F(PasswordWire, ChangedAdminPasswordHoldsForNewLoginsOnly) {
    auto admin = LoggedIn("AdminLogin", kAdminPassword);
    auto service = LoggedIn("ServiceLogin", kServicePassword);
    EXPECT_EQ(service->Call(Request("ChangeAdminPassword", "[ \"n3w \\\"pa'ss\" ]", 2)), Result("true", 2));

    // The connection that logged in before keeps its methods.
    EXPECT_EQ(admin->Call(Request("QueryClientDB", kQuery, 2)), Result(kQueryResult, 2));

    auto fresh = Connect();
    // A new connection is refused the old password and accepted with the new one. Ids start again
    // at 1 because each connection is answered on its own.
    EXPECT_EQ(fresh->Call(Request("AdminLogin", PasswordParams(kAdminPassword), 1)), Result("false", 1));
    EXPECT_EQ(fresh->Call(Request("AdminLogin", "[ \"n3w \\\"pa'ss\" ]", 2)), Result("true", 2));
}

// A wrong old password answers false and leaves the stored password as it was. A fresh connection
// therefore still cannot log in with "next".
TEST_F(PasswordWire, ServicePasswordChangesOnlyWithTheRightOldOne) {
    auto service = LoggedIn("ServiceLogin", kServicePassword);
    EXPECT_EQ(service->Call(Request("ChangeServicePassword", "[ \"wrong\", \"next\" ]", 2)), Result("false", 2));
    EXPECT_EQ(Connect()->Call(Request("ServiceLogin", PasswordParams("next"), 1)), Result("false", 1));

    // The old password is given as "TQ4WXM", and it is accepted, so that is the stored service
    // password. After the change, only "next" logs in.
    EXPECT_EQ(service->Call(Request("ChangeServicePassword", "[ \"TQ4WXM\", \"next\" ]", 3)), Result("true", 3));
    EXPECT_EQ(Connect()->Call(Request("ServiceLogin", PasswordParams(kServicePassword), 1)), Result("false", 1));
    EXPECT_EQ(Connect()->Call(Request("ServiceLogin", PasswordParams("next"), 1)), Result("true", 1));

    // Wrong shapes of the parameters.
    EXPECT_EQ(service->Call(Request("ChangeServicePassword", "[ \"next\" ]", 4)), Error("unspecified error", 4));
    // A missing parameter is an error answer, not false, and the connection stays usable for the
    // next call.
    EXPECT_EQ(service->Call(Request("ChangeAdminPassword", "[ ]", 5)), Error("unspecified error", 5));
}

// An empty new password answers false for both methods. Empty logins then still fail, and the old
// passwords still work on fresh connections.
TEST_F(PasswordWire, EmptyNewPasswordIsRefusedAndTheOldOneStays) {
    auto service = LoggedIn("ServiceLogin", kServicePassword);
    EXPECT_EQ(service->Call(Request("ChangeAdminPassword", PasswordParams(""), 2)), Result("false", 2));
    EXPECT_EQ(service->Call(Request("ChangeServicePassword", "[ \"TQ4WXM\", \"\" ]", 3)), Result("false", 3));
    EXPECT_EQ(Connect()->Call(Request("AdminLogin", PasswordParams(""), 1)), Result("false", 1));
    EXPECT_EQ(Connect()->Call(Request("ServiceLogin", PasswordParams(""), 1)), Result("false", 1));
    EXPECT_EQ(Connect()->Call(Request("AdminLogin", PasswordParams(kAdminPassword), 1)), Result("true", 1));
    EXPECT_EQ(Connect()->Call(Request("ServiceLogin", PasswordParams(kServicePassword), 1)), Result("true", 1));
}

// With the admin row removed from config, no candidate logs in, whether empty, the former password
// or the text "null". The service login, stored under another key, still works.
TEST_F(PasswordWire, MissingStoredPasswordLetsNobodyIn) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(server->DataFile("config.db").c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, "DELETE FROM config WHERE key='AdminPassword'", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);

    for (const char* password : {"", kAdminPassword, "null"})
        EXPECT_EQ(Connect()->Call(Request("AdminLogin", PasswordParams(password), 1)), Result("false", 1)) << password;
    EXPECT_EQ(Connect()->Call(Request("ServiceLogin", PasswordParams(kServicePassword), 1)), Result("true", 1));
}

// A folder at the config.db path makes every read and write of the store fail. Both changes answer
// false, and a login is refused.
TEST_F(PasswordWire, FailedWriteAnswersFalse) {
    auto service = LoggedIn("ServiceLogin", kServicePassword);
    // config.db can no longer be opened: a folder stands in its place.
    std::filesystem::rename(server->DataFile("config.db"), server->DataFile("config.db.away"));
    std::filesystem::create_directory(server->DataFile("config.db"));

    EXPECT_EQ(service->Call(Request("ChangeAdminPassword", PasswordParams("other"), 2)), Result("false", 2));
    EXPECT_EQ(service->Call(Request("ChangeServicePassword", "[ \"TQ4WXM\", \"other\" ]", 3)), Result("false", 3));
    // Nor can anyone log in against an unreadable store.
    EXPECT_EQ(Connect()->Call(Request("AdminLogin", PasswordParams(kAdminPassword), 1)), Result("false", 1));

    // remove only deletes an empty folder, which this one is, so the renamed file can take its
    // place again. The admin login works once more.
    std::filesystem::remove(server->DataFile("config.db"));
    std::filesystem::rename(server->DataFile("config.db.away"), server->DataFile("config.db"));
    EXPECT_EQ(Connect()->Call(Request("AdminLogin", PasswordParams(kAdminPassword), 1)), Result("true", 1));
}

}  // namespace
}  // namespace wire
