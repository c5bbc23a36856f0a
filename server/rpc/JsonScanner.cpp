/*
 * Reads JSON tokens from a byte range by moving the cursor at toward end, skipping spaces before
 * each token. Strings are decoded into UTF-8 as they are read, and integers are checked against
 * the int range. Any form the reader cannot handle makes the call return false. ReadInt leaves the
 * cursor where the token began when it fails, but ReadString may leave it partway through the
 * literal.
 */
#include "server/rpc/JsonScanner.h"

#include <climits>
#include <cstring>

namespace Ravo {

namespace {

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The code comes from four hex digits, so it is at most 0xFFFF and never needs four bytes; for
// example, 0xE9 becomes C3 A9.
void AppendUtf8(std::string& out, unsigned code)
{
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

}  // namespace

void JsonScanner::SkipSpace()
{
    while (at < end && (*at == ' ' || *at == '\n' || *at == '\r' || *at == '\t'))
        ++at;
}

char JsonScanner::Peek()
{
    SkipSpace();
    return at < end ? *at : '\0';
}

bool JsonScanner::Take(char c)
{
    // Peek gives '\0' at the end, so without the second test Take('\0') would succeed there and
    // step past end.
    if (Peek() != c || c == '\0')
        return false;
    ++at;
    return true;
}

bool JsonScanner::TakeNull()
{
    SkipSpace();
    if (end - at < 4 || std::memcmp(at, "null", 4) != 0)
        return false;
    at += 4;
    return true;
}

bool JsonScanner::ReadString(std::string& out)
{
    if (!Take('"'))
        return false;
    for (;;) {
        // Plain bytes in runs; stop at a quote, a backslash or a control byte.
        const char* run = at;
        while (at < end) {
            const unsigned char c = static_cast<unsigned char>(*at);
            if (c == '"' || c == '\\' || c < 0x20)
                break;
            ++at;
        }
        out.append(run, static_cast<size_t>(at - run));
        // No closing quote before end: the literal fails, though out already holds the text read
        // so far.
        if (at >= end)
            return false;
        const char c = *at++;
        if (c == '"')
            return true;
        if (c != '\\' || at >= end)
            return false;  // a raw control byte
        const char e = *at++;
        switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
            if (end - at < 4)
                return false;
            unsigned code = 0;
            for (int i = 0; i < 4; ++i) {
                const int h = HexValue(at[i]);
                if (h < 0)
                    return false;
                code = code * 16 + static_cast<unsigned>(h);
            }
            at += 4;
            // Surrogate halves are refused rather than paired, so a text holding one goes to the
            // general parser.
            if (code >= 0xD800 && code <= 0xDFFF)
                return false;
            AppendUtf8(out, code);
            break;
        }
        default:
            return false;
        }
    }
}

bool JsonScanner::ReadInt(int& value)
{
    SkipSpace();
    const bool negative = at < end && *at == '-';
    const char* digits = negative ? at + 1 : at;
    const char* p = digits;
    long long v = 0;
    // The loop stops after 11 digits, so v stays far within long long; an eleventh digit makes
    // count 11, which the next test rejects.
    while (p < end && *p >= '0' && *p <= '9' && p - digits < 11) {
        v = v * 10 + (*p - '0');
        ++p;
    }
    const size_t count = static_cast<size_t>(p - digits);
    // "0" is read, but "01" and a lone "-" fail.
    if (count == 0 || count > 10 || (count > 1 && *digits == '0'))
        return false;
    // "1.5" or "2e3" fails here instead of being read as 1 or 2.
    if (p < end && (*p == '.' || *p == 'e' || *p == 'E' || (*p >= '0' && *p <= '9')))
        return false;
    if (negative)
        v = -v;
    // Ten digits can still overflow: 2147483648 fails, while -2147483648 is read.
    if (v < INT_MIN || v > INT_MAX)
        return false;
    value = static_cast<int>(v);
    at = p;
    return true;
}

bool JsonScanner::AtEnd()
{
    SkipSpace();
    return at >= end;
}

}  // namespace Ravo
