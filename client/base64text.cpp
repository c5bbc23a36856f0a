/*
 * Wraps the Base64 codec for Qt strings: encoding returns Latin-1 text, and decoding copies the
 * decoded bytes into the caller's buffer.
 */
#include "client/base64text.h"

#include <algorithm>
#include <string>

#include <QByteArray>

#include "server/rpc/Base64.h"

namespace Ravo {

QString PackBase64(const char* bytes, int length)
{
    return QString::fromLatin1(PackBase64Std(bytes, length).c_str());
}

int UnpackBase64(QString text, char* out)
{
    const QByteArray latin = text.toLatin1();
    Base64 codec;
    const std::string bytes = codec.base64_decode(std::string(latin.constData(), static_cast<size_t>(latin.size())));
    // With a null buffer the text is still decoded, but nothing is copied and 0 is returned.
    if (!out)
        return 0;
    std::copy(bytes.begin(), bytes.end(), out);
    return static_cast<int>(bytes.size());
}

}  // namespace Ravo
