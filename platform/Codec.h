// Windows-1250, the 8-bit code page of the station's programs and files: SQL
// text sent to a server, text read from its databases, and the arguments
// and lines a service passes on as 8-bit text are in it. A fixed codec, never
// the machine's locale, so that every PC reads and writes the same bytes.
#pragma once

class QTextCodec;

namespace Platform {

QTextCodec* LocalCodec();

}  // namespace Platform
