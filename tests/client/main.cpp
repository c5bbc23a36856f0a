// The client tests run with a QApplication (offscreen), in Slovenian as the
// program does, in a working directory of their own, where the client's
// settings file goes. With KORVA_TEST_XVFB set to a screen ("1400x1050x24")
// they run on an X server of their own with that screen (xcb), as the windows
// show on a PC; where it does not start, the window tests skip themselves.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include "client/language.h"
#include "client/linkproblembox.h"
#include "tests/client/Xvfb.h"
#include "tests/support/ChildKeeper.h"

// Fontconfig and the X libraries keep caches for the process's life; not
// ours to free.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\nleak:libxcb\nleak:libX11\nleak:libdbus\nleak:libQt5XcbQpa\n";
}

namespace {

bool g_noX = false;

}  // namespace

bool korva_test::XvfbMissing()
{
    return g_noX;
}

int main(int argc, char** argv)
{
    // The servers and scripts the tests start end with them.
    korva_test::KeepChildrenWithTest();
    if (!qEnvironmentVariableIsEmpty("KORVA_TEST_XVFB")) {
        // Never destroyed, as the application below: the server goes with
        // the tests' other children once the process has ended.
        static auto* x = new korva_test::Xvfb(qgetenv("KORVA_TEST_XVFB").constData());
        g_noX = x->Display().empty();
        if (!g_noX) {
            qputenv("DISPLAY", QByteArray::fromStdString(x->Display()));
            qputenv("QT_QPA_PLATFORM", "xcb");
            // The windows draw without OpenGL, as in the journey.
            qputenv("QT_XCB_GL_INTEGRATION", "none");
        }
    }
    if (g_noX || qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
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
