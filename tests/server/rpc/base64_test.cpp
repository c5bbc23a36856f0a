/*
 * Checks the Base64 codec against fixed pairs in both directions and a round trip over all 256
 * byte values. It also checks how decoding stops at padding, whitespace or characters outside the
 * standard alphabet, and how PackBase64Std handles bad lengths and null input.
 */
#include <gtest/gtest.h>

#include <string>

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
    // The length argument limits encoding to the first two bytes, giving the same text as encoding
    // "ab".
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

TEST(Base64, Wrapper)
{
    EXPECT_EQ(Ravo::PackBase64Std("abc", 3), "YWJj");
    // A negative length or a null pointer gives an empty string.
    EXPECT_EQ(Ravo::PackBase64Std("abc", -1), "");
    EXPECT_EQ(Ravo::PackBase64Std(nullptr, 3), "");
}
