// The exact request text every method of the three typed clients sends, and
// what it makes of a well-formed answer, recorded by a scripted peer.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "server/db/DBResult.h"
#include "server/client/RavosAdminClient.h"
#include "server/client/RavosServiceClient.h"
#include "server/client/RavosUserClient.h"
#include "tests/support/AnswerPeer.h"

using namespace Ravo;

namespace {

// The protocol check that Open sends before anything else: method IsProtocolSupported with
// argument 2050 and request id 1. RunRows compares every client's first recorded request to this
// exact text, spacing included.
const char* kOpenRequest = R"({ "method": "IsProtocolSupported", "params": [ 2050 ], "id": 1 })";
// An answer with no rows and no columns. Rows turns the DBResult a client builds from it into 0.
const char* kEmptyResult = R"({ "nrows": 0, "ncols": 0, "data": [ ], "schema": [ ] })";
// An answer with one row of two cells, each matched to one of the two schema names. Rows turns the
// DBResult a client builds from it into 1.
const char* kOneRow = R"({ "nrows": 1, "ncols": 2, "data": [ "7", "x" ], "schema": [ "ID", "NAME" ] })";

// One table entry per client method. It holds the scripted answer, the exact request text the
// method must send, and a call that runs the method and checks what it returns. The template
// parameter lets the call use the concrete client type, so one RunRows serves all three clients.
template <class Client>
struct Row {
    const char* answer;   // result the peer sends back
    const char* request;  // the one request the method must send, with id 2
    std::function<void(Client&)> call;  // runs the method and checks its return
};

// Each row on a client of its own, so every request carries id 2 after the
// protocol check's id 1.
template <class Client>
void RunRows(const std::vector<Row<Client>>& rows)
{
    // One peer serves every row. Between rows only its answer and its recorded requests change.
    korva_test::AnswerPeer peer(true);
    // A zero port means the peer has nothing to connect to. ASSERT ends the test here instead of
    // letting every row fail inside Open.
    ASSERT_NE(0, peer.Scripted().Port());
    for (const Row<Client>& row : rows) {
        // Tags each failure below with the row's expected request text, so a mismatch names its
        // row.
        SCOPED_TRACE(row.request);
        // The answer is set before the client opens, so it is in place when the row's method runs
        // right after the protocol check.
        peer.SetAnswer(row.answer);
        // Drops the previous row's two requests, so the size check below counts only this row's
        // client.
        peer.Scripted().ClearRequests();
        // A fresh client for each row restarts the request id. The method's request therefore
        // always carries id 2, after Open's id 1. Sharing one client would make the second row
        // send id 3 and fail the text comparison.
        Client client;
        // An exception from Open or the method is recorded as a failure instead of leaving
        // RunRows. That way the request checks below still run and the later rows still execute.
        try {
            client.Open("127.0.0.1", peer.Scripted().Port());
            row.call(client);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "threw " << e.what();
        }
        // The copy is taken after the call returns, so it holds every request the client sent
        // during this row.
        auto requests = peer.Scripted().Requests();
        // Exactly two requests must arrive: the protocol check and the method's single call. A
        // method that sends nothing, or sends an extra request, fails here. ASSERT also returns
        // from RunRows, skipping the rows that follow.
        ASSERT_EQ(2u, requests.size());
        // The protocol check must be the first request, ahead of the method under test.
        EXPECT_EQ(kOpenRequest, requests[0]);
        // Compared as whole text, so a change in parameter order, an added parameter or different
        // spacing all show up.
        EXPECT_EQ(row.request, requests[1]);
    }
}

// Takes ownership of the result a Select or Query method returns and deletes it on return. A null
// result records a failure and yields -1, which no row expects, so the row's own check fails too.
int Rows(DBResult* result)
{
    std::unique_ptr<DBResult> owned(result);
    EXPECT_TRUE(owned);
    // -1 cannot be a real row count, so it can never pass for an expected 0 or 1.
    return owned ? owned->GetRows() : -1;
}

}  // namespace

