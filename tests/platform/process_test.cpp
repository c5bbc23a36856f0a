/*
 * Tests making a script executable and starting it detached. The script writes its arguments one
 * per line to a temporary file, adds an END line and renames it into place, and the test polls for
 * that file. Failure cases check that a missing file, a relative path and a file without the
 * execute bit are each refused with an error text.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include "platform/Process.h"

namespace {

QString readWhenThere(const QString& path, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
        QFile f(path);
        if (f.exists() && f.open(QIODevice::ReadOnly)) {
            const QByteArray all = f.readAll();
            // Accepted only with the END line, so a file caught while being written is read again;
            // the script's mv makes the final file appear whole.
            if (all.endsWith("END\n"))
                return QString::fromUtf8(all);
        }
        QThread::msleep(20);
    }
    return QString();
}

TEST(ProcessTest, MadeExecutableAndStartedDetachedWithItsArguments)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString script = dir.filePath("prog.sh");
    const QString marker = dir.filePath("marker.txt");
    {
        QFile f(script);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$@\" > '%1.tmp'\necho END >> '%1.tmp'\nmv '%1.tmp' '%1'\n")
                    .arg(marker).toUtf8());
    }
    // QFile creates the script without execute bits, so MakeExecutable's effect can be seen.
    ASSERT_FALSE(QFileInfo(script).isExecutable());
    QString error;
    ASSERT_TRUE(Platform::MakeExecutable(script, &error)) << error.toStdString();
    EXPECT_TRUE(QFileInfo(script).isExecutable());
    EXPECT_TRUE(QFileInfo(script).permissions() & QFileDevice::ReadOwner);

    // An argument with a space, an empty one and a non-ASCII one must each arrive as a single line
    // unchanged, so nothing splits, drops or re-encodes them.
    ASSERT_TRUE(Platform::StartDetached(script, {"a b", "", "č"}, &error)) << error.toStdString();
    EXPECT_EQ(readWhenThere(marker, 10000), QStringLiteral("a b\n\nč\nEND\n"));
}

TEST(ProcessTest, FailuresAreReportedWithAReason)
{
    QTemporaryDir dir;
    QString error;
    EXPECT_FALSE(Platform::MakeExecutable(dir.filePath("none"), &error));
    EXPECT_FALSE(error.isEmpty());

    error.clear();
    EXPECT_FALSE(Platform::StartDetached(dir.filePath("none"), {}, &error));
    EXPECT_FALSE(error.isEmpty());

    error.clear();
    EXPECT_FALSE(Platform::StartDetached("relative/prog", {}, &error));
    EXPECT_FALSE(error.isEmpty());

    // A file without the execute bit is not run.
    const QString plain = dir.filePath("plain.sh");
    QFile f(plain);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("#!/bin/sh\n");
    f.close();
    error.clear();
    EXPECT_FALSE(Platform::StartDetached(plain, {}, &error));
    EXPECT_FALSE(error.isEmpty());
}

}  // namespace
