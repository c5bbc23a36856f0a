/*
 * Each group of three bytes is encoded as four alphabet characters, and a final one or two bytes
 * are padded with '='. Decoding maps characters back through Sextet, gathers six bits from each
 * and gives three bytes per four characters. PackBase64Std encodes a char buffer, giving an empty
 * string for null or a length not above 0.
 */
#include "server/rpc/Base64.h"


namespace Ravo {

namespace {

const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// 6-bit value of a character of the alphabet, -1 for any other character.
int Sextet(unsigned char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

}  // namespace

std::string Base64::base64_encode(const unsigned char* bytes, unsigned int length)
{
    std::string out;
    if (!bytes)
        return out;
    // Four characters are reserved per started group of three, so 4 bytes reserve 8; the size_t
    // cast keeps length + 2 from wrapping.
    out.reserve((static_cast<size_t>(length) + 2) / 3 * 4);
    unsigned int i = 0;
    for (; i + 3 <= length; i += 3) {
        const unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    const unsigned int rest = length - i;
    if (rest > 0) {
        // Missing bytes count as zero: "Ma" gives v = 0x4D6100, sextets 19, 22 and 4, so "TWE=".
        unsigned v = bytes[i] << 16;
        if (rest == 2)
            v |= bytes[i + 1] << 8;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string Base64::base64_encode(const std::string& bytes)
{
    return base64_encode(reinterpret_cast<const unsigned char*>(bytes.data()),
                         static_cast<unsigned int>(bytes.size()));
}

std::string Base64::base64_decode(const std::string& text)
{
    std::string out;
    out.reserve(text.size() / 4 * 3 + 2);
    unsigned v = 0;
    int n = 0;
    for (const char ch : text) {
        const int s = Sextet(static_cast<unsigned char>(ch));
        if (s < 0)
            break;  // "=" or a foreign character ends the text
        v = (v << 6) | static_cast<unsigned>(s);
        if (++n == 4) {
            out += static_cast<char>((v >> 16) & 0xFF);
            out += static_cast<char>((v >> 8) & 0xFF);
            out += static_cast<char>(v & 0xFF);
            v = 0;
            n = 0;
        }
    }
    // A final group of n characters holds 6n bits, shifted up to a full 24: "TWE" gives 0x4D6100,
    // bytes 0x4D and 0x61; a single leftover character cannot fill a byte and is dropped.
    if (n >= 2) {
        v <<= 6 * (4 - n);
        out += static_cast<char>((v >> 16) & 0xFF);
        if (n == 3)
            out += static_cast<char>((v >> 8) & 0xFF);
    }
    return out;
}

std::string PackBase64Std(const char* bytes, int length)
{
    if (!bytes || length <= 0)
        return std::string();
    Base64 codec;
    return codec.base64_encode(reinterpret_cast<const unsigned char*>(bytes), static_cast<unsigned int>(length));
}

}  // namespace Ravo
