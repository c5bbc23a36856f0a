/*
 * Tests Json::Parser, which takes JSON in slices of any size. Each test feeds text to parse(),
 * calls finish() once a value is complete, and reads result(). They check that splitting the text
 * never changes the tree, and how duplicate keys, streams of values, rejected input, nesting
 * depth, string escapes, integer bounds and the kept text of integer members behave. sameTree
 * compares results by kind as well as value, and parseWhole gives the reference value for a whole
 * text.
 */
#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>

#include <string>
#include <vector>

#include "center/jsonparser.h"
#include "tests/center/TestUtil.h"

namespace {

// Same kinds and values all the way down (operator== converts the right side).
bool sameTree(const QAny& a, const QAny& b)
{
    // Kinds are compared first, so an Integer 1 and a Double 1.0 differ even where == would
    // convert one to the other.
    if (a.type() != b.type())
        return false;
    if (a.type() == QAny::List) {
        if (a.count() != b.count())
            return false;
        for (int i = 0; i < a.count(); ++i) {
            if (!sameTree(a.value(i), b.value(i)))
                return false;
        }
        return true;
    }
    if (a.type() == QAny::Hash) {
        if (a.count() != b.count())
            return false;
        // Equal counts plus every key of a found in b with the same subtree means both hashes hold
        // the same keys.
        for (const QString& key : a.keys()) {
            if (!b.contains(key) || !sameTree(a.value(key), b.value(key)))
                return false;
        }
        return true;
    }
    return a == b;
}

QAny parseWhole(const QByteArray& text)
{
    Json::Parser parser;
    // Either a rejected parse or an unfinished value gives Invalid, which callers check before
    // they compare against it.
    if (!parser.parse(text) || !parser.finish())
        return QAny(QAny::Invalid);
    return parser.result();
}

TEST(JsonParser, BuildsTheTree)
{
    const QByteArray text = "{\"a\":[1,2.5,\"x\",true,null]}";
    Json::Parser parser;
    // One byte per call: the value is not complete before any byte, including the closing brace,
    // and complete only after it.
    for (int i = 0; i < text.size(); ++i) {
        EXPECT_FALSE(parser.isComplete()) << i;
        ASSERT_TRUE(parser.parse(text.constData() + i, 1));
    }
    EXPECT_TRUE(parser.isComplete());
    ASSERT_TRUE(parser.finish());
    const QAny value = parser.result();
    ASSERT_EQ(value.type(), QAny::Hash);
    EXPECT_EQ(value.keys(), QStringList{"a"});
    const QAny list = value.value("a");
    ASSERT_EQ(list.type(), QAny::List);
    ASSERT_EQ(list.count(), 5);
    const QAny::Type kinds[] = {QAny::Integer, QAny::Double, QAny::String, QAny::Bool, QAny::Null};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(list.value(i).type(), kinds[i]) << i;
    EXPECT_EQ(list.value(0).toLongLong(), 1);
    EXPECT_EQ(list.value(1).toDouble(), 2.5);
    EXPECT_EQ(list.value(2).toString(), "x");
    EXPECT_TRUE(list.value(3).toBool());
}

TEST(JsonParser, SlicesGiveTheSameValueWhereverTheTextIsSplit)
{
    // Between them these cover escapes with a surrogate pair, raw UTF-8 bytes, comments before and
    // after the value, an empty key, nested empty containers, -0 and exponents.
    const QByteArray docs[] = {
        "{\"a\":[1,2.5,\"x\",true,null]}",
        "[\"\\u00e9\\ud83d\\ude00\\n\", \"\xc5\xbe\xc4\x8d\", -12.5e-3, 0.5, false]",
        "/* lead */ {\"k\" : {\"\" : [ [], {} ] , \"n\":-0}, \"t\":\"a\\\"b\"} /* tail */",
        "[123456789, 1E2, 3.25 , 0]",
    };
    for (const QByteArray& doc : docs) {
        SCOPED_TRACE(doc.toStdString());
        const QAny whole = parseWhole(doc);
        ASSERT_NE(whole.type(), QAny::Invalid);
        // split runs from 0 to the full size, so an empty first or an empty second slice is tested
        // too.
        for (int split = 0; split <= doc.size(); ++split) {
            Json::Parser parser;
            ASSERT_TRUE(parser.parse(doc.left(split)));
            ASSERT_TRUE(parser.parse(doc.mid(split)));
            ASSERT_TRUE(parser.finish()) << split;
            EXPECT_TRUE(sameTree(parser.result(), whole)) << split;
        }
        Json::Parser bytes;
        for (const char c : doc)
            ASSERT_TRUE(bytes.parse(&c, 1));
        ASSERT_TRUE(bytes.finish());
        EXPECT_TRUE(sameTree(bytes.result(), whole));
    }
}

TEST(JsonParser, ObjectKeys)
{
    // Of two members with the same key, the later one is kept and the hash holds only one.
    const QAny twice = parseWhole("{\"a\":1,\"a\":2}");
    EXPECT_EQ(twice.count(), 1);
    EXPECT_EQ(twice.value("a").toLongLong(), 2);

    const QAny empty = parseWhole("{\"\":{\"\":\"v\"}}");
    ASSERT_TRUE(empty.contains(""));
    EXPECT_EQ(empty.value("").value("").toString(), "v");
}

TEST(JsonParser, StreamOfValues)
{
    const QByteArray stream = "{} {}";
    Json::Parser together;
    // A second value in the same parse call is rejected, and the whole call leaves no result.
    EXPECT_FALSE(together.parse(stream));
    EXPECT_EQ(together.result().type(), QAny::Invalid);
    EXPECT_FALSE(together.finish());

    const QByteArray values = "{}{}\n [1, {\"a\":2}] /* c */{\"b\":[]}";
    std::vector<QAny> read;
    Json::Parser parser;
    // Fed byte by byte, each value is taken as soon as it is complete. The next byte then starts a
    // new value, so whitespace and comments between values are skipped.
    for (const char c : values) {
        ASSERT_TRUE(parser.parse(&c, 1));
        if (parser.isComplete()) {
            ASSERT_TRUE(parser.finish());
            read.push_back(parser.result());
        }
    }
    ASSERT_EQ(read.size(), 4u);
    EXPECT_TRUE(sameTree(read[0], QAny(QAny::Hash)));
    EXPECT_TRUE(sameTree(read[1], QAny(QAny::Hash)));
    EXPECT_EQ(read[2].toJson(), "[1,{\"a\":2}]");
    EXPECT_EQ(read[3].toJson(), "{\"b\":[]}");
}

TEST(JsonParser, ResultLifecycle)
{
    Json::Parser parser;
    // A fresh parser holds no result and cannot finish.
    EXPECT_EQ(parser.result().type(), QAny::Invalid);
    EXPECT_FALSE(parser.isComplete());
    EXPECT_FALSE(parser.finish());

    ASSERT_TRUE(parser.parse("[1]"));
    ASSERT_TRUE(parser.finish());
    const QAny taken = parser.result();
    EXPECT_TRUE(parser.isComplete());

    // The next parse starts a new value before it reads its first byte.
    EXPECT_TRUE(parser.parse("", 0));
    EXPECT_EQ(parser.result().type(), QAny::Invalid);
    EXPECT_EQ(taken.toJson(), "[1]");

    ASSERT_TRUE(parser.parse(QStringLiteral("{\"\u017e\":")));
    // The tree is built as the bytes arrive, so a partial Hash is visible before the value ends.
    EXPECT_EQ(parser.result().type(), QAny::Hash);  // fills while the parse goes on
    EXPECT_FALSE(parser.isComplete());
    parser.reset();
    EXPECT_EQ(parser.result().type(), QAny::Invalid);
    EXPECT_FALSE(parser.finish());

    // Empty, blank and comment-only input, and a null pointer, are all accepted by parse() but
    // give no value to finish.
    for (const char* text : {"", "  \n\t", "/* only */", static_cast<const char*>(nullptr)}) {
        Json::Parser blank;
        EXPECT_TRUE(blank.parse(text));
        EXPECT_FALSE(blank.finish());
        EXPECT_EQ(blank.result().type(), QAny::Invalid);
    }

    // An unclosed string makes finish() fail and leaves no result.
    ASSERT_TRUE(parser.parse(QByteArray("[\"unfinished")));
    EXPECT_FALSE(parser.finish());
    EXPECT_EQ(parser.result().type(), QAny::Invalid);
}

TEST(JsonParser, RejectedBytesResetTheParse)
{
    struct Case {
        const char* text;
        const char* debugLine;  // empty: none expected
    };
    // The expected debug line shows the value built so far when the wrong closer arrives. A
    // trailing comma, data after a complete value in the same call, a bare top-level number and a
    // lone high surrogate are rejected without any debug line.
    const Case cases[] = {
        {"[1}", "Parser::parse() QAny<List>(\"[1]\") mismatched object end"},
        {"{}}", "Parser::parse() QAny<Hash>(\"{}\") mismatched object end"},
        {"[{}]]", "Parser::parse() QAny<List>(\"[{}]\") mismatched array end"},
        {"{\"a\":1,}", ""},
        {"[1,2] 3", ""},
        {"7", ""},
        {"[\"\\ud800\"]", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        MessageCapture capture;
        Json::Parser parser;
        EXPECT_FALSE(parser.parse(c.text));
        EXPECT_EQ(parser.result().type(), QAny::Invalid);
        EXPECT_FALSE(parser.isComplete());
        EXPECT_FALSE(parser.finish());
        // An empty debugLine means nothing may be logged at debug level.
        if (*c.debugLine)
            EXPECT_EQ(capture.debugs, QStringList{QString::fromUtf8(c.debugLine)});
        else
            EXPECT_TRUE(capture.debugs.isEmpty());
        // The parser is usable again.
        EXPECT_TRUE(parser.parse("[]"));
        EXPECT_TRUE(parser.finish());
    }
}

TEST(JsonParser, NestingLimitIs128)
{
    // 128 nested lists are accepted. The loop counts the outer list as 1 and goes down
    // single-element lists until the innermost empty one, so depth ends at 128.
    const QByteArray ok = QByteArray(128, '[') + QByteArray(128, ']');
    const QAny deep = parseWhole(ok);
    ASSERT_EQ(deep.type(), QAny::List);
    QAny inner = deep;
    int depth = 1;
    while (inner.count() == 1) {
        inner = inner.value(0);
        ++depth;
    }
    EXPECT_EQ(depth, 128);

    Json::Parser parser;
    // The 129th opening bracket is rejected during parse, before any closer is seen.
    EXPECT_FALSE(parser.parse(QByteArray(129, '[')));
    EXPECT_EQ(parser.result().type(), QAny::Invalid);
}

TEST(JsonParser, StringsAndNumbers)
{
    // An escaped U+0000 stays inside the string, which keeps its length of 3.
    const QAny nul = parseWhole("[\"a\\u0000b\"]");
    const QString s = nul.value(0).toString();
    ASSERT_EQ(s.size(), 3);
    EXPECT_EQ(s.at(1), QChar(0));

    // 1.0 stays a Double and -0 an Integer. In a 32-bit build 4294967296 is clamped to 2147483647
    // and -4294967297 to -2147483648.
    const QAny numbers = parseWhole("[4294967296,-4294967297,2147483647,-2147483648,1.0,-0]");
    ASSERT_EQ(numbers.count(), 6);
    EXPECT_EQ(numbers.value(0).type(), QAny::Integer);
#if KORVA_JSON_INT_BITS == 64
    EXPECT_EQ(numbers.value(0).toLongLong(), 4294967296LL);
    EXPECT_EQ(numbers.value(1).toLongLong(), -4294967297LL);
#else
    // Beyond the service build's 32 bits a number gives the nearest bound.
    EXPECT_EQ(numbers.value(0).toLongLong(), 2147483647LL);
    EXPECT_EQ(numbers.value(1).toLongLong(), -2147483648LL);
#endif
    EXPECT_EQ(numbers.value(2).toLongLong(), 2147483647LL);
    EXPECT_EQ(numbers.value(3).toLongLong(), -2147483648LL);
    EXPECT_EQ(numbers.value(4).type(), QAny::Double);
    EXPECT_EQ(numbers.value(5).type(), QAny::Integer);

    // The invalid UTF-8 byte 0xff becomes U+FFFD.
    const QAny bytes = parseWhole("[\"\xff\"]");
    EXPECT_EQ(bytes.value(0).toString(), QString(QChar(0xfffd)));
}

TEST(JsonParser, MemberIntegerTextIsKeptExactlyWhenAsked)
{
    const QByteArray text = "{\"a\": 18446744073709551616 , \"b\":-0,\"c\":[5],\"d\":{\"e\":6},\"f\":\"7\",\"g\":1.5}";
    Json::Parser parser;
    ASSERT_TRUE(parser.parse(text) && parser.finish());
    // Without setKeepMemberIntegerText(true) no member text is kept, even for a value this large.
    EXPECT_TRUE(parser.memberIntegerText("a").isNull()) << "off unless asked";

    parser.setKeepMemberIntegerText(true);
    // Byte by byte as a socket reader feeds it, and in one piece.
    for (int slice : {1, 0}) {
        // With slice 1 the step is one byte. With slice 0 the step and the length are the whole
        // text, so the loop runs once.
        for (int i = 0; i < text.size(); i += slice ? slice : text.size())
            ASSERT_TRUE(parser.parse(text.constData() + i, slice ? slice : text.size()));
        ASSERT_TRUE(parser.finish());
        // The text of 2^64 is kept digit for digit, while the parsed value is still an Integer.
        EXPECT_EQ(parser.memberIntegerText("a"), QByteArray("18446744073709551616")) << slice;
        EXPECT_EQ(parser.memberIntegerText("b"), QByteArray("-0"));
        // Only integer members of the outer object keep their text: a list, a nested object and
        // its members, a string and a double do not.
        for (const char* none : {"c", "d", "e", "f", "g"})
            EXPECT_TRUE(parser.memberIntegerText(none).isNull()) << none;
        EXPECT_EQ(parser.result().value("a").type(), QAny::Integer);
    }
    // Gone with the next value.
    ASSERT_TRUE(parser.parse("{\"x\":1}") && parser.finish());
    // Parsing the next value replaces the kept texts, and reset() drops them.
    EXPECT_TRUE(parser.memberIntegerText("a").isNull());
    EXPECT_EQ(parser.memberIntegerText("x"), QByteArray("1"));
    parser.reset();
    EXPECT_TRUE(parser.memberIntegerText("x").isNull());
}

}  // namespace
