// The base methods, the framing of the byte stream and the input limit, spoken
// as raw bytes to the real server.
#include "tests/wire/WireFixture.h"

namespace wire {
namespace {

struct Exchange {
    std::string request;
    std::string response;
};

using ProtocolWire = WireTest;

// All on one connection: an error answer leaves the connection usable.
TEST_F(ProtocolWire, BaseMethodsAnswerBeforeLoginOnOneConnection) {
    const Exchange exchanges[] = {
        {Request("GetVersion", "[ ]", 1), Result("[ \"Korva\", 1, 0, 0 ]", 1)},
        {Request("GetProtocol", "[ ]", 2), Result("2050", 2)},
        {Request("IsProtocolSupported", "[ 2049 ]", 3), Result("true", 3)},
        {Request("IsProtocolSupported", "[ 2050 ]", 4), Result("true", 4)},
        {Request("IsProtocolSupported", "[ 2048 ]", 5), Result("false", 5)},
        {Request("IsProtocolSupported", "[ 2051 ]", 6), Result("false", 6)},
        // Parameters of the wrong shape.
        {Request("IsProtocolSupported", "[ ]", 7), Error("unspecified error", 7)},
        {Request("IsProtocolSupported", "[ \"2050\" ]", 8), Error("unspecified error", 8)},
        {Request("AdminLogin", "[ ]", 9), Error("unspecified error", 9)},
        {Request("AdminLogin", "[ 5 ]", 10), Error("unspecified error", 10)},
        {Request("ServiceLogin", "[ null ]", 11), Error("unspecified error", 11)},
        // Methods a login would open, and names that do not exist.
        {Request("QueryClientDB", "[ \"SELECT 1\" ]", 12), Error("unknown method", 12)},
        {Request("ExecGlobalDB", "[ \"SELECT 1\" ]", 13), Error("unknown method", 13)},
        {Request("ChangeAdminPassword", "[ \"x\" ]", 14), Error("unknown method", 14)},
        {Request("getprotocol", "[ ]", 15), Error("unknown method", 15)},
        // A wrong password answers false and may be tried again.
        {Request("AdminLogin", "[ \"wrong\" ]", 16), Result("false", 16)},
        {Request("QueryClientDB", "[ \"SELECT 1\" ]", 17), Error("unknown method", 17)},
        {Request("GetProtocol", "[ ]", 18), Result("2050", 18)},
    };
    auto client = Connect();
    for (const Exchange& e : exchanges)
        EXPECT_EQ(client->Call(e.request), e.response) << e.request;
}

struct Framing {
    const char* name;
    std::vector<std::string> writes;  // sent one after the other
    std::vector<std::string> responses;
};

void PrintTo(const Framing& f, std::ostream* os) { *os << f.name; }

class FramingWire : public WireTest, public ::testing::WithParamInterface<Framing> {};

TEST_P(FramingWire, AnswersInOrderAndKeepsTheConnection) {
    auto client = Connect();
    for (const std::string& bytes : GetParam().writes)
        ASSERT_TRUE(client->Send(bytes));
    EXPECT_EQ(client->ReadObjects(GetParam().responses.size()), GetParam().responses);
    // Still usable afterwards; an answer too many would come before this one.
    EXPECT_EQ(client->Call(Request("GetProtocol", "[ ]", 99)), Result("2050", 99));
}

std::vector<std::string> Bytewise(const std::string& text) {
    std::vector<std::string> bytes;
    for (char c : text)
        bytes.push_back(std::string(1, c));
    return bytes;
}

const Framing kFramings[] = {
    {"TwoRequestsInOneWrite",
     {"{\"method\":\"GetProtocol\",\"params\":[],\"id\":1}{\"method\":\"IsProtocolSupported\",\"params\":[2049],\"id\":2}"},
     {Result("2050", 1), Result("true", 2)}},
    {"OneBytePerWrite", Bytewise(Request("IsProtocolSupported", "[ 2050 ]", 7)), {Result("true", 7)}},
    {"JunkBeforeTheFirstBrace",
     {"xyz \r\n ] 17 \"", Request("GetProtocol", "[ ]", 3)},
     {Result("2050", 3)}},
    {"BracesAndEscapedQuoteInsideAString",
     {"{\"method\":\"IsProtocolSupported\",\"params\":[\"a\\\"}{\"],\"id\":4}"},
     {Error("unspecified error", 4)}},
    // No id: a notification, which runs but is not answered.
    {"NotificationGetsNoAnswer",
     {"{\"method\":\"GetProtocol\",\"params\":[]}", Request("GetProtocol", "[ ]", 5)},
     {Result("2050", 5)}},
    {"UnknownNotificationStillAnswered",
     {"{\"method\":\"Nope\",\"params\":[]}"},
     {"{ \"result\": null, \"error\": \"unknown method\", \"id\": null }"}},
    // JSON has no Infinity or NaN: such an id is answered, as null.
    {"NonFiniteIdsAnsweredAsNull",
     {"{\"method\":\"GetProtocol\",\"params\":[],\"id\":1e400}",
      "{\"method\":\"GetProtocol\",\"params\":[],\"id\":-1e400}",
      "{\"method\":\"GetProtocol\",\"params\":[],\"id\":NaN}",
      "{\"method\":\"Nope\",\"params\":[],\"id\":1e999}",
      "{\"method\":\"AdminLogin\",\"params\":[\"plumb\"],\"id\":Infinity}",
      "{\"method\":\"QueryClientDB\",\"params\":[\"select 1\"],\"id\":-Infinity}"},
     {"{ \"result\": 2050, \"error\": null, \"id\": null }",
      "{ \"result\": 2050, \"error\": null, \"id\": null }",
      "{ \"result\": 2050, \"error\": null, \"id\": null }",
      "{ \"result\": null, \"error\": \"unknown method\", \"id\": null }",
      "{ \"result\": true, \"error\": null, \"id\": null }",
      "{ \"result\": { \"nrows\": 1, \"ncols\": 1, \"data\": [ \"1\" ], \"schema\": [ \"1\" ] }, "
      "\"error\": null, \"id\": null }"}},
    // A number comes back in its own digits, past 64 bits and with a
    // fraction or an exponent too, on answers made either way.
    {"NumberIdsComeBackAsTheyCame",
     {"{\"method\":\"GetProtocol\",\"params\":[],\"id\":1e-7}",
      "{\"method\":\"GetProtocol\",\"params\":[],\"id\": 18446744073709551616 }",
      "{\"method\":\"GetProtocol\",\"params\":[],\"id\":-99999999999999999999}",
      "{\"method\":\"Nope\",\"params\":[],\"id\":1.50}",
      "{\"id\":1,\"method\":\"GetProtocol\",\"params\":[\"id\"],\"id\":-0}",
      "{\"method\":\"GetProtocol\",\"params\":[],\"id\":2147483648}",
      "{\"method\":\"AdminLogin\",\"params\":[\"plumb\"],\"id\":-1E-2}",
      "{\"method\":\"QueryClientDB\",\"params\":[\"select 1\"],\"id\":123456789012345678901234567890}"},
     {"{ \"result\": 2050, \"error\": null, \"id\": 1e-7 }",
      "{ \"result\": 2050, \"error\": null, \"id\": 18446744073709551616 }",
      "{ \"result\": 2050, \"error\": null, \"id\": -99999999999999999999 }",
      "{ \"result\": null, \"error\": \"unknown method\", \"id\": 1.50 }",
      "{ \"result\": 2050, \"error\": null, \"id\": -0 }",
      "{ \"result\": 2050, \"error\": null, \"id\": 2147483648 }",
      "{ \"result\": true, \"error\": null, \"id\": -1E-2 }",
      "{ \"result\": { \"nrows\": 1, \"ncols\": 1, \"data\": [ \"1\" ], \"schema\": [ \"1\" ] }, "
      "\"error\": null, \"id\": 123456789012345678901234567890 }"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, FramingWire, ::testing::ValuesIn(kFramings),
                         [](const ::testing::TestParamInfo<Framing>& info) { return info.param.name; });

struct Breaking {
    const char* name;
    std::string bytes;
};

void PrintTo(const Breaking& b, std::ostream* os) { *os << b.name; }

class BreakingWire : public WireTest, public ::testing::WithParamInterface<Breaking> {};

// Such messages close the connection without an answer; the server goes on.
TEST_P(BreakingWire, ClosesTheConnectionOnly) {
    auto client = Connect();
    ASSERT_TRUE(client->Send(Request("GetProtocol", "[ ]", 1)));
    ASSERT_EQ(client->ReadObject(), Result("2050", 1));
    ASSERT_TRUE(client->Send(GetParam().bytes));
    EXPECT_TRUE(client->WaitClosed(5000));
    EXPECT_TRUE(client->ReadObjects(1, 0).empty());

    auto other = Connect();
    EXPECT_EQ(other->Call(Request("GetProtocol", "[ ]", 2)), Result("2050", 2));
}

const Breaking kBreakings[] = {
    {"ParamsAnObject", "{\"method\":\"GetProtocol\",\"params\":{},\"id\":1}"},
    {"ParamsAString", "{\"method\":\"GetProtocol\",\"params\":\"x\",\"id\":1}"},
    {"NeitherRequestNorResponse", "{\"id\":1}"},
    {"ResponseWithNullResultAndError", "{\"result\":null,\"error\":null,\"id\":1}"},
    {"NotJson", "{\"method\": GetProtocol}"},
};

INSTANTIATE_TEST_SUITE_P(Cases, BreakingWire, ::testing::ValuesIn(kBreakings),
                         [](const ::testing::TestParamInfo<Breaking>& info) { return info.param.name; });

// A request padded with a string parameter to exactly `size` bytes.
std::string RequestOfSize(size_t size) {
    const std::string head = "{\"method\":\"GetProtocol\",\"params\":[\"";
    const std::string tail = "\"],\"id\":1}";
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

using InputLimitWire = WireTest;

// After a login; before it the limit is 64 KB (robust_limits_test).
TEST_F(InputLimitWire, ObjectOf1024000BytesIsTakenOneMoreClosesTheConnection) {
    auto client = LoggedIn("AdminLogin", kAdminPassword);
    ASSERT_TRUE(client->Send(RequestOfSize(1024000)));
    EXPECT_EQ(client->ReadObject(20000), Result("2050", 1));

    ASSERT_TRUE(client->Send(RequestOfSize(1024001)));
    EXPECT_TRUE(client->WaitClosed(20000));
    EXPECT_TRUE(client->ReadObjects(1, 0).empty());
}

}  // namespace
}  // namespace wire
