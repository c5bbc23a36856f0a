// The Base64 codec for Qt strings.
#include <gtest/gtest.h>

#include <string>

#include "client/base64text.h"
#include "tests/support/QStringPrint.h"

namespace {

TEST(Base64Text, PackAndUnpack)
{
    EXPECT_EQ(Ravo::PackBase64("ab", 2), QStringLiteral("YWI="));
    EXPECT_EQ(Ravo::PackBase64("ab", -1), QString());

    char out[16] = {};
    EXPECT_EQ(Ravo::UnpackBase64(QStringLiteral("YQ=="), out), 1);
    EXPECT_EQ(out[0], 'a');
    EXPECT_EQ(Ravo::UnpackBase64(QStringLiteral("AP/+"), out), 3);
    EXPECT_EQ(std::string(out, 3), std::string("\0\xff\xfe", 3));
    // Characters beyond Latin-1 end the text like any foreign character.
    EXPECT_EQ(Ravo::UnpackBase64(QString::fromUtf8("YWJj\xc4\x8dYWJj"), out), 3);
    EXPECT_EQ(Ravo::UnpackBase64(QStringLiteral("YQ=="), nullptr), 0);
}

}  // namespace
