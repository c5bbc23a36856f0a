// Conversions into QAny that only the field client has: json-c values both
// ways, and a query result received over JSON-RPC.
#pragma once

#include <QByteArray>
#include <QString>

#include "center/qany.h"
#include "server/rpc/JsonValue.h"

namespace Ravo {
class DBResult;
class TextDBResult;
}

// Texts of the server's answers are local 8-bit (Windows-1250) text; member
// names are UTF-8.
QString decodeLocal8Bit(const char* bytes, int length);
QByteArray encodeLocal8Bit(const QString& text);

// A deep QAny tree for the json-c value: JSON null gives Invalid.
QAny jsonObjectToQAny(const Ravo::JsonValue& value);

// A new json-c value for the QAny tree: Invalid and Null give JSON null,
// Integer its low 32 bits, texts as UTF-8.
Ravo::JsonValue qanyToJsonObject(const QAny& value);

// The whole query-result object as a Hash ("error", "nrows", "ncols" as
// Integer, "data" and "schema" as Lists of Strings). A result set that is not
// one received over JSON-RPC (as a json-c value or read from its text) gives
// Null.
QAny dbResultToQAny(Ravo::DBResult& result);

// The row hash list of a received query-result object, read straight from
// the json-c value: Null for no rows, and for an error answer or counts the
// cells do not bear out (then *failed is true).
QAny rowsFromJsonResult(const Ravo::JsonValue& result, bool* failed);
// The same for an object the typed client read straight from its text.
QAny rowsFromTextResult(Ravo::TextDBResult& result, bool* failed);
