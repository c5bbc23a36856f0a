// Numbers must read and write the same under a locale whose decimal separator
// is a comma, on the C side (setlocale) and on the C++ side (global locale).
#include <gtest/gtest.h>

#include <QtGlobal>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <locale>
#include <random>
#include <sstream>
#include <string>

#include "center/jsonparser.h"
#include "center/jsonpush.h"
#include "tests/center/TestUtil.h"

namespace {

namespace fs = std::filesystem;

struct CommaPunct : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
};

bool selectsCommaLocale(const char* name)
{
    return std::setlocale(LC_NUMERIC, name) && std::localeconv()->decimal_point[0] == ',';
}

// A decimal-comma locale for LC_NUMERIC: an installed one, or else one made
// with localedef under the build folder (no root needed) and found through
// LOCPATH. Empty when neither works.
std::string chooseCommaLocale()
{
    const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
    std::string chosen;
    for (const char* name : {"sl_SI.UTF-8", "sl_SI.utf8", "de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "de_DE"}) {
        if (selectsCommaLocale(name)) {
            chosen = name;
            break;
        }
    }
    if (chosen.empty()) {
        const fs::path dir = fs::path(KORVA_BINARY_DIR) / "test-locales";
        const fs::path target = dir / "sl_SI.UTF-8";
        std::error_code ec;
        if (!fs::exists(target / "LC_NUMERIC", ec)) {
            fs::create_directories(dir, ec);
            // Made aside and renamed, as tests run side by side.
            const fs::path scratch = dir / ("making-" + std::to_string(std::random_device()()));
            const std::string command = "localedef -c -i sl_SI -f UTF-8 '" + scratch.string() + "' >/dev/null 2>&1";
            if (std::system(command.c_str()) != -1)
                fs::rename(scratch, target, ec);
            fs::remove_all(scratch, ec);
        }
        qputenv("LOCPATH", dir.string().c_str());
        if (selectsCommaLocale("sl_SI.UTF-8"))
            chosen = "sl_SI.UTF-8";
    }
    std::setlocale(LC_NUMERIC, saved.c_str());
    return chosen;
}

class DecimalCommaLocale : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_savedC = std::setlocale(LC_NUMERIC, nullptr);
        const std::string name = chooseCommaLocale();
        if (name.empty())
            GTEST_SKIP() << "no decimal-comma locale is installed and localedef could not make one";
        std::setlocale(LC_NUMERIC, name.c_str());
        m_savedCpp = std::locale::global(std::locale(std::locale::classic(), new CommaPunct));
        m_active = true;
    }

    void TearDown() override
    {
        if (m_active)
            std::locale::global(m_savedCpp);
        std::setlocale(LC_NUMERIC, m_savedC.c_str());
        qunsetenv("LOCPATH");
    }

private:
    std::string m_savedC;
    std::locale m_savedCpp;
    bool m_active = false;
};

int firstFloat(void* context, int type, const json_push_value* value)
{
    if (type == JPUSH_T_FLOAT)
        *static_cast<double*>(context) = value->vu.float_value;
    return 1;
}

TEST_F(DecimalCommaLocale, NumbersIgnoreTheProcessLocale)
{
    // The locale is in force: naive conversions would go wrong here.
    ASSERT_EQ(std::strtod("1.5", nullptr), 1.0);
    std::ostringstream cpp;
    cpp << 1.5;
    ASSERT_EQ(cpp.str(), "1,5");

    json_push_config config;
    json_push_config_init(&config);
    double seen = 0.0;
    config.callback = &firstFloat;
    config.callback_ctx = &seen;
    json_push_state* jc = json_push_create(&config);
    for (const char c : std::string("[-12.75e-1]"))
        ASSERT_EQ(json_push_feed_char(jc, c), 1);
    json_push_destroy(jc);
    EXPECT_EQ(seen, -1.275);

    const QAny parsed = QAny::fromJson("[1.5,-2.25e1,0.125,1e+20]");
    ASSERT_EQ(parsed.count(), 4);
    EXPECT_EQ(parsed.value(0).toDouble(), 1.5);
    EXPECT_EQ(parsed.value(1).toDouble(), -22.5);
    EXPECT_EQ(parsed.value(2).toDouble(), 0.125);
    EXPECT_EQ(parsed.toJson(), "[1.5,-22.5,0.125,1e+20]");

    EXPECT_EQ(QAny(2.5).toString(), "2.5");
    bool ok = false;
    EXPECT_EQ(QAny("2.5").toDouble(&ok), 2.5);
    EXPECT_TRUE(ok);
    EXPECT_EQ(QAny("2,5").toDouble(&ok), 0.0);
    EXPECT_FALSE(ok);
    EXPECT_EQ(QAny("1234").toLongLong(), 1234);
}

}  // namespace
