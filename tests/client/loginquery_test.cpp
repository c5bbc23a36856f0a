// The login dialog's queries from typed text.
#include <gtest/gtest.h>

#include "client/loginquery.h"
#include "tests/support/QStringPrint.h"

namespace {

// Single quotes in typed text are doubled, so "x' or '1'='1" stays inside one literal. Text ends
// at the first NUL character, so "ab", NUL, "' or 1" yields just 'ab'.
TEST(LoginQuery, TypedTextIsQuotedAndEndsAtNul)
{
    // Each case pairs the query actually built with the exact text it must equal.
    struct Case {
        QString actual;
        const char* expected;
    } cases[] = {
        {LoginQuery::inspectorByPassword(QStringLiteral("abc")),
         "select id,fname,lname,pass,admin from korvaL.inspector where pass='abc' and status>0"},
        {LoginQuery::inspectorByPassword(QStringLiteral("x' or '1'='1")),
         "select id,fname,lname,pass,admin from korvaL.inspector where pass='x'' or ''1''=''1' and status>0"},
        {LoginQuery::inspectorByPassword(QStringLiteral("ab") + QChar(0) + QStringLiteral("' or 1")),
         "select id,fname,lname,pass,admin from korvaL.inspector where pass='ab' and status>0"},
        {LoginQuery::inspectorByCard(QStringLiteral("0123456789")),
         "select id,fname,lname,pass,code,admin from korvaL.inspector where code like '%0123456789%'"},
        {LoginQuery::inspectorByCard(QStringLiteral("01'3456789")),
         "select id,fname,lname,pass,code,admin from korvaL.inspector where code like '%01''3456789%'"},
        {LoginQuery::stationAdminPassword(), "select value from korvaL.config where key='STATPASS'"},
        {LoginQuery::globalAdminPassword(), "select value from korvaG.config where key='ADMIN'"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.actual, QString::fromLatin1(c.expected));
    // typedText alone shows the cut: "pa", NUL, "ss" gives "pa".
    EXPECT_EQ(LoginQuery::typedText(QStringLiteral("pa") + QChar(0) + QStringLiteral("ss")), QStringLiteral("pa"));
}

}  // namespace
