// Base64 with the standard alphabet and "=" padding.
#pragma once

#include <string>

#include <QString>

namespace Ravo {

class Base64 {
public:
    std::string base64_encode(const unsigned char* bytes, unsigned int length);
    std::string base64_encode(const std::string& bytes);
    // Stops at the end, at the first "=" or at the first character outside
    // the alphabet; a final group of two or three characters gives 1 or 2 bytes.
    std::string base64_decode(const std::string& text);
};

QString PackBase64(const char* bytes, int length);
std::string PackBase64Std(const char* bytes, int length);
// Decodes the text's Latin-1 bytes into out, which must hold at least three
// quarters of the text's length; returns the number of bytes written.
int UnpackBase64(QString text, char* out);

}  // namespace Ravo