TEST(TypedClientRequests, AdministratorClientSendsEachMethodExactly)
{
    using C = RavosAdminClient;
    // Each text field holds a different short value, so its place in the values text of the
    // InsertIntoTerminals row is easy to read. The two numeric fields come out unquoted.
    RavosTerminal terminal;
    terminal.name = "T1";
    terminal.type = 2;
    terminal.toka_id = "tk";
    terminal.company = "co";
    terminal.ip_addr = "ip";
    terminal.access_code = "ac";
    terminal.active = 1;
    // A copy that differs only in an apostrophe in its name. The request text shows that
    // apostrophe doubled, as 'O''Neil'.
    RavosTerminal quoted = terminal;
    quoted.name = "O'Neil";
    // Fills every column of a terminal config, with id 3, so the values text starts with the id.
    RavosTerminalConfig config;
    config.id = 3;
    config.type = 4;
    config.terminal_name = "T1";
    config.condition = "c";
    config.config = "g";
    config.data = "d";
    // Same config with a negative id. The matching row expects the request to leave out both the
    // id column name and its value.
    RavosTerminalConfig newConfig = config;
    newConfig.id = -1;
    // The expected request for this record quotes every value, the numbers 5 and 7 included.
    RavosAccessDef def;
    def.code = 5;
    def.description = "desc";
    def.flags = 7;
    def.data = "dat";
    // The user-access record whose values text the InsertIntoUserAccess row checks, with uid 8 and
    // active 1 placed unquoted.
    RavosUserAccess access;
    access.uid = 8;
    access.name = "bor";
    access.password = "pw";
    access.level = 7;
    access.flags = "rw";
    access.active = 1;

    // Rows run in list order, each on its own client, so none depends on another. Several rows
    // show one rule: an empty second query argument is left out of params, as
    // SelectFromTerminals("a", "") sends only [ "a" ]. An empty first argument is still sent, as
    // the SelectFromAccessDefs row sends [ "" ].
    std::vector<Row<C>> rows = {
        {R"([ "Korva", 1, 2, 3 ])", R"({ "method": "GetVersion", "params": [ ], "id": 2 })",
         [](C& c) {
             // The out parameters start at 0, while the answer carries 1, 2 and 3, so each check
             // proves that GetVersion wrote its value.
             std::string name;
             int major = 0, minor = 0, patch = 0;
             // The answer array [ "Korva", 1, 2, 3 ] is read by position into the name and then
             // major, minor and patch.
             c.GetVersion(name, major, minor, patch);
             EXPECT_EQ("Korva", name);
             EXPECT_EQ(1, major);
             EXPECT_EQ(2, minor);
             EXPECT_EQ(3, patch);
         }},
        {"true", R"({ "method": "AdminLogin", "params": [ "secret" ], "id": 2 })",
         [](C& c) { EXPECT_TRUE(c.AdminLogin("secret")); }},
        {"false", R"({ "method": "AdminLogin", "params": [ "wrong" ], "id": 2 })",
         [](C& c) { EXPECT_FALSE(c.AdminLogin("wrong")); }},
        {"true", R"({ "method": "SetKeyReaderCSVFilePath", "params": [ "keys.csv" ], "id": 2 })",
         [](C& c) { EXPECT_TRUE(c.SetKeyReaderCSVFilePath("keys.csv")); }},
        {R"("keys.csv")", R"({ "method": "GetKeyReaderCSVFilePath", "params": [ ], "id": 2 })",
         [](C& c) { EXPECT_EQ("keys.csv", c.GetKeyReaderCSVFilePath()); }},
        {"true", R"({ "method": "SetKeyReaderCSVDateFormat", "params": [ "dd.MM.yyyy" ], "id": 2 })",
         [](C& c) { EXPECT_TRUE(c.SetKeyReaderCSVDateFormat("dd.MM.yyyy")); }},
        {R"("yyyy")", R"({ "method": "GetKeyReaderCSVDateFormat", "params": [ ], "id": 2 })",
         [](C& c) { EXPECT_EQ("yyyy", c.GetKeyReaderCSVDateFormat()); }},
        {"true", R"({ "method": "ChangePassword", "params": [ "old", "new" ], "id": 2 })",
         [](C& c) { EXPECT_TRUE(c.ChangePassword("old", "new")); }},
        {kOneRow, R"({ "method": "SelectFromEvents", "params": [ "a", "b" ], "id": 2 })",
         [](C& c) { EXPECT_EQ(1, Rows(c.SelectFromEvents("a", "b"))); }},
        {kEmptyResult, R"({ "method": "SelectFromTerminals", "params": [ "a" ], "id": 2 })",
         [](C& c) { EXPECT_EQ(0, Rows(c.SelectFromTerminals("a", ""))); }},
        {kEmptyResult, R"({ "method": "SelectFromTerminalConfigs", "params": [ "a", "b" ], "id": 2 })",
         [](C& c) { EXPECT_EQ(0, Rows(c.SelectFromTerminalConfigs("a", "b"))); }},
        {kEmptyResult, R"({ "method": "SelectFromAccessDefs", "params": [ "" ], "id": 2 })",
         [](C& c) { EXPECT_EQ(0, Rows(c.SelectFromAccessDefs("", ""))); }},
        {kEmptyResult, R"({ "method": "SelectFromLogs", "params": [ "a" ], "id": 2 })",
         [](C& c) { EXPECT_EQ(0, Rows(c.SelectFromLogs("a", ""))); }},
        {kEmptyResult, R"({ "method": "SelectFromLogs", "params": [ "a", "b" ], "id": 2 })",
         [](C& c) { EXPECT_EQ(0, Rows(c.SelectFromLogs("a", "b"))); }},
        {kEmptyResult, R"({ "method": "SelectFromUserAccess", "params": [ "a", "b" ], "id": 2 })",
         [](C& c) { EXPECT_EQ(0, Rows(c.SelectFromUserAccess("a", "b"))); }},
        {"true",
         R"({ "method": "InsertIntoTerminals", "params": [ "name, type, toka_id, company, ip_addr, access_code, active", "'T1', 2, 'tk', 'co', 'ip', 'ac', 1" ], "id": 2 })",
         [&](C& c) { EXPECT_TRUE(c.InsertIntoTerminals(terminal)); }},
        {"true",
         R"({ "method": "InsertIntoTerminals", "params": [ "name, type, toka_id, company, ip_addr, access_code, active", "'O''Neil', 2, 'tk', 'co', 'ip', 'ac', 1" ], "id": 2 })",
         [&](C& c) { EXPECT_TRUE(c.InsertIntoTerminals(quoted)); }},
        {"true",
         R"({ "method": "InsertIntoTerminalConfigs", "params": [ "id, type, terminal_name, condition, config, data", "3, 4, 'T1', 'c', 'g', 'd'" ], "id": 2 })",
         [&](C& c) { EXPECT_TRUE(c.InsertIntoTerminalConfigs(config)); }},
        {"false",
         R"({ "method": "InsertIntoTerminalConfigs", "params": [ "type, terminal_name, condition, config, data", "4, 'T1', 'c', 'g', 'd'" ], "id": 2 })",
         [&](C& c) { EXPECT_FALSE(c.InsertIntoTerminalConfigs(newConfig)); }},
        {"true",
         R"({ "method": "InsertIntoAccessDefs", "params": [ "code, description, flags, data", "'5', 'desc', '7', 'dat'" ], "id": 2 })",
         [&](C& c) { EXPECT_TRUE(c.InsertIntoAccessDefs(def)); }},
        {"true",
         R"({ "method": "InsertIntoUserAccess", "params": [ "uid, name, password, level, flags, active", "8, 'bor', 'pw', 0, 'rw', 1" ], "id": 2 })",
         [&](C& c) { EXPECT_TRUE(c.InsertIntoUserAccess(access)); }},
        {"true", R"({ "method": "DeleteTerminal", "params": [ "T1" ], "id": 2 })",
         [](C& c) { EXPECT_TRUE(c.DeleteTerminal("T1")); }},
        {"true", R"({ "method": "DeleteTerminalConfig", "params": [ 4 ], "id": 2 })",
         [](C& c) { EXPECT_TRUE(c.DeleteTerminalConfig(4)); }},
        {"true", R"({ "method": "DeleteAccessDef", "params": [ -5 ], "id": 2 })",
         [](C& c) { EXPECT_TRUE(c.DeleteAccessDef(-5)); }},
        {"true", R"({ "method": "DeleteUserAccess", "params": [ "bor" ], "id": 2 })",
         [](C& c) { EXPECT_TRUE(c.DeleteUserAccess("bor")); }},
        {"true", R"({ "method": "AddUserInfo", "params": [ 1, "Ana", "0A", "1234" ], "id": 2 })",
         [](C& c) { EXPECT_TRUE(c.AddUserInfo(1, "Ana", "0A", "1234")); }},
        {R"([ { "uid": 1, "name": "Ana" } ])", R"({ "method": "GetUserInfo", "params": [ 1 ], "id": 2 })",
         [](C& c) {
             // The answer is an array of objects. The list returned counts one entry per element
             // and reads each member by name.
             RavosUserInfoList infos = c.GetUserInfo(1);
             EXPECT_EQ(1, infos.Count());
             EXPECT_EQ("Ana", infos.GetName(0));
         }},
        {"true", R"({ "method": "DelUserInfo", "params": [ 1 ], "id": 2 })",
         [](C& c) { EXPECT_TRUE(c.DelUserInfo(1)); }},
        {R"([ { "uid": 1, "fid": 2, "err": 0 } ])", R"({ "method": "GetUserTemplates", "params": [ 1 ], "id": 2 })",
         [](C& c) { EXPECT_EQ(2, c.GetUserTemplates(1).GetFid(0)); }},
        {"true", R"({ "method": "DelUserTemplate", "params": [ 1, 2 ], "id": 2 })",
         [](C& c) { EXPECT_TRUE(c.DelUserTemplate(1, 2)); }},
        {"true", R"({ "method": "DelUserTemplate", "params": [ 1 ], "id": 2 })",
         [](C& c) { EXPECT_TRUE(c.DelUserTemplate(1)); }},
        {"true", R"({ "method": "SyncUsersDB", "params": [ ], "id": 2 })",
         [](C& c) { EXPECT_TRUE(c.SyncUsersDB()); }},
        {"true", R"({ "method": "Enroll", "params": [ "T1", { "uid": 3 } ], "id": 2 })",
         [](C& c) { EXPECT_TRUE(c.Enroll("T1", JsonValue::Parse(R"({"uid":3})"))); }},
        {R"([ { "name": "T1", "active": true } ])", R"({ "method": "GetTerminalStatus", "params": [ ], "id": 2 })",
         [](C& c) { EXPECT_TRUE(c.GetTerminalStatus().GetActive(0)); }},
        {"true", R"({ "method": "ExecClientDB", "params": [ "delete from t" ], "id": 2 })",
         [](C& c) { EXPECT_TRUE(c.ExecClientDB("delete from t")); }},
        {kOneRow, R"({ "method": "QueryClientDB", "params": [ "select 1" ], "id": 2 })",
         [](C& c) { EXPECT_EQ(1, Rows(c.QueryClientDB("select 1"))); }},
        {"false", R"({ "method": "ExecResultDB", "params": [ "x" ], "id": 2 })",
         [](C& c) { EXPECT_FALSE(c.ExecResultDB("x")); }},
        {kEmptyResult, R"({ "method": "QueryResultDB", "params": [ "x" ], "id": 2 })",
         [](C& c) { EXPECT_EQ(0, Rows(c.QueryResultDB("x"))); }},
        {"true", R"({ "method": "ExecLocalDB", "params": [ "x" ], "id": 2 })",
         [](C& c) { EXPECT_TRUE(c.ExecLocalDB("x")); }},
        {kEmptyResult, R"({ "method": "QueryLocalDB", "params": [ "x" ], "id": 2 })",
         [](C& c) { EXPECT_EQ(0, Rows(c.QueryLocalDB("x"))); }},
        {"true", R"({ "method": "ExecGlobalDB", "params": [ "x" ], "id": 2 })",
         [](C& c) { EXPECT_TRUE(c.ExecGlobalDB("x")); }},
        {kEmptyResult, R"({ "method": "QueryGlobalDB", "params": [ "x" ], "id": 2 })",
         [](C& c) { EXPECT_EQ(0, Rows(c.QueryGlobalDB("x"))); }},
        {"true", R"({ "method": "ExecOdbcDB", "params": [ "x" ], "id": 2 })",
         [](C& c) { EXPECT_TRUE(c.ExecOdbcDB("x")); }},
        {kEmptyResult, R"({ "method": "QueryOdbcDB", "params": [ "x" ], "id": 2 })",
         [](C& c) { EXPECT_EQ(0, Rows(c.QueryOdbcDB("x"))); }},
        {R"({ "ok": 1 })", R"({ "method": "ModuleCall", "params": [ "mod", "fn", [ 1, "a" ] ], "id": 2 })",
         [](C& c) {
             // The third parameter is the JSON argument array, nested as one element of params.
             // out receives the answer value itself.
             JsonValue out;
             EXPECT_TRUE(c.ModuleCall("mod", "fn", JsonValue::Parse(R"([1,"a"])"), out));
             // ToString gives the spaced form seen in the answer text, so the whole answer object
             // came back unchanged.
             EXPECT_EQ(R"({ "ok": 1 })", out.ToString());
         }},
    };
    // The rows run in list order, each on a client of its own.
    RunRows(rows);
}

