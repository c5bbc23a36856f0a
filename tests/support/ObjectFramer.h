// Cuts a byte stream into top-level JSON objects with the brace counting the
// server uses: braces inside strings do not count, and bytes between objects
// are skipped.
#pragma once

#include <string>

namespace korva_test {

class ObjectFramer {
public:
    // True when c completes an object; Take then hands it over.
    bool Feed(char c)
    {
        if (depth_ == 0 && c != '{')
            return false;
        current_.push_back(c);
        if (escape_) {
            escape_ = false;
        } else if (inString_) {
            if (c == '\\')
                escape_ = true;
            else if (c == '"')
                inString_ = false;
        } else if (c == '"') {
            inString_ = true;
        } else if (c == '{') {
            ++depth_;
        } else if (c == '}' && --depth_ == 0) {
            return true;
        }
        return false;
    }

    std::string Take()
    {
        std::string object;
        object.swap(current_);
        return object;
    }

    void Reset()
    {
        current_.clear();
        depth_ = 0;
        inString_ = escape_ = false;
    }

private:
    std::string current_;
    int depth_ = 0;
    bool inString_ = false;
    bool escape_ = false;
};

}  // namespace korva_test
