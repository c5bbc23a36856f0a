// The client tests run with a QApplication (offscreen), in Slovenian as the
// program does, in a working directory of their own, where the client's
// settings file goes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include "client/language.h"
#include "client/linkproblembox.h"
#include "tests/support/ChildKeeper.h"

// Fontconfig keeps its caches for the process's life; not ours to free.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

int main(int argc, char** argv)
{
    // The servers and scripts the tests start end with them.
    korva_test::KeepChildrenWithTest();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qunsetenv("KORVA_ADMIN_PASSWORD");
    // Never destroyed: the offscreen platform leaks its screen when the
    // application goes, and the process ends right after the tests anyway.
    static int qtArgc = 1;
    static char* qtArgv[] = {argv[0], nullptr};
    QApplication* app = new QApplication(qtArgc, qtArgv);
    // Slovenian, as the program's start-up makes it.
    installSlovenian(app);
    // The links' boxes, as the program's start-up installs them.
    installLinkProblemBox();
    QTemporaryDir work;
    QDir::setCurrent(work.path());
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
