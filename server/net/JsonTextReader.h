// What a client may read an answer's text with before the general parser: a
// reader for one expected shape, which declines anything else.
#pragma once

#include <string>

namespace Ravo {

class JsonTextReader {
public:
    virtual ~JsonTextReader() = default;
    // True when text is the answer to request expectedId and was taken whole;
    // false leaves the text to the general parser.
    virtual bool Read(const std::string& text, int expectedId) = 0;
};

}  // namespace Ravo
