// The terminal-device client against a scripted peer: each method's exact
// request, the answers it accepts, both notifications, the exceptions.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>

#include "client/ravoclient.h"
#include "tests/support/AnswerPeer.h"
#include "tests/support/ScriptedPeer.h"

using namespace Ravo;
using korva_test::PeerConn;
using korva_test::ScriptedPeer;

namespace {

// One scripted exchange: the reply the peer sends, the exact request text the client must write,
// and the call that triggers it and checks what was decoded.
struct Row {
    const char* answer;
    const char* request;  // with id 1: each row on a client of its own
    std::function<void(RavoClient&)> call;
};


TEST(RavoClientRequests, EachMethodSendsExactlyItsRequest)
{
    // Wrong-shaped answers are covered as well. A scalar where a list or record is expected gives
    // an empty list or a default record, not an exception. The Login row shows that a quote in a
    // parameter is escaped in the written request.
    const std::vector<Row> rows = {
        {R"([ "dev", 1, 2, 3 ])", R"({ "method": "GetVersion", "params": [ ], "id": 1 })", [](RavoClient& c) {
             std::string n;
             int a = 0, b = 0, p = 0;
             c.GetVersion(n, a, b, p);
             EXPECT_EQ(n, "dev");
             EXPECT_EQ(p, 3);
         }},
        {"7", R"({ "method": "GetProtocolVersion", "params": [ ], "id": 1 })", [](RavoClient& c) { EXPECT_EQ(c.GetProtocolVersion(), 7); }},
        {"false", R"({ "method": "IsProtocolSupported", "params": [ 2050 ], "id": 1 })", [](RavoClient& c) { EXPECT_FALSE(c.IsProtocolSupported(2050)); }},
        {"true", R"({ "method": "ServiceLogin", "params": [ "pw" ], "id": 1 })", [](RavoClient& c) { EXPECT_TRUE(c.ServiceLogin("pw")); }},
        {"true", R"({ "method": "Login", "params": [ "p\"w" ], "id": 1 })", [](RavoClient& c) { EXPECT_TRUE(c.Login("p\"w")); }},
        {R"({ "a": 1 })", R"({ "method": "GetSync", "params": [ ], "id": 1 })", [](RavoClient& c) { EXPECT_EQ(c.GetSync().Get("a").GetInt(), 1); }},
        {"true", R"({ "method": "LocalSync", "params": [ ], "id": 1 })", [](RavoClient& c) { EXPECT_TRUE(c.LocalSync()); }},
        {"true", R"({ "method": "SetSync", "params": [ { "x": 2 } ], "id": 1 })", [](RavoClient& c) { EXPECT_TRUE(c.SetSync(JsonValue::Parse(R"({"x":2})"))); }},
        {"true", R"({ "method": "ShowClock", "params": [ ], "id": 1 })", [](RavoClient& c) { EXPECT_TRUE(c.ShowClock()); }},
        {"true", R"({ "method": "ShowText", "params": [ "hi", 5 ], "id": 1 })", [](RavoClient& c) { EXPECT_TRUE(c.ShowText("hi", 5)); }},
        {"true", R"({ "method": "ShowChoice", "params": [ [ 1, 2 ] ], "id": 1 })", [](RavoClient& c) { EXPECT_TRUE(c.ShowChoice(JsonValue::Parse("[1,2]"))); }},
        {R"({ })", R"({ "method": "GetSelection", "params": [ ], "id": 1 })", [](RavoClient& c) { EXPECT_EQ(c.GetSelection().GetType(), JsonValue::TypeObject); }},
        {"true", R"({ "method": "SetDate", "params": [ 2021, 2, 4, 8, 5, 9 ], "id": 1 })", [](RavoClient& c) { EXPECT_TRUE(c.SetDate(2021, 2, 4, 8, 5, 9)); }},
        {"true", R"({ "method": "RefreshUsers", "params": [ ], "id": 1 })", [](RavoClient& c) { EXPECT_TRUE(c.RefreshUsers()); }},
        {R"([ { "uid": 3, "fcnt": 2 }, 5 ])", R"({ "method": "GetUsers", "params": [ ], "id": 1 })", [](RavoClient& c) {
             RavoUserCountList l = c.GetUsers();
             EXPECT_EQ(l.Count(), 2);
             EXPECT_EQ(l.GetUid(0), 3);
             EXPECT_EQ(l.GetFcnt(0), 2);
             // The second element is a bare 5, so both of its fields fall back to -1. Index 2 lies
             // past the two elements and gives -1 too.
             EXPECT_EQ(l.GetUid(1), -1);
             EXPECT_EQ(l.GetFcnt(1), -1);
             EXPECT_EQ(l.GetUid(2), -1);
         }},
        {R"([ { "fid": 1, "data": "AB", "err": 0 } ])", R"({ "method": "GetTemplates", "params": [ 4 ], "id": 1 })", [](RavoClient& c) {
             RavoTemplateList l = c.GetTemplates(4);
             EXPECT_EQ(l.Count(), 1);
             EXPECT_EQ(l.GetData(0), "AB");
             EXPECT_EQ(l.GetErr(0), 0);
         }},
        {"5", R"({ "method": "GetLocalTemplates", "params": [ 4 ], "id": 1 })", [](RavoClient& c) { EXPECT_EQ(c.GetLocalTemplates(4).Count(), 0); }},
        {"true", R"({ "method": "AddTemplate", "params": [ { "uid": 1, "fid": 2, "data": "d", "err": 3 } ], "id": 1 })", [](RavoClient& c) { EXPECT_TRUE(c.AddTemplate(1, 2, "d", 3)); }},
        {"true", R"({ "method": "AddInfo", "params": [ { "uid": 1, "name": "n", "rfid": "r", "pin": "p" } ], "id": 1 })", [](RavoClient& c) { EXPECT_TRUE(c.AddInfo(1, "n", "r", "p")); }},
        {"5", R"({ "method": "GetInfo", "params": [ 9 ], "id": 1 })", [](RavoClient& c) {
             // The answer 5 is no object, so the record keeps uid -1 and an empty name.
             RavoUserInfo i = c.GetInfo(9);
             EXPECT_EQ(i.GetUid(), -1);
             EXPECT_EQ(i.GetName(), "");
         }},
        {R"([ { "uid": 1, "name": "a", "rfid": "r", "pin": "p" }, 2 ])", R"({ "method": "GetLocalInfos", "params": [ ], "id": 1 })", [](RavoClient& c) {
             RavoUserInfoList l = c.GetLocalInfos();
             EXPECT_EQ(l.Count(), 2);
             EXPECT_EQ(l.Get(0).GetPin(), "p");
             // The second element is the number 2, which becomes a default record with uid -1.
             EXPECT_EQ(l.Get(1).GetUid(), -1);
         }},
        {"true", R"({ "method": "DelInfo", "params": [ 9 ], "id": 1 })", [](RavoClient& c) { EXPECT_TRUE(c.DelInfo(9)); }},
        {"true", R"({ "method": "Enroll", "params": [ "x" ], "id": 1 })", [](RavoClient& c) { EXPECT_TRUE(c.Enroll(JsonValue("x"))); }},
        {"false", R"({ "method": "IsEnrolling", "params": [ ], "id": 1 })", [](RavoClient& c) { EXPECT_FALSE(c.IsEnrolling()); }},
        {"true", R"({ "method": "DelTemplate", "params": [ { "uid": 1, "fid": 2 } ], "id": 1 })", [](RavoClient& c) { EXPECT_TRUE(c.DelTemplate(1, 2)); }},
        {"true", R"({ "method": "ClearUserDB", "params": [ ], "id": 1 })", [](RavoClient& c) { EXPECT_TRUE(c.ClearUserDB()); }},
    };
    // A single peer serves every row. SetAnswer changes its reply, and ClearRequests empties its
    // log before each new client, so the check below sees only that row's traffic.
    korva_test::AnswerPeer peer(false);
    ASSERT_NE(0, peer.Scripted().Port());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.request);
        peer.SetAnswer(row.answer);
        peer.Scripted().ClearRequests();
        RavoClient client;
        // Exceptions are caught and reported, so a throwing call still gets its request checked
        // and the loop goes on.
        try {
            client.Open("127.0.0.1", peer.Scripted().Port());
            row.call(client);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "threw " << e.what();
        }
        const auto requests = peer.Scripted().Requests();
        // Exactly one request is allowed: a client that sent a second request, such as a retry,
        // fails here.
        ASSERT_EQ(1u, requests.size());
        EXPECT_EQ(row.request, requests[0]);
    }
}

