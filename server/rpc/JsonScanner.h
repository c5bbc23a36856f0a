// A strict reader of the few JSON forms a fast path expects (strings,
// integers, null, punctuation). Anything it is unsure of makes it fail, so the
// caller can hand the whole text to the general parser instead.
#pragma once

#include <cstddef>
#include <string>

namespace Ravo {

class JsonScanner {
public:
    JsonScanner(const char* text, size_t length) : at(text), end(text + length) {}

    void SkipSpace();
    // The next non-space byte, or 0 at the end; not taken.
    char Peek();
    // Takes the byte c after any space.
    bool Take(char c);
    bool TakeNull();
    // A string literal, decoded, appended to out; fails on raw control bytes
    // and surrogate escapes.
    bool ReadString(std::string& out);
    // An integer literal that fits an int (no fraction, exponent or leading 0).
    bool ReadInt(int& value);
    bool AtEnd();

private:
    const char* at;
    const char* end;
};

}  // namespace Ravo
