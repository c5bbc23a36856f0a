/*
 * Tests QAny, a value with the kinds Invalid, Null, Bool, Integer, Double, String, List and Hash,
 * whose handles share one node when copied. Writes through one copy show in every other copy,
 * while reset gives a handle a new node and clone builds a separate deep copy. The tests cover
 * constructors, kind names, conversions with their ok flags, lookup through value, contains and
 * both operator[] forms, and changes refused on the wrong kind. They also check lifetime across
 * containers and threads, and equality, where the left operand's kind decides how the right one is
 * read. Warnings from misused index operators are captured by MessageCapture and compared by text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <thread>

#include "center/qany.h"
#include "tests/center/TestUtil.h"

namespace {

// NaN shows several edge rules: toBool gives true, toLongLong gives 0 with ok false, and two NaNs
// compare unequal.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(QAnyKinds, ConstructorsGiveTheirKindAndValue)
{
    // Each constructor is paired with the kind it must give and the JSON text it must write.
    struct Case {
        const char* name;
        QAny value;
        QAny::Type type;
        const char* json;
    };
    // Some rows are less obvious. Invalid writes as the string "Invalid" and an empty Double as 0.
    // An int of -1 stays -1, not 4294967295. A negative length takes the whole text, and a null
    // char pointer gives an empty String.
    const Case cases[] = {
        {"default", QAny(), QAny::Null, "null"},
        {"invalid", QAny(QAny::Invalid), QAny::Invalid, "\"Invalid\""},
        {"empty bool", QAny(QAny::Bool), QAny::Bool, "false"},
        {"empty integer", QAny(QAny::Integer), QAny::Integer, "0"},
        {"empty double", QAny(QAny::Double), QAny::Double, "0"},
        {"empty string", QAny(QAny::String), QAny::String, "\"\""},
        {"empty list", QAny(QAny::List), QAny::List, "[]"},
        {"empty hash", QAny(QAny::Hash), QAny::Hash, "{}"},
        {"bool", QAny(true), QAny::Bool, "true"},
        {"int sign-extended", QAny(-1), QAny::Integer, "-1"},
        {"qint64", QAny(qint64(4294967296LL)), QAny::Integer, "4294967296"},
        {"double", QAny(2.5), QAny::Double, "2.5"},
        {"QString", QAny(QStringLiteral("a\u00e9")), QAny::String, "\"a\u00e9\""},
        {"utf-8 text", QAny("\xc5\xbe"), QAny::String, "\"\u017e\""},
        {"utf-8 text with length", QAny("abcdef", 3), QAny::String, "\"abc\""},
        {"negative length", QAny("abc", -5), QAny::String, "\"abc\""},
        {"null text", QAny(static_cast<const char*>(nullptr)), QAny::String, "\"\""},
        {"string list", QAny(QStringList{"x", "y"}), QAny::List, "[\"x\",\"y\"]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.value.type(), c.type);
        EXPECT_STREQ(c.value.typeName(), QAny::typeName(c.type));
        EXPECT_EQ(c.value.toJson(), QString::fromUtf8(c.json));
    }
    EXPECT_EQ(QAny(-1).toLongLong(), -1);
    EXPECT_FALSE(QAny(static_cast<const char*>(nullptr)).toString().isNull());
}

TEST(QAnyKinds, TypeNames)
{
    // typeName indexes follow the Type order 0..7, and anything outside that range, 8 or -1, gives
    // "Unknown".
    const char* const names[] = {"Invalid", "Null", "Bool", "Integer", "Double", "String", "List", "Hash"};
    for (int t = 0; t < 8; ++t)
        EXPECT_STREQ(QAny::typeName(t), names[t]);
    EXPECT_STREQ(QAny::typeName(8), "Unknown");
    EXPECT_STREQ(QAny::typeName(-1), "Unknown");
    QAny v(5);
    v.setInvalid();
    EXPECT_STREQ(v.typeName(), "Invalid");
}

TEST(QAnyKinds, CountKeysAndContainers)
{
    QAny hash(QAny::Hash);
    hash.insert("a", 1);
    hash.insert("b", 2);
    // For a String, count is its length. Scalars and Null count 0.
    EXPECT_EQ(QAny("abc").count(), 3);
    EXPECT_EQ(QAny(true).count(), 0);
    EXPECT_EQ(QAny().count(), 0);
    EXPECT_EQ(listOf({1, 2}).count(), 2);
    EXPECT_EQ(hash.count(), 2);
    QStringList keys = hash.keys();
    // The keys are sorted first, so the check does not depend on the hash's own order.
    keys.sort();
    EXPECT_EQ(keys, (QStringList{"a", "b"}));
    EXPECT_TRUE(QAny(QAny::List).keys().isEmpty());

    QAny list = listOf({1});
    // toList hands out a pointer into the shared list, so appending through it shows up in sharer.
    // Asking for the other container kind gives nullptr.
    ASSERT_NE(list.toList(), nullptr);
    QAny sharer = list;
    list.toList()->append(QAny(2));
    EXPECT_EQ(sharer.count(), 2);
    EXPECT_EQ(list.toHash(), nullptr);
    EXPECT_EQ(hash.toList(), nullptr);
    EXPECT_NE(hash.toHash(), nullptr);
}

TEST(QAnySharing, CopiesShareTheNode)
{
    QAny first(QAny::Hash);
    // copy shares first's node, so "k" written through copy is visible through first.
    QAny copy = first;
    copy["k"] = QAny(7);
    EXPECT_EQ(first.value("k").toLongLong(), 7);

    // reset gives copy a fresh List node and leaves first's Hash alone, while clear below changes
    // the shared node, so both handles become Null.
    copy.reset(QAny::List);
    EXPECT_EQ(first.type(), QAny::Hash);
    EXPECT_EQ(first.value("k").toLongLong(), 7);

    QAny again = first;
    again.clear();
    EXPECT_EQ(first.type(), QAny::Null);
    EXPECT_EQ(again.type(), QAny::Null);
}

TEST(QAnySharing, ContainersHoldSharedElements)
{
    QAny row(QAny::Hash);
    QAny rows(QAny::List);
    // The list holds a handle to row's node, so keys inserted after the append are still seen
    // through rows. value(0) hands back a handle to that same node.
    rows.append(row);
    row.insert("ID", QAny(3));
    EXPECT_EQ(rows.value(0).value("ID").toLongLong(), 3);

    QAny fetched = rows.value(0);
    fetched.insert("NAME", QAny("x"));
    EXPECT_EQ(row.value("NAME").toString(), "x");

    QAny self = row;
    QAny& alias = self;
    // Self-assignment through a reference must keep the node: both ID and NAME remain.
    self = alias;
    EXPECT_EQ(self.count(), 2);
}

TEST(QAnySharing, CloneIsDeep)
{
    QAny source(QAny::Hash);
    source["list"] = listOf({1, "x"});
    // Non-const operator[] on missing keys builds the nested hash "inner" on the way.
    source["inner"]["n"] = QAny(1.5);
    const QAny copy = source.clone();
    EXPECT_TRUE(copy == source);
    EXPECT_TRUE(source == copy);

    // Even through the const clone, value() yields handles that can change its nodes, but none of
    // those changes reach source, so equality fails afterwards.
    copy.value("list").append(QAny(2));
    copy.value("inner").insert("n", QAny(9));
    EXPECT_EQ(source.value("list").count(), 2);
    EXPECT_EQ(source.value("inner").value("n").toDouble(), 1.5);
    EXPECT_FALSE(copy == source);
}

TEST(QAnySharing, NodesLiveAsLongAsAnyHandle)
{
    // The element taken by reference lives in the node being let go.
    QAny outer = listOf({listOf({1, 2})});
    // outer[0] is a reference into the list node that this assignment lets go; the element must
    // survive as the new value.
    outer = outer[0];
    EXPECT_EQ(outer.toJson(), "[1,2]");

    QAny self(QAny::List);
    // The list then holds a handle to its own node, and clear must still leave self as Null.
    self.append(self);
    self.clear();
    EXPECT_EQ(self.type(), QAny::Null);

    // Elements moved as the list grows and shifts are still the same values.
    QAny first(QAny::Hash);
    QAny list(QAny::List);
    list.append(first);
    // Around 1000 appends and a prepend move the element handles inside the list, yet the key
    // inserted through first later is still seen at index 1.
    for (int i = 1; i < 1000; ++i)
        list.append(QAny(i));
    list.prepend(QAny("front"));
    first.insert("k", QAny(1));
    EXPECT_EQ(list.value(1).value("k").toInt(), 1);
    // Dropping the list leaves first's node alive with its one key.
    list.setInvalid();
    EXPECT_EQ(first.count(), 1);
}

TEST(QAnySharing, ValuesOutliveTheThreadThatMadeThem)
{
    QAny made;
    std::thread maker([&made] {
        QAny list(QAny::List);
        for (int i = 0; i < 1000; ++i)
            list.append(QAny(i));
        // The list is built and handed out on another thread, then read here after join.
        made = list;
    });
    maker.join();
    ASSERT_EQ(made.count(), 1000);
    EXPECT_EQ(made.value(999).toInt(), 999);

    // Released on a thread that makes no value of its own.
    const QAny other(QAny::Invalid);
    // The releaser thread drops the last handle on the 1000-element list.
    std::thread releaser([&made, &other] { made = other; });
    releaser.join();
    EXPECT_EQ(made.type(), QAny::Invalid);
}

TEST(QAnySharing, SharedNullIsNeverChanged)
{
    const QAny hash(QAny::Hash);
    // A missing key gives a Null handle. Writing through it must give that handle its own node and
    // leave the Null returned by later lookups unchanged.
    QAny missing = hash.value("nothing");
    ASSERT_EQ(missing.type(), QAny::Null);
    missing["k"] = QAny(1);      // gives the handle a node of its own
    QAny other = hash.value(5);
    // other[2] grows the Null from value(5) into a list of three.
    other[2] = QAny(1);
    hash.value("x").clear();
    EXPECT_EQ(hash.value("again").type(), QAny::Null);
    EXPECT_EQ(hash["again"].type(), QAny::Null);
    EXPECT_EQ(missing.type(), QAny::Hash);
    EXPECT_EQ(other.count(), 3);
}

TEST(QAnyConversions, ToBool)
{
    struct Case {
        QAny value;
        bool expected;
        bool ok;
    };
    // Numbers are true when non-zero, so NaN is true. Text is accepted only as true or false in
    // any letter case, so "yes" and "" fail. Null, Invalid and containers give false with ok
    // false.
    const Case cases[] = {
        {QAny(true), true, true},       {QAny(0), false, true},          {QAny(-3), true, true},
        {QAny(0.0), false, true},       {QAny(kNaN), true, true},        {QAny("True"), true, true},
        {QAny("FALSE"), false, true},   {QAny("yes"), false, false},     {QAny(""), false, false},
        {QAny(), false, false},         {QAny(QAny::Invalid), false, false},
        {QAny(QAny::List), false, false}, {QAny(QAny::Hash), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.toJson().toStdString());
        // ok starts as the opposite of the expected value, so every call must set it.
        bool ok = !c.ok;
        EXPECT_EQ(c.value.toBool(&ok), c.expected);
        EXPECT_EQ(ok, c.ok);
    }
}

TEST(QAnyConversions, ToLongLongAndToInt)
{
    struct Case {
        QAny value;
        qint64 expected;
        bool ok;
    };
    // Doubles are cut toward zero (-2.7 gives -2), text must be a whole integer ("12abc" fails),
    // doubles out of range are held at the qint64 limits, and NaN gives 0 with ok false.
    const Case cases[] = {
        {QAny(true), 1, true},
        {QAny(qint64(-5)), -5, true},
        {QAny(-2.7), -2, true},
        {QAny(2.7), 2, true},
        {QAny("12abc"), 0, false},
        {QAny("-42"), -42, true},
        {QAny(), 0, false},
        {QAny(QAny::List), 0, false},
        // Values a cast could not take: bounded, and NaN is no number at all.
        {QAny(1e300), std::numeric_limits<qint64>::max(), true},
        {QAny(-1e300), std::numeric_limits<qint64>::min(), true},
        {QAny(kNaN), 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.toJson().toStdString());
        bool ok = !c.ok;
        EXPECT_EQ(c.value.toLongLong(&ok), c.expected);
        EXPECT_EQ(ok, c.ok);
    }
    // toInt keeps the low 32 bits: 4294967297 is 2^32 + 1 and gives 1, and 0xFFFFFFFF gives -1.
    EXPECT_EQ(QAny(qint64(4294967297LL)).toInt(), 1);
    EXPECT_EQ(QAny(qint64(0xFFFFFFFFLL)).toInt(), -1);
    bool ok = true;
    EXPECT_EQ(QAny("x").toInt(&ok), 0);
    EXPECT_FALSE(ok);
}

TEST(QAnyConversions, ToDoubleAndToString)
{
    bool ok = false;
    EXPECT_EQ(QAny(true).toDouble(&ok), 1.0);
    EXPECT_TRUE(ok);
    EXPECT_EQ(QAny(qint64(-3)).toDouble(), -3.0);
    EXPECT_EQ(QAny("2.5e1").toDouble(&ok), 25.0);
    EXPECT_TRUE(ok);
    // Only '.' is read as the decimal point, so "2,5" fails.
    EXPECT_EQ(QAny("2,5").toDouble(&ok), 0.0);
    EXPECT_FALSE(ok);
    EXPECT_EQ(QAny().toDouble(&ok), 0.0);
    EXPECT_FALSE(ok);

    struct Case {
        QAny value;
        const char* expected;
    };
    // Doubles are written with at most 14 significant digits, so 1/3 gives fourteen 3s after "0.".
    // Large values use an exponent, as in 1e+20.
    const Case cases[] = {
        {QAny(0.1), "0.1"},
        {QAny(qint64(-5)), "-5"},
        {QAny(true), "true"},
        {QAny(false), "false"},
        {QAny(1.0 / 3.0), "0.33333333333333"},
        {QAny(1e20), "1e+20"},
        {QAny("text"), "text"},
    };
    for (const Case& c : cases) {
        ok = false;
        EXPECT_EQ(c.value.toString(&ok), QString::fromUtf8(c.expected));
        EXPECT_TRUE(ok);
    }
    // Null, Invalid and both containers give a null QString and ok false.
    for (const QAny& v : {QAny(), QAny(QAny::Invalid), QAny(QAny::List), QAny(QAny::Hash)}) {
        ok = true;
        EXPECT_TRUE(v.toString(&ok).isNull());
        EXPECT_FALSE(ok);
    }
}

TEST(QAnyAccess, ValueAndContains)
{
    const QAny list3 = listOf({"a", "b", "c"});
    const QAny list2 = listOf({1, 2});
    QAny hash(QAny::Hash);
    hash.insert("5", QAny("five"));
    hash.insert("k", QAny(1));
    const QAny text("abc");
    const QAny fallback("default");

    // A list contains a key when it reads as an index within its size: "2" is in the three-element
    // list but not in the two-element one. Negative and non-numeric keys are never contained.
    EXPECT_TRUE(list3.contains("2"));
    EXPECT_TRUE(list3.contains(2));
    EXPECT_FALSE(list2.contains("2"));
    EXPECT_FALSE(list2.contains(2));
    for (const char* key : {"-1", "x"})
        EXPECT_FALSE(list3.contains(key)) << key;
    EXPECT_FALSE(list3.contains(-1));
    // An integer key on a hash is matched as its text, so 5 finds "5".
    EXPECT_TRUE(hash.contains(5));
    EXPECT_TRUE(hash.contains("k"));
    EXPECT_FALSE(hash.contains(6));
    EXPECT_FALSE(text.contains(0));
    EXPECT_FALSE(text.contains("0"));

    EXPECT_EQ(list3.value("0").toString(), "a");
    EXPECT_EQ(list3.value(2).toString(), "c");
    EXPECT_EQ(hash.value(5).toString(), "five");
    // Indexing a String gives that one character as a String.
    EXPECT_EQ(text.value(1).toString(), "b");
    EXPECT_EQ(text.value(1).type(), QAny::String);

    // Every lookup that misses gives Null: a bad key, an index out of range, a key on text, or any
    // index on a scalar.
    const std::function<QAny()> missing[] = {
        [&] { return list3.value("x"); },  [&] { return text.value("x"); },
        [&] { return list3.value("3"); },  [&] { return hash.value("nope"); },
        [&] { return list3.value(3); },    [&] { return list3.value(-1); },
        [&] { return text.value(3); },     [&] { return QAny(7).value(0); },
    };
    for (const auto& get : missing)
        EXPECT_EQ(get().type(), QAny::Null);
    // With a fallback given, a miss returns the fallback instead, while a key that exists still
    // returns its own value.
    EXPECT_EQ(list3.value("x", fallback).toString(), "default");
    EXPECT_EQ(text.value("x", fallback).toString(), "default");
    EXPECT_EQ(list3.value("3", fallback).toString(), "default");
    EXPECT_EQ(hash.value("nope", fallback).toString(), "default");
    EXPECT_EQ(hash.value("k", fallback).toLongLong(), 1);
}

TEST(QAnyAccess, ConstIndexOperators)
{
    const QAny list = listOf({1, 2});
    QAny h(QAny::Hash);
    h.insert("3", QAny("three"));
    const QAny hash = h;
    const QAny integer(9);

    MessageCapture capture;
    // On a const value a missing but valid index or key gives Null quietly and adds nothing.
    EXPECT_EQ(list[1].toLongLong(), 2);
    EXPECT_EQ(list[2].type(), QAny::Null);
    EXPECT_EQ(list["1"].toLongLong(), 2);
    EXPECT_EQ(list["9"].type(), QAny::Null);
    EXPECT_EQ(list["x"].type(), QAny::Null);
    EXPECT_EQ(hash[3].toString(), "three");
    EXPECT_EQ(hash["none"].type(), QAny::Null);
    EXPECT_EQ(list.count(), 2);
    EXPECT_EQ(hash.count(), 1);
    EXPECT_TRUE(capture.warnings.isEmpty());

    // A negative index, or any index on a scalar, hands back the object itself and logs one of the
    // warnings below.
    EXPECT_EQ(&list[-1], &list);
    EXPECT_EQ(&integer[0], &integer);
    EXPECT_EQ(&integer["k"], &integer);
    EXPECT_EQ(capture.warnings,
              (QStringList{"QAny::operator[] invalid index= -1 or type= List",
                           "QAny::operator[] invalid index= 0 or type= Integer",
                           "QAny::operator[] invalid key= \"k\" or type= Integer"}));
}

TEST(QAnyAccess, NonConstIndexOperatorsGrow)
{
    MessageCapture capture;

    QAny tree;
    // On a Null, a text key turns it into a Hash, and the chain builds the nested hash.
    tree["a"]["b"] = QAny(1);
    EXPECT_EQ(tree.toJson(), "{\"a\":{\"b\":1}}");

    QAny list;
    // A numeric index turns the Null into a List padded with Nulls to index + 1: list[3] gives
    // count 4.
    QAny& last = list[3];
    EXPECT_EQ(list.type(), QAny::List);
    EXPECT_EQ(list.count(), 4);
    last = QAny("end");
    EXPECT_EQ(list.toJson(), "[null,null,null,\"end\"]");

    QAny three;
    three[2];
    EXPECT_EQ(three.toJson(), "[null,null,null]");

    QAny byKey(QAny::Invalid);
    // An Invalid value indexed by key becomes a Hash.
    byKey["k"];
    EXPECT_EQ(byKey.toJson(), "{\"k\":null}");

    QAny grown = listOf({1});
    // On a list the key "2" is read as an index, so the list grows to three with a Null in the
    // middle.
    grown["2"] = QAny(5);
    EXPECT_EQ(grown.toJson(), "[1,null,5]");

    QAny hash(QAny::Hash);
    // On a hash an integer index is stored as its text "4".
    hash[4] = QAny(true);
    EXPECT_EQ(hash.value("4").toBool(), true);

    // The Nulls appended by growth are separate nodes.
    QAny nulls;
    // Growth makes two separate Null nodes, so changing element 0 leaves element 1 Null.
    nulls[1];
    nulls.value(0).clear();
    nulls[0]["x"] = QAny(1);
    EXPECT_EQ(nulls.value(1).type(), QAny::Null);

    // Other sharers keep the old node when a Null becomes a container.
    QAny shared;
    QAny sharer = shared;
    // shared gets a new Hash node while sharer keeps the old Null.
    shared["k"] = QAny(1);
    EXPECT_EQ(sharer.type(), QAny::Null);
    EXPECT_TRUE(capture.warnings.isEmpty());
}

TEST(QAnyAccess, NonConstIndexOperatorsWarnOnMisuse)
{
    MessageCapture capture;
    QAny list = listOf({1});
    // Non-numeric or negative keys on a list, and any index or key on a String, hand back the
    // value itself with a warning and add nothing. Text keys log only "invalid type=".
    EXPECT_EQ(&list["x"], &list);
    EXPECT_EQ(&list["-1"], &list);
    EXPECT_EQ(&list[-2], &list);
    QAny text("abc");
    EXPECT_EQ(&text[0], &text);
    EXPECT_EQ(&text["k"], &text);
    EXPECT_EQ(list.count(), 1);
    EXPECT_EQ(capture.warnings, (QStringList{"QAny::operator[] invalid type= List",
                                             "QAny::operator[] invalid type= List",
                                             "QAny::operator[] invalid index= -2 or type= List",
                                             "QAny::operator[] invalid index= 0 or type= String",
                                             "QAny::operator[] invalid type= String"}));

    // Assigning through the reference handed back with a warning replaces the value.
    QAny number(5);
    // The warning path returns the number itself, so this assignment replaces the whole value, not
    // a member.
    number["k"] = QAny("whole");
    EXPECT_EQ(number.toString(), "whole");
}

TEST(QAnyChanging, WrongKindsChangeNothing)
{
    QAny hash(QAny::Hash);
    // append and prepend work only on a List, and insert by key only on a Hash. On other kinds
    // they return false and change nothing, and a Null is not turned into a container.
    EXPECT_FALSE(hash.append(QAny(1)));
    EXPECT_FALSE(hash.prepend(QAny(1)));
    EXPECT_EQ(hash.count(), 0);
    QAny list(QAny::List);
    EXPECT_FALSE(list.insert("k", QAny(1)));
    EXPECT_EQ(list.count(), 0);
    QAny null;
    EXPECT_FALSE(null.append(QAny(1)));
    EXPECT_EQ(null.type(), QAny::Null);

    EXPECT_TRUE(list.append(QAny(2)));
    EXPECT_TRUE(list.prepend(QAny(1)));
    EXPECT_EQ(list.toJson(), "[1,2]");
    EXPECT_TRUE(hash.insert("k", QAny(1)));
    // Inserting an existing key overwrites its value.
    EXPECT_TRUE(hash.insert("k", QAny(2)));
    EXPECT_EQ(hash.toJson(), "{\"k\":2}");
}

#if KORVA_QANY_CLIENT_BUILD
TEST(QAnyChanging, InsertAtIndexInTheClientBuild)
{
    QAny list = listOf({1, 3});
    // An index from 0 to count is accepted, with count meaning the end: [1,3] becomes [1,2,3],
    // then [1,2,3,4], then [0,1,2,3,4]. 6 is past the count of 5 and is refused, as is -1.
    EXPECT_TRUE(list.insert(1, QAny(2)));
    EXPECT_TRUE(list.insert(3, QAny(4)));
    EXPECT_TRUE(list.insert(0, QAny(0)));
    EXPECT_FALSE(list.insert(6, QAny(9)));
    EXPECT_FALSE(list.insert(-1, QAny(9)));
    EXPECT_EQ(list.toJson(), "[0,1,2,3,4]");
    QAny hash(QAny::Hash);
    EXPECT_FALSE(hash.insert(0, QAny(1)));
    EXPECT_EQ(hash.count(), 0);
}

// Rows made from one keyed row are the rows made member by member: the same
// members in the same order (equal keys: the last column), each row and cell
// its own.
TEST(QAnyChanging, HashRowsAsInsertedOneByOne)
{
    // The key sets cover no keys, a single key, a repeated "A" with an empty key, and a wide row
    // of nineteen keys.
    const QList<QStringList> keySets = {
        {},
        {QStringLiteral("ID")},
        {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("A"), QStringLiteral("")},
        {QStringLiteral("REGNO"), QStringLiteral("VIN"), QStringLiteral("MAKE"), QStringLiteral("MODEL"),
         QStringLiteral("TDATE"), QStringLiteral("STATION"), QStringLiteral("INSPECTOR"), QStringLiteral("RESULT"),
         QStringLiteral("NOTE"), QStringLiteral("ID"), QStringLiteral("X1"), QStringLiteral("X2"),
         QStringLiteral("X3"), QStringLiteral("X4"), QStringLiteral("X5"), QStringLiteral("X6"),
         QStringLiteral("X7"), QStringLiteral("X8"), QStringLiteral("X9")},
    };
    // Column 1 gives a null QString, so null cells must match the member-by-member build as well.
    auto cell = [](int r, int c) { return c == 1 ? QString() : QStringLiteral("%1.%2").arg(r).arg(c); };
    for (const QStringList& keys : keySets) {
        for (int rows : {0, 1, 3}) {
            QAny expected(QAny::List);
            for (int r = 0; r < rows; ++r) {
                QAny row(QAny::Hash);
                row.toHash()->reserve(keys.size());
                for (int c = 0; c < keys.size(); ++c)
                    row.insert(keys[c], QAny(cell(r, c)));
                expected.append(row);
            }
            const QAny made = QAny::hashRows(keys, rows, cell);
            EXPECT_EQ(made.toJson(), expected.toJson()) << keys.join(QLatin1Char(',')).toStdString();
            // Compared both as JSON text and with ==, so kinds and values must agree as well as
            // the written form.
            EXPECT_TRUE(made == expected);
        }
    }
    QAny rows = QAny::hashRows({QStringLiteral("A"), QStringLiteral("B")}, 2,
                               [](int, int) { return QStringLiteral("same"); });
    // Changing row 0 must not reach row 1, since each row has its own nodes.
    rows[0][QStringLiteral("A")] = QAny(1);
    rows[0].insert(QStringLiteral("C"), QAny(2));
    EXPECT_EQ(rows[0].value(QStringLiteral("A")).toInt(), 1);
    EXPECT_EQ(rows[0].count(), 3);
    EXPECT_EQ(rows[1].count(), 2);
    EXPECT_EQ(rows[1].value(QStringLiteral("A")).toString(), QStringLiteral("same"));
    // A negative row count gives an empty list.
    EXPECT_EQ(QAny::hashRows({QStringLiteral("A")}, -1, [](int, int) { return QString(); }).toJson(), "[]");
}
#endif

TEST(QAnyCompare, LeftKindDecides)
{
    QAny h1(QAny::Hash);
    h1.insert("a", QAny(1));
    h1.insert("b", QAny("x"));
    QAny h2(QAny::Hash);
    h2.insert("b", QAny("x"));
    h2.insert("a", QAny(1));
    QAny h3(QAny::Hash);
    h3.insert("a", QAny(1));
    h3.insert("c", QAny("x"));

    struct Case {
        const char* name;
        QAny left;
        QAny right;
        bool equal;
    };
    // Rows worth noting: 4294967297 equals 1, as only the low 32 bits take part. Integer 1 equals
    // 1.9 because the right side is read as an integer, but not the other way round. "TRUE" on the
    // left compares as case-sensitive text. Hashes compare without regard to insertion order.
    const Case cases[] = {
        {"low 32 bits", QAny(qint64(4294967297LL)), QAny(1), true},
        {"null vs invalid", QAny(), QAny(QAny::Invalid), false},
        {"invalid vs invalid", QAny(QAny::Invalid), QAny(QAny::Invalid), true},
        {"null vs null", QAny(), QAny(), true},
        {"empty lists", QAny(QAny::List), QAny(QAny::List), true},
        {"lists differ", listOf({1, 2}), listOf({1, 3}), false},
        {"list lengths", listOf({1}), listOf({1, 2}), false},
        {"list vs hash", QAny(QAny::List), QAny(QAny::Hash), false},
        {"hash insertion order", h1, h2, true},
        {"hash keys differ", h1, h3, false},
        {"integer vs text", QAny(1), QAny("1"), true},
        {"integer vs double", QAny(1), QAny(1.9), true},
        {"double vs integer", QAny(1.9), QAny(1), false},
        {"double NaN", QAny(kNaN), QAny(kNaN), false},
        {"bool vs text", QAny(true), QAny("TRUE"), true},
        {"text vs bool", QAny("TRUE"), QAny(true), false},
        {"text case", QAny("a"), QAny("A"), false},
        {"bool vs null", QAny(false), QAny(), false},
        {"integer vs bad text", QAny(0), QAny("x"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.left == c.right, c.equal);
        // != is checked too, so the two operators always give opposite answers.
        EXPECT_EQ(c.left != c.right, !c.equal);
    }
}

}  // namespace
