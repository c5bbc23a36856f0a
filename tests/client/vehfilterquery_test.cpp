// The vehicle filter's SQL text from plain values: one case per setting, the
// order and joining of several, and what is refused.
#include <gtest/gtest.h>

#include <functional>

#include "client/vehfilterquery.h"
#include "tests/support/QStringPrint.h"

namespace {

// Each case sets fields on a fresh filter that is switched on, then compares where() with the
// expected text. The expectations show quotes doubled, some Slovene letters in like patterns
// turned into '_', and a % switching registration and report to like. A fragment that follows an
// existing clause is joined to it with ' and '.
TEST(VehFilterQuery, EachSettingGivesItsFragment)
{
    using S = VehFilterQuery::Status;
    // name labels a failing case, set applies the settings, clause is passed to where(), and
    // expected is what where() must return.
    struct Case {
        const char* name;
        std::function<void(VehFilterQuery&)> set;
        const char* clause;
        const char* expected;
    } cases[] = {
        {"nothing set", [](VehFilterQuery&) {}, "", ""},
        {"nothing set keeps clause", [](VehFilterQuery&) {}, " where x=1 ", " where x=1 "},
        {"refused", [](VehFilterQuery& q) { q.status = S::Refused; }, "", " where status=4 "},
        {"conditional", [](VehFilterQuery& q) { q.status = S::Conditional; }, "", " where status=3 "},
        {"flawless", [](VehFilterQuery& q) { q.status = S::Flawless; }, "", " where status=2 "},
        {"critical", [](VehFilterQuery& q) { q.status = S::Critical; }, "", " where status=5 "},
        {"category", [](VehFilterQuery& q) { q.category = "čČ"; }, "", " where cattegory like '__' "},
        {"inspector", [](VehFilterQuery& q) { q.inspector = "Žiga O'Š"; }, "", " where insp like 'Žiga O''_' "},
        {"registration", [](VehFilterQuery& q) { q.regNo = "KR O'1"; }, "", " where regno='KR O''1' "},
        {"registration like", [](VehFilterQuery& q) { q.regNo = "CE%"; }, " where tdate>='x' ",
         " where tdate>='x'  and regno like 'CE%' "},
        {"blank registration", [](VehFilterQuery& q) { q.regNo = "  "; }, "", " where regno='  ' "},
        {"free column", [](VehFilterQuery& q) { q.freeColumn = "GC"; q.freeValue = "7"; }, "", " where GC='7' "},
        {"free column refused", [](VehFilterQuery& q) { q.freeColumn = "GC;--"; q.freeValue = "7"; }, "", ""},
        {"report", [](VehFilterQuery& q) { q.repNo = "R%"; }, "", " where repno like 'R%' "},
        {"make", [](VehFilterQuery& q) { q.make = "Škoda"; }, "", " where make='Škoda' "},
        {"model", [](VehFilterQuery& q) { q.model = "x' or '1'='1"; }, "", " where model='x'' or ''1''=''1' "},
        {"first registration", [](VehFilterQuery& q) { q.firstRegOp = ">="; q.firstReg = QDate(2018, 1, 1); }, "",
         " where pyear >= '2018-01-01' "},
        {"unknown operator", [](VehFilterQuery& q) { q.firstRegOp = "<>"; q.firstReg = QDate(2018, 1, 1); }, "", ""},
        {"lane 1", [](VehFilterQuery& q) { q.laneOn = true; q.lane = 1; }, "", " where line=0 "},
        {"lane 2", [](VehFilterQuery& q) { q.laneOn = true; q.lane = 2; }, "", " where line=1 "},
    };
    // A blank registration still gives a fragment. A column name that isPlainColumn refuses, or an
    // operator such as <>, gives none, so the clause comes back as passed. Lane counts from one
    // while the line column counts from zero.
    for (const Case& c : cases) {
        VehFilterQuery q;
        q.on = true;
        c.set(q);
        EXPECT_EQ(q.where(QString::fromUtf8(c.clause)), QString::fromUtf8(c.expected)) << c.name;
        // Off, the clause comes back whatever is set.
        q.on = false;
        // The same object is reused, so this shows that on alone decides the result while the
        // case's settings stay in place.
        EXPECT_EQ(q.where(QString::fromUtf8(c.clause)), QString::fromUtf8(c.clause)) << c.name;
    }
}

// With every field set, the fragments come in a fixed order from status to line, each one after
// the first led by ' and '. The blanks at both ends of every fragment leave two blanks at each
// join.
TEST(VehFilterQuery, FragmentsFollowInOrderJoinedByAnd)
{
    VehFilterQuery q;
    q.on = true;
    q.status = VehFilterQuery::Status::Critical;
    q.category = QStringLiteral("N1");
    q.inspector = QStringLiteral("Janez");
    q.regNo = QStringLiteral("CE 1");
    // freeColumn is left empty here, and the expected text shows the value going to the VIN
    // column.
    q.freeValue = QStringLiteral("V1");
    q.repNo = QStringLiteral("R1");
    q.make = QStringLiteral("VW");
    q.model = QStringLiteral("Golf");
    q.firstRegOp = QStringLiteral("=");
    q.firstReg = QDate(2020, 2, 3);
    q.laneOn = true;
    q.lane = 2;
    EXPECT_EQ(q.where(QString()),
              QStringLiteral(" where status=5  and cattegory like 'N1'  and insp like 'Janez'  and regno='CE 1' "
                             " and VIN='V1'  and repno='R1'  and make='VW'  and model='Golf' "
                             " and pyear = '2020-02-03'  and line=1 "));
}

TEST(VehFilterQuery, LikeEscapeAndPlainColumns)
{
    // Each of š Š đ Đ č Č ć Ć becomes one '_', while ž, Ž and ASCII letters are kept.
    EXPECT_EQ(VehFilterQuery::likeEscape(QStringLiteral("šŠđĐčČćĆžŽa")), QStringLiteral("________žŽa"));
    for (const char* name : {"VIN", "_x1", "gc"})
        EXPECT_TRUE(VehFilterQuery::isPlainColumn(QLatin1String(name))) << name;
    // An empty name, a leading digit, a blank, a semicolon, a dot or a double quote each make a
    // name not plain.
    for (const char* name : {"", "1a", "a b", "a;", "korvaR.testres", "a\"b"})
        EXPECT_FALSE(VehFilterQuery::isPlainColumn(QLatin1String(name))) << name;
}

}  // namespace
