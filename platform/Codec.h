// The text codec of the Windows "local 8-bit code page" (Windows-1250), used
// wherever the original programs converted to and from local 8-bit text. Never
// the locale of the machine.
#pragma once

class QTextCodec;

namespace Platform {

QTextCodec* LocalCodec();

}  // namespace Platform
