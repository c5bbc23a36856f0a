/*
 * Tests how QAny turns into text and back: compact JSON for each kind of value, string quoting,
 * parsing with fromJson, round trips, the qDebug form, and conversion to and from QVariant. Most
 * tests hold a table of cases and check each one in a single loop, comparing exact text or type.
 * The debug test reads the printed lines through a MessageCapture. What the date test expects
 * depends on KORVA_QANY_CLIENT_BUILD.
 */
#include <gtest/gtest.h>

#include <QDate>
#include <QDateTime>
#include <QDebug>
#include <QTime>
#include <QVariant>

#include <limits>

#include "center/qany.h"
#include "tests/center/TestUtil.h"

namespace {

// Each kind has one exact compact form. Invalid is written as the quoted word "Invalid". Whole
// doubles lose the ".0". 1/3 stops at 14 digits. Very large or very small doubles switch to
// exponent form.
TEST(QAnyJson, CompactTextOfEveryKind)
{
    struct Case {
        QAny value;
        const char* json;
    };
    // The minimum qint64 is included because its negation does not fit in a qint64, so printing it
    // must not work by negating.
    const Case cases[] = {
        {QAny(QAny::Invalid), "\"Invalid\""},
        {QAny(), "null"},
        {QAny(true), "true"},
        {QAny(false), "false"},
        {QAny(qint64(-9223372036854775807LL - 1)), "-9223372036854775808"},
        {QAny(2.5), "2.5"},
        {QAny(1.0), "1"},
        {QAny(0.1), "0.1"},
        {QAny(100000000000000000000.0), "1e+20"},
        {QAny(1.0 / 3.0), "0.33333333333333"},
        {QAny(-1.5e-7), "-1.5e-07"},
        {QAny("x"), "\"x\""},
        {QAny(QAny::List), "[]"},
        {QAny(QAny::Hash), "{}"},
        {listOf({1, "x", listOf({}), QAny(QAny::Hash)}), "[1,\"x\",[],{}]"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.value.toJson(), QString::fromUtf8(c.json)) << c.value.typeName();

    // A hash does not keep its keys in order, so either order of the two keys is accepted.
    QAny hash(QAny::Hash);
    hash.insert("a", QAny());
    hash.insert("b", listOf({1, "x"}));
    const QString json = hash.toJson();
    EXPECT_TRUE(json == "{\"a\":null,\"b\":[1,\"x\"]}" || json == "{\"b\":[1,\"x\"],\"a\":null}") << json.toStdString();
}

TEST(QAnyJson, QuoteJsonString)
{
    struct Case {
        QString text;
        const char* quoted;
    };
    // Only a backslash, a quote and control characters below 0x20 are escaped. A slash, 0x7f and
    // non-ASCII letters are written raw. The first case is a backslash followed by n, which comes
    // out as a doubled backslash and then n.
    const Case cases[] = {
        {QStringLiteral("\\n"), "\"\\\\n\""},
        {QStringLiteral("\n"), "\"\\n\""},
        {QStringLiteral("say \"hi\""), "\"say \\\"hi\\\"\""},
        {QStringLiteral("\b\f\r\t"), "\"\\b\\f\\r\\t\""},
        {QStringLiteral("a/b"), "\"a/b\""},
        {QStringLiteral("\u00e9\u20ac"), "\"\u00e9\u20ac\""},
        {QString(), "\"\""},
        // Other control characters get \u escapes: written raw they would not read back.
        {QString(QChar(0x01)), "\"\\u0001\""},
        {QString(QChar(0x1f)) + QChar(0x7f), "\"\\u001f\x7f\""},
        {QString(QChar(0)), "\"\\u0000\""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QAny::quoteJsonString(c.text), QString::fromUtf8(c.quoted));
}

TEST(QAnyJson, FromJson)
{
    // Empty text, cut-off text, text left over after the value, and a bare top-level number all
    // give Invalid rather than a partial value.
    EXPECT_EQ(QAny::fromJson("").type(), QAny::Invalid);
    EXPECT_EQ(QAny::fromJson("[1,").type(), QAny::Invalid);
    EXPECT_EQ(QAny::fromJson("{\"a\":1} x").type(), QAny::Invalid);
    EXPECT_EQ(QAny::fromJson("5").type(), QAny::Invalid);
    // The top-level value is an object or an array, so the written Invalid
    // reads back as a String only inside a container.
    EXPECT_EQ(QAny::fromJson(QAny(QAny::Invalid).toJson()).type(), QAny::Invalid);
    const QAny inList = QAny::fromJson(listOf({QAny(QAny::Invalid)}).toJson());
    EXPECT_EQ(inList.value(0).type(), QAny::String);
    EXPECT_EQ(inList.value(0).toString(), "Invalid");

    // Whitespace before the object and a block comment after it are both accepted.
    const QAny hash = QAny::fromJson("  \n{\"k\": 1} /* trailing */ ");
    ASSERT_EQ(hash.type(), QAny::Hash);
    EXPECT_EQ(hash.value("k").type(), QAny::Integer);
    EXPECT_EQ(hash.value("k").toLongLong(), 1);

    const QAny text = QAny::fromJson(QStringLiteral("[\"\u017e\u00e9\\u010d\"]"));
    EXPECT_EQ(text.value(0).toString(), QStringLiteral("\u017e\u00e9\u010d"));
}

TEST(QAnyJson, RoundTrip)
{
    // The tree is built only by assigning through operator[] on empty values, with row 1 set
    // before row 0. The round trip must keep quotes, newlines, backslashes, a NUL, control
    // characters and an empty key.
    QAny deep;
    deep["rows"][1]["NAME"] = QAny(QStringLiteral("\u0160ola \"x\"\n\\"));
    deep["rows"][0]["ID"] = QAny(qint64(2147483647));
    deep["flags"] = listOf({true, false, QAny(), 2.5, -0.125, QAny(QString(QChar(0)) + "\x01" "a")});
    deep["empty"][""] = QAny(QAny::List);
    const QAny values[] = {deep, QAny(QAny::List), QAny(QAny::Hash), listOf({QAny(QString())})};
    for (const QAny& v : values) {
        const QAny back = QAny::fromJson(v.toJson());
        // Equality is checked in both directions, so a comparison that works only one way would
        // fail.
        EXPECT_TRUE(back == v) << v.toJson().toStdString() << " / " << back.toJson().toStdString();
        EXPECT_TRUE(v == back);
    }
}

TEST(QAnyDebug, DebugForm)
{
    // Each line has the form QAny<TypeName>("json"). Strings show doubled quotes because their
    // JSON text is quoted again.
    MessageCapture capture;
    qDebug() << QAny("abc");
    qDebug() << QAny(5) << "next";
    qDebug() << listOf({1, "a"});
    qDebug() << QAny(QAny::Invalid);
    EXPECT_EQ(capture.debugs, (QStringList{"QAny<String>(\"\"abc\"\")", "QAny<Integer>(\"5\") next",
                                           "QAny<List>(\"[1,\"a\"]\")", "QAny<Invalid>(\"\"Invalid\"\")"}));
}

TEST(QAnyVariant, ToVariant)
{
    // Null and Invalid both map to an invalid QVariant, so the difference between them is lost.
    EXPECT_FALSE(QAny().toVariant().isValid());
    EXPECT_FALSE(QAny(QAny::Invalid).toVariant().isValid());
    // Null goes out as an invalid QVariant and so comes back Invalid.
    EXPECT_EQ(QAny(QAny().toVariant()).type(), QAny::Invalid);

    const QVariant b = QAny(true).toVariant();
    EXPECT_EQ(b.userType(), QMetaType::Bool);
    EXPECT_TRUE(b.toBool());
    const QVariant i = QAny(qint64(1) << 40).toVariant();
    EXPECT_EQ(i.userType(), QMetaType::LongLong);
    EXPECT_EQ(i.toLongLong(), qint64(1) << 40);
    const QVariant d = QAny(2.5).toVariant();
    EXPECT_EQ(d.userType(), QMetaType::Double);
    EXPECT_EQ(d.toDouble(), 2.5);
    const QVariant s = QAny("x").toVariant();
    EXPECT_EQ(s.userType(), QMetaType::QString);
    EXPECT_EQ(s.toString(), "x");

    QAny tree;
    tree["list"] = listOf({1, QAny(), "y"});
    tree["n"] = QAny(3);
    // Hashes go out as QVariantHash and lists as QVariantList. Integers go out as LongLong, and
    // Null inside a list becomes an invalid entry.
    const QVariant t = tree.toVariant();
    ASSERT_EQ(t.userType(), QMetaType::QVariantHash);
    const QVariantHash hash = t.toHash();
    EXPECT_EQ(hash.value("n").toLongLong(), 3);
    const QVariantList list = hash.value("list").toList();
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list[0].toLongLong(), 1);
    EXPECT_FALSE(list[1].isValid());
    EXPECT_EQ(list[2].toString(), "y");

    // An empty String stays a String on the way through QVariant.
    EXPECT_EQ(QAny(QAny(QAny::String).toVariant()).type(), QAny::String);
}

TEST(QAnyVariant, FromVariant)
{
    struct Case {
        const char* name;
        QVariant variant;
        QAny::Type type;
        const char* json;
    };
    QVariantMap map;
    map.insert("m", QVariant(1));
    QVariantHash hash;
    hash.insert("h", QVariant(QStringLiteral("v")));
    // By this table, an unsigned maximum comes out as -1. A QByteArray is read as UTF-8 and stops
    // at its first zero byte. A QVariant() inside a list becomes an Invalid element. QTime and
    // float are not converted and give Invalid.
    const Case cases[] = {
        {"invalid", QVariant(), QAny::Invalid, "\"Invalid\""},
        {"null string", QVariant(QString()), QAny::Null, "null"},
        {"null int", QVariant(QVariant::Int), QAny::Null, "null"},
        {"empty string", QVariant(QLatin1String("")), QAny::String, "\"\""},
        {"bool", QVariant(true), QAny::Bool, "true"},
        {"int", QVariant(-7), QAny::Integer, "-7"},
        {"uint max", QVariant(4294967295u), QAny::Integer, "-1"},
        {"uint", QVariant(7u), QAny::Integer, "7"},
        {"longlong", QVariant(qlonglong(1) << 40), QAny::Integer, "1099511627776"},
        {"ulonglong max", QVariant(qulonglong(18446744073709551615ULL)), QAny::Integer, "-1"},
        {"double", QVariant(2.5), QAny::Double, "2.5"},
        {"char", QVariant(QChar(0x17e)), QAny::String, "\"\u017e\""},
        {"string", QVariant(QStringLiteral("s")), QAny::String, "\"s\""},
        {"bytes up to a zero", QVariant(QByteArray("ab\0cd", 5)), QAny::String, "\"ab\""},
        {"utf-8 bytes", QVariant(QByteArray("\xc4\x8d")), QAny::String, "\"\u010d\""},
        {"string list", QVariant(QStringList{"a", "b"}), QAny::List, "[\"a\",\"b\"]"},
        {"list", QVariant(QVariantList{1, QVariant(), "z"}), QAny::List, "[1,\"Invalid\",\"z\"]"},
        {"map", QVariant(map), QAny::Hash, "{\"m\":1}"},
        {"hash", QVariant(hash), QAny::Hash, "{\"h\":\"v\"}"},
        {"time", QVariant(QTime(12, 30)), QAny::Invalid, "\"Invalid\""},
        {"float", QVariant(1.5f), QAny::Invalid, "\"Invalid\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QAny value(c.variant);
        EXPECT_EQ(value.type(), c.type);
        EXPECT_EQ(value.toJson(), QString::fromUtf8(c.json));
    }
}

// The client build does not convert dates. Other builds turn them into ISO-form strings with
// seconds and no zone.
TEST(QAnyVariant, DatesOnlyInTheServiceBuild)
{
    const QAny date{QVariant(QDate(2024, 3, 9))};
    const QAny dateTime{QVariant(QDateTime(QDate(2024, 3, 9), QTime(8, 5, 1)))};
#if KORVA_QANY_CLIENT_BUILD
    EXPECT_EQ(date.type(), QAny::Invalid);
    EXPECT_EQ(dateTime.type(), QAny::Invalid);
#else
    EXPECT_EQ(date.toString(), "2024-03-09");
    EXPECT_EQ(dateTime.toString(), "2024-03-09T08:05:01");
#endif
}

}  // namespace
