/*
 * Exercises Ravo::JsonValue, a handle over json-c objects, through packing, unpacking,
 * serialising, parsing and member and element access. Table tests build each value in a lambda and
 * compare either its ToString text or Unpack's count plus what landed in the out pointers, with
 * SCOPED_TRACE naming the failing row. Copies of a handle share one object, so later tests check
 * that a change made through one handle shows through the others. The last test checks that the
 * StatJson counter rises with live references and returns to its base once every handle is gone.
 */
#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json-c/json_object.h>

#include "server/rpc/JsonValue.h"
#include "server/base/StatCounter.h"

using Ravo::JsonValue;

namespace {

// One row of a text table: make builds the value only when the row runs, so a failure while
// building stays inside that row's trace; text is the exact ToString output expected.
struct TextCase {
    const char* name;
    std::function<JsonValue()> make;
    const char* text;
};

// Builds and serialises each case in order; EXPECT rather than ASSERT lets later rows still run
// after a mismatch.
void ExpectTexts(const std::vector<TextCase>& cases)
{
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.make().ToString(), c.text);
    }
}

}  // namespace

// The rows pin Pack's format rules. A leading '[' collects letters into an array up to ']' or the
// end of the format; any other first letter yields a single value and ignores the rest. 'n' still
// consumes an argument while an unknown letter consumes none, so in "[xi]" the 4 goes to 'i'.
TEST(JsonValuePack, BuildsValuesFromFormat)
{
    // inner is built once outside the lambdas and handed in through AddRef, because 'o' takes over
    // a reference; each row that uses it takes a reference of its own.
    JsonValue inner = JsonValue::Pack("[i]", 7);
    ExpectTexts({
        {"empty array", [] { return JsonValue::Pack("[]"); }, "[ ]"},
        {"open bracket only", [] { return JsonValue::Pack("["); }, "[ ]"},
        {"empty format", [] { return JsonValue::Pack(""); }, ""},
        {"close bracket only", [] { return JsonValue::Pack("]"); }, ""},
        {"single value ignores the rest", [] { return JsonValue::Pack("si", "a", 1); }, "\"a\""},
        {"null takes one argument", [] { return JsonValue::Pack("[nsi]", nullptr, "x", 3); }, "[ null, \"x\", 3 ]"},
        {"unknown letter takes none", [] { return JsonValue::Pack("[xi]", 4); }, "[ null, 4 ]"},
        {"nested bracket is unknown", [] { return JsonValue::Pack("[[i]", 4); }, "[ null, 4 ]"},
        {"stops at close bracket", [] { return JsonValue::Pack("[i]i", 1, 2); }, "[ 1 ]"},
        {"all kinds", [] { return JsonValue::Pack("[bbfis]", true, false, 2.5, -3, "t"); },
         "[ true, false, 2.500000, -3, \"t\" ]"},
        {"wire login params", [] { return JsonValue::Pack("[ss]", "admin", "pw"); }, "[ \"admin\", \"pw\" ]"},
        {"double mixes with ints", [] { return JsonValue::Pack("[ifi]", 1, 0.25, 2); }, "[ 1, 0.250000, 2 ]"},
        {"single bool", [] { return JsonValue::Pack("b", 1); }, "true"},
        {"single int", [] { return JsonValue::Pack("i", INT_MIN); }, "-2147483648"},
        {"single null is empty", [] { return JsonValue::Pack("n", nullptr); }, ""},
        {"null string argument", [] { return JsonValue::Pack("[s]", static_cast<const char*>(nullptr)); }, "[ null ]"},
        {"value handed over into array", [&] { return JsonValue::Pack("[os]", inner.AddRef(), "z"); },
         "[ [ 7 ], \"z\" ]"},
        {"value handed over as result", [&] { return JsonValue::Pack("o", inner.AddRef()); }, "[ 7 ]"},
    });
}

// Appending to inner after packing shows up in outer, so 'o' stores the same json_object and not a
// copy of it.
TEST(JsonValuePack, HandedOverValueIsSharedNotCopied)
{
    JsonValue inner = JsonValue::NewArray();
    JsonValue outer = JsonValue::Pack("[o]", inner.AddRef());
    inner.Append(JsonValue(5));
    EXPECT_EQ(outer.ToString(), "[ [ 5 ] ]");
}

