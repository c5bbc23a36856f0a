/*
 * Helpers shared by the typed clients: formatting insert values into a fixed-size buffer, doubling
 * single quotes for SQL text, and choosing the one- or two-text select parameters.
 */
#include "server/client/RavosClient.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace Ravo {
namespace RavosClientDetail {

std::string FormatValues(size_t capacity, const char* format, ...)
{
    std::vector<char> buffer(capacity, '\0');
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buffer.data(), buffer.size(), format, args);
    va_end(args);
    if (n < 0)
        return std::string();
    // vsnprintf writes at most capacity - 1 characters plus the terminator, so longer output is
    // cut: capacity 4 turns "12345" into "123".
    return std::string(buffer.data());
}

std::string Quote(const std::string& text)
{
    std::string quoted;
    quoted.reserve(text.size());
    for (char c : text) {
        quoted += c;
        // A quote is written twice, so O'Neil becomes O''Neil.
        if (c == '\'')
            quoted += '\'';
    }
    return quoted;
}

JsonValue SelectParams(const std::string& first, const std::string& second)
{
    if (second.empty())
        return JsonValue::Pack("[s]", first.c_str());
    return JsonValue::Pack("[ss]", first.c_str(), second.c_str());
}

}  // namespace RavosClientDetail
}  // namespace Ravo
