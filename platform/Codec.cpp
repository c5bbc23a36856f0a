/*
 * Looks up the Windows-1250 codec once and returns that pointer on every call.
 */
#include "platform/Codec.h"

#include <QTextCodec>

namespace Platform {

QTextCodec* LocalCodec()
{
    static QTextCodec* codec = QTextCodec::codecForName("Windows-1250");
    return codec;
}

}  // namespace Platform