// Shows where the values text is cut: at 511 characters for terminals and at 1023 for user access.
// Anything past the cut, including the closing quote and the later fields, is dropped.
TEST(TypedClientRequests, InsertValuesTextIsCutTo511Characters)
{
    // The answer the peer sends is not set here. The EXPECT_TRUE checks below rely on the peer as
    // constructed.
    korva_test::AnswerPeer peer(true);
    RavosAdminClient client;
    client.Open("127.0.0.1", peer.Scripted().Port());
    RavosTerminal terminal;
    // 600 characters overflow the terminal values text. After the opening quote, 510 of them fit:
    // 1 + 510 = 511.
    terminal.name = std::string(600, 'n');
    EXPECT_TRUE(client.InsertIntoTerminals(terminal));
    // LastRequest is the insert, and params[1] of that request is the values text. params[0] is
    // the column list.
    JsonValue request = JsonValue::Parse(peer.Scripted().LastRequest());
    // The text the client actually sent for the values, read from params[1].
    std::string values = request.Get("params").At(1).GetString();
    // 511 characters: the opening quote plus 510 of the name's 600.
    EXPECT_EQ(511u, values.size());
    // The text holds only the quote and the truncated name, with no closing quote and none of the
    // other six fields.
    EXPECT_EQ("'" + std::string(510, 'n'), values);

    // The user-access values text has room for 1023 characters.
    RavosUserAccess access;
    // 2000 characters overflow the user-access limit as well. The uid and the separator come
    // first, and the name is cut inside the quotes.
    access.name = std::string(2000, 'u');
    EXPECT_TRUE(client.InsertIntoUserAccess(access));
    request = JsonValue::Parse(peer.Scripted().LastRequest());
    // 1023 characters, against 511 for the terminal values above.
    EXPECT_EQ(1023u, request.Get("params").At(1).GetString().size());
}

