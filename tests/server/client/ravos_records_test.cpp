// Row records filled by column name from a received result set, and the JSON
// records' accessors and builders.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>

#include "server/db/JsonDBResult.h"
#include "server/rpc/JsonValue.h"
#include "server/client/RavosRecords.h"

using namespace Ravo;

namespace {

// A result set as the typed clients hand it over: read from its JSON text.
std::unique_ptr<DBResult> Result(const std::string& json)
{
    // EXPECT flags a malformed JSON literal in a test instead of letting it pass as an empty
    // result.
    JsonValue value = JsonValue::Parse(json);
    EXPECT_TRUE(value.IsValid()) << json;
    // The test takes ownership, the same way a client's Select or Query result is handed over.
    return std::unique_ptr<DBResult>(new JsonDBResult(value));
}

}  // namespace

TEST(RowRecords, EveryFieldIsFilledByColumnNameInAnyOrder)
{
    // The schema lists the columns in a different order from the record's fields and adds "extra",
    // which no field uses. Each field still finds its value by name.
    auto terminals = Result(R"({"nrows":1,"ncols":8,
        "data":["1","x","ac","ip","co","tk","T1","2"],
        "schema":["active","extra","access_code","ip_addr","company","toka_id","name","type"]})");
    // Row 0 of the result, looked up column by column through the schema names.
    RavosTerminal t(terminals.get(), 0);
    EXPECT_EQ("T1", t.name);
    EXPECT_EQ(2, t.type);
    EXPECT_EQ("tk", t.toka_id);
    EXPECT_EQ("co", t.company);
    EXPECT_EQ("ip", t.ip_addr);
    EXPECT_EQ("ac", t.access_code);
    EXPECT_EQ(1, t.active);

    auto configs = Result(R"({"nrows":1,"ncols":6,
        "data":["dat","cfg","cond","T1","4","9"],
        "schema":["data","config","condition","terminal_name","type","id"]})");
    RavosTerminalConfig c(configs.get(), 0);
    EXPECT_EQ(9, c.id);
    EXPECT_EQ(4, c.type);
    EXPECT_EQ("T1", c.terminal_name);
    EXPECT_EQ("cond", c.condition);
    EXPECT_EQ("cfg", c.config);
    EXPECT_EQ("dat", c.data);

    auto defs = Result(R"({"nrows":1,"ncols":4,"data":["d","7","desc","5"],
        "schema":["data","flags","description","code"]})");
    RavosAccessDef d(defs.get(), 0);
    EXPECT_EQ(5, d.code);
    EXPECT_EQ("desc", d.description);
    EXPECT_EQ(7, d.flags);
    EXPECT_EQ("d", d.data);

    // "timestamp" holds a value larger than 16 bits, to show the full integer is read.
    auto events = Result(R"({"nrows":1,"ncols":8,
        "data":["12","ac","desc","1600000000","T2","3","card","ana"],
        "schema":["uid","access_code","description","timestamp","terminal","finger","id_type","user"]})");
    RavosEvent e(events.get(), 0);
    EXPECT_EQ("ana", e.user);
    EXPECT_EQ("card", e.id_type);
    EXPECT_EQ(3, e.finger);
    EXPECT_EQ("T2", e.terminal);
    EXPECT_EQ(1600000000, e.timestamp);
    EXPECT_EQ("desc", e.description);
    EXPECT_EQ("ac", e.access_code);
    EXPECT_EQ(12, e.uid);

    auto access = Result(R"({"nrows":1,"ncols":6,"data":["0","rw","3","pw","bor","8"],
        "schema":["active","flags","level","password","name","uid"]})");
    RavosUserAccess a(access.get(), 0);
    EXPECT_EQ(8, a.uid);
    EXPECT_EQ("bor", a.name);
    EXPECT_EQ("pw", a.password);
    EXPECT_EQ(3, a.level);
    EXPECT_EQ("rw", a.flags);
    EXPECT_EQ(0, a.active);
}

