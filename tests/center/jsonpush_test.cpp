/*
 * Tests the push parser from jsonpush.h by handing it input one byte at a time and turning each
 * callback event into a short token such as "[", "k:a" or "i:1". A Recorder collects those tokens
 * and can refuse one chosen event. The feed helper builds a config from Options, records the index
 * of the first refused byte, calls json_push_finish only when every byte was taken, and reads the
 * error code in either case. The table test compares joined tokens, refusal index and error code
 * per input, and the later tests cover nesting depth, long strings, integer width, float range,
 * finishing, refusal and bad arguments.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "center/jsonpush.h"

namespace {

// Bytes outside printable ASCII as \xNN, so that expectations stay readable.
std::string printable(const char* data, size_t length)
{
    // Each byte below 0x20 or from 0x7F up becomes four characters in lowercase hex: tab gives
    // "\x09" and 0xC3 gives "\xc3". All other bytes are copied as they are.
    std::string out;
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(data[i]);
        if (c < 0x20 || c >= 0x7F) {
            // Eight bytes are enough: "\xff" is four characters plus the terminating NUL.
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Reused across all of one feed call. stringsTerminated starts true and, once cleared, stays
// false, so a single unterminated string anywhere fails the check in feed.
struct Recorder {
    std::vector<std::string> events;
    int refuseAt = -1;  // the event number that the callback refuses
    bool stringsTerminated = true;
    bool floatsAsText = false;

    static int callback(void* context, int type, const json_push_value* value)
    {
        auto* self = static_cast<Recorder*>(context);
        self->events.push_back(describe(type, value, self));
        // The event has just been pushed, so size() - 1 is its zero-based index. With the default
        // refuseAt of -1 no index can match, so every event is accepted. With refuseAt = 1 and
        // "[1,2]", "[" is accepted and "i:1" gets 0.
        return static_cast<int>(self->events.size()) - 1 == self->refuseAt ? 0 : 1;
    }

    static std::string describe(int type, const json_push_value* v, Recorder* self)
    {
        switch (type) {
        case JPUSH_T_ARRAY_BEGIN: return "[";
        case JPUSH_T_ARRAY_END: return "]";
        case JPUSH_T_OBJECT_BEGIN: return "{";
        case JPUSH_T_OBJECT_END: return "}";
        case JPUSH_T_NULL: return "null";
        case JPUSH_T_TRUE: return "true";
        case JPUSH_T_FALSE: return "false";
        // The cast to long long lets to_string print json_push_int at whatever width this build
        // gives it.
        case JPUSH_T_INTEGER: return "i:" + std::to_string(static_cast<long long>(v->vu.integer_value));
        case JPUSH_T_FLOAT: {
            // With floats_as_text the number arrives in vu.str as written, not in float_value, so
            // this flag must match the config.
            if (self->floatsAsText)
                return "t:" + printable(v->vu.str.value, v->vu.str.length);
            char text[40];
            // %.17g prints enough digits to round-trip a double, which is why -0.5e-1 shows up as
            // -0.050000000000000003 in the table.
            std::snprintf(text, sizeof text, "f:%.17g", v->vu.float_value);
            return text;
        }
        case JPUSH_T_STRING:
        case JPUSH_T_KEY:
            if (v->vu.str.value[v->vu.str.length] != 0)
                self->stringsTerminated = false;
            return (type == JPUSH_T_KEY ? "k:" : "s:") + printable(v->vu.str.value, v->vu.str.length);
        default:
            // Any unexpected type still shows up, as "?" and its number, so it breaks the string
            // comparison instead of passing silently.
            return "?" + std::to_string(type);
        }
    }

    std::string joined() const
    {
        std::string out;
        for (const std::string& e : events)
            out += (out.empty() ? "" : " ") + e;
        return out;
    }
};

struct Options {
    // These are the test's defaults, not the library's: depth 128 and comments on. BadArguments
    // checks that the library defaults are 127 and off.
    int depth = 128;
    bool comments = true;
    bool floatsAsText = false;
};

struct Outcome {
    std::string events;
    // -1 means no byte was refused. finished keeps -1 when a byte was refused, because finish is
    // then never called.
    int rejectedAt = -1;
    int error = 0;
    int finished = -1;  // json_push_finish, when every byte was taken
};

Outcome feed(const std::string& input, const Options& options = Options(), Recorder* recorder = nullptr)
{
    Recorder local;
    // A caller passes its own Recorder when it needs the raw event list afterwards; otherwise a
    // local one is used.
    Recorder& r = recorder ? *recorder : local;
    json_push_config config;
    json_push_config_init(&config);
    config.callback = &Recorder::callback;
    config.callback_ctx = &r;
    config.depth = options.depth;
    config.allow_comments = options.comments;
    config.floats_as_text = options.floatsAsText;
    // The Recorder must know the same floats_as_text setting, or describe would read the wrong
    // member of the value union.
    r.floatsAsText = options.floatsAsText;
    json_push_state* jc = json_push_create(&config);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros cannot be used in a function that
    // returns a value.
    EXPECT_NE(jc, nullptr);
    Outcome out;
    for (size_t i = 0; i < input.size(); ++i) {
        // The cast to unsigned char keeps bytes from 0x80 up as 128..255. A negative value such as
        // -1 is refused with JPUSH_E_INVALID_CHAR, as BadArguments shows.
        if (!json_push_feed_char(jc, static_cast<unsigned char>(input[i]))) {
            out.rejectedAt = static_cast<int>(i);
            break;
        }
    }
    if (out.rejectedAt < 0)
        out.finished = json_push_finish(jc);
    // The error is read on both paths. A refusal by the callback leaves it at 0, which is how that
    // case is told apart from a syntax error.
    out.error = json_push_last_error(jc);
    out.events = r.joined();
    EXPECT_TRUE(r.stringsTerminated) << input;
    json_push_destroy(jc);
    return out;
}

// rejectedAt is the index of the refused byte. error is the numeric code compared with
// json_push_last_error. Only the last two table rows turn comments off.
struct Case {
    const char* input;
    const char* events;
    int rejectedAt;  // -1: every byte taken
    int error;
    bool comments = true;
};

TEST(JsonPush, EventsRejectionsAndErrorCodes)
{
    using namespace std::string_literals;
    // For example, {"{}x","{ }",2,1}: '{' and '}' give "{ }", then 'x' at index 2 is refused with
    // code 1. In "[1,]" the integer is delivered when ',' ends it, so the tokens are "[ i:1"
    // before ']' at index 3 is refused.
    const Case cases[] = {
        // Top level: one object or array, blanks around it.
        {"{}", "{ }", -1, 0},
        {"[]", "[ ]", -1, 0},
        {" \t\r\n{} \n", "{ }", -1, 0},
        {"{}x", "{ }", 2, 1},
        {"{}{}", "{ }", 2, 1},
        {"[][", "[ ]", 2, 1},
        {"5", "", 0, 1},
        {"true", "", 0, 1},
        {"\"s\"", "", 0, 1},
        {"]", "", 0, 7},
        {"}", "", 0, 7},
        {"{}}", "{ } }", 2, 7},
        {"{}]", "{ } ]", 2, 7},
        {"{},", "{ }", 2, 0},
        {"[1]\x7f", "[ i:1 ]", 3, 1},
        // Commas, colons and brackets.
        {"[1,]", "[ i:1", 3, 1},
        {"{\"a\":1,}", "{ k:a i:1", 7, 8},
        {"[,1]", "[", 1, 7},
        {"[1}", "[ i:1 }", 2, 7},
        {"{\"a\" 1}", "{ k:a", 5, 9},
        {"{1:2}", "{", 1, 8},
        {"{\"a\":1 \"b\":2}", "{ k:a", 7, 1},
        {"{\"a\":1,\"b\"}", "{ k:a i:1 k:b", 10, 9},
        {"[\x01", "[", 1, 7},
        // Numbers.
        {"[01]", "[", 2, 5},
        {"[-01]", "[", 3, 5},
        {"[-]", "[", 2, 5},
        {"[+1]", "[", 1, 7},
        {"[.5]", "[", 1, 7},
        {"[1,+1]", "[ i:1", 3, 1},
        {"[0e1]", "[", 2, 5},
        {"[0.e1]", "[ f:0 ]", -1, 0},
        {"[1.]", "[ f:1 ]", -1, 0},
        {"[1E+2]", "[ f:100 ]", -1, 0},
        {"[1e]", "[", 3, 5},
        {"[1.5.2]", "[", 4, 5},
        {"[-0.5e-1,12,-7,0]", "[ f:-0.050000000000000003 i:12 i:-7 i:0 ]", -1, 0},
        {"[1 , 2 ]", "[ i:1 i:2 ]", -1, 0},
        // Keywords.
        {"{\"n\":null,\"t\":true,\"f\":false}", "{ k:n null k:t true k:f false }", -1, 0},
        {"[tru]", "[", 4, 2},
        {"[nul,1]", "[", 4, 2},
        {"[true false]", "[", 6, 1},
        // Strings.
        {"[\"a\tb\"]", "[", 3, 1},
        {"[\"a\nb\"]", "[", 3, 1},
        {"[\"a\rb\"]", "[", 3, 1},
        {"[\"a\x01" "b\"]", "[", 3, 1},
        {"[\"\x80\xff\"]", "[ s:\\x80\\xff ]", -1, 0},
        {"[\"a/*b*/\"]", "[ s:a/*b*/ ]", -1, 0},
        {"{\"\":1}", "{ k: i:1 }", -1, 0},
        {"[\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"]", "[ s:\"\\/\\x08\\x0c\\x0a\\x0d\\x09 ]", -1, 0},
        {"[\"\\x\"]", "[", 3, 3},
        {"[\"\\u00e9\"]", "[ s:\\xc3\\xa9 ]", -1, 0},
        {"[\"\\u00E9\\u20AC\\u0041\"]", "[ s:\\xc3\\xa9\\xe2\\x82\\xacA ]", -1, 0},
        {"[\"\\ud83d\\ude00\"]", "[ s:\\xf0\\x9f\\x98\\x80 ]", -1, 0},
        {"{\"\\uD83D\\uDE00\":0}", "{ k:\\xf0\\x9f\\x98\\x80 i:0 }", -1, 0},
        {"[\"\\ude00\"]", "[", 7, 4},
        {"[\"\\ud83d\"]", "[", 8, 4},
        {"[\"\\ud83d\\n\"]", "[", 9, 4},
        {"[\"\\ud83dx\"]", "[", 8, 4},
        {"[\"\\ud83d\\ud83d\"]", "[", 13, 4},
        {"[\"\\u00G0\"]", "[", 6, 4},
        {"[\"unterminated", "[", -1, 7},
        // Comments.
        {"/*a*/[1/*b*/,2]/*c*/", "[ i:1 i:2 ]", -1, 0},
        {"{/*x*/\"a\"/*y*/:/*z*/[/*w*/]/*v*/}", "{ k:a [ ] }", -1, 0},
        {"{\"a\":1/**/}", "{ k:a i:1 }", -1, 0},
        {"[/***/1 /* ** */]", "[ i:1 ]", -1, 0},
        {"//", "", 1, 1},
        {"[1e5/**/]", "[", 4, 5},
        {"[1e5 /**/]", "[ f:100000 ]", -1, 0},
        {"[tru/**/]", "[", 4, 2},
        {"[/*\x01*/]", "[", 3, 1},
        {"[1/**/]", "[", 2, 0, false},
        {"/**/[]", "", 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        Options options;
        options.comments = c.comments;
        const Outcome out = feed(c.input, options);
        EXPECT_EQ(out.events, c.events);
        EXPECT_EQ(out.rejectedAt, c.rejectedAt);
        EXPECT_EQ(out.error, c.error);
        // finish is expected to return 1 only for clean runs. "[\"unterminated" takes every byte
        // but carries an error from finish, so it is left out of this check.
        if (c.rejectedAt < 0 && c.error == 0) {
            EXPECT_EQ(out.finished, 1);
        }
    }
}

