// How the typed clients judge answers and failures: shape checks, error
// answers, the protocol check, lost connections and cancels, and that only a
// client's own exception family comes out.
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <memory>
#include <string>
#include <thread>

#include "server/db/DBResult.h"
#include "server/client/RavosAdminClient.h"
#include "server/client/RavosClient.h"
#include "server/client/RavosServiceClient.h"
#include "server/client/RavosUserClient.h"
#include "tests/support/ScriptedPeer.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/Watchdog.h"

using namespace Ravo;
using korva_test::PeerConn;
using korva_test::ScriptedPeer;
using korva_test::Watchdog;

namespace {

// Milliseconds before a watchdog cancels a client stuck waiting.
const int kHangMs = 10000;

// Groups the admin exception types under the names that RavosClientDetail::Ops takes as its family
// parameter.
struct AdminFamily {
    using Base = RavosAdminClientException;
    using Cancel = RavosAdminClientCancelException;
    using Protocol = RavosAdminClientProtocolException;
    using Connection = RavosAdminClientConnectionException;
};

// Returns means the call finished; Other covers the family base and any exception from outside the
// family.
enum class Outcome { Returns, Connection, Cancel, Protocol, Other };

// Runs fn and reports how it left. The three specific handlers come before Base, so each of those
// kinds is reported by name. Only those three copy what() into *what, so a test expecting
// Connection fails if any other exception escapes.
template <class Base, class Cancel, class Protocol, class Connection, class Fn>
Outcome Run(Fn fn, std::string* what = nullptr)
{
    try {
        fn();
        return Outcome::Returns;
    } catch (const Cancel& e) {
        if (what)
            *what = e.what();
        return Outcome::Cancel;
    } catch (const Protocol& e) {
        if (what)
            *what = e.what();
        return Outcome::Protocol;
    } catch (const Connection& e) {
        if (what)
            *what = e.what();
        return Outcome::Connection;
    } catch (const Base&) {
        return Outcome::Other;
    } catch (...) {
        return Outcome::Other;
    }
}

// Admin, Service and User each fix the four exception types of one client family.
template <class Fn>
Outcome Admin(Fn fn, std::string* what = nullptr)
{
    return Run<RavosAdminClientException, RavosAdminClientCancelException, RavosAdminClientProtocolException,
               RavosAdminClientConnectionException>(fn, what);
}

template <class Fn>
Outcome Service(Fn fn, std::string* what = nullptr)
{
    return Run<RavosServiceClientException, RavosServiceClientCancelException,
               RavosServiceClientProtocolException, RavosServiceClientConnectionException>(fn, what);
}

template <class Fn>
Outcome User(Fn fn, std::string* what = nullptr)
{
    return Run<RavosUserClientException, RavosUserClientCancelException, RavosUserClientProtocolException,
               RavosUserClientConnectionException>(fn, what);
}

// Serves the protocol check with `check`, then every other request with the
// next of `answers` (result, error); reads on without answering when they run out.
std::function<void(PeerConn&)> Script(const std::string& check,
                                      std::vector<std::pair<std::string, std::string>> answers)
{
    // check and answers are copied into the returned function, so it keeps working after this call
    // returns.
    return [check, answers](PeerConn& conn) {
        size_t next = 0;
        // An empty string from ReadRequest ends the loop and with it the script for this
        // connection.
        for (std::string request = conn.ReadRequest(); !request.empty(); request = conn.ReadRequest()) {
            // The protocol check is picked out by its method name anywhere in the request text, so
            // it is answered whenever it comes.
            if (request.find("\"IsProtocolSupported\"") != std::string::npos)
                conn.Reply(check);
            else if (next < answers.size()) {
                // Each answer carries the id of the request it follows.
                conn.Write(korva_test::ResponseText(answers[next].first, answers[next].second, conn.LastId()));
                ++next;
            }
        }
    };
}

}  // namespace

