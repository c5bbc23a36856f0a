#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "center/jsonparser.h"
#include "center/qany.h"
#include "center/qanynodepool.h"
#include "tests/center/TestUtil.h"

namespace {

qint64 blocks()
{
    return QAnyNodePool::blockCount();
}

// Blocks needed for n nodes packed tight, plus the few a heap keeps at hand.
qint64 blocksFor(qint64 nodes)
{
    return (nodes + QAnyNodePool::slotsPerBlock() - 1) / QAnyNodePool::slotsPerBlock() + 2;
}

// An answer of about 300 values, more than one block holds.
QByteArray answer(int n)
{
    QByteArray text = "{\"id\":" + QByteArray::number(n) + ",\"result\":{\"data\":[";
    for (int i = 0; i < 100; ++i) {
        if (i)
            text += ',';
        text += QByteArray::number(n + i) + ",\"LJ " + QByteArray::number(i) + "\",null";
    }
    return text + "]},\"error\":null}";
}

QAny parsed(const QByteArray& text)
{
    Json::Parser parser;
    EXPECT_TRUE(parser.parse(text));
    EXPECT_TRUE(parser.finish());
    return parser.result();
}

TEST(QAnyNodePool, KeptMemoryFollowsTheKeptValues)
{
    const qint64 before = blocks();
    const int messages = 1000;
    std::vector<QAny> kept;
    for (int n = 0; n < messages; ++n)
        kept.push_back(parsed(answer(n))["result"]["data"][3]);
    EXPECT_LE(blocks() - before, blocksFor(messages)) << "one value kept out of each of " << messages << " answers";
    for (int n = 0; n < messages; ++n)
        ASSERT_EQ(kept[n].toInt(), n + 1);

    kept.clear();
    EXPECT_LE(blocks(), before + 1);
}

TEST(QAnyNodePool, EmptyBlocksGoBack)
{
    // On a thread of its own, whose heap has no block at hand that earlier
    // tests left (an empty spare, one with room): every value takes a slot
    // of a new block.
    std::thread([] {
        const qint64 before = blocks();
        QAny big(QAny::List);
        for (int i = 0; i < 20000; ++i)
            big.append(QAny(i));
        EXPECT_GE(blocks() - before, 20000 / QAnyNodePool::slotsPerBlock());
        // Released out of the order they were made in.
        for (int i = 0; i < 20000; i += 2)
            (*big.toList())[i] = QAny(QAny::Invalid);
        big.setInvalid();
        EXPECT_LE(blocks(), before + 2);
    }).join();
}

// Values made and dropped in a shuffled order never share a slot.
TEST(QAnyNodePool, ShuffledUseKeepsEveryValue)
{
    const qint64 before = blocks();
    const int size = 3000;
    std::vector<QAny> values(size, QAny(QAny::Invalid));
    std::vector<int> expected(size, -1);
    quint32 random = 12345;
    for (int step = 0; step < 60000; ++step) {
        random = random * 1103515245u + 12345u;
        const int at = int((random >> 8) % size);
        if ((random >> 28) < 5) {
            values[at] = QAny(QAny::Invalid);
            expected[at] = -1;
        } else {
            values[at] = QAny(step);
            expected[at] = step;
        }
    }
    for (int i = 0; i < size; ++i)
        ASSERT_EQ(expected[i] < 0 ? -1 : values[i].toInt(), expected[i]) << "at " << i;
    EXPECT_LE(blocks() - before, blocksFor(size));
    values.clear();
    EXPECT_LE(blocks(), before + 1);
}

// Values made on one thread and released on another while the maker still
// runs: the maker uses the freed slots again instead of new blocks.
TEST(QAnyNodePool, SlotsFreedOnAnotherThreadAreUsedAgain)
{
    const qint64 before = blocks();
    const int count = 10000;
    std::mutex lock;
    std::condition_variable changed;
    QAny handed;
    bool released = false;
    qint64 afterFirst = 0, afterSecond = 0;

    std::thread maker([&] {
        for (int round = 0; round < 2; ++round) {
            QAny list(QAny::List);
            for (int i = 0; i < count; ++i)
                list.append(QAny(i));
            std::unique_lock<std::mutex> guard(lock);
            (round == 0 ? afterFirst : afterSecond) = blocks();
            if (round == 1)
                break;
            handed = list;
            list = QAny(QAny::Invalid);
            changed.notify_all();
            changed.wait(guard, [&] { return released; });
        }
    });
    {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [&] { return handed.type() == QAny::List; });
        ASSERT_EQ(handed.count(), count);
        EXPECT_EQ(handed.value(count - 1).toInt(), count - 1);
        handed = QAny(QAny::Invalid);
        released = true;
        changed.notify_all();
    }
    maker.join();
    EXPECT_LE(afterSecond, afterFirst + 2);
    EXPECT_LE(blocks(), before + 2);
}

