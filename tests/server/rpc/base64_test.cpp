#include <string>

#include <QString>
#include <gtest/gtest.h>

#include "server/rpc/Base64.h"

TEST(Base64, EncodeAndDecode)
{
    Ravo::Base64 codec;
    const struct {
        std::string bytes;
        std::string text;
    } pairs[] = {
        {"", ""},
        {"a", "YQ=="},
        {"ab", "YWI="},
        {"abc", "YWJj"},
        {"abcd", "YWJjZA=="},
        {std::string("\0\xff\xfe\x10 ", 5), "AP/+ECA="},
        {"\xfb\xff\xbf", "+/+/"},
    };
    for (const auto& p : pairs) {
        SCOPED_TRACE(p.text);
        EXPECT_EQ(codec.base64_encode(p.bytes), p.text);
        EXPECT_EQ(codec.base64_decode(p.text), p.bytes);
    }
    std::string all;
    for (int i = 0; i < 256; ++i)
        all += static_cast<char>(i);
    EXPECT_EQ(codec.base64_decode(codec.base64_encode(all)), all);
    EXPECT_EQ(codec.base64_encode(reinterpret_cast<const unsigned char*>("abc"), 2), "YWI=");
}

TEST(Base64, DecodeStopsAtPaddingOrForeignCharacter)
{
    Ravo::Base64 codec;
    const struct {
        const char* text;
        std::string bytes;
    } cases[] = {
        {"YWJjZA", "abcd"},      // no padding
        {"YWJjZGU", "abcde"},
        {"YW Jj", "a"},          // the walk stops at the space
        {"YWI=YWJj", "ab"},      // and at the first "="
        {"YWJj\nYWJj", "abc"},
        {"Y", ""},               // one leftover character gives nothing
        {"YWJjY", "abc"},
        {"=YWJj", ""},
        {"-_", ""},              // the URL-safe alphabet is not this one
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(codec.base64_decode(c.text), c.bytes);
    }
}

TEST(Base64, Wrappers)
{
    EXPECT_EQ(Ravo::PackBase64("ab", 2), QString("YWI="));
    EXPECT_EQ(Ravo::PackBase64Std("abc", 3), "YWJj");
    EXPECT_EQ(Ravo::PackBase64Std("abc", -1), "");
    EXPECT_EQ(Ravo::PackBase64Std(nullptr, 3), "");

    char out[16] = {};
    EXPECT_EQ(Ravo::UnpackBase64(QString("YQ=="), out), 1);
    EXPECT_EQ(out[0], 'a');
    EXPECT_EQ(Ravo::UnpackBase64(QString("AP/+"), out), 3);
    EXPECT_EQ(std::string(out, 3), std::string("\0\xff\xfe", 3));
    // Characters beyond Latin-1 end the text like any foreign character.
    EXPECT_EQ(Ravo::UnpackBase64(QString::fromUtf8("YWJj\xc4\x8dYWJj"), out), 3);
}