// Every text field gets exactly one apostrophe, so a field that goes out undoubled shows up by its
// position in the values text.
TEST(TypedClientRequests, InsertMethodsDoubleTheQuotesOfEveryTextField)
{
    korva_test::AnswerPeer peer(true);
    RavosAdminClient client;
    client.Open("127.0.0.1", peer.Scripted().Port());
    // Reads params[1], the values text, of the most recent request the peer recorded.
    auto lastValues = [&] {
        return JsonValue::Parse(peer.Scripted().LastRequest()).Get("params").At(1).GetString();
    };

    RavosTerminal terminal;
    // Each field has a distinct letter and digit, so the doubled quote can be told apart field by
    // field.
    terminal.name = "n'1";
    terminal.toka_id = "t'2";
    terminal.company = "c'3";
    terminal.ip_addr = "i'4";
    terminal.access_code = "a'5";
    EXPECT_TRUE(client.InsertIntoTerminals(terminal));
    // The unset numeric fields, type and active, go out as bare 0 in their places.
    EXPECT_EQ("'n''1', 0, 't''2', 'c''3', 'i''4', 'a''5', 0", lastValues());

    // Both branches: a given id, and a negative one that leaves it to the server.
    RavosTerminalConfig config;
    config.terminal_name = "n'1";
    config.condition = "c'2";
    config.config = "g'3";
    config.data = "d'4";
    // With id 5 the values start with "5, ". With -1 the id and its column are both left out, and
    // the other values stay the same.
    for (int id : {5, -1}) {
        config.id = id;
        // The return value is not checked here. Only the values text is compared.
        client.InsertIntoTerminalConfigs(config);
        // Both branches must double every apostrophe. Only the leading id differs between them.
        EXPECT_EQ((id < 0 ? "" : "5, ") + std::string("0, 'n''1', 'c''2', 'g''3', 'd''4'"), lastValues()) << id;
    }

    RavosAccessDef def;
    def.description = "d'1";
    def.data = "x'2";
    // Code and flags are unset and go out quoted, as '0', around the two doubled text fields.
    EXPECT_TRUE(client.InsertIntoAccessDefs(def));
    EXPECT_EQ("'0', 'd''1', '0', 'x''2'", lastValues());

    RavosUserAccess access;
    access.name = "n'1";
    access.password = "p'2";
    access.flags = "f'3";
    EXPECT_TRUE(client.InsertIntoUserAccess(access));
    // uid, level and active are 0 and unquoted; name, password and flags have their apostrophes
    // doubled.
    EXPECT_EQ("0, 'n''1', 'p''2', 0, 'f''3', 0", lastValues());
}