namespace {

// The pointers an Unpack call may fill, and what they hold afterwards.
struct Slots {
    // bSet records whether the call reported storing b, since false is both the default and a
    // value that can be stored.
    bool b = false;
    bool bSet = false;
    // -99 marks an untouched int or double; Describe leaves such fields out.
    int i = -99;
    double f = -99;
    const char* s = nullptr;

    // Builds text such as "i=1 s=x" from the fields that changed, in b, i, f, s order; the double
    // is cut to four characters, so 1.5 ("1.500000") prints as "1.50".
    std::string Describe() const
    {
        std::string out;
        // Joins the parts with one blank, with none before the first.
        auto add = [&](const std::string& part) { out += (out.empty() ? "" : " ") + part; };
        if (bSet)
            add(std::string("b=") + (b ? "1" : "0"));
        if (i != -99)
            add("i=" + std::to_string(i));
        if (f != -99)
            add("f=" + std::to_string(f).substr(0, 4));
        if (s)
            add(std::string("s=") + s);
        return out;
    }
};

}  // namespace

// Unpack returns how many letters it matched and filled; the rows check both that count and which
// out pointers were written.
TEST(JsonValueUnpack, CountsMatchedLetters)
{
    using Call = std::function<int(const JsonValue&, Slots&)>;
    // S is the shared "[s]" call into the string slot.
    const Call S = [](const JsonValue& v, Slots& o) { return v.Unpack("[s]", &o.s); };
    struct Case {
        const char* json;
        const char* what;
        Call call;
        int count;
        const char* stored;
    };
    // withBool sets bSet only when Unpack reports a match, so Describe shows b only when it was
    // stored.
    auto withBool = [](const char* fmt) {
        return Call([fmt](const JsonValue& v, Slots& o) {
            const int n = v.Unpack(fmt, &o.b);
            o.bSet = n > 0;
            return n;
        });
    };
    // is fills the int slot and then the string slot, in letter order.
    auto is = [](const char* fmt) {
        return Call([fmt](const JsonValue& v, Slots& o) { return v.Unpack(fmt, &o.i, &o.s); });
    };
    auto one = [](const char* fmt) {
        return Call([fmt](const JsonValue& v, Slots& o) {
            // Picks the slot from the first of i, f or s in the format: "[ns]" finds 's' and
            // passes &o.s, which 'n' does not consume, while "[]" finds none and passes no
            // pointer.
            switch (std::strpbrk(fmt, "ifs") ? *std::strpbrk(fmt, "ifs") : 0) {
            case 'i': return v.Unpack(fmt, &o.i);
            case 'f': return v.Unpack(fmt, &o.f);
            case 's': return v.Unpack(fmt, &o.s);
            default: return v.Unpack(fmt);
            }
        });
    };
    // Read down the rows: a letter that doesn't fit its element's type ends the walk with the
    // count so far. 'n' and an unknown letter each step over one element without counting it, yet
    // a JSON null element stops the walk. Letters after ']' are ignored, a missing ']' is
    // tolerated, and a number past 32 bits clamps to INT_MAX.
    const Case cases[] = {
        {"[\"a\",\"b\"]", "[s]", S, 1, "s=a"},
        {"[1]", "[s]", S, 0, ""},
        {"[]", "[s]", S, 0, ""},
        {"\"a\"", "[s] on a non-array", S, 0, ""},
        {"\"a\"", "s", one("s"), 1, "s=a"},
        {"true", "b", withBool("b"), 1, "b=1"},
        {"1", "b", withBool("b"), 0, ""},
        {"[false]", "[b]", withBool("[b]"), 1, "b=0"},
        {"[5,null]", "[is]", is("[is]"), 1, "i=5"},
        {"[1,\"x\"]", "[is]", is("[is]"), 2, "i=1 s=x"},
        {"[1,\"x\"]", "[is]i", is("[is]i"), 2, "i=1 s=x"},
        {"[1,\"x\",3]", "[is", is("[is"), 2, "i=1 s=x"},
        {"[1]", "[is]", is("[is]"), 1, "i=1"},
        {"[\"x\",5]", "[is] type mismatch first", is("[is]"), 0, ""},
        {"[7,\"x\"]", "[ns]", one("[ns]"), 1, "s=x"},
        {"[null,\"x\"]", "[ns]", one("[ns]"), 0, ""},
        {"[7,\"x\"]", "[qs]", one("[qs]"), 1, "s=x"},
        {"[1,2]", "[]", one("[]"), 0, ""},
        {"[1,2]", "]", one("]"), 0, ""},
        {"[1,2]", "empty format", one(""), 0, ""},
        {"[1.5]", "[i]", one("[i]"), 0, ""},
        {"[1]", "[f]", one("[f]"), 0, ""},
        {"[1.5]", "[f]", one("[f]"), 1, "f=1.50"},
        {"[4294967296]", "[i] beyond 32 bits", one("[i]"), 1, "i=2147483647"},
        {"{\"a\":1}", "[i] on an object", one("[i]"), 0, ""},
        {"{\"a\":1}", "i on an object", one("i"), 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.what) + " on " + c.json);
        // Parse must succeed here, so any count of zero comes from Unpack itself and not from an
        // empty handle.
        JsonValue v = JsonValue::Parse(c.json);
        ASSERT_TRUE(v.IsValid());
        // A fresh Slots for each row keeps earlier stores from showing up in later rows.
        Slots slots;
        EXPECT_EQ(c.call(v, slots), c.count);
        EXPECT_EQ(slots.Describe(), c.stored);
    }
}

