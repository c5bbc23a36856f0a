/*
 * Builds a table once that maps every byte to its escape inside a string literal, and uses it in
 * three writers that agree byte for byte. AppendString grows a std::string, WriteString fills a
 * raw buffer the caller sized, and StringLength counts exactly what the other two write.
 */
#include "server/rpc/JsonText.h"

#include <cstdio>
#include <cstring>

namespace Ravo {

namespace {

// What each byte becomes inside a string literal: 0 as it is, else the
// length of its escape in kEscapes.
struct EscapeTable {
    // A length of 0 means the byte is copied as it is.
    unsigned char length[256] = {};
    char text[256][7] = {};
    EscapeTable()
    {
        static const char hex[] = "0123456789abcdef";
        for (int c = 0; c < 0x20; ++c) {
            std::snprintf(text[c], sizeof text[c], "\\u00%c%c", hex[c >> 4], hex[c & 0xf]);
            length[c] = 6;
        }
        const struct {
            unsigned char c;
            const char* escape;
        } shortForms[] = {{'\b', "\\b"}, {'\n', "\\n"}, {'\r', "\\r"}, {'\t', "\\t"},
                          {'\f', "\\f"}, {'"', "\\\""}, {'\\', "\\\\"}, {'/', "\\/"}};
        for (const auto& s : shortForms) {
            std::snprintf(text[s.c], sizeof text[s.c], "%s", s.escape);
            length[s.c] = 2;
        }
    }
};
const EscapeTable kEscapes;

}  // namespace

void JsonText::AppendString(std::string& out, const char* text, size_t length)
{
    const unsigned char* u = reinterpret_cast<const unsigned char*>(text);
    out.push_back('"');
    // run marks the first byte not yet copied, so unescaped bytes go out in spans rather than one
    // at a time.
    size_t run = 0;
    for (size_t i = 0; i < length; ++i) {
        const unsigned char escape = kEscapes.length[u[i]];
        if (!escape)
            continue;
        out.append(text + run, i - run);
        out.append(kEscapes.text[u[i]], escape);
        run = i + 1;
    }
    out.append(text + run, length - run);
    out.push_back('"');
}

// Nothing here checks room: the caller must supply MaxStringLength(length) bytes.
char* JsonText::WriteString(char* to, const char* text, size_t length)
{
    const unsigned char* u = reinterpret_cast<const unsigned char*>(text);
    *to++ = '"';
    for (size_t i = 0; i < length; ++i) {
        const unsigned char escape = kEscapes.length[u[i]];
        if (!escape) {
            *to++ = text[i];
        } else {
            std::memcpy(to, kEscapes.text[u[i]], escape);
            to += escape;
        }
    }
    *to++ = '"';
    return to;
}

size_t JsonText::StringLength(const char* text, size_t length)
{
    const unsigned char* u = reinterpret_cast<const unsigned char*>(text);
    // The two quotes plus one byte per input byte; each escape adds its extra bytes. For example,
    // a followed by a newline gives 2 + 2 + 1 = 5.
    size_t n = length + 2;
    for (size_t i = 0; i < length; ++i) {
        const unsigned char escape = kEscapes.length[u[i]];
        if (escape)
            n += escape - 1u;
    }
    return n;
}

void JsonText::AppendInt(std::string& out, int value)
{
    // 16 bytes hold the longest int, -2147483648, which takes 11 characters plus the NUL.
    char digits[16];
    const int n = std::snprintf(digits, sizeof digits, "%d", value);
    out.append(digits, static_cast<size_t>(n));
}

}  // namespace Ravo
