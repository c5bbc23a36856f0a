/*
 * Converts server answers into QAny values and back. Strings received from the server are in the
 * station's 8-bit code page and are decoded through Platform::LocalCodec; object keys and outgoing
 * strings are UTF-8. rowsFromTextResult and rowsFromJsonResult turn a result's flat schema and
 * data arrays into a list of hashes, one per row, keyed by upper-cased column names, and set
 * failed when the answer is malformed. dbResultToQAny gives the raw nrows, ncols, data and schema
 * shape instead.
 */
#include "client/qanyconv.h"

#include <json-c/json_object.h>
#include <json-c/json_object_iterator.h>

#include <QTextCodec>

#include <cstring>
#include <vector>

#include "platform/Codec.h"
#include "server/db/DBResult.h"
#include "server/db/JsonDBResult.h"
#include "server/db/TextDBResult.h"

QString decodeLocal8Bit(const char* bytes, int length)
{
    // A null pointer or a length of zero or less gives "".
    if (!bytes || length <= 0)
        return QString();
    // The lower half of Windows-1250 is ASCII: most cells need no table.
    for (int i = 0; i < length; ++i) {
        if (static_cast<unsigned char>(bytes[i]) >= 0x80)
            return Platform::LocalCodec()->toUnicode(bytes, length);
    }
    // Every byte here is below 0x80, so Latin-1 gives the same text as the code page.
    return QString::fromLatin1(bytes, length);
}

QByteArray encodeLocal8Bit(const QString& text)
{
    return Platform::LocalCodec()->fromUnicode(text);
}

namespace {

QAny convert(json_object* o)
{
    // A null pointer is JSON null and becomes Invalid, kept apart from Null, which stands for an
    // unknown type.
    if (!o)
        return QAny(QAny::Invalid);  // JSON null
    switch (json_object_get_type(o)) {
    case json_type_boolean:
        return QAny(json_object_get_boolean(o) != 0);
    case json_type_double:
        return QAny(json_object_get_double(o));
    case json_type_int:
        // Read through json-c's int getter, then widened to qint64.
        return QAny(static_cast<qint64>(json_object_get_int(o)));
    case json_type_string:
        // The explicit length keeps bytes after an embedded NUL.
        return QAny(decodeLocal8Bit(json_object_get_string(o), json_object_get_string_len(o)));
    case json_type_object: {
        QAny hash(QAny::Hash);
        json_object_iterator it = json_object_iter_begin(o);
        const json_object_iterator end = json_object_iter_end(o);
        for (; !json_object_iter_equal(&it, &end); json_object_iter_next(&it))
            hash.insert(QString::fromUtf8(json_object_iter_peek_name(&it)),
                        convert(json_object_iter_peek_value(&it)));
        return hash;
    }
    case json_type_array: {
        QAny list(QAny::List);
        const size_t n = json_object_array_length(o);
        list.toList()->reserve(static_cast<int>(n));
        for (size_t i = 0; i < n; ++i)
            list.append(convert(json_object_array_get_idx(o, i)));
        return list;
    }
    default:
        return QAny(QAny::Null);
    }
}

}  // namespace

QAny jsonObjectToQAny(const Ravo::JsonValue& value)
{
    return convert(value.Object());
}

Ravo::JsonValue qanyToJsonObject(const QAny& value)
{
    switch (value.type()) {
    case QAny::Bool:
        return Ravo::JsonValue(value.toBool());
    case QAny::Integer:
        // Only the low 32 bits are sent: 0x100000005 becomes 5, and 0xFFFFFFFF becomes -1 on
        // two's-complement platforms.
        return Ravo::JsonValue(static_cast<int>(static_cast<quint32>(value.toLongLong() & 0xffffffffu)));
    case QAny::Double:
        return Ravo::JsonValue(value.toDouble());
    case QAny::String: {
        // Outgoing text is UTF-8, unlike the code-page text that is received.
        const QByteArray bytes = value.toString().toUtf8();
        return Ravo::JsonValue(bytes.constData(), bytes.size());
    }
    case QAny::List: {
        Ravo::JsonValue array = Ravo::JsonValue::NewArray();
        for (const QAny& element : *value.toList())
            array.Append(qanyToJsonObject(element));
        return array;
    }
    case QAny::Hash: {
        Ravo::JsonValue object = Ravo::JsonValue::NewObject();
        const QHash<QString, QAny>* hash = value.toHash();
        for (auto it = hash->constBegin(); it != hash->constEnd(); ++it)
            object.Set(it.key().toUtf8().toStdString(), qanyToJsonObject(it.value()));
        return object;
    }
    default:
        // Every other type becomes a default JsonValue.
        return Ravo::JsonValue();
    }
}