TEST(RowRecords, PicksTheAskedRowAndStaysEmptyOutsideTheResult)
{
    // Cells run row after row, two per row, so row 1 is "B", "2". The record reads name and active
    // from there.
    auto two = Result(R"({"nrows":2,"ncols":2,"data":["A","1","B","2"],"schema":["name","active"]})");
    RavosTerminal second(two.get(), 1);
    EXPECT_EQ("B", second.name);
    EXPECT_EQ(2, second.active);

    // An error answer without rows or schema, standing for a failed query.
    auto failed = Result(R"({"error":1})");
    struct Case {
        const char* what;
        DBResult* result;
        int row;
    } cases[] = {
        {"row equal to the row count", two.get(), 2},
        {"negative row", two.get(), -1},
        {"no result set", nullptr, 0},
        {"failed query", failed.get(), 0},
    };
    // Every case leaves the record at its defaults: empty text and zero for the integers.
    for (const Case& c : cases) {
        RavosTerminal t(c.result, c.row);
        EXPECT_EQ("", t.name) << c.what;
        EXPECT_EQ(0, t.active) << c.what;
        EXPECT_EQ(0, t.type) << c.what;
    }
}

TEST(RowRecords, ColumnNamesMatchExactlyAndTheLaterDuplicateWins)
{
    // "Name" and "TYPE" differ only in case and are not used. Of the two exact "name" columns, the
    // later one supplies the value.
    auto r = Result(R"({"nrows":1,"ncols":4,"data":["upper","first","second","5"],
        "schema":["Name","name","name","TYPE"]})");
    RavosTerminal t(r.get(), 0);
    EXPECT_EQ("second", t.name);
    EXPECT_EQ(0, t.type);  // "TYPE" is not "type"
}

// Cells are read like atoi: leading blanks and a sign are accepted, and reading stops at the first
// non-digit. Values beyond the int range clamp to INT_MAX or INT_MIN instead of wrapping.
TEST(RowRecords, IntegerCellsAreReadLikeAtoiWithoutOverflow)
{
    struct Case {
        const char* cell;
        int expected;
    } cases[] = {
        {"12abc", 12}, {"abc", 0}, {"", 0}, {"  -7", -7}, {"+4", 4}, {"3.9", 3},
        {"99999999999", INT_MAX}, {"-99999999999", INT_MIN}, {"2147483647", INT_MAX}, {"-2147483648", INT_MIN},
    };
    for (const Case& c : cases) {
        // A one-cell result is built, then the cell is replaced with PutAt, so the test texts need
        // no escaping inside the JSON literal.
        JsonValue json = JsonValue::Parse(R"({"nrows":1,"ncols":1,"data":[""],"schema":["code"]})");
        json.Get("data").PutAt(JsonValue(c.cell), 0);
        JsonDBResult result(json);
        // code is an integer field of RavosAccessDef, so it goes through the integer reading shown
        // in the table.
        EXPECT_EQ(c.expected, RavosAccessDef(&result, 0).code) << '"' << c.cell << '"';
    }
}

TEST(RowRecords, CellsMissingFromAShortDataArrayReadAsEmpty)
{
    // Four cells announced, three sent: the reader hands out null for the
    // missing one.
    auto r = Result(R"({"nrows":2,"ncols":2,"data":["A","1","B"],"schema":["name","active"]})");
    // Row 1 holds "B" and the absent fourth cell. The absent cell leaves active at 0.
    RavosTerminal t(r.get(), 1);
    EXPECT_EQ("B", t.name);
    EXPECT_EQ(0, t.active);
    // The result is a temporary, destroyed at the end of this statement. The checks below still
    // read the right text from n, so the record keeps its own copy of its fields.
    RavosTerminal n(Result(R"({"nrows":1,"ncols":2,"data":[null,"x"],"schema":["name","ip_addr"]})").get(), 0);
    EXPECT_EQ("", n.name);
    EXPECT_EQ("x", n.ip_addr);
}