TEST(JsonPush, NulFromEscapeIsCountedInTheLength)
{
    // The escape puts a NUL in the middle of the string. The expected "a\x00b" shows that the
    // reported length is 3, not what strlen would give.
    const Outcome out = feed(std::string("[\"a\\u0000b\"]"));
    EXPECT_EQ(out.events, "[ s:a\\x00b ]");
    EXPECT_EQ(out.finished, 1);
}

TEST(JsonPush, DepthLimit)
{
    struct DepthCase {
        int depth;
        // Depth 0 behaves like depth 1 here: one '[' is taken and the second is refused.
        int accepted;  // nested '[' taken; the next one is refused with error 6
    };
    for (const DepthCase& c : {DepthCase{128, 128}, DepthCase{1, 1}, DepthCase{0, 1}, DepthCase{200, 200},
                               DepthCase{2, 2}}) {
        SCOPED_TRACE(c.depth);
        Options options;
        options.depth = c.depth;
        Recorder r;
        // For depth 2 the input is "[[[": the third '[' at index 2 is refused, yet three begin
        // events are recorded.
        const Outcome out = feed(std::string(static_cast<size_t>(c.accepted) + 1, '['), options, &r);
        EXPECT_EQ(out.rejectedAt, c.accepted);
        EXPECT_EQ(out.error, JPUSH_E_NESTING_DEPTH);
        // The refused bracket still delivers its begin event.
        EXPECT_EQ(r.events.size(), static_cast<size_t>(c.accepted) + 1);

        // Exactly the allowed depth, opened and closed, must still finish with 1.
        const std::string full = std::string(static_cast<size_t>(c.accepted), '[') +
                                 std::string(static_cast<size_t>(c.accepted), ']');
        EXPECT_EQ(feed(full, options).finished, 1);
    }

    // Objects count as well: key and value modes replace each other in place.
    Options two;
    two.depth = 2;
    EXPECT_EQ(feed("{\"a\":[],\"b\":{\"c\":1}}", two).finished, 1);
    // '{' and the first '[' take the two levels, so the second '[' at index 6 is refused.
    EXPECT_EQ(feed("{\"a\":[[", two).rejectedAt, 6);

    // The default configuration allows 127.
    json_push_state* jc = json_push_create(nullptr);
    for (int i = 0; i < 127; ++i)
        ASSERT_EQ(json_push_feed_char(jc, '['), 1);
    EXPECT_EQ(json_push_feed_char(jc, '['), 0);
    EXPECT_EQ(json_push_last_error(jc), JPUSH_E_NESTING_DEPTH);
    json_push_destroy(jc);
}

