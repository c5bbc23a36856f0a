// Base64 with the standard alphabet and "=" padding.
#pragma once

#include <string>

namespace Ravo {

class Base64 {
public:
    std::string base64_encode(const unsigned char* bytes, unsigned int length);
    std::string base64_encode(const std::string& bytes);
    // Stops at the end, at the first "=" or at the first character outside
    // the alphabet; a final group of two or three characters gives 1 or 2 bytes.
    std::string base64_decode(const std::string& text);
};

// The wrappers for Qt strings, PackBase64 and UnpackBase64, are in
// client/base64text.h.
std::string PackBase64Std(const char* bytes, int length);

}  // namespace Ravo