TEST(QAnyNodePool, ValuesOfAnEndedThreadAreFreedWhereverTheyGo)
{
    const qint64 before = blocks();
    QAny made;
    std::thread maker([&made] { made = parsed(answer(7)); });
    maker.join();
    EXPECT_EQ(made["result"]["data"][300 - 3].toInt(), 7 + 99);
    // A new thread takes over the ended thread's heap and shares its blocks.
    QAny other;
    std::thread next([&other] { other = parsed(answer(8)); });
    next.join();
    std::thread releaser([&made] { made = QAny(QAny::Invalid); });
    releaser.join();
    EXPECT_EQ(other["id"].toInt(), 8);
    other = QAny(QAny::Invalid);
    EXPECT_LE(blocks(), before + 1);
}

// Threads in a ring each make values and hand them to the next, which reads
// and drops them while making its own.
TEST(QAnyNodePool, ThreadsHandValuesRound)
{
    const qint64 before = blocks();
    constexpr int kThreads = 4;
    constexpr int kValues = 2000;
    struct Mailbox {
        std::mutex lock;
        std::deque<QAny> values;
    };
    std::vector<Mailbox> boxes(kThreads);
    std::vector<int> bad(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            Mailbox& mine = boxes[t];
            Mailbox& next = boxes[(t + 1) % kThreads];
            int received = 0;
            for (int i = 0; i < kValues || received < kValues;) {
                if (i < kValues) {
                    QAny value = parsed("[" + QByteArray::number(i) + ",{\"t\":" + QByteArray::number(t) + "}]");
                    std::lock_guard<std::mutex> guard(next.lock);
                    next.values.push_back(value);
                    ++i;
                }
                QAny got(QAny::Invalid);
                {
                    std::lock_guard<std::mutex> guard(mine.lock);
                    if (!mine.values.empty()) {
                        got = mine.values.front();
                        mine.values.pop_front();
                    }
                }
                if (got.type() == QAny::List) {
                    if (got[1]["t"].toInt() != (t + kThreads - 1) % kThreads || got[0].toInt() != received)
                        ++bad[t];
                    ++received;
                } else if (i >= kValues) {
                    std::this_thread::yield();
                }
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(bad[t], 0) << "thread " << t;
    EXPECT_LE(blocks(), before + 1);
}

// The parser puts each new value into a list or hash that Qt may have to copy
// first: here they are shared with copies taken half way through.
TEST(QAnyNodePool, NewValuesEnterListsAndHashesQtCopies)
{
    const qint64 before = blocks();
    {
        Json::Parser parser;
        ASSERT_TRUE(parser.parse("[1,\"a\",{\"k\":2,\"m\":[3,"));
        const QAny early = parser.result();
        const QList<QAny> listCopy = *early.toList();
        const QHash<QString, QAny> hashCopy = *early[2].toHash();
        const QList<QAny> innerCopy = *early[2]["m"].toList();
        ASSERT_TRUE(parser.parse("4],\"k\":5,\"n\":\"x\"},6,[7]]"));
        ASSERT_TRUE(parser.finish());
        const QAny result = parser.result();

        EXPECT_EQ(listCopy.size(), 3);
        EXPECT_EQ(hashCopy.size(), 2);
        EXPECT_EQ(hashCopy.value("k").toInt(), 2);
        EXPECT_EQ(innerCopy.size(), 1);
        ASSERT_EQ(result.count(), 5);
        EXPECT_EQ(result[2]["k"].toInt(), 5);
        EXPECT_EQ(result[2]["n"].toString(), "x");
        EXPECT_EQ(result[2]["m"].toJson(), "[3,4]");
        EXPECT_EQ(result[4].toJson(), "[7]");
        // The copies share the values themselves.
        QAny one = result[0];
        one.clear();
        EXPECT_EQ(listCopy.at(0).type(), QAny::Null);
    }
    EXPECT_LE(blocks(), before + 1);
}

}  // namespace
