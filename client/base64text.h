// The Base64 codec of server/rpc/Base64.h for Qt strings.
#pragma once

#include <QString>

namespace Ravo {

QString PackBase64(const char* bytes, int length);
// Decodes the text's Latin-1 bytes into out, which must hold at least three
// quarters of the text's length; returns the number of bytes written.
int UnpackBase64(QString text, char* out);

}  // namespace Ravo
