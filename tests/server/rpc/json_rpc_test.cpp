/*
 * Tests the JsonRPC engine through an Endpoint subclass that registers six functor-backed methods,
 * refuses a method named Forbidden and records every response message it is handed. ProcessInput
 * frames complete top-level objects out of a byte stream fed in any chunks, then runs or routes
 * each one and appends answers to OutputBuffer. Its return counts handled objects: 0 while an
 * object is still incomplete and -1 once the stream is broken. Later tests cover input and output
 * limits, paused output, functor ownership, password masking in traces, how long an answer's
 * source is kept, and out-of-memory in a method.
 */
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "server/rpc/JsonRPC.h"
#include "server/base/Logger.h"
#include "server/base/StatCounter.h"

using Ravo::JsonRPC;
using Ravo::JsonRPCArgs;
using Ravo::JsonValue;

namespace {

// Every Fn adds one when built and takes one away when destroyed, so TableOwnsItsFunctors can tell
// whether the method table deletes replaced and remaining functors.
int liveFunctors = 0;

// Call's return is the success flag: 1 answers with the result, 0 answers with an error.
struct Fn : Ravo::JsonRPCFunctor {
    explicit Fn(std::function<int(JsonRPCArgs&)> f_) : f(std::move(f_)) { ++liveFunctors; }
    ~Fn() override { --liveFunctors; }
    int Call(JsonRPCArgs& args) override { return f(args); }
    std::function<int(JsonRPCArgs&)> f;
};

// An endpoint with a few methods of every outcome; it records the responses
// it is handed and can refuse one method by name.
class Endpoint : public JsonRPC {
public:
    explicit Endpoint(int inputLimit = ServerInputLimit, int outputLimit = -1) : JsonRPC(inputLimit, outputLimit)
    {
        RegisterMethod("GetProtocol", new Fn([](JsonRPCArgs& a) {
                           a.PackResult("i", 2050);
                           return 1;
                       }));
        RegisterMethod("Echo", new Fn([](JsonRPCArgs& a) {
                           *a.result = *a.params;
                           return 1;
                       }));
        RegisterMethod("Add", new Fn([](JsonRPCArgs& a) {
                           int x = 0, y = 0;
                           // UnpackParams returns how many values it filled; params [2] fills one,
                           // so the call fails with no result and is answered 'unspecified error'.
                           if (a.UnpackParams("[ii]", &x, &y) != 2)
                               return 0;
                           a.PackResult("i", x + y);
                           return 1;
                       }));
        // Returning 0 after packing a result makes that result the error field of the answer.
        RegisterMethod("Fail", new Fn([](JsonRPCArgs& a) {
                           a.PackResult("s", "bad input");
                           return 0;
                       }));
        RegisterMethod("FailSilently", new Fn([](JsonRPCArgs&) { return 0; }));
        // Captures this to record name and id; a string id "9" is recorded as 9, so a.id is an
        // integer.
        RegisterMethod("Count", new Fn([this](JsonRPCArgs& a) {
                           calls.push_back(a.method + "#" + std::to_string(a.id));
                           return 1;
                       }));
    }

    // Checked before each method runs; false answers 'not authorized' without calling it.
    bool IsAuthorized(const std::string& method, int, const JsonValue&) override { return method != "Forbidden"; }

    // Receives incoming response messages, not answers this endpoint writes; one without an id
    // arrives as id 0, and a null field prints as empty text, e.g. 0:/"e".
    void OnResponse(int id, JsonValue& result, JsonValue& error) override
    {
        responses.push_back(std::to_string(id) + ":" + result.ToString() + "/" + error.ToString());
    }

    std::vector<std::string> calls;
    std::vector<std::string> responses;
};

std::string Req(const std::string& method, const std::string& params, const std::string& id)
{
    // An empty id leaves out the id member entirely, making the request a notification.
    return "{\"method\":\"" + method + "\",\"params\":" + params + (id.empty() ? "" : ",\"id\":" + id) + "}";
}

}  // namespace

