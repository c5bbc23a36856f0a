// What the whole clientnet_tests program needs, whichever of its tests run
// and in whatever order.
#include <gtest/gtest.h>

#include <QApplication>

// Fontconfig, loaded by Qt's text layout, keeps a cache for the life of the
// process that LeakSanitizer would report at exit.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}
#endif

namespace {

// The dialogs' tests need a QApplication, and a process has one application
// only: it is made before any test, so that a test needing only the core
// (whose helpers make a QCoreApplication where none is) cannot make the
// wrong kind first.
class Application : public ::testing::Environment {
public:
    void SetUp() override
    {
        static int argc = 1;
        static char name[] = "clientnet_tests";
        static char* argv[] = {name, nullptr};
        if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        if (!QCoreApplication::instance())
            new QApplication(argc, argv);  // lives until the process ends
    }
};

[[maybe_unused]] ::testing::Environment* const kApplication =
    ::testing::AddGlobalTestEnvironment(new Application);

}  // namespace