TEST(JsonRecords, TerminalStatusReadsEachMemberOnlyWithItsJsonType)
{
    // Entry 0 has every member with its proper JSON type. Entry 1 has every member with a
    // different type. Entry 2 is not an object, and entry 3 is an empty object.
    RavosTerminalStatus status(JsonValue::Parse(R"([
        {"name":"T1","enrolling":true,"active":true,"need_sync":true,"type":"door",
         "ver_major":2,"ver_minor":3,"ver_plevel":4,"error":0},
        {"name":5,"enrolling":1,"active":"true","need_sync":null,"type":[],
         "ver_major":2.0,"ver_minor":"3","ver_plevel":false},
        "not an entry",
        {}
    ])"));
    // Count includes every array element, whatever its kind.
    ASSERT_EQ(4, status.Count());
    struct Case {
        int index;
        const char* name;
        bool enrolling, active, needSync;
        const char* type;
        int major, minor, plevel, error;
    } cases[] = {
        {0, "T1", true, true, true, "door", 2, 3, 4, 0},
        {1, "", false, false, false, "", -1, -1, -1, -1},
        {2, "", false, false, false, "", -1, -1, -1, -1},
        {3, "", false, false, false, "", -1, -1, -1, -1},
        {4, "", false, false, false, "", -1, -1, -1, -1},  // past the end
        {-1, "", false, false, false, "", -1, -1, -1, -1},
    };
    // Members of a wrong type, missing members and indexes outside the array all give empty text,
    // false, or -1 for the integers.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(c.name, status.GetName(c.index));
        EXPECT_EQ(c.enrolling, status.GetEnrolling(c.index));
        EXPECT_EQ(c.active, status.GetActive(c.index));
        EXPECT_EQ(c.needSync, status.GetNeedSync(c.index));
        EXPECT_EQ(c.type, status.GetType(c.index));
        EXPECT_EQ(c.major, status.GetVerMajor(c.index));
        EXPECT_EQ(c.minor, status.GetVerMinor(c.index));
        EXPECT_EQ(c.plevel, status.GetVerPlevel(c.index));
        EXPECT_EQ(c.error, status.GetError(c.index));
    }
}

TEST(JsonRecords, UserInfoAndTemplateListsReadTheirMembers)
{
    // The second entry has uid as a string, name as a number and rfid as null. Each reads as -1 or
    // empty text.
    RavosUserInfoList infos(JsonValue::Parse(
        R"([{"uid":7,"name":"Ana","rfid":"0A1B","pin":"1234"},{"uid":"7","name":1,"rfid":null}])"));
    ASSERT_EQ(2, infos.Count());
    EXPECT_EQ(7, infos.GetUid(0));
    EXPECT_EQ("Ana", infos.GetName(0));
    EXPECT_EQ("0A1B", infos.GetRfid(0));
    EXPECT_EQ("1234", infos.GetPin(0));
    EXPECT_EQ(-1, infos.GetUid(1));
    EXPECT_EQ("", infos.GetName(1));
    EXPECT_EQ("", infos.GetRfid(1));
    EXPECT_EQ("", infos.GetPin(1));

    // A fractional uid and a boolean fid are not read as integers, so each gives -1.
    RavosTemplateList templates(JsonValue::Parse(R"([{"uid":7,"fid":2,"err":0},{"uid":7.5,"fid":true}])"));
    ASSERT_EQ(2, templates.Count());
    EXPECT_EQ(7, templates.GetUid(0));
    EXPECT_EQ(2, templates.GetFid(0));
    EXPECT_EQ(0, templates.GetErr(0));
    EXPECT_EQ(-1, templates.GetUid(1));
    EXPECT_EQ(-1, templates.GetFid(1));
    EXPECT_EQ(-1, templates.GetErr(1));
}

TEST(JsonRecords, ValuesThatAreNotArraysCountZero)
{
    // An empty object, an empty array, a number and text that does not parse all give a count of 0
    // and default reads.
    for (const char* text : {"{}", "[]", "5", ""}) {
        JsonValue value = JsonValue::Parse(text);
        RavosTerminalStatus status(value);
        RavosUserInfoList infos(value);
        RavosTemplateList templates(value);
        EXPECT_EQ(0, status.Count()) << text;
        EXPECT_EQ(0, infos.Count()) << text;
        EXPECT_EQ(0, templates.Count()) << text;
        EXPECT_EQ(-1, status.GetVerMajor(0)) << text;
        EXPECT_EQ("", infos.GetName(0)) << text;
        EXPECT_EQ(-1, templates.GetFid(0)) << text;
    }
}

TEST(JsonRecords, RecordsShareTheValueTheyWereBuiltOver)
{
    JsonValue array = JsonValue::Parse(R"([{"uid":1}])");
    RavosUserInfoList infos(array);
    // The copy shares the parsed value with array, so the element appended next shows through it.
    RavosUserInfoList copy = infos;
    array.Append(JsonValue::Parse(R"({"uid":2})"));
    EXPECT_EQ(2, copy.Count());
    EXPECT_EQ(2, copy.GetUid(1));
}