TEST(JsonValueUnpack, EmptyHandleAndBorrowedObject)
{
    bool b = true;
    // An empty handle matches nothing and leaves the bool untouched, which is why b starts as
    // true.
    EXPECT_EQ(JsonValue().Unpack("b", &b), 0);
    EXPECT_TRUE(b);

    JsonValue v = JsonValue::Parse("[{\"k\":1}, null]");
    json_object* o = nullptr;
    // 'o' stores the element's json_object itself, the same pointer that At(0) wraps.
    ASSERT_EQ(v.Unpack("[o]", &o), 1);
    EXPECT_EQ(o, v.At(0).Object());
    // Borrowed: the array still holds the only reference besides the At handle.
    const uint32_t before = Ravo::StatGet(Ravo::StatJson);
    EXPECT_EQ(v.Unpack("[o]", &o), 1);
    EXPECT_EQ(Ravo::StatGet(Ravo::StatJson), before);
    // A null element ends the walk even for "o".
    EXPECT_EQ(v.Unpack("[oo]", &o, &o), 1);
}

// Fixes the exact text produced: blanks after ':' and ',' and inside brackets, six decimals for
// every double whether packed or parsed, '/' escaped, bytes above 0x7f passed as they are, and
// object keys kept in insertion order.
TEST(JsonValueText, SerialisesLikeThePeersExpect)
{
    ExpectTexts({
        {"request", [] {
             JsonValue r = JsonValue::NewObject();
             r.Set("method", JsonValue("QueryClientDB"));
             r.Set("params", JsonValue::Pack("[s]", "select 1"));
             r.Set("id", JsonValue(1));
             return r;
         },
         "{ \"method\": \"QueryClientDB\", \"params\": [ \"select 1\" ], \"id\": 1 }"},
        {"empty containers", [] { return JsonValue::Parse("{\"a\":{},\"b\":[]}"); }, "{ \"a\": { }, \"b\": [ ] }"},
        {"doubles with six decimals", [] { return JsonValue::Pack("[ffff]", 1.5, -0.125, 0.0, 1e-7); },
         "[ 1.500000, -0.125000, 0.000000, 0.000000 ]"},
        {"parsed doubles too", [] { return JsonValue::Parse("[1.5, 2e3, -1E-1, 0.1234567]"); },
         "[ 1.500000, 2000.000000, -0.100000, 0.123457 ]"},
        {"large double keeps every digit", [] { return JsonValue(1e130); },
         "1000000000000000059783078246051615185174929025233809070873635949832200820575113093631056034106660140"
         "3445681992244323541365884452864.000000"},
        {"slash and controls escaped", [] { return JsonValue("a/b\"c\\d\n\t\x01"); },
         "\"a\\/b\\\"c\\\\d\\n\\t\\u0001\""},
        {"raw bytes pass through", [] { return JsonValue("\xc4\x8d\xe8\xff"); }, "\"\xc4\x8d\xe8\xff\""},
        {"parsed raw bytes pass through", [] { return JsonValue::Parse("[\"\xe8\xff\"]"); }, "[ \"\xe8\xff\" ]"},
        {"64-bit integer kept", [] { return JsonValue::Parse("[4294967296]"); }, "[ 4294967296 ]"},
        {"null member", [] {
             JsonValue o = JsonValue::NewObject();
             o.Set("a", JsonValue());
             return o;
         },
         "{ \"a\": null }"},
        {"set again moves key to the end", [] {
             JsonValue o = JsonValue::Parse("{\"a\":1,\"b\":2}");
             // Set on an existing key removes the old member and appends the new one, so "a" moves
             // after "b".
             o.Set("a", JsonValue(3));
             return o;
         },
         "{ \"b\": 2, \"a\": 3 }"},
        {"set again with the same value", [] {
             JsonValue o = JsonValue::Parse("{\"a\":[1],\"b\":2}");
             // Get returns a handle to the member itself; the output shows that [ 1 ] survives
             // being set over itself and moves last.
             o.Set("a", o.Get("a"));
             return o;
         },
         "{ \"b\": 2, \"a\": [ 1 ] }"},
        {"bool and string by length", [] {
             // A default handle becomes an array on its first Append.
             JsonValue a;
             a.Append(JsonValue(true));
             // The length argument cuts "abcdef" to "abc".
             a.Append(JsonValue("abcdef", 3));
             a.Append(JsonValue(std::string("x\0y", 3)));
             return a;
         },
         "[ true, \"abc\", \"x\\u0000y\" ]"},
    });
}