TEST(JsonPush, UnlimitedDepthGrowsTheStack)
{
    Options options;
    // A depth of -1 sets no limit, so 1000 nested arrays are all accepted.
    options.depth = -1;
    const std::string deep = std::string(1000, '[') + std::string(1000, ']');
    const Outcome out = feed(deep, options);
    EXPECT_EQ(out.rejectedAt, -1);
    EXPECT_EQ(out.finished, 1);
}

TEST(JsonPush, LongStringIsDeliveredWhole)
{
    std::string text;
    for (int i = 0; i < 10000; ++i)
        text += static_cast<char>('a' + i % 26);
    Recorder r;
    // The second string mixes 5000 plain bytes with an escape, which must come out as the bytes c3
    // a9. The four events are "[", two strings and "]".
    const Outcome out = feed("[\"" + text + "\",\"" + text.substr(0, 5000) + "\\u00e9\"]", Options(), &r);
    ASSERT_EQ(out.finished, 1);
    ASSERT_EQ(r.events.size(), 4u);
    EXPECT_EQ(r.events[1], "s:" + text);
    EXPECT_EQ(r.events[2], "s:" + text.substr(0, 5000) + "\\xc3\\xa9");
}

TEST(JsonPush, IntegerWidthOfTheBuild)
{
    const std::string input =
        "[2147483647,-2147483648,2147483648,-2147483649,9223372036854775807,-9223372036854775808,"
        "9223372036854775808,-9223372036854775809,123456789012345678901234567890]";
#if KORVA_JSON_INT_BITS == 32
    // With 32-bit integers every value beyond that range, including the 30-digit one, is held at
    // 2147483647 or -2147483648.
    const char* expected =
        "[ i:2147483647 i:-2147483648 i:2147483647 i:-2147483648 i:2147483647 i:-2147483648 "
        "i:2147483647 i:-2147483648 i:2147483647 ]";
#else
    // With 64-bit integers the values clamp only beyond the int64 limits, and the 30-digit number
    // gives the maximum.
    const char* expected =
        "[ i:2147483647 i:-2147483648 i:2147483648 i:-2147483649 i:9223372036854775807 "
        "i:-9223372036854775808 i:9223372036854775807 i:-9223372036854775808 i:9223372036854775807 ]";
#endif
    EXPECT_EQ(feed(input).events, expected);
    // Ties the build macro to the actual size of json_push_int, so the #if above picks the right
    // expectations.
    EXPECT_EQ(sizeof(json_push_int) * 8, static_cast<size_t>(KORVA_JSON_INT_BITS));
}

