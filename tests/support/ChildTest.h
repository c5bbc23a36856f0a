// Runs one test of the running test program again, alone in a process of its
// own: for what holds only where nothing ran before it (a process-wide value
// at start, the desktop language Qt reads once). The child has the parent's
// environment without the settings of the parent's gtest run (a shard, a
// repeat, an output file and the like), which would have it run the test
// more than once, not at all, or write over the parent's report.
#pragma once

#include <QCoreApplication>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include "tests/support/KeptProcess.h"

namespace korva_test {

inline QProcessEnvironment ChildTestEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& name : env.keys())
        if (name.startsWith(QLatin1String("GTEST_")))
            env.remove(name);
    // The parent's keeper has the child's processes already.
    env.insert(QStringLiteral("KORVA_TEST_NO_KEEPER"), QStringLiteral("1"));
    return env;
}

// Starts the test ("Suite.Name") in child, with env (from
// ChildTestEnvironment, with what the child is to know added).
inline void StartChildTest(KeptProcess& child, const QString& test, const QProcessEnvironment& env)
{
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=") + test, QStringLiteral("--gtest_repeat=1")});
}

}  // namespace korva_test