TEST(JsonValueText, GettersOnEmptyAndOtherTypes)
{
    JsonValue empty;
    EXPECT_EQ(empty.GetType(), 0);
    EXPECT_FALSE(empty.IsValid());
    // An empty handle reads as "null" through GetString but as empty text through ToString.
    EXPECT_EQ(empty.GetString(), "null");
    EXPECT_EQ(empty.ToString(), "");
    EXPECT_EQ(empty.GetCString(), nullptr);
    EXPECT_FALSE(empty.GetBool());
    EXPECT_EQ(empty.GetInt(), 0);
    EXPECT_EQ(empty.GetDouble(), 0.0);
    EXPECT_EQ(empty.ArrayLength(), 0);
    EXPECT_FALSE(empty.Get("k").IsValid());
    EXPECT_FALSE(empty.At(0).IsValid());

    EXPECT_EQ(JsonValue(2.5).GetString(), "2.500000");
    EXPECT_EQ(JsonValue(12).GetString(), "12");
    EXPECT_EQ(JsonValue::Pack("[i]", 1).GetString(), "[ 1 ]");
    EXPECT_EQ(JsonValue(std::string("a\0b", 3)).GetString(), std::string("a\0b", 3));
    // A string converts from its leading numeric part after any leading blanks, so " -2.5e1x"
    // gives -25 and "x" gives 0.
    EXPECT_EQ(JsonValue("1.25").GetDouble(), 1.25);
    EXPECT_EQ(JsonValue(" -2.5e1x").GetDouble(), -25.0);
    EXPECT_EQ(JsonValue("x").GetDouble(), 0.0);
    EXPECT_EQ(JsonValue("42").GetInt(), 42);
    EXPECT_EQ(JsonValue(3).GetDouble(), 3.0);
    // Converting a double to int truncates: 3.9 gives 3.
    EXPECT_EQ(JsonValue(3.9).GetInt(), 3);
    EXPECT_TRUE(JsonValue(1).GetBool());
    // A 64-bit value below the int range clamps to INT_MIN, just as Unpack clamps a large value to
    // INT_MAX.
    EXPECT_EQ(JsonValue::Parse("[-9999999999]").At(0).GetInt(), INT_MIN);

    // Type codes run 1 to 6 for bool, double, int, object, array and string, with 0 for the empty
    // handle.
    const int types[] = {JsonValue(true).GetType(), JsonValue(1.0).GetType(), JsonValue(1).GetType(),
                         JsonValue::NewObject().GetType(), JsonValue::NewArray().GetType(), JsonValue("s").GetType()};
    EXPECT_EQ(std::vector<int>(std::begin(types), std::end(types)), (std::vector<int>{1, 2, 3, 4, 5, 6}));
}

