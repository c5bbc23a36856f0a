// Response texts of an exact length, for tests of the answer-size limits.
#pragma once

#include <string>

namespace korva_test {

// { "result": "xxx...", "error": null, "id": id } padded to exactly `length`
// bytes (at least the length with an empty text).
inline std::string ResponseOfLength(size_t length, int id)
{
    const std::string head = "{ \"result\": \"";
    const std::string tail = "\", \"error\": null, \"id\": " + std::to_string(id) + " }";
    size_t fixed = head.size() + tail.size();
    return head + std::string(length > fixed ? length - fixed : 0, 'x') + tail;
}

}  // namespace korva_test