TEST(JsonPush, FloatsOutOfRangeAndAsText)
{
    // Overflow gives ±inf and underflow gives a zero that keeps its sign. 0.01e311 (1e309)
    // overflows, 1000e-400 (1e-397) underflows, and 4.9e-324, the smallest denormal, survives.
    EXPECT_EQ(feed("[1e999,-1e999,1e-999,-1e-400,4.9e-324,0.01e311,1000e-400,1e99999999999999999999]").events,
              "[ f:inf f:-inf f:0 f:-0 f:4.9406564584124654e-324 f:inf f:0 f:inf ]");
    EXPECT_EQ(feed("[1.7976931348623157e308,1e308]").events,
              "[ f:1.7976931348623157e+308 f:1e+308 ]");

    Options text;
    text.floatsAsText = true;
    // As text, each number is kept exactly as written: "2e3" is not turned into 2000, and the
    // blank after 1.5 is not part of the token.
    EXPECT_EQ(feed("[1.5 ,2e3,-0.25]", text).events, "[ t:1.5 t:2e3 t:-0.25 ]");
}

TEST(JsonPush, FinishNeedsOneWholeDocumentOrNothing)
{
    struct FinishCase {
        const char* input;
        int result;
    };
    // Empty or all-blank input finishes with 1. An open array, key, string or comment makes finish
    // return 0 with JPUSH_E_UNBALANCED.
    for (const FinishCase& c : {FinishCase{"", 1}, FinishCase{"  ", 1}, FinishCase{"[", 0},
                                FinishCase{"[]", 1}, FinishCase{"[] /*", 0}, FinishCase{"[] /**/ ", 1},
                                FinishCase{"{\"a\"", 0}, FinishCase{"[\"x", 0}, FinishCase{"/*", 0}}) {
        SCOPED_TRACE(c.input);
        const Outcome out = feed(c.input);
        EXPECT_EQ(out.finished, c.result);
        EXPECT_EQ(out.error, c.result ? 0 : JPUSH_E_UNBALANCED);
    }

    // A finished state takes no further bytes.
    json_push_state* jc = json_push_create(nullptr);
    ASSERT_EQ(json_push_feed_char(jc, '['), 1);
    ASSERT_EQ(json_push_feed_char(jc, ']'), 1);
    ASSERT_EQ(json_push_finish(jc), 1);
    // After a successful finish even a blank is refused.
    EXPECT_EQ(json_push_feed_char(jc, ' '), 0);
    json_push_destroy(jc);
}