namespace {

// An element of a received array as convert() gives it: text, or Invalid for null.
template <class Get>
QAny textArray(int64_t count, Get get)
{
    QAny list(QAny::List);
    list.toList()->reserve(static_cast<int>(count));
    for (int64_t i = 0; i < count; ++i) {
        const char* text = nullptr;
        size_t length = 0;
        // A cell the getter cannot give becomes Invalid, as JSON null does in convert().
        list.append(get(i, &text, &length) ? QAny(decodeLocal8Bit(text, static_cast<int>(length)))
                                           : QAny(QAny::Invalid));
    }
    return list;
}

}  // namespace

QAny dbResultToQAny(Ravo::DBResult& result)
{
    // A text result is tried first. A result of neither type gives Null.
    if (Ravo::TextDBResult* text = dynamic_cast<Ravo::TextDBResult*>(&result)) {
        QAny hash(QAny::Hash);
        hash.insert(QStringLiteral("nrows"), QAny(static_cast<qint64>(text->GetRows())));
        hash.insert(QStringLiteral("ncols"), QAny(static_cast<qint64>(text->GetCols())));
        hash.insert(QStringLiteral("data"), textArray(text->DataCount(), [text](int64_t i, const char** t, size_t* n) {
                        return text->DataCell(i, t, n);
                    }));
        hash.insert(QStringLiteral("schema"),
                    textArray(text->SchemaCount(),
                              [text](int64_t i, const char** t, size_t* n) { return text->SchemaCell(i, t, n); }));
        return hash;
    }
    Ravo::JsonDBResult* json = dynamic_cast<Ravo::JsonDBResult*>(&result);
    if (!json)
        return QAny(QAny::Null);
    return jsonObjectToQAny(json->json);
}

namespace {

// The texts of one column met lately, decoded once and shared by the cells
// that repeat them (station, inspector, result...). A column whose cells
// seldom repeat stops looking.
class ColumnTexts
{
public:
    QString decode(const char* text, size_t length)
    {
        // Empty cells skip the cache; length 0 also marks an unused slot, so an empty cell can
        // never match one.
        if (length == 0)
            return QString();
        if (looking_) {
            for (const Seen& seen : seen_) {
                // Compares content, not pointers. The stored pointers point into the result's
                // buffers, so a ColumnTexts must not outlive the result it decodes.
                if (seen.length == length && std::memcmp(seen.text, text, length) == 0) {
                    ++hits_;
                    return seen.value;
                }
            }
        }
        QString value = decodeLocal8Bit(text, static_cast<int>(length));
        if (looking_) {
            // The slots form a ring of eight, and each new text overwrites the oldest.
            Seen& slot = seen_[next_];
            next_ = (next_ + 1) % kKept;
            slot.text = text;
            slot.length = length;
            slot.value = value;
            // Checked only at exactly the 64th miss. A column of unique ids reaches it with no
            // hits and stops looking; a column with at least 64 hits by then keeps its cache for
            // good.
            if (++misses_ == kTrial && hits_ < kTrial)
                looking_ = false;
        }
        return value;
    }

private:
    static constexpr int kKept = 8;
    static constexpr int kTrial = 64;
    struct Seen {
        const char* text = nullptr;
        size_t length = 0;  // 0: unused
        QString value;
    };
    Seen seen_[kKept];
    int next_ = 0;
    int hits_ = 0;
    int misses_ = 0;
    bool looking_ = true;
};

}  // namespace

