// JSON text written directly, in the very bytes the JSON value's own writer
// gives (spaced form, "/" escaped, control bytes as \u00xx, other bytes as
// they are), for answers made without a value tree.
#pragma once

#include <cstddef>
#include <string>

namespace Ravo {

class JsonText {
public:
    // A string literal of the bytes, quotes included.
    static void AppendString(std::string& out, const char* text, size_t length);
    // How many bytes AppendString writes for the text, quotes included.
    static size_t StringLength(const char* text, size_t length);
    // The most bytes the literal can take: each byte escaped in six.
    static constexpr size_t MaxStringLength(size_t length) { return 6 * length + 2; }
    // The same literal written at to, which has room for MaxStringLength
    // bytes; returns the end of what was written.
    static char* WriteString(char* to, const char* text, size_t length);
    static void AppendInt(std::string& out, int value);
};

}  // namespace Ravo