TEST(JsonPush, CallbackRefusalAndMissingCallback)
{
    Recorder r;
    r.refuseAt = 1;  // the integer
    // Refusing event 1 ("i:1") makes the comma at index 2 refused, since that comma is what
    // delivers the integer. The error stays 0.
    const Outcome out = feed("[1,2]", Options(), &r);
    EXPECT_EQ(out.rejectedAt, 2);
    EXPECT_EQ(out.error, 0);

    json_push_config config;
    json_push_config_init(&config);
    // A config with no callback still parses a whole document and finishes.
    json_push_state* jc = json_push_create(&config);
    for (const char c : std::string("[1,2.5,{\"a\":\"b\"},null]"))
        ASSERT_EQ(json_push_feed_char(jc, static_cast<unsigned char>(c)), 1);
    EXPECT_EQ(json_push_finish(jc), 1);
    json_push_destroy(jc);
}

TEST(JsonPush, BadArguments)
{
    json_push_state* jc = json_push_create(nullptr);
    // -1 lies outside the byte range 0..255.
    EXPECT_EQ(json_push_feed_char(jc, -1), 0);
    EXPECT_EQ(json_push_last_error(jc), JPUSH_E_INVALID_CHAR);
    json_push_destroy(jc);
    // Null pointers are accepted by destroy and config_init, and feeding or finishing a null state
    // returns 0.
    json_push_destroy(nullptr);
    json_push_config_init(nullptr);
    EXPECT_EQ(json_push_feed_char(nullptr, '['), 0);
    EXPECT_EQ(json_push_finish(nullptr), 0);

    json_push_config defaults;
    json_push_config_init(&defaults);
    EXPECT_EQ(defaults.callback, nullptr);
    EXPECT_EQ(defaults.depth, 127);
    EXPECT_EQ(defaults.allow_comments, 0);
    EXPECT_EQ(defaults.floats_as_text, 0);
}

TEST(JsonPush, WhitespaceText)
{
    struct WsCase {
        const char* text;
        int result;
    };
    // Only space, tab, CR and LF count as whitespace: "\v" gives 0, empty text gives 1 and a null
    // pointer gives 0.
    for (const WsCase& c : {WsCase{"", 1}, WsCase{" \t\r\n", 1}, WsCase{" x", 0}, WsCase{"\v", 0},
                            WsCase{nullptr, 0}})
        EXPECT_EQ(json_push_is_whitespace_text(c.text), c.result) << (c.text ? c.text : "(null)");
}

}  // namespace