TEST(JsonRecords, UserListBuildsUsersThenCodeInInsertionOrder)
{
    RavosUserList users;
    // The users array exists, empty, before any AddUser call.
    EXPECT_EQ(R"({ "users": [ ] })", users.Value().ToString());
    users.AddUser(3);
    users.AddUser(4);
    // The code member comes after users in the text because it is added later.
    users.SetCode(5);
    EXPECT_EQ(R"({ "users": [ { "uid": 3 }, { "uid": 4 } ], "code": 5 })", users.Value().ToString());
    // A second SetCode replaces the code. The two users are still there.
    users.SetCode(6);
    EXPECT_EQ(6, users.Value().Get("code").GetInt());
    EXPECT_EQ(2, users.Value().Get("users").ArrayLength());
}

TEST(JsonRecords, LabelListAddsGetsAndSerialises)
{
    RavosLabelList labels;
    // An empty sublabel is left out of the entry.
    labels.Add("Vhod", 1, "");
    labels.Add("Izhod", 2, "zadaj");
    EXPECT_EQ(R"([ { "label": "Vhod", "code": 1 }, { "label": "Izhod", "code": 2, "sublabel": "zadaj" } ])",
              labels.ToString());
    EXPECT_EQ(2, labels.Count());

    std::string label = "unchanged";
    int code = -9;
    EXPECT_TRUE(labels.Get(1, label, code));
    EXPECT_EQ("Izhod", label);
    EXPECT_EQ(2, code);

    label = "unchanged";
    code = -9;
    // Index 2 is past the end and -1 is before the start. Both return false and leave the out
    // values as they were.
    EXPECT_FALSE(labels.Get(2, label, code));
    EXPECT_FALSE(labels.Get(-1, label, code));
    // Parse replaces the contents. An entry missing label or code, a null code, or an element that
    // is not an object makes Get return false.
    ASSERT_TRUE(labels.Parse(R"([{"label":"A"},{"code":1},{"label":"B","code":null},7])"));
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(labels.Get(i, label, code)) << i;
    EXPECT_EQ("unchanged", label);
    EXPECT_EQ(-9, code);
}

TEST(JsonRecords, FingerListAddsGetsAndSerialises)
{
    RavosFingerList fingers;
    fingers.Add(3, 10);
    fingers.Add(4, 11);
    EXPECT_EQ(R"([ { "finger": 3, "code": 10 }, { "finger": 4, "code": 11 } ])", fingers.ToString());
    int finger = -1, code = -1;
    EXPECT_TRUE(fingers.Get(1, finger, code));
    EXPECT_EQ(4, finger);
    EXPECT_EQ(11, code);
    finger = code = -1;
    EXPECT_FALSE(fingers.Get(5, finger, code));
    // An entry without a code makes Get fail and leaves both out values as they were.
    ASSERT_TRUE(fingers.Parse(R"([{"finger":1}])"));
    EXPECT_FALSE(fingers.Get(0, finger, code));
    EXPECT_EQ(-1, finger);
    EXPECT_EQ(-1, code);
}

TEST(JsonRecords, ParseKeepsValidJsonAndResetsOnInvalid)
{
    RavosLabelList labels;
    labels.Add("A", 1, "");
    // Valid JSON is kept even when it is an object. Count is then 0 and ToString gives "{ }".
    EXPECT_TRUE(labels.Parse("{}"));
    EXPECT_EQ(0, labels.Count());
    EXPECT_EQ("{ }", labels.ToString());

    // Text that does not parse returns false and leaves an empty array, which Add can then extend.
    EXPECT_FALSE(labels.Parse("["));
    EXPECT_EQ(0, labels.Count());
    EXPECT_EQ("[ ]", labels.ToString());
    labels.Add("B", 2, "");  // still usable after a failed parse
    EXPECT_EQ(1, labels.Count());

    RavosFingerList fingers;
    EXPECT_TRUE(fingers.Parse(R"([{"finger":2,"code":3}])"));
    int finger = 0, code = 0;
    EXPECT_TRUE(fingers.Get(0, finger, code));
    EXPECT_EQ(2, finger);
    EXPECT_EQ(3, code);
    // After a failed parse, the fingers parsed before are gone and the list is an empty array.
    EXPECT_FALSE(fingers.Parse("[1,"));
    EXPECT_EQ("[ ]", fingers.ToString());
}
