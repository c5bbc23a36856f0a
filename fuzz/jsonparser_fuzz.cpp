// Feeds arbitrary bytes to Json::Parser, whole and one byte per call, and
// checks that whatever parses is written back by toJson and read again into
// the same value.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "center/jsonparser.h"
#include "center/jsonpush.h"
#include "center/qany.h"

namespace {

void fail(const char* what, const QAny& a, const QAny& b)
{
    std::fprintf(stderr, "%s\n  first:  %s\n  second: %s\n", what, a.toJson().toUtf8().constData(),
                 b.toJson().toUtf8().constData());
    std::abort();
}

bool allFinite(const QAny& v)
{
    switch (v.type()) {
    case QAny::Double:
        return std::isfinite(v.toDouble());
    case QAny::List:
        for (const QAny& e : *v.toList()) {
            if (!allFinite(e))
                return false;
        }
        return true;
    case QAny::Hash:
        for (const QAny& e : *v.toHash()) {
            if (!allFinite(e))
                return false;
        }
        return true;
    default:
        return true;
    }
}

// Numbers written back: a Double keeps 14 significant digits and may come back
// as an Integer when it has no fraction; an integer text beyond the build's
// width comes back at the bound.
bool sameNumber(const QAny& original, const QAny& back)
{
    if (original.type() == QAny::Integer && back.type() == QAny::Integer)
        return original.toLongLong() == back.toLongLong();
    if (back.type() != QAny::Integer && back.type() != QAny::Double)
        return false;
    const double x = original.toDouble();
    const double y = back.toDouble();
    if (back.type() == QAny::Integer) {
        const double bound = static_cast<double>(std::numeric_limits<json_push_int>::max());
        if (std::fabs(x) >= bound && std::fabs(y) >= bound && (x < 0) == (y < 0))
            return true;
    }
    return std::fabs(x - y) <= 1e-13 * std::fmax(std::fabs(x), std::fabs(y)) || x == y;
}

bool sameValue(const QAny& a, const QAny& b, bool numbersLoose)
{
    const bool aNumber = a.type() == QAny::Integer || a.type() == QAny::Double;
    if (aNumber && numbersLoose)
        return sameNumber(a, b);
    if (a.type() != b.type())
        return false;
    switch (a.type()) {
    case QAny::List:
        if (a.count() != b.count())
            return false;
        for (int i = 0; i < a.count(); ++i) {
            if (!sameValue(a.value(i), b.value(i), numbersLoose))
                return false;
        }
        return true;
    case QAny::Hash:
        if (a.count() != b.count())
            return false;
        for (auto it = a.toHash()->constBegin(); it != a.toHash()->constEnd(); ++it) {
            if (!b.contains(it.key()) || !sameValue(it.value(), b.value(it.key()), numbersLoose))
                return false;
        }
        return true;
    case QAny::Double:
        return a.toDouble() == b.toDouble() || (std::isnan(a.toDouble()) && std::isnan(b.toDouble()));
    case QAny::String:
        return a.toString() == b.toString();
    default:
        return a == b;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 20)
        return 0;
    const char* bytes = reinterpret_cast<const char*>(data);
    const int length = static_cast<int>(size);

    Json::Parser whole;
    const bool ok = whole.parse(bytes, length) && whole.finish();
    const QAny value = whole.result();
    if (!ok && value.type() != QAny::Invalid)
        fail("a failed parse left a result", value, QAny());
    if (ok && value.type() != QAny::List && value.type() != QAny::Hash)
        fail("the top-level value is no container", value, QAny());

    // Read as a stream, one byte per call; the first value must be the same.
    Json::Parser stream;
    QAny first(QAny::Invalid);
    for (int i = 0; i < length && first.type() == QAny::Invalid; ++i) {
        if (!stream.parse(bytes + i, 1))
            break;
        if (stream.isComplete()) {
            if (!stream.finish())
                fail("a complete value did not finish", stream.result(), QAny());
            first = stream.result();
        }
    }
    if (ok && !sameValue(value, first, false))
        fail("byte-per-call reading differs", value, first);

    if (ok) {
        if (!sameValue(value, value.clone(), false))
            fail("clone differs", value, value.clone());
        // A Double out of range was read as infinity, which toJson cannot write as JSON.
        if (allFinite(value)) {
            const QString json = value.toJson();
            const QAny back = QAny::fromJson(json);
            if (!sameValue(value, back, true))
                fail("toJson does not read back", value, back);
            if (QAny::fromJson(back.toJson()).toJson().size() != back.toJson().size())
                fail("second round trip changed the text", back, QAny::fromJson(back.toJson()));
        }
    }
    return 0;
}