// Parse gives a valid handle only for one complete value. Text after an embedded NUL is ignored,
// so "{}\0{" parses as {}, while a NUL inside the value makes it fail.
TEST(JsonValueParse, SucceedsOnlyOnACompleteValue)
{
    struct Case {
        std::string text;
        bool valid;
        const char* out;
    };
    const Case cases[] = {
        {"{", false, ""},
        {"", false, ""},
        {"[1,", false, ""},
        {"{\"a\":}", false, ""},
        {"{\"a\" 1}", false, ""},
        {"\"open", false, ""},
        {"null", false, ""},  // JSON null is the empty handle
        {"{}", true, "{ }"},
        {" [1, \"x\"] ", true, "[ 1, \"x\" ]"},
        {"7", true, "7"},
        {std::string("{}\0{", 4), true, "{ }"},
        {std::string("{\0}", 3), false, ""},
        {"{\"a\":null}", true, "{ \"a\": null }"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        JsonValue v = JsonValue::Parse(c.text);
        EXPECT_EQ(v.IsValid(), c.valid);
        EXPECT_EQ(v.ToString(), c.out);
    }
    // Nesting beyond json-c's depth is refused, not a crash.
    EXPECT_FALSE(JsonValue::Parse(std::string(5000, '[')).IsValid());
}

// Set and Remove return 0 on success; on a non-object they return the handle's type. Removing a
// missing key gives -1, and Remove on an empty handle gives 0.
TEST(JsonValueObject, MembersAndResults)
{
    JsonValue o;
    EXPECT_EQ(o.Set("a", JsonValue(1)), 0);  // an empty handle becomes an object
    EXPECT_EQ(o.GetType(), JsonValue::TypeObject);
    EXPECT_EQ(o.Set("n", JsonValue()), 0);
    EXPECT_FALSE(o.Get("n").IsValid());  // null member reads like a missing one
    EXPECT_FALSE(o.Get("missing").IsValid());
    EXPECT_EQ(o.Get("a").GetInt(), 1);
    EXPECT_EQ(o.Remove("a"), 0);
    // A second Remove of the same key fails with -1.
    EXPECT_EQ(o.Remove("a"), -1);
    // An empty handle has nothing to remove and reports success.
    EXPECT_EQ(JsonValue().Remove("a"), 0);

    JsonValue arr = JsonValue::NewArray();
    // On an array, Set returns TypeArray and changes nothing.
    EXPECT_EQ(arr.Set("k", JsonValue(1)), JsonValue::TypeArray);
    EXPECT_EQ(arr.Remove("k"), JsonValue::TypeArray);
    EXPECT_EQ(arr.ToString(), "[ ]");
    EXPECT_FALSE(arr.Get("k").IsValid());

    // Copies share: a change through one handle shows through the other.
    JsonValue copy = o;
    copy.Set("b", JsonValue("x"));
    EXPECT_EQ(o.Get("b").GetString(), "x");
    JsonValue member = o.Get("b");
    JsonValue child = JsonValue::NewArray();
    // Set shares child instead of copying it, so the Append made afterwards shows in o's text.
    o.Set("c", child);
    child.Append(JsonValue(9));
    EXPECT_EQ(o.ToString(), "{ \"n\": null, \"b\": \"x\", \"c\": [ 9 ] }");
}

// Append and PutAt return 0 on success and -1 on a negative index or a non-array; At returns an
// empty handle for null, out-of-range and negative indexes.
TEST(JsonValueArray, AppendPutAtAndAt)
{
    JsonValue a;
    EXPECT_EQ(a.Append(JsonValue(1)), 0);  // an empty handle becomes an array
    EXPECT_EQ(a.Append(JsonValue()), 0);
    EXPECT_EQ(a.PutAt(JsonValue("x"), 4), 0);  // the gap fills with nulls
    EXPECT_EQ(a.ToString(), "[ 1, null, null, null, \"x\" ]");
    EXPECT_EQ(a.ArrayLength(), 5);
    EXPECT_EQ(a.PutAt(JsonValue(2), 0), 0);  // replaces
    EXPECT_EQ(a.At(0).GetInt(), 2);
    // A null slot reads as an empty handle, just like a missing one.
    EXPECT_FALSE(a.At(1).IsValid());
    EXPECT_FALSE(a.At(5).IsValid());
    EXPECT_EQ(a.At(4).GetString(), "x");

    // A negative index fails cleanly and leaves the array alone.
    EXPECT_EQ(a.PutAt(JsonValue(3), -1), -1);
    EXPECT_EQ(a.PutAt(JsonValue(3), INT_MIN), -1);
    EXPECT_FALSE(a.At(-1).IsValid());
    EXPECT_FALSE(a.At(INT_MIN).IsValid());
    EXPECT_EQ(a.ToString(), "[ 2, null, null, null, \"x\" ]");
    JsonValue none;
    // PutAt with a bad index on an empty handle fails before turning the handle into an array.
    EXPECT_EQ(none.PutAt(JsonValue(3), -1), -1);
    EXPECT_FALSE(none.IsValid());

    JsonValue obj = JsonValue::NewObject();
    // An object handle refuses array edits with -1 and stays as it was.
    EXPECT_EQ(obj.Append(JsonValue(1)), -1);
    EXPECT_EQ(obj.PutAt(JsonValue(1), 0), -1);
    EXPECT_EQ(obj.ArrayLength(), 0);
    EXPECT_FALSE(obj.At(0).IsValid());
    EXPECT_EQ(obj.ToString(), "{ }");
}

// Counter J must come back to where it was once every handle is gone, or the
// hourly dump would show a leak that is not there (or hide one that is).
TEST(JsonValueStats, ReferenceCountReturnsToBase)
{
    const uint32_t base = Ravo::StatGet(Ravo::StatJson);
    {
        JsonValue a = JsonValue::Parse("{\"a\":[1,2.5,\"x\"],\"b\":{\"c\":null}}");
        // Parse leaves one reference, held by a.
        EXPECT_EQ(Ravo::StatGet(Ravo::StatJson), base + 1);
        JsonValue copy = a;
        JsonValue member = a.Get("a");
        // A copy and a handle from Get each add one reference, so the count reaches base+3.
        EXPECT_EQ(Ravo::StatGet(Ravo::StatJson), base + 3);
        // AddRef gives one reference to Pack, and the packed array then holds it.
        JsonValue packed = JsonValue::Pack("[os]", member.AddRef(), "y");
        JsonValue single = JsonValue::Pack("o", packed.AddRef());
        a.Set("d", packed);
        // Replacing "d" drops the array that packed put there.
        a.Set("d", single);
        a.Append(JsonValue(1));
        copy = JsonValue::Pack("[ii]", 1, 2);
        JsonValue held = copy;
        // AddRef hands out a reference that the matching Release gives back.
        json_object* raw = held.AddRef();
        EXPECT_NE(raw, nullptr);
        held.Release();
        // member shares a's inner array; PutAt past its end pads it with nulls out to index 7.
        member.PutAt(JsonValue(), 7);
        a.Remove("b");
        // A failed parse, a discarded Pack and a ToString on a temporary must each leave the count
        // where it was.
        JsonValue::Parse("{");
        JsonValue::Pack("s", "t");
        JsonValue(1.5).ToString();
    }
    EXPECT_EQ(Ravo::StatGet(Ravo::StatJson), base);
}
