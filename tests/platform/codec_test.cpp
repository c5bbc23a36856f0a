/*
 * Checks that Platform::LocalCodec exists and converts six Slovene letters between Windows-1250
 * bytes and Unicode in both directions.
 */
#include "platform/Codec.h"

#include <gtest/gtest.h>

#include <QString>
#include <QTextCodec>

TEST(Codec, LocalCodecIsWindows1250)
{
    QTextCodec* codec = Platform::LocalCodec();
    ASSERT_NE(nullptr, codec);
    // č š ž Č Š Ž in Windows-1250
    const QByteArray bytes("\xE8\x9A\x9E\xC8\x8A\x8E");
    const QString text = QString::fromUtf8("čšžČŠŽ");
    EXPECT_EQ(text, codec->toUnicode(bytes));
    EXPECT_EQ(bytes, codec->fromUnicode(text));
}