TEST(TypedClientAnswers, WrongShapesAndErrorAnswersGiveTheConnectionException)
{
    // Each case answers one call with a wrong shape or an error value; the peer then answers true
    // to the AdminLogin at the end.
    struct Case {
        const char* what;
        const char* result;
        const char* error;
        std::function<void(RavosAdminClient&)> call;
    } cases[] = {
        {"unknown method", "null", R"("unknown method")", [](RavosAdminClient& c) { c.AdminLogin("x"); }},
        {"boolean answered with a number", "1", "null", [](RavosAdminClient& c) { c.ExecClientDB("x"); }},
        {"boolean answered with an array", "[ true ]", "null", [](RavosAdminClient& c) { c.ExecLocalDB("x"); }},
        {"text answered with a number", "5", "null", [](RavosAdminClient& c) { c.GetKeyReaderCSVFilePath(); }},
        {"result set answered with an array", "[ ]", "null",
         [](RavosAdminClient& c) { delete c.QueryClientDB("x"); }},
        {"result set without data or error", R"({ "nrows": 1, "ncols": 1 })", "null",
         [](RavosAdminClient& c) { delete c.QueryClientDB("x"); }},
        {"result set whose data is null", R"({ "data": null })", "null",
         [](RavosAdminClient& c) { delete c.SelectFromLogs("a", ""); }},
        {"record list answered with an object", R"({ "name": "T1" })", "null",
         [](RavosAdminClient& c) { c.GetTerminalStatus(); }},
        {"record list answered with null", "null", R"("failed")", [](RavosAdminClient& c) { c.GetUserInfo(1); }},
        {"version with a text for a number", R"([ "Korva", "1", 0, 0 ])", "null",
         [](RavosAdminClient& c) {
             // GetVersion's outputs are never read here; only the exception matters.
             std::string n;
             int a, b, d;
             c.GetVersion(n, a, b, d);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a fresh peer; the second answer is for the AdminLogin that follows the
        // failed call.
        ScriptedPeer peer(Script("true", {{c.result, c.error}, {"true", "null"}}));
        RavosAdminClient client;
        client.Open("127.0.0.1", peer.Port());
        std::string what;
        EXPECT_EQ(Outcome::Connection, Admin([&] { c.call(client); }, &what));
        // Every shape failure and every error answer gives the same connection exception text.
        EXPECT_EQ("Connection error", what);
        // The connection stays and keeps the answer until the next call.
        EXPECT_TRUE(client.IsOpen());
        // Error() holds the answer's error value, compared as JSON text; an answer without one
        // reads as "null".
        EXPECT_EQ(c.error, client.Error().IsValid() ? client.Error().ToString() : std::string("null"));
        // This succeeding shows that requests and answers are still in step after the failure.
        EXPECT_TRUE(client.AdminLogin("x"));
    }
}

TEST(TypedClientAnswers, ResultSetCarryingOnlyAnErrorIsReturned)
{
    ScriptedPeer peer(Script("true", {{R"({ "error": 1 })", "null"}}));
    RavosAdminClient client;
    client.Open("127.0.0.1", peer.Port());
    // An object carrying only an error is a valid result set, so it comes back as a DBResult
    // rather than as an exception.
    std::unique_ptr<DBResult> result(client.QueryClientDB("select nonsense"));
    ASSERT_TRUE(result);
    EXPECT_EQ(1, result->GetError());
    EXPECT_EQ(0, result->GetRows());
    // With no rows, GetRow(0) gives a null pointer.
    EXPECT_EQ(nullptr, result->GetRow(0));
}

TEST(TypedClientAnswers, PartialAnswersFillOnlyTheIntegersThatMatched)
{
    {
        // The answer has the two integers but not the text, so the call throws after filling the
        // integers.
        ScriptedPeer peer(Script("true", {{R"([ 7, 8 ])", "null"}}));
        RavosUserClient client;
        client.Open("127.0.0.1", peer.Port());
        int first = 0, second = 0;
        std::string text = "unchanged";
        EXPECT_EQ(Outcome::Connection, User([&] { client.GetUserInfo(first, second, text); }));
        EXPECT_EQ(7, first);
        EXPECT_EQ(8, second);
        EXPECT_EQ("unchanged", text);
    }
    {
        // The name stays as it was even though the answer starts with a text; the first integer
        // takes 1, and the missing ones keep -5.
        ScriptedPeer peer(Script("true", {{R"([ "Korva", 1 ])", "null"}}));
        RavosServiceClient client;
        client.Open("127.0.0.1", peer.Port());
        std::string name = "unchanged";
        int major = 0, minor = -5, patch = -5;
        EXPECT_EQ(Outcome::Connection, Service([&] { client.GetVersion(name, major, minor, patch); }));
        EXPECT_EQ("unchanged", name);
        EXPECT_EQ(1, major);
        EXPECT_EQ(-5, minor);
    }
}

TEST(TypedClientAnswers, ModuleCallHandsOverTheResultOrTheErrorValue)
{
    ScriptedPeer peer(Script("true", {{"null", R"("unknown method")"}, {"[ 1 ]", "null"}}));
    RavosAdminClient client;
    client.Open("127.0.0.1", peer.Port());
    JsonValue out;
    // An error answer makes ModuleCall return false and puts the error value, here a string, into
    // out.
    EXPECT_FALSE(client.ModuleCall("m", "f", JsonValue(), out));
    EXPECT_EQ(JsonValue::TypeString, out.GetType());
    EXPECT_EQ("unknown method", out.GetString());
    // The second answer's error is null, so out gets the result.
    EXPECT_TRUE(client.ModuleCall("m", "f", JsonValue(), out));
    EXPECT_EQ("[ 1 ]", out.ToString());
}

TEST(TypedClientAnswers, OpenChecksTheProtocolAnswer)
{
    // A false answer is a protocol refusal; any answer that is not a boolean is treated as a
    // broken answer.
    struct Case {
        const char* answer;
        Outcome outcome;
        const char* what;
    } cases[] = {
        {"true", Outcome::Returns, ""},
        {"false", Outcome::Protocol, "Protocol error"},
        {R"("yes")", Outcome::Connection, "Connection error"},
        {"1", Outcome::Connection, "Connection error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        // Only Open is called, so the answers after the check are never used.
        ScriptedPeer peer(Script(c.answer, {{"true", "null"}}));
        RavosServiceClient service;
        RavosUserClient user;
        RavosAdminClient admin;
        std::string what;
        // The peer serves one connection at a time: close each before the next.
        EXPECT_EQ(c.outcome, Service([&] { service.Open("127.0.0.1", peer.Port()); }, &what));
        EXPECT_EQ(c.what, what);
        service.Close();
        what.clear();
        EXPECT_EQ(c.outcome, User([&] { user.Open("127.0.0.1", peer.Port()); }, &what));
        EXPECT_EQ(c.what, what);
        user.Close();
        what.clear();
        EXPECT_EQ(c.outcome, Admin([&] { admin.Open("127.0.0.1", peer.Port()); }, &what));
        EXPECT_EQ(c.what, what);
        // A refused or odd protocol answer leaves the connection open.
        EXPECT_TRUE(admin.IsOpen());
    }
}

TEST(TypedClientAnswers, NoListenerGivesTheConnectionException)
{
    // PickFreePort returns a port with no listener, or 0 when it found none.
    int port = korva_test::PickFreePort();
    ASSERT_NE(0, port);
    RavosAdminClient admin;
    std::string what;
    EXPECT_EQ(Outcome::Connection, Admin([&] { admin.Open("127.0.0.1", port); }, &what));
    EXPECT_EQ("Connection error", what);
    EXPECT_FALSE(admin.IsOpen());
    // Not connected: calls throw without sending.
    EXPECT_EQ(Outcome::Connection, Admin([&] { admin.ExecClientDB("x"); }));

    RavosUserClient user;
    EXPECT_EQ(Outcome::Connection, User([&] { user.Open("127.0.0.1", port); }));
    RavosServiceClient service;
    // Port 0, and 70000, which does not fit a 16-bit port, fail the same way.
    EXPECT_EQ(Outcome::Connection, Service([&] { service.Open("127.0.0.1", 0); }));
    EXPECT_EQ(Outcome::Connection, Service([&] { service.Open("127.0.0.1", 70000); }));
}

TEST(TypedClientAnswers, PeerClosingDuringTheWaitGivesTheConnectionException)
{
    ScriptedPeer peer([](PeerConn& conn) {
        conn.ReadRequest();
        conn.Reply("true");
        // Reads the ExecClientDB request and closes without answering.
        conn.ReadRequest();
        conn.Close();
    });
    RavosAdminClient client;
    client.Open("127.0.0.1", peer.Port());
    Watchdog dog(kHangMs, [&] { client.Cancel(); });
    // The close ends the wait; the unfired watchdog shows that it was not a cancel.
    EXPECT_EQ(Outcome::Connection, Admin([&] { client.ExecClientDB("x"); }));
    EXPECT_FALSE(client.IsOpen());
    EXPECT_FALSE(dog.Fired());
}

TEST(TypedClientAnswers, CancelIsFinalForTheClientObject)
{
    ScriptedPeer peer(Script("true", {{"true", "null"}}));
    RavosAdminClient client;
    client.Open("127.0.0.1", peer.Port());
    // Cancel before any call: the next call throws the cancel exception and closes the connection.
    client.Cancel();
    std::string what;
    EXPECT_EQ(Outcome::Cancel, Admin([&] { client.AdminLogin("x"); }, &what));
    EXPECT_EQ("Connection canceled", what);
    EXPECT_FALSE(client.IsOpen());
    EXPECT_EQ(Outcome::Cancel, Admin([&] { client.ExecClientDB("x"); }));
    // Even a fresh connection is closed at its first call.
    EXPECT_EQ(Outcome::Cancel, Admin([&] { client.Open("127.0.0.1", peer.Port()); }));
    EXPECT_FALSE(client.IsOpen());
    EXPECT_EQ(1u, peer.Requests().size());  // the first protocol check and nothing after
}

TEST(TypedClientAnswers, CancelFromAnotherThreadEndsAWaitWithoutAnswer)
{
    // The peer takes the request and never answers.
    ScriptedPeer peer(Script("true", {}));
    std::string what;
    {
        RavosServiceClient service;
        service.Open("127.0.0.1", peer.Port());
        {
            // After 50 ms the watchdog calls Cancel from its own thread while ServiceLogin waits;
            // the block limits the watchdog's life to this call.
            Watchdog cancel(50, [&] { service.Cancel(); });
            EXPECT_EQ(Outcome::Cancel, Service([&] { service.ServiceLogin("x"); }, &what));
        }
        EXPECT_EQ("Connection canceled", what);
        EXPECT_FALSE(service.IsOpen());
    }
    RavosUserClient user;
    user.Open("127.0.0.1", peer.Port());
    {
        Watchdog cancel(50, [&] { user.Cancel(); });
        EXPECT_EQ(Outcome::Cancel, User([&] { user.UserLogin("a", "b"); }));
    }
    EXPECT_FALSE(user.IsOpen());
}

TEST(TypedClientAnswers, EachFamilyIsCaughtByItsBaseAlone)
{
    RavosAdminClientConnectionException adminConnection;
    RavosServiceClientCancelException serviceCancel;
    RavosUserClientProtocolException userProtocol;
    // Each pointer is cast through std::exception both to its own family's base and to another
    // family's base.
    const std::exception* all[] = {&adminConnection, &serviceCancel, &userProtocol};
    EXPECT_NE(nullptr, dynamic_cast<const RavosAdminClientException*>(all[0]));
    EXPECT_EQ(nullptr, dynamic_cast<const RavosServiceClientException*>(all[0]));
    EXPECT_NE(nullptr, dynamic_cast<const RavosServiceClientException*>(all[1]));
    EXPECT_EQ(nullptr, dynamic_cast<const RavosUserClientException*>(all[1]));
    EXPECT_NE(nullptr, dynamic_cast<const RavosUserClientException*>(all[2]));
    EXPECT_EQ(nullptr, dynamic_cast<const RavosAdminClientException*>(all[2]));
    // The what() text depends on the kind of failure, not on the family.
    EXPECT_STREQ("Connection error", all[0]->what());
    EXPECT_STREQ("Connection canceled", all[1]->what());
    EXPECT_STREQ("Protocol error", all[2]->what());
}

TEST(TypedClientAnswers, ForeignExceptionsLeaveAsTheConnectionException)
{
    using Ops = RavosClientDetail::Ops<AdminFamily>;
    // Guard turns anything foreign, even a thrown int, into the family's connection exception.
    EXPECT_EQ(Outcome::Connection, Admin([] { Ops::Guard([] { throw std::bad_alloc(); }); }));
    EXPECT_EQ(Outcome::Connection, Admin([] { Ops::Guard([] { throw std::runtime_error("x"); }); }));
    EXPECT_EQ(Outcome::Connection, Admin([] { Ops::Guard([] { throw 42; }); }));
    // The family's own exceptions pass unchanged.
    EXPECT_EQ(Outcome::Cancel, Admin([] { Ops::Guard([] { throw RavosAdminClientCancelException(); }); }));
    EXPECT_EQ(Outcome::Protocol, Admin([] { Ops::Guard([] { throw RavosAdminClientProtocolException(); }); }));
    // Without an exception, Guard returns whatever its callable returns.
    EXPECT_EQ(7, Ops::Guard([] { return 7; }));
}