TEST(TypedClientRequests, ServiceClientSendsEachMethodExactly)
{
    using C = RavosServiceClient;
    // The service client's methods, each on its own client, in the same way as the administrator
    // rows.
    std::vector<Row<C>> rows = {
        {"true", R"({ "method": "ServiceLogin", "params": [ "svc" ], "id": 2 })",
         [](C& c) { EXPECT_TRUE(c.ServiceLogin("svc")); }},
        {R"([ "Korva", 1, 0, 0 ])", R"({ "method": "GetVersion", "params": [ ], "id": 2 })",
         [](C& c) {
             std::string name;
             // Starting at -1 shows that the answer's zeros were actually written by GetVersion.
             int major = -1, minor = -1, patch = -1;
             c.GetVersion(name, major, minor, patch);
             EXPECT_EQ("Korva", name);
             EXPECT_EQ(1, major);
             EXPECT_EQ(0, minor);
             EXPECT_EQ(0, patch);
         }},
        {"true", R"({ "method": "ChangeAdminPassword", "params": [ "new" ], "id": 2 })",
         [](C& c) { EXPECT_TRUE(c.ChangeAdminPassword("new")); }},
        {"false", R"({ "method": "ChangeServicePassword", "params": [ "old", "new" ], "id": 2 })",
         [](C& c) { EXPECT_FALSE(c.ChangeServicePassword("old", "new")); }},
        {"true",
         R"({ "method": "ImportEvent", "params": [ "ana", "card", 3, "T1", 1600000000, "desc", "ac" ], "id": 2 })",
         [](C& c) { EXPECT_TRUE(c.ImportEvent("ana", "card", 3, "T1", 1600000000, "desc", "ac")); }},
        {"true", R"({ "method": "DeleteFromEvents", "params": [ "k" ], "id": 2 })",
         [](C& c) { EXPECT_TRUE(c.DeleteFromEvents("k")); }},
    };
    // The service rows run in list order, each on a client of its own.
    RunRows(rows);
}