QAny rowsFromTextResult(Ravo::TextDBResult& result, bool* failed)
{
    *failed = true;
    const qint64 nrows = result.GetRows();
    const qint64 ncols = result.GetCols();
    // No rows or no columns is an empty answer rather than a failure: Null with failed false.
    if (nrows <= 0 || ncols <= 0) {
        *failed = false;
        return QAny(QAny::Null);
    }
    // Dividing instead of multiplying nrows by ncols avoids overflow. With 3 columns, 10 cells and
    // 4 rows, 10/3 is 3, which is less than 4, so the answer is rejected.
    if (result.SchemaCount() < ncols || result.DataCount() / ncols < nrows)
        return QAny(QAny::Null);
    const char* text = nullptr;
    size_t length = 0;
    QStringList keys;
    for (qint64 c = 0; c < ncols; ++c)
        keys << (result.SchemaCell(c, &text, &length) ? decodeLocal8Bit(text, static_cast<int>(length))
                                                       : QAny(QAny::Invalid).toString())
                    .toUpper();
    // A few rows repeat too little to pay for the caches.
    std::vector<ColumnTexts> columns(nrows >= 8 ? static_cast<size_t>(ncols) : 0);
    const QAny rows = QAny::hashRows(keys, static_cast<int>(nrows), [&](int r, int c) {
        const char* cellText = nullptr;
        size_t cellLength = 0;
        // Cells are stored row by row; the index is computed in 64 bits. A cell that cannot be
        // read becomes "".
        if (!result.DataCell(static_cast<int64_t>(r) * ncols + c, &cellText, &cellLength))
            return QString();
        return columns.empty() ? decodeLocal8Bit(cellText, static_cast<int>(cellLength))
                               : columns[static_cast<size_t>(c)].decode(cellText, cellLength);
    });
    *failed = false;
    return rows;
}

namespace {

qint64 countOf(json_object* o, const char* key)
{
    json_object* v = nullptr;
    // A missing or null count gives 0, which the caller treats as an empty answer.
    if (!json_object_object_get_ex(o, key, &v) || !v)
        return 0;
    return convert(v).toLongLong();
}

}  // namespace

QAny rowsFromJsonResult(const Ravo::JsonValue& result, bool* failed)
{
    *failed = true;
    json_object* o = result.Object();
    if (!o || json_object_get_type(o) != json_type_object)
        return QAny(QAny::Null);
    json_object* error = nullptr;
    // Any "error" member, whatever its value, makes the answer a failure.
    if (json_object_object_get_ex(o, "error", &error))
        return QAny(QAny::Null);
    const qint64 nrows = countOf(o, "nrows");
    const qint64 ncols = countOf(o, "ncols");
    if (nrows <= 0 || ncols <= 0) {
        *failed = false;
        return QAny(QAny::Null);
    }
    json_object* schema = nullptr;
    json_object* data = nullptr;
    json_object_object_get_ex(o, "schema", &schema);
    json_object_object_get_ex(o, "data", &data);
    if (!schema || !data || json_object_get_type(schema) != json_type_array ||
        json_object_get_type(data) != json_type_array ||
        static_cast<qint64>(json_object_array_length(schema)) < ncols ||
        static_cast<qint64>(json_object_array_length(data)) / ncols < nrows)
        return QAny(QAny::Null);
    QStringList keys;
    for (qint64 c = 0; c < ncols; ++c)
        keys << convert(json_object_array_get_idx(schema, static_cast<size_t>(c))).toString().toUpper();
    QAny rows(QAny::List);
    rows.toList()->reserve(static_cast<int>(nrows));
    size_t index = 0;
    for (qint64 r = 0; r < nrows; ++r) {
        QAny row(QAny::Hash);
        row.toHash()->reserve(static_cast<int>(ncols));
        // index runs through the data array row by row, in step with r and c.
        for (qint64 c = 0; c < ncols; ++c, ++index) {
            json_object* cell = json_object_array_get_idx(data, index);
            // Strings are decoded from the code page; other JSON types use their QAny string form,
            // and a null cell gives "".
            if (cell && json_object_get_type(cell) == json_type_string)
                row.insert(keys[static_cast<int>(c)],
                           QAny(decodeLocal8Bit(json_object_get_string(cell), json_object_get_string_len(cell))));
            else
                row.insert(keys[static_cast<int>(c)], QAny(cell ? convert(cell).toString() : QString()));
        }
        rows.append(row);
    }
    *failed = false;
    return rows;
}
