// The message reader and the id sequences.
#include <gtest/gtest.h>

#include <limits>

#include "XNetTestUtil.h"

using XNet::MessageReader;

namespace {

// Tests check that MessageReader splits a byte stream into JSON messages the same way however the
// bytes are sliced, that it flags bad, oversized or too deeply nested input, that IdGenerator
// counts from 1 and skips zero when it wraps, and which shapes isErrorValue accepts. readAll
// drives one reader slice by slice, as a socket would, collecting messages until the reader
// reports Invalid. asJson turns the results into strings for comparison.
struct ReadOutcome
{
    QList<QAny> messages;
    bool invalid = false;
};

// Feeds the bytes in slices of the given size (0: all at once).
ReadOutcome readAll(const QByteArray& bytes, int slice)
{
    ReadOutcome out;
    MessageReader reader;
    int pos = 0;
    while (pos < bytes.size() && !out.invalid) {
        // Slice 0 takes the whole rest; for example 10 bytes with slice 4 arrive as 4, 4 and 2.
        const int n = slice > 0 ? qMin(slice, bytes.size() - pos) : bytes.size() - pos;
        const char* data = bytes.constData() + pos;
        int length = n;
        // This loop ends only when next() brings length to zero, so next() must consume from data
        // and length in place.
        while (length > 0) {
            QAny message;
            const MessageReader::Status status = reader.next(data, length, message);
            if (status == MessageReader::Invalid) {
                out.invalid = true;
                break;
            }
            // Any other status means bytes were taken but no value is finished yet, and the
            // partial state carries over to the next slice.
            if (status == MessageReader::Message)
                out.messages.append(message);
        }
        pos += n;
    }
    return out;
}

QStringList asJson(const QList<QAny>& values)
{
    QStringList out;
    for (const QAny& v : values)
        out << v.toJson();
    return out;
}

}  // namespace

TEST(XNetReader, FramesBackToBackValuesWhateverTheSlices)
{
    struct Case
    {
        const char* bytes;
        QStringList expected;
    };
    const Case cases[] = {
        {"{}{}", {"{}", "{}"}},
        {" \r\n{\"a\":1}\t[2]", {"{\"a\":1}", "[2]"}},
        {"{\"s\":\"}{\\\"]\"}{\"b\":[{},[]]}", {"{\"s\":\"}{\\\"]\"}", "{\"b\":[{},[]]}"}},
        {"{/* } */\"c\":/*}*/3}{}", {"{\"c\":3}", "{}"}},
        {"/* lead */{\"d\":true}", {"{\"d\":true}"}},
        {"{\"e\":\"\\\\\"}", {"{\"e\":\"\\\\\"}"}},
    };
    for (const Case& c : cases) {
        const QByteArray bytes(c.bytes);
        // Slice 0 and slice size both deliver the buffer whole; every size between covers each
        // possible cut point.
        for (int slice = 0; slice <= bytes.size(); ++slice) {
            const ReadOutcome out = readAll(bytes, slice);
            EXPECT_FALSE(out.invalid) << c.bytes << " slice " << slice;
            EXPECT_EQ(asJson(out.messages), c.expected) << c.bytes << " slice " << slice;
        }
    }
}

TEST(XNetReader, RefusesBadBytesTooLargeAndTooDeep)
{
    EXPECT_TRUE(readAll("{\"a\":1}{x}", 0).invalid);
    // The message before the bad bytes is still delivered.
    EXPECT_EQ(readAll("{\"a\":1}{x}", 0).messages.size(), 1);
    EXPECT_TRUE(readAll("}", 0).invalid);
    // A top-level scalar is refused even when whitespace follows it.
    EXPECT_TRUE(readAll("42 ", 1).invalid);

    QByteArray deep(129, '[');
    EXPECT_TRUE(readAll(deep, 0).invalid);
    // 128 balanced levels pass where 129 fail, so nesting depth is capped at 128.
    QByteArray fine = QByteArray(128, '[') + QByteArray(128, ']');
    EXPECT_EQ(readAll(fine, 7).messages.size(), 1);

    // The limit counts the bytes of one message, not of the stream.
    QByteArray big = "{\"x\":\"" + QByteArray(MessageReader::kMaxMessageBytes, 'a') + "\"}";
    EXPECT_TRUE(readAll(big, 4096).invalid);
    // Comment bytes ahead of a value count toward its size.
    EXPECT_TRUE(readAll("/*" + QByteArray(MessageReader::kMaxMessageBytes, ' ') + "*/{}", 4096).invalid);
    // The wrapper adds 8 bytes, so each message is exactly kMaxMessageBytes long and must pass.
    QByteArray under = "{\"x\":\"" + QByteArray(MessageReader::kMaxMessageBytes - 8, 'a') + "\"}";
    QByteArray stream = under + under;
    const ReadOutcome out = readAll(stream, 4096);
    EXPECT_FALSE(out.invalid);
    EXPECT_EQ(out.messages.size(), 2);
}

TEST(XNetIds, SequencesStartAtOneAndWrapPastZero)
{
    XNet::IdGenerator ids;
    EXPECT_EQ(ids.generate(), "1");
    EXPECT_EQ(ids.generate(), "2");
    ids.setNext(std::numeric_limits<quint64>::max());
    EXPECT_EQ(ids.generate(), "18446744073709551615");
    // After the maximum the sequence skips zero.
    EXPECT_EQ(ids.generate(), "1");
    EXPECT_EQ(ids.generate(), "2");
}

TEST(XNetIds, ErrorValueShape)
{
    EXPECT_TRUE(XNet::isErrorValue(XNet::RpcController::makeError(10400, "Timeout")));
    EXPECT_TRUE(XNet::isErrorValue(json("{\"error\":{\"code\":1,\"message\":\"m\",\"data\":null}}")));
    // An extra top-level key disqualifies the value, as do a string code or a missing message.
    EXPECT_FALSE(XNet::isErrorValue(json("{\"error\":{\"code\":1,\"message\":\"m\"},\"x\":1}")));
    EXPECT_FALSE(XNet::isErrorValue(json("{\"error\":{\"code\":\"1\",\"message\":\"m\"}}")));
    EXPECT_FALSE(XNet::isErrorValue(json("{\"error\":{\"code\":1}}")));
    EXPECT_SAME(XNet::RpcController::makeError(4100, "server not connected"),
                json("{\"error\":{\"code\":4100,\"message\":\"server not connected\"}}"));
}