TEST(TypedClientRequests, UserClientSendsEachMethodExactly)
{
    using C = RavosUserClient;
    // The user client's methods, each on its own client, in the same way as the administrator
    // rows.
    std::vector<Row<C>> rows = {
        {R"([ "Korva", 4, 5, 6 ])", R"({ "method": "GetVersion", "params": [ ], "id": 2 })",
         [](C& c) {
             std::string name;
             // Only the name and patch are checked for this client.
             int major = 0, minor = 0, patch = 0;
             c.GetVersion(name, major, minor, patch);
             EXPECT_EQ("Korva", name);
             EXPECT_EQ(6, patch);
         }},
        {"true", R"({ "method": "UserLogin", "params": [ "ana", "pw" ], "id": 2 })",
         [](C& c) { EXPECT_TRUE(c.UserLogin("ana", "pw")); }},
        {"false", R"({ "method": "ChangePassword", "params": [ "a", "b" ], "id": 2 })",
         [](C& c) { EXPECT_FALSE(c.ChangePassword("a", "b")); }},
        {R"([ 4, 5, "x" ])", R"({ "method": "GetUserInfo", "params": [ ], "id": 2 })",
         [](C& c) {
             int first = 0, second = 0;
             std::string text;
             // All three out parameters are written from the one answer array.
             c.GetUserInfo(first, second, text);
             EXPECT_EQ(4, first);
             EXPECT_EQ(5, second);
             EXPECT_EQ("x", text);
         }},
        {kOneRow, R"({ "method": "SelectFromEvents", "params": [ "a", "b" ], "id": 2 })",
         [](C& c) { EXPECT_EQ(1, Rows(c.SelectFromEvents("a", "b"))); }},
        {kEmptyResult, R"({ "method": "SelectFromEvents", "params": [ "a" ], "id": 2 })",
         [](C& c) { EXPECT_EQ(0, Rows(c.SelectFromEvents("a", ""))); }},
        {kEmptyResult, R"({ "method": "SelectFromAccessDefs", "params": [ "a" ], "id": 2 })",
         [](C& c) { EXPECT_EQ(0, Rows(c.SelectFromAccessDefs("a", ""))); }},
        {"true", R"({ "method": "ExecClientDB", "params": [ "x" ], "id": 2 })",
         [](C& c) { EXPECT_TRUE(c.ExecClientDB("x")); }},
        {kOneRow, R"({ "method": "QueryClientDB", "params": [ "x" ], "id": 2 })",
         [](C& c) { EXPECT_EQ(1, Rows(c.QueryClientDB("x"))); }},
    };
    // The user rows run in list order, each on a client of its own.
    RunRows(rows);
}