// The open is expected to fail on loopback port 1 and must throw the connection exception with its
// fixed message.
TEST(RavoClientRequests, ExceptionFamily)
{
    RavoClient closed;
    try {
        closed.Open("127.0.0.1", 1);
        ADD_FAILURE() << "opened";
    } catch (const RavoClientConnectionException& e) {
        EXPECT_STREQ(e.what(), "Connection error");
    }
    korva_test::AnswerPeer peer(false);
    struct Case {
        const char* answer;
        std::function<void(RavoClient&)> call;
    };
    // Each reply is valid JSON but the wrong type or length for its call. An array comes back for
    // GetSync's object, a number for a bool, a string for an int, a two-element version where four
    // elements are read, and null for a bool. Every one must raise RavoClientConnectionException.
    const Case cases[] = {
        {"[ 1 ]", [](RavoClient& c) { c.GetSync(); }},
        {"5", [](RavoClient& c) { c.ShowClock(); }},
        {"\"x\"", [](RavoClient& c) { c.GetProtocolVersion(); }},
        {"[ \"n\", 1 ]", [](RavoClient& c) {
             std::string n;
             int a, b, p;
             c.GetVersion(n, a, b, p);
         }},
        {"null", [](RavoClient& c) { c.IsEnrolling(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        peer.SetAnswer(c.answer);
        RavoClient client;
        client.Open("127.0.0.1", peer.Scripted().Port());
        EXPECT_THROW(c.call(client), RavoClientConnectionException);
    }
    RavoClient cancelled;
    cancelled.Open("127.0.0.1", peer.Scripted().Port());
    // Cancel is called before any request, so the next call throws the cancel exception with its
    // fixed message.
    cancelled.Cancel();
    try {
        cancelled.ShowClock();
        ADD_FAILURE() << "no exception";
    } catch (const RavoClientCancelException& e) {
        EXPECT_STREQ(e.what(), "Connection canceled");
    }
    // The second call after cancelling throws as well. Catching only the base RavoClientException
    // shows that the cancel exception belongs to that family.
    EXPECT_THROW(cancelled.LocalSync(), RavoClientException);
}

TEST(RavoClientNotifications, ServedWhileWaitingAndCheckedForOneParam)
{
    std::mutex mutex;
    std::vector<std::string> answers;
    // The peer reads the client's call and sends four notifications before answering it. Each
    // reply is read and logged under the mutex, which the test also takes before it reads the log.
    ScriptedPeer peer([&](PeerConn& conn) {
        const std::string call = conn.ReadRequest();
        const int id = conn.LastId();
        auto notify = [&](const std::string& text) {
            conn.Write(text);
            const std::string answer = conn.ReadRequest();
            std::lock_guard<std::mutex> lock(mutex);
            answers.push_back(answer);
        };
        notify(R"({ "method": "NotifyActivity", "params": [ { "a": 1 } ], "id": 50 })");
        notify(R"({ "method": "NotifySelection", "params": [ 7 ], "id": 51 })");
        // The third and fourth notifications break the one-parameter rule (none, then two), so
        // their replies must carry an error. The valid ones get a null result and a null error.
        notify(R"({ "method": "NotifyActivity", "params": [ ], "id": 52 })");
        notify(R"({ "method": "NotifySelection", "params": [ 1, 2 ], "id": 53 })");
        // Only after all four notifications does the answer with the call's own id arrive, so the
        // client must serve notifications while it waits.
        conn.Write(korva_test::ResponseText("true", "null", id));
        // A last bounded read keeps the connection open after the answer instead of closing it at
        // once.
        conn.ReadRequest(2000);
    });
    RavoClient client;
    // Before any notification arrives, Activity is json null.
    EXPECT_TRUE(client.Activity().GetType() == JsonValue::TypeNull);
    client.Open("127.0.0.1", peer.Port());
    EXPECT_TRUE(client.ShowClock());
    // The stored values come from the valid notifications; the empty third NotifyActivity did not
    // replace {"a": 1}.
    EXPECT_EQ(client.Activity().Get("a").GetInt(), 1);
    EXPECT_EQ(client.Selection().GetInt(), 7);
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(answers.size(), 4u);
    EXPECT_EQ(answers[0], R"({ "result": null, "error": null, "id": 50 })");
    EXPECT_EQ(answers[1], R"({ "result": null, "error": null, "id": 51 })");
    EXPECT_NE(answers[2].find("\"id\": 52"), std::string::npos);
    EXPECT_EQ(answers[2].find("\"error\": null"), std::string::npos);
    EXPECT_EQ(answers[3].find("\"error\": null"), std::string::npos);
}

TEST(RavoClientRecords, UserListBuildsItsObject)
{
    RavoUserList list;
    list.SetCode(3);
    list.AddUser(7);
    list.AddUser(8);
    // SetCode ran first, yet "users" comes before "code" in the text.
    EXPECT_EQ(list.value.ToString(), R"({ "users": [ { "uid": 7 }, { "uid": 8 } ], "code": 3 })");
}

}  // namespace