TEST(JsonRPCFraming, OneChunkCases)
{
    struct Case {
        const char* name;
        std::string input;
        int result;
        std::string output;
    };
    const std::string gp1 = Req("GetProtocol", "[]", "1");
    // The cases spell out the framing rules. Bytes outside any object are dropped, and braces
    // count only outside strings. A backslash makes the next byte literal both inside and outside
    // strings. Notifications run unanswered unless the method is unknown. Any object that is not a
    // valid request or response breaks the stream with -1 while earlier answers stay.
    const Case cases[] = {
        {"two objects back to back", gp1 + Req("GetProtocol", "[]", "2"), 2,
         "{ \"result\": 2050, \"error\": null, \"id\": 1 }{ \"result\": 2050, \"error\": null, \"id\": 2 }"},
        {"bytes before and between objects dropped", " \r\nxyz]}\"\\" + gp1 + "\n\"}x" + gp1, 2,
         "{ \"result\": 2050, \"error\": null, \"id\": 1 }{ \"result\": 2050, \"error\": null, \"id\": 1 }"},
        {"braces and escaped quote inside strings", Req("Echo", "[\"a\\\"}\",\"{{\",\"\\\\\"]", "\"x\""), 1,
         "{ \"result\": [ \"a\\\"}\", \"{{\", \"\\\\\" ], \"error\": null, \"id\": \"x\" }"},
        {"nested objects", Req("Echo", "[{\"a\":{\"b\":[{}]}}]", "3"), 1,
         "{ \"result\": [ { \"a\": { \"b\": [ { } ] } } ], \"error\": null, \"id\": 3 }"},
        {"objects inside a top-level array", "[" + gp1 + "," + gp1 + "]", 2,
         "{ \"result\": 2050, \"error\": null, \"id\": 1 }{ \"result\": 2050, \"error\": null, \"id\": 1 }"},
        {"notification runs and gets no answer", Req("Count", "[]", ""), 1, ""},
        {"null id is a notification", Req("Count", "[]", "null"), 1, ""},
        {"unknown method without id still answered", Req("Nope", "[]", ""), 1,
         "{ \"result\": null, \"error\": \"unknown method\", \"id\": null }"},
        {"names are case-sensitive", Req("getprotocol", "[]", "4"), 1,
         "{ \"result\": null, \"error\": \"unknown method\", \"id\": 4 }"},
        {"method that is not a string", "{\"method\":5,\"params\":[],\"id\":1}", 1,
         "{ \"result\": null, \"error\": \"unknown method\", \"id\": 1 }"},
        {"refused authorisation", Req("Forbidden", "[]", "5"), 1,
         "{ \"result\": null, \"error\": \"not authorized\", \"id\": 5 }"},
        {"failing method's result is the error", Req("Fail", "[]", "6"), 1,
         "{ \"result\": null, \"error\": \"bad input\", \"id\": 6 }"},
        {"failing method without a result", Req("FailSilently", "[]", "7"), 1,
         "{ \"result\": null, \"error\": \"unspecified error\", \"id\": 7 }"},
        {"params unpacked", Req("Add", "[2,40]", "8") + Req("Add", "[2]", "9"), 2,
         "{ \"result\": 42, \"error\": null, \"id\": 8 }{ \"result\": null, \"error\": \"unspecified error\", \"id\": 9 }"},
        {"response message handled quietly", "{\"result\":true,\"error\":null,\"id\":3}", 1, ""},
        {"params an object", "{\"method\":\"X\",\"params\":{}, \"id\":1}", -1, ""},
        {"params missing", "{\"method\":\"GetProtocol\",\"id\":1}", -1, ""},
        {"only an id", "{\"id\":1}", -1, ""},
        {"response with neither result nor error", "{\"result\":null,\"error\":null,\"id\":1}", -1, ""},
        {"unparsable object", "{\"method\":}", -1, ""},
        {"NUL inside an object", std::string("{\"method\"\0:1}", 13), -1, ""},
        {"answers before a broken object stay", gp1 + "{\"id\":1}" + gp1, -1,
         "{ \"result\": 2050, \"error\": null, \"id\": 1 }"},
        // Taken as a brace, the escaped one would leave the object open.
        {"backslash outside a string makes the next byte literal", "{\\{}" + gp1, -1, ""},
        {"incomplete object waits", "{\"method\":\"GetProtocol\",\"params\":[", 0, ""},
        {"nothing but noise", "   ]]]\\\\ \"}", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh Endpoint per case so no buffered bytes or output carry over.
        Endpoint e;
        EXPECT_EQ(e.ProcessInput(c.input), c.result);
        EXPECT_EQ(e.OutputBuffer(), c.output);
    }
}

TEST(JsonRPCFraming, SingleBytesGiveZeroUntilTheLast)
{
    Endpoint e;
    const std::string text = Req("GetProtocol", "[]", "1");
    // Every byte but the last leaves the object open, so each call returns 0; the closing brace
    // completes it and returns 1.
    for (size_t i = 0; i + 1 < text.size(); ++i)
        ASSERT_EQ(e.ProcessInput(text.substr(i, 1)), 0) << "at byte " << i;
    EXPECT_EQ(e.ProcessInput(text.substr(text.size() - 1)), 1);
    EXPECT_EQ(e.OutputBuffer(), "{ \"result\": 2050, \"error\": null, \"id\": 1 }");
}

TEST(JsonRPCFraming, MethodsSeeNameIdAndResponsesReachOnResponse)
{
    Endpoint e;
    // Two requests and two response messages in one chunk count as four handled; the responses
    // reach OnResponse in order and run no method.
    EXPECT_EQ(e.ProcessInput(Req("Count", "[]", "17") + Req("Count", "[1]", "\"9\"") +
                             "{\"result\":[1],\"error\":null,\"id\":4}{\"result\":null,\"error\":\"e\"}"),
              4);
    EXPECT_EQ(e.calls, (std::vector<std::string>{"Count#17", "Count#9"}));
    EXPECT_EQ(e.responses, (std::vector<std::string>{"4:[ 1 ]/", "0:/\"e\""}));
}

// The same stream cut any way gives the same answers and moves the counters
// the same way.
TEST(JsonRPCFraming, ChunkingDoesNotMatter)
{
    // The stream opens with bytes that belong to no object and a stray backslash, and ends in an
    // object that is never completed.
    std::string stream = "\xef\xbb\xbf  garbage \\ ";
    for (int i = 0; i < 40; ++i) {
        // Each Echo carries braces, escaped quotes, backslashes and high bytes inside strings,
        // which the framer must not count as structure.
        stream += Req("Echo", "[\"}{\\\"\\\\\",{\"k\":[" + std::to_string(i) + "]},\"\xe8\xff\"]", std::to_string(i));
        stream += i % 3 == 0 ? "\r\n" : "";
        // Every fifth uses an unknown method and every odd i has no id, so some notifications
        // still produce an 'unknown method' answer.
        stream += Req(i % 5 == 0 ? "Unknown" : "Count", "[]", i % 2 ? "" : std::to_string(i));
        stream += Req("Fail", "[1.5]", "\"s" + std::to_string(i) + "\"");
        stream += "{\"result\":{\"}\":\"{\"},\"error\":null,\"id\":" + std::to_string(i) + "}";
    }
    stream += "{\"method\":\"Echo\",\"params\":[\"unfinished";

    struct Outcome {
        int handled = 0;
        std::string output;
        std::vector<std::string> calls, responses;
        // Counter deltas over one feed: ji and jo for StatJsonIn and StatJsonOut while the
        // endpoint lives, j for StatJson after it is gone.
        uint32_t ji = 0, jo = 0, j = 0;
        bool operator==(const Outcome& o) const
        {
            return handled == o.handled && output == o.output && calls == o.calls && responses == o.responses &&
                   ji == o.ji && jo == o.jo && j == o.j;
        }
    };
    // Feeds stream into one new endpoint, cut at the given end offsets; each piece runs from the
    // previous cut, so cuts must rise and end at stream.size().
    auto feed = [&](const std::vector<size_t>& cuts) {
        const uint32_t ji = Ravo::StatGet(Ravo::StatJsonIn);
        const uint32_t jo = Ravo::StatGet(Ravo::StatJsonOut);
        const uint32_t j = Ravo::StatGet(Ravo::StatJson);
        Outcome out;
        {
            Endpoint e;
            size_t from = 0;
            for (size_t cut : cuts) {
                const int n = e.ProcessInput(stream.substr(from, cut - from));
                EXPECT_GE(n, 0);
                out.handled += n;
                from = cut;
            }
            out.output = e.OutputBuffer();
            out.calls = e.calls;
            out.responses = e.responses;
            // Read before the endpoint goes, since its input and output marks leave the counters
            // with it.
            out.ji = Ravo::StatGet(Ravo::StatJsonIn) - ji;
            out.jo = Ravo::StatGet(Ravo::StatJsonOut) - jo;
        }
        // Read after destruction; zero means every JSON value the endpoint built was freed.
        out.j = Ravo::StatGet(Ravo::StatJson) - j;
        EXPECT_EQ(Ravo::StatGet(Ravo::StatJsonIn), ji);  // the marks go with the endpoint
        EXPECT_EQ(Ravo::StatGet(Ravo::StatJsonOut), jo);
        return out;
    };

    const Outcome whole = feed({stream.size()});
    // Four objects per iteration times 40 gives 160; the unfinished tail adds nothing.
    EXPECT_EQ(whole.handled, 160);
    EXPECT_EQ(whole.j, 0u);
    EXPECT_GT(whole.ji, 0u);
    // StatJsonOut rises by exactly the bytes written to the output.
    EXPECT_EQ(whole.jo, whole.output.size());

    std::vector<size_t> bytes;
    for (size_t i = 1; i <= stream.size(); ++i)
        bytes.push_back(i);
    EXPECT_TRUE(feed(bytes) == whole) << "byte by byte";

    // A fixed seed repeats the cuts on every run; each piece is 1 to 300 bytes and the last cut is
    // clamped to stream.size().
    std::mt19937 rng(7);
    for (int round = 0; round < 20; ++round) {
        std::vector<size_t> cuts;
        for (size_t at = 0; at < stream.size();) {
            at = std::min(stream.size(), at + 1 + rng() % 300);
            cuts.push_back(at);
        }
        EXPECT_TRUE(feed(cuts) == whole) << "random cuts, round " << round;
    }
}

TEST(JsonRPCFraming, InputLimitBoundary)
{
    // An Echo request padded to an exact length; its answer repeats the pad.
    auto request = [](size_t length) {
        const std::string head = "{\"method\":\"Echo\",\"params\":[\"";
        const std::string tail = "\"],\"id\":1}";
        // length must cover head (28 bytes) and tail (10 bytes); e.g. request(60) pads with 60 -
        // 28 - 10 = 22 x's.
        return head + std::string(length - head.size() - tail.size(), 'x') + tail;
    };
    const uint32_t jil = Ravo::StatGet(Ravo::StatJsonInLimit);
    {
        Endpoint e;
        // Exactly 1024000 bytes reaches the server input limit without passing it.
        const std::string exact = request(1024000);
        ASSERT_EQ(exact.size(), 1024000u);
        // Noise between objects is not part of any object.
        EXPECT_EQ(e.ProcessInput("    " + exact + "\n" + exact), 2);
        EXPECT_NE(e.OutputBuffer().find(std::string(1000, 'x')), std::string::npos);
        EXPECT_EQ(Ravo::StatGet(Ravo::StatJsonInLimit), jil);
    }
    {
        Endpoint e;
        const std::string over = request(1024001);
        // Cut just before the byte that passes the limit.
        EXPECT_EQ(e.ProcessInput(over.substr(0, 1024000)), 0);
        EXPECT_EQ(e.ProcessInput(over.substr(1024000)), -1);
        EXPECT_EQ(e.OutputBuffer(), "");
        EXPECT_EQ(Ravo::StatGet(Ravo::StatJsonInLimit), jil + 1);
    }
    {
        // The limit belongs to the endpoint: the field client's is far larger,
        // and none at all is allowed too.
        Endpoint client(JsonRPC::ClientInputLimit);
        // ClientInputLimit accepts 1024001 bytes and a limit of 0 imposes none; with limit 60 a
        // 60-byte object passes while 61 is refused, the second limit count.
        EXPECT_EQ(client.ProcessInput(request(1024001)), 1);
        Endpoint unlimited(0);
        EXPECT_EQ(unlimited.ProcessInput(request(1024001)), 1);
        Endpoint small(60);
        EXPECT_EQ(small.ProcessInput(request(60)), 1);
        EXPECT_EQ(small.ProcessInput(request(61)), -1);
        EXPECT_EQ(Ravo::StatGet(Ravo::StatJsonInLimit), jil + 2);
    }
}

TEST(JsonRPCOutput, RequestsAndOutputLimit)
{
    const uint32_t jol = Ravo::StatGet(Ravo::StatJsonOutLimit);
    const uint32_t jo = Ravo::StatGet(Ravo::StatJsonOut);
    {
        // The first request is 64 bytes; a second of the same size would bring the buffer to 128,
        // past the limit of 120.
        Endpoint e(JsonRPC::ServerInputLimit, 120);
        e.CallRequest("IsProtocolSupported", 1, JsonValue::Pack("[i]", 2050));
        const std::string first = "{ \"method\": \"IsProtocolSupported\", \"params\": [ 2050 ], \"id\": 1 }";
        EXPECT_EQ(e.OutputBuffer(), first);
        EXPECT_EQ(Ravo::StatGet(Ravo::StatJsonOut), jo + first.size());

        // Would pass 120 bytes: dropped without a word, counted.
        e.CallRequest("IsProtocolSupported", 2, JsonValue::Pack("[i]", 2050));
        EXPECT_EQ(e.OutputBuffer(), first);
        EXPECT_EQ(Ravo::StatGet(Ravo::StatJsonOutLimit), jol + 1);

        // An answer that does not fit breaks the stream.
        EXPECT_EQ(e.ProcessInput(Req("Echo", "[\"" + std::string(80, 'y') + "\"]", "1")), -1);
        EXPECT_EQ(Ravo::StatGet(Ravo::StatJsonOutLimit), jol + 2);

        // TakeAnswer empties the output buffer, after which a short answer fits again.
        e.TakeAnswer();
        EXPECT_EQ(e.ProcessInput(Req("GetProtocol", "[]", "2")), 1);
        // The mark stays at its highest; clearing does not lower it.
        EXPECT_EQ(Ravo::StatGet(Ravo::StatJsonOut), jo + first.size());

        e.TakeAnswer();
        // An empty JsonValue is written as params null.
        e.CallRequest("Ping", 3, JsonValue());
        EXPECT_EQ(e.OutputBuffer(), "{ \"method\": \"Ping\", \"params\": null, \"id\": 3 }");
    }
    // With the endpoint gone its output mark is removed, bringing the counter back to where it
    // started.
    EXPECT_EQ(Ravo::StatGet(Ravo::StatJsonOut), jo);
}

TEST(JsonRPCOutput, PausedOutputHoldsTheRestUntilSent)
{
    Endpoint e;
    // Once buffered output passes 100 bytes the engine stops running requests and holds the rest
    // of the input.
    e.SetOutputPause(100);
    const std::string big = Req("Echo", "[\"" + std::string(120, 'b') + "\"]", "1");
    const std::string tail = Req("GetProtocol", "[]", "3") + " {\"method\":\"GetPro";
    // The first answer passes the pause: the second request waits, unrun.
    EXPECT_EQ(e.ProcessInput(Req("GetProtocol", "[]", "0") + big + Req("Count", "[]", "2") + tail), 2);
    EXPECT_TRUE(e.HasHeldInput());
    EXPECT_TRUE(e.calls.empty());
    const size_t firstTwo = e.OutputBuffer().size();
    EXPECT_GT(firstTwo, 100u);

    e.TakeAnswer();
    // After the output is taken, the two complete held requests run and the partial object stays
    // as ordinary input, so nothing is held any more.
    EXPECT_EQ(e.ProcessHeldInput(), 2);
    EXPECT_FALSE(e.HasHeldInput());
    EXPECT_EQ(e.calls, std::vector<std::string>{"Count#2"});
    // Count returns 1 without setting a result, so its answer carries result null.
    EXPECT_EQ(e.OutputBuffer(), "{ \"result\": null, \"error\": null, \"id\": 2 }"
                                "{ \"result\": 2050, \"error\": null, \"id\": 3 }");
    // The unfinished object goes on with the next bytes.
    e.TakeAnswer();
    EXPECT_EQ(e.ProcessInput("tocol\",\"params\":[],\"id\":4}"), 1);
    EXPECT_EQ(e.OutputBuffer(), "{ \"result\": 2050, \"error\": null, \"id\": 4 }");

    // A reopened connection drops what was held.
    e.TakeAnswer();
    // Only the big Echo runs; Count 5 is held until ClearInput discards it.
    EXPECT_EQ(e.ProcessInput(big + Req("Count", "[]", "5")), 1);
    EXPECT_TRUE(e.HasHeldInput());
    e.ClearInput();
    EXPECT_FALSE(e.HasHeldInput());
}

TEST(JsonRPCOutput, MakeResultAndMakeError)
{
    Endpoint e;
    EXPECT_EQ(e.MakeResult(JsonValue(true), JsonValue(1)).ToString(), "{ \"result\": true, \"error\": null, \"id\": 1 }");
    EXPECT_EQ(e.MakeResult(JsonValue(), JsonValue("a")).ToString(), "{ \"result\": null, \"error\": null, \"id\": \"a\" }");
    // A null error is filled in as 'unspecified error', the same text a method failing without a
    // result gets.
    EXPECT_EQ(e.MakeError(JsonValue(), JsonValue()).ToString(),
              "{ \"result\": null, \"error\": \"unspecified error\", \"id\": null }");
    EXPECT_EQ(e.MakeError(JsonValue::Pack("[i]", 3), JsonValue(2)).ToString(),
              "{ \"result\": null, \"error\": [ 3 ], \"id\": 2 }");
}

TEST(JsonRPCFraming, ClearInputStartsAfresh)
{
    Endpoint e;
    // Input stops inside a string just after a backslash; ClearInput must reset that framing state
    // along with the buffer so the next request is framed afresh.
    EXPECT_EQ(e.ProcessInput("{\"method\":\"GetProtocol\",\"params\":[{\"a\":\"\\"), 0);
    e.ClearInput();
    EXPECT_TRUE(e.InputBuffer().empty());
    EXPECT_EQ(e.ProcessInput(Req("GetProtocol", "[]", "1")), 1);
    EXPECT_EQ(e.OutputBuffer(), "{ \"result\": 2050, \"error\": null, \"id\": 1 }");
}

TEST(JsonRPCMethods, TableOwnsItsFunctors)
{
    const int before = liveFunctors;
    {
        Endpoint e;
        // The six methods the Endpoint constructor registers.
        EXPECT_EQ(liveFunctors, before + 6);
        // Registering under an existing name deletes the old functor, so the live count stays at
        // six and the new one answers.
        e.RegisterMethod("GetProtocol", new Fn([](JsonRPCArgs& a) {
                             a.PackResult("s", "replaced");
                             return 1;
                         }));
        EXPECT_EQ(liveFunctors, before + 6);
        EXPECT_EQ(e.ProcessInput(Req("GetProtocol", "[]", "1")), 1);
        EXPECT_EQ(e.OutputBuffer(), "{ \"result\": \"replaced\", \"error\": null, \"id\": 1 }");
    }
    // Destroying the endpoint deletes every functor in its table.
    EXPECT_EQ(liveFunctors, before);
}

namespace {

// Formats each message into a 4096-byte buffer, so longer ones are cut short, and stores it
// prefixed with its group number.
class CaptureLogger : public Ravo::Logger {
public:
    explicit CaptureLogger(std::vector<std::string>* lines_) : lines(lines_) {}
    void Log(int, int group, const char* format, va_list args) override
    {
        char buf[4096];
        vsnprintf(buf, sizeof buf, format, args);
        lines->push_back(std::to_string(group) + " " + buf);
    }
    std::vector<std::string>* lines;
};

}  // namespace

TEST(JsonRPCTrace, PasswordsNeverReachTheLog)
{
    std::vector<std::string> lines;
    Ravo::SetLogger(new CaptureLogger(&lines));
    Ravo::SetLogLevel(0);
    {
        Endpoint e;
        e.RegisterMethod("AdminLogin", new Fn([](JsonRPCArgs& a) {
                             a.PackResult("b", 1);
                             return 1;
                         }));
        EXPECT_EQ(e.ProcessInput(Req("AdminLogin", "[\"admin\",\"s3cr3t-1\"]", "1") +
                                 Req("ServiceLogin", "[\"s3cr3t-2\"]", "2") +
                                 Req("Change\\u0041dminPassword", "[\"s3cr3t-3\",\"s3cr3t-4\"]", "3") +
                                 Req("ChangeServicePassword", "[\"s3cr3t-5\"]", "4") + Req("Echo", "[\"visible\"]", "5")),
                  5);
        // A broken object is traced as 'not valid' rather than as its text, so its password stays
        // out of the log.
        EXPECT_EQ(e.ProcessInput("{\"method\":\"AdminLogin\",\"params\":[\"s3cr3t-6\" x]}"), -1);
        Endpoint c;
        // Outgoing requests from CallRequest are masked the same way in their trace while the
        // output buffer keeps the real params.
        c.CallRequest("AdminLogin", 7, JsonValue::Pack("[ss]", "admin", "s3cr3t-7"));
        c.CallRequest("ChangeServicePassword", 8, JsonValue::Pack("[s]", "s3cr3t-8"));
        c.CallRequest("GetVersion", 9, JsonValue::Pack("[]"));
        EXPECT_NE(c.OutputBuffer().find("s3cr3t-7"), std::string::npos);  // the wire still carries it
    }
    Ravo::SetLogLevel(1);
    Ravo::SetLogger(nullptr);

    std::string all;
    for (const auto& l : lines) {
        EXPECT_EQ(l.find("s3cr3t"), std::string::npos) << l;
        // At level 0 every captured line is a group 302 trace.
        EXPECT_EQ(l.compare(0, 4, "302 "), 0) << l;
        all += l + "\n";
    }
    // Masked requests are re-serialised with params replaced by "***", while the unmasked Echo is
    // traced as its original text.
    EXPECT_NE(all.find("Proc::Request: '{ \"method\": \"AdminLogin\", \"params\": \"***\", \"id\": 1 }'"),
              std::string::npos)
        << all;
    EXPECT_NE(all.find("Proc::Request: '{\"method\":\"Echo\",\"params\":[\"visible\"],\"id\":5}'"), std::string::npos)
        << all;
    EXPECT_NE(all.find("Proc::Response: { \"result\": true, \"error\": null, \"id\": 1 }"), std::string::npos) << all;
    EXPECT_NE(all.find("Proc::Request: not valid"), std::string::npos) << all;
    EXPECT_NE(all.find("Call::Request: '{ \"method\": \"GetVersion\", \"params\": [ ], \"id\": 9 }'"),
              std::string::npos)
        << all;
    EXPECT_NE(all.find("Call::Request: '{ \"method\": \"AdminLogin\", \"params\": \"***\", \"id\": 7 }'"),
              std::string::npos)
        << all;
}

TEST(JsonRPCTrace, NoTraceAtTheDefaultLevel)
{
    std::vector<std::string> lines;
    Ravo::SetLogger(new CaptureLogger(&lines));
    {
        Endpoint e;
        // Without SetLogLevel(0) neither a broken stream nor an outgoing request writes any line.
        EXPECT_EQ(e.ProcessInput(Req("GetProtocol", "[]", "1") + "{\"id\":1}"), -1);
        e.CallRequest("GetVersion", 2, JsonValue::Pack("[]"));
    }
    Ravo::SetLogger(nullptr);
    EXPECT_TRUE(lines.empty());
}

// What an answer was made from lives until its transport has sent it, and no
// longer than the next request or the endpoint.
TEST(JsonRPCAnswered, KeptUntilTheAnswerGoesOrTheNextRequest)
{
    int alive = 0;
    // Each source() call counts up and returns a shared_ptr whose deleter counts down, so alive
    // shows how many sources are still held.
    auto source = [&alive] {
        ++alive;
        return std::shared_ptr<const void>(new int(0), [&alive](const void* p) {
            --alive;
            delete static_cast<const int*>(p);
        });
    };
    // While an answer is kept, its response tree holds StatJson above this baseline.
    const long jBase = static_cast<long>(Ravo::StatGet(Ravo::StatJson));
    {
        Endpoint e;
        e.RegisterMethod("Keep", new Fn([&](JsonRPCArgs& a) {
                             // Answer sets the result and hands the engine an owner to keep until
                             // the answer is sent.
                             a.Answer(JsonValue::Pack("[s]", "rows"), source());
                             return 1;
                         }));
        ASSERT_EQ(e.ProcessInput(Req("Keep", "[]", "1")), 1);
        EXPECT_EQ(alive, 1) << "released before the answer went out";
        EXPECT_GT(static_cast<long>(Ravo::StatGet(Ravo::StatJson)), jBase) << "the response tree is kept too";
        {
            // TakeAnswer moves the bytes and their source out together; both go when answer leaves
            // scope.
            const Ravo::JsonRPCAnswer answer = e.TakeAnswer();
            EXPECT_EQ(answer.bytes, "{ \"result\": [ \"rows\" ], \"error\": null, \"id\": 1 }");
            EXPECT_TRUE(e.OutputBuffer().empty());
            EXPECT_EQ(alive, 1) << "the answer holds its source until it goes";
        }
        EXPECT_EQ(alive, 0);
        EXPECT_EQ(static_cast<long>(Ravo::StatGet(Ravo::StatJson)), jBase);

        // Unreleased, the next request lets it go; two in one piece keep only the last.
        ASSERT_EQ(e.ProcessInput(Req("Keep", "[]", "2")), 1);
        // Each new request releases the source of the last unsent answer; within this call the
        // source for 3 goes when 4 runs, leaving one alive.
        ASSERT_EQ(e.ProcessInput(Req("Keep", "[]", "3") + Req("Keep", "[]", "4")), 2);
        EXPECT_EQ(alive, 1);
        ASSERT_EQ(e.ProcessInput(Req("Keep", "[]", "5")), 1);
        EXPECT_EQ(alive, 1);
        // find and rfind agree only if id 4 appears once in the output.
        EXPECT_EQ(e.OutputBuffer().find("\"id\": 4"), e.OutputBuffer().rfind("\"id\": 4")) << "each answered once";
    }
    EXPECT_EQ(alive, 0) << "the endpoint lets go of what it kept";
    EXPECT_EQ(static_cast<long>(Ravo::StatGet(Ravo::StatJson)), jBase);
}

// A method that answers with ready text gets the very bytes it would get by
// answering with the value, whatever the id and whether it succeeded.
TEST(JsonRPCAnswerText, SameBytesAsTheValueAnswer)
{
    struct Twin : JsonRPC {
        Twin() : JsonRPC(ServerInputLimit, -1)
        {
            // For ok 0 and 1 each, a Value method sets the result to the first param and a Text
            // method writes that param as text through AnswerText.
            for (int ok : {0, 1}) {
                RegisterMethod(std::string("Value") + char('0' + ok), new Fn([ok](JsonRPCArgs& a) {
                                   *a.result = a.params->At(0);
                                   return ok;
                               }));
                RegisterMethod(std::string("Text") + char('0' + ok), new Fn([ok](JsonRPCArgs& a) {
                                   a.AnswerText(a.params->At(0).ToString());
                                   return ok;
                               }));
            }
        }
    };
    // The ids include negatives, escaped strings, decimals, exponents, objects, arrays and
    // booleans, so both ways of answering must write each id identically.
    const char* const ids[] = {"7", "-3", "\"a\\/\\\"b\\u0001\"", "1.50", "1e3", "{\"k\":[1,{}]}", "[]", "true"};
    const char* const results[] = {"{\"nrows\":1,\"data\":[\"a/b\",null]}", "\"x\"", "[ ]", "12"};
    for (const char* id : ids) {
        for (const char* result : results) {
            for (const char* ok : {"0", "1"}) {
                // A fresh pair per combination, compared on their whole output.
                Twin byValue, byText;
                ASSERT_EQ(1, byValue.ProcessInput(Req(std::string("Value") + ok, std::string("[") + result + "]", id)));
                ASSERT_EQ(1, byText.ProcessInput(Req(std::string("Text") + ok, std::string("[") + result + "]", id)));
                EXPECT_EQ(byValue.OutputBuffer(), byText.OutputBuffer()) << id << " " << result << " " << ok;
            }
        }
    }
    // Called outside an engine, the text is read back as a value.
    JsonValue result;
    // With no engine behind args, AnswerText parses the text into result.
    JsonRPCArgs args{"m", 1, nullptr, &result};
    args.AnswerText("{ \"a\": [ 1 ] }");
    EXPECT_EQ(result.ToString(), "{ \"a\": [ 1 ] }");
}

// A method that runs out of memory is answered as a failed call, once logged;
// the endpoint, and what it answers next, go on.
TEST(JsonRPCMethods, MemoryRunningOutIsAnErrorAnswer)
{
    std::vector<std::string> lines;
    Ravo::SetLogger(new CaptureLogger(&lines));
    {
        Endpoint e;
        // The method writes answer text and then throws std::bad_alloc; the partial answer must
        // not reach the output.
        e.RegisterMethod("Hungry", new Fn([](JsonRPCArgs& a) -> int {
                             a.AnswerText(std::string(1000, 'x'));
                             throw std::bad_alloc();
                         }));
        // Three handled: the second Hungry has no id, so it fails unanswered, while GetProtocol
        // between the two answers normally.
        EXPECT_EQ(e.ProcessInput(Req("Hungry", "[]", "1") + Req("GetProtocol", "[]", "2") + Req("Hungry", "[]", "")),
                  3);
        EXPECT_EQ(e.OutputBuffer(), "{ \"result\": null, \"error\": \"unspecified error\", \"id\": 1 }"
                                    "{ \"result\": 2050, \"error\": null, \"id\": 2 }");
    }
    Ravo::SetLogger(nullptr);
    // One group 300 line for each Hungry call, the notification included.
    ASSERT_EQ(lines.size(), 2u);
    for (const auto& l : lines)
        EXPECT_EQ(l, "300 Request 'Hungry' failed: out of memory");
}
