/*
 * Holds one value of any of the kinds Invalid, Null, Bool, Integer, Double, String, List and Hash
 * in a heap Node whose union member is chosen by its type field, with a reference count that
 * starts at 1. Read accessors never change a value: for a missing key or index they hand back one
 * shared Null. The writing forms of operator[] first give a Null or Invalid handle a fresh List or
 * Hash node, then grow the container. Conversions between kinds, JSON text (written by writeJson
 * and quoteJsonString, read through Json::Parser) and a QVariant bridge all work on the kind
 * recorded in the node.
 */
#include "center/qany.h"

#include <QDate>
#include <QDateTime>
#include <QDebug>
#include <QVariantHash>
#include <QVariantList>
#include <QVariantMap>

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "center/jsonparser.h"

// Nodes are placed in pool slots of kSlotBytes, so growing Node past the slot size or 16-byte
// alignment has to fail the build rather than overrun a slot.
static_assert(sizeof(QAny::Node) <= QAnyNodePool::kSlotBytes && alignof(QAny::Node) <= 16,
              "a node fits a slot of the pool");

namespace {

// Given back by the read-only accessors for a missing key or index. Nothing
// changes its node: whatever would turn it into a container gives the handle a
// node of its own first.
const QAny& sharedNull()
{
    // A function-local static is built once, and the language makes that first construction
    // thread-safe; the handle lives to program exit.
    static const QAny null;
    return null;
}

// Made at start-up so that it is never first created on a worker thread.
[[maybe_unused]] const QAny& kSharedNullAtStart = sharedNull();

// typeName uses the Type value as the index into this table, so the entries follow the order
// Invalid through Hash.
const char* const kTypeNames[] = {"Invalid", "Null", "Bool", "Integer", "Double", "String", "List", "Hash"};

// These three warn when an operator[] cannot do what was asked and falls back to returning the
// value itself.
void warnIndex(int index, const QAny& self)
{
    qWarning() << "QAny::operator[] invalid index=" << index << "or type=" << self.typeName();
}

void warnKey(const QString& key, const QAny& self)
{
    qWarning() << "QAny::operator[] invalid key=" << key << "or type=" << self.typeName();
}

void warnType(const QAny& self)
{
    qWarning() << "QAny::operator[] invalid type=" << self.typeName();
}

// The index that a key names in a List, or -1.
int listIndex(const QString& key)
{
    // Only a whole decimal number of at least 0 counts: "3" gives 3, while "-3" and "x" give -1.
    bool ok = false;
    const int index = key.toInt(&ok, 10);
    return ok && index >= 0 ? index : -1;
}

void setOk(bool* ok, bool value)
{
    // Callers may pass a null ok when they do not care whether the conversion succeeded.
    if (ok)
        *ok = value;
}

// Writes recursively. Invalid comes out as the string "Invalid" so the output still parses, and
// Bool, Integer and Double reuse toString. Hash members appear in QHash iteration order, not the
// order they were inserted in.
void writeJson(const QAny& value, QString& out)
{
    switch (value.type()) {
    case QAny::Invalid:
        out += QLatin1String("\"Invalid\"");
        break;
    case QAny::Null:
        out += QLatin1String("null");
        break;
    case QAny::Bool:
    case QAny::Integer:
    case QAny::Double:
        out += value.toString();
        break;
    case QAny::String:
        out += QAny::quoteJsonString(value.toString());
        break;
    case QAny::List: {
        out += QLatin1Char('[');
        bool first = true;
        // toList cannot be null here, because the case already checked the kind.
        for (const QAny& element : *value.toList()) {
            if (!first)
                out += QLatin1Char(',');
            first = false;
            writeJson(element, out);
        }
        out += QLatin1Char(']');
        break;
    }
    case QAny::Hash: {
        out += QLatin1Char('{');
        const QHash<QString, QAny>& hash = *value.toHash();
        for (auto it = hash.constBegin(); it != hash.constEnd(); ++it) {
            // A comma goes before every member except the first, so {} and {"a":1} come out
            // without a stray comma.
            if (it != hash.constBegin())
                out += QLatin1Char(',');
            out += QAny::quoteJsonString(it.key());
            out += QLatin1Char(':');
            writeJson(it.value(), out);
        }
        out += QLatin1Char('}');
        break;
    }
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Node

QAny::Node::Node(Type t) : ref(1), type(t)
{
    // Only the union member of the given kind is constructed; the non-trivial ones need placement
    // new, and ~Node destroys the same member by the same switch.
    switch (t) {
    case Bool:
        b = false;
        break;
    case Integer:
        i = 0;
        break;
    case Double:
        f = 0.0;
        break;
    case String:
        // Empty but not null, so that it does not read as SQL NULL later.
        new (&s) QString(QLatin1String(""));
        break;
    case List:
        new (&l) QList<QAny>();
        break;
    case Hash:
        new (&h) QHash<QString, QAny>();
        break;
    default:
        // Any Type value other than the ones above, including out-of-range numbers, becomes
        // Invalid unless it is Null.
        type = (t == Null) ? Null : Invalid;
        i = 0;
        break;
    }
}

// Moves the text in, so building a String from a temporary copies no characters.
QAny::Node::Node(QString&& text) : ref(1), type(String)
{
    new (&s) QString(std::move(text));
}

// Scalars and Null own nothing, so only String, List and Hash need their member destroyed.
QAny::Node::~Node()
{
    // No handle is left, so nothing can reach this node while its contents go.
    switch (type) {
    case String:
        s.~QString();
        break;
    case List:
        l.~QList<QAny>();
        break;
    case Hash:
        h.~QHash<QString, QAny>();
        break;
    default:
        break;
    }
}

void QAny::Node::clear()
{
    // Detach the contents first: releasing the elements may release the last
    // handle of a value that refers back here, and that must find it Null.
    switch (type) {
    case String: {
        // The text moves into old, which dies at the closing brace, after type already says Null.
        const QString old = std::move(s);
        s.~QString();
        type = Null;
        i = 0;
        break;
    }
    case List: {
        // After the swap, l is empty when it is destroyed. The elements go with old at the end of
        // the case, once the node already reads Null.
        QList<QAny> old;
        old.swap(l);
        l.~QList<QAny>();
        type = Null;
        i = 0;
        break;
    }
    case Hash: {
        QHash<QString, QAny> old;
        old.swap(h);
        h.~QHash<QString, QAny>();
        type = Null;
        i = 0;
        break;
    }
    default:
        // The shared Null is cleared too; leave it unwritten, other threads read it.
        if (type != Null) {
            type = Null;
            i = 0;
        }
        break;
    }
}

// ---------------------------------------------------------------------------
// Construction

void QAny::release(Node* node)
{
    // Frees the node with delete, which runs ~Node and so destroys the contents of its kind.
    delete node;
}

void QAny::appendNew(QList<QAny>& list, Node* node)
{
    // After append succeeds, the node pointer moves into the new slot and owner is set back to an
    // empty slot, so the node is not released twice.
    QAny owner(node);  // lets the node go should the list fail to grow
    // The slot is appended empty and its pointer overwritten afterwards, so no throwaway Null node
    // is made for it.
    list.append(emptySlot());
    list.last().d = owner.d;
    owner.d = reinterpret_cast<Node*>(kEmptySlot);
}

void QAny::insertNew(QHash<QString, QAny>& hash, const QString& key, Node* node)
{
    QAny owner(node);
    const auto it = hash.insert(key, emptySlot());
    it.value().d = owner.d;
    owner.d = reinterpret_cast<Node*>(kEmptySlot);
}

// A default handle is Null, not Invalid.
QAny::QAny() : d(new Node(Null)) {}

QAny::QAny(Type type) : d(new Node(type)) {}

QAny::QAny(bool value) : d(new Node(Bool))
{
    d->b = value;
}

QAny::QAny(int value) : d(new Node(Integer))
{
    d->i = value;
}

QAny::QAny(qint64 value) : d(new Node(Integer))
{
    d->i = value;
}

QAny::QAny(double value) : d(new Node(Double))
{
    d->f = value;
}

QAny::QAny(const QString& value) : d(new Node(QString(value))) {}

QAny::QAny(QString&& value) : d(new Node(std::move(value))) {}

// A null text leaves the empty, non-null String that Node(String) made. A negative length has
// fromUtf8 read up to the first NUL.
QAny::QAny(const char* text, int length) : d(new Node(String))
{
    // Any negative length means up to the terminating zero.
    if (text)
        d->s = QString::fromUtf8(text, length < 0 ? -1 : length);
}

// Each text becomes a String node of its own in the list.
QAny::QAny(const QStringList& values) : d(new Node(List))
{
    d->l.reserve(values.size());
    for (const QString& text : values)
        d->l.append(QAny(text));
}

// Copies recursively into fresh nodes, so the copy shares no node with this value, down to the
// innermost list or hash element.
QAny QAny::clone() const
{
    QAny copy(type());
    switch (type()) {
    case Bool:
        copy.d->b = d->b;
        break;
    case Integer:
        copy.d->i = d->i;
        break;
    case Double:
        copy.d->f = d->f;
        break;
    case String:
        copy.d->s = d->s;
        break;
    case List:
        copy.d->l.reserve(d->l.size());
        for (const QAny& element : std::as_const(d->l))
            copy.d->l.append(element.clone());
        break;
    case Hash:
        for (auto it = d->h.constBegin(); it != d->h.constEnd(); ++it)
            copy.d->h.insert(it.key(), it.value().clone());
        break;
    default:
        break;
    }
    return copy;
}

// ---------------------------------------------------------------------------
// Kind and size

const char* QAny::typeName() const
{
    return typeName(d->type);
}

const char* QAny::typeName(int type)
{
    // Numbers outside Invalid..Hash give "Unknown" instead of reading past the table.
    return (type >= Invalid && type <= Hash) ? kTypeNames[type] : "Unknown";
}

// For a String this counts QString UTF-16 units; scalars, Null and Invalid count 0.
int QAny::count() const
{
    switch (d->type) {
    case String:
        return d->s.length();
    case List:
        return d->l.count();
    case Hash:
        return d->h.count();
    default:
        return 0;
    }
}

QStringList QAny::keys() const
{
    return d->type == Hash ? d->h.keys() : QStringList();
}

// Points into the node itself, so a change through it is seen by this value; null for any other
// kind.
QList<QAny>* QAny::toList() const
{
    return d->type == List ? &d->l : nullptr;
}

QHash<QString, QAny>* QAny::toHash() const
{
    return d->type == Hash ? &d->h : nullptr;
}

// ---------------------------------------------------------------------------
// Conversions

bool QAny::toBool(bool* ok) const
{
    // ok starts true and is cleared only where no conversion exists. For a String only "true" or
    // "false", in any letter case, succeed: "yes" gives false with ok false.
    setOk(ok, true);
    switch (d->type) {
    case Bool:
        return d->b;
    case Integer:
        return d->i != 0;
    case Double:
        return d->f != 0.0;
    case String:
        if (d->s.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
            return true;
        if (d->s.compare(QLatin1String("false"), Qt::CaseInsensitive) != 0)
            setOk(ok, false);
        return false;
    default:
        setOk(ok, false);
        return false;
    }
}

qint64 QAny::toLongLong(bool* ok) const
{
    setOk(ok, true);
    switch (d->type) {
    case Bool:
        return d->b ? 1 : 0;
    case Integer:
        return d->i;
    case Double: {
        // A plain cast of NaN or of a value out of range is undefined.
        const double x = d->f;
        if (std::isnan(x)) {
            setOk(ok, false);
            return 0;
        }
        // 9223372036854775808.0 is 2^63, one above the largest qint64, so anything at or past it
        // clamps to max. -2^63 itself is exact and goes through the cast. Otherwise the cast
        // truncates toward zero: 2.9 gives 2 and -2.9 gives -2.
        if (x >= 9223372036854775808.0)
            return std::numeric_limits<qint64>::max();
        if (x < -9223372036854775808.0)
            return std::numeric_limits<qint64>::min();
        return static_cast<qint64>(x);
    }
    case String:
        return d->s.toLongLong(ok, 10);
    default:
        setOk(ok, false);
        return 0;
    }
}

int QAny::toInt(bool* ok) const
{
    // Keeps the low 32 bits of the 64-bit result, read as two's complement: 4294967297 gives 1 and
    // 2147483648 gives -2147483648.
    return static_cast<int>(static_cast<quint32>(static_cast<quint64>(toLongLong(ok))));
}

double QAny::toDouble(bool* ok) const
{
    setOk(ok, true);
    switch (d->type) {
    case Bool:
        return d->b ? 1.0 : 0.0;
    case Integer:
        return static_cast<double>(d->i);
    case Double:
        return d->f;
    case String:
        return d->s.toDouble(ok);
    default:
        setOk(ok, false);
        return 0.0;
    }
}

QString QAny::toString(bool* ok) const
{
    setOk(ok, true);
    switch (d->type) {
    case Bool:
        return d->b ? QStringLiteral("true") : QStringLiteral("false");
    case Integer:
        return QString::number(d->i);
    case Double:
        // Fourteen significant digits in 'g' form: 0.1 gives "0.1", 1e20 gives "1e+20", and 1.0/3
        // gives "0.33333333333333". toJson writes doubles through this as well.
        return QStringLiteral("%1").arg(d->f, 0, 'g', 14);
    case String:
        return d->s;
    default:
        setOk(ok, false);
        return QString();
    }
}

// ---------------------------------------------------------------------------
// Reading by key or index

QAny QAny::value(const QString& key, const QAny& defaultValue) const
{
    switch (d->type) {
    case List: {
        const int index = listIndex(key);
        // A List reads the key as a decimal index, so value("2") on a list gives its third
        // element. The result is returned by value.
        return (index >= 0 && index < d->l.count()) ? d->l.at(index) : defaultValue;
    }
    case Hash: {
        const auto it = d->h.constFind(key);
        return it != d->h.constEnd() ? it.value() : defaultValue;
    }
    default:
        return defaultValue;
    }
}

QAny QAny::value(const QString& key) const
{
    return value(key, sharedNull());
}

QAny QAny::value(int index) const
{
    switch (d->type) {
    case List:
        return (index >= 0 && index < d->l.count()) ? d->l.at(index) : sharedNull();
    case Hash: {
        // A Hash is searched for the decimal text of the index, so value(2) finds the key "2".
        const auto it = d->h.constFind(QString::number(index));
        return it != d->h.constEnd() ? it.value() : sharedNull();
    }
    case String:
        // A String yields its character at the index as a one-character String.
        return (index >= 0 && index < d->s.length()) ? QAny(QString(d->s.at(index))) : sharedNull();
    default:
        return sharedNull();
    }
}

bool QAny::contains(const QString& key) const
{
    switch (d->type) {
    case List: {
        const int index = listIndex(key);
        return index >= 0 && index < d->l.count();
    }
    case Hash:
        return d->h.contains(key);
    default:
        return false;
    }
}

bool QAny::contains(int index) const
{
    switch (d->type) {
    case List:
        return index >= 0 && index < d->l.count();
    case Hash:
        return d->h.contains(QString::number(index));
    default:
        return false;
    }
}

// A missing element gives the shared Null. A negative index or a kind that holds no elements warns
// and returns this value itself, so QAny(5)[0] is the Integer 5.
const QAny& QAny::operator[](int index) const
{
    if (index >= 0) {
        if (d->type == List)
            return index < d->l.count() ? d->l.at(index) : sharedNull();
        if (d->type == Hash) {
            const auto it = d->h.constFind(QString::number(index));
            return it != d->h.constEnd() ? it.value() : sharedNull();
        }
    }
    warnIndex(index, *this);
    return *this;
}

const QAny& QAny::operator[](const QString& key) const
{
    if (d->type == List) {
        const int index = listIndex(key);
        return (index >= 0 && index < d->l.count()) ? d->l.at(index) : sharedNull();
    }
    if (d->type == Hash) {
        const auto it = d->h.constFind(key);
        return it != d->h.constEnd() ? it.value() : sharedNull();
    }
    warnKey(key, *this);
    return *this;
}

QAny& QAny::operator[](int index)
{
    if (index < 0) {
        warnIndex(index, *this);
        return *this;
    }
    if (d->type == Invalid || d->type == Null)
        reset(List);
    if (d->type == List) {
        QList<QAny>& list = d->l;
        // Pads with Null up to the index: [3] on an empty list appends four Nulls and returns the
        // last one.
        while (list.count() <= index)
            list.append(QAny());
        return list[index];
    }
    if (d->type == Hash) {
        const QString key = QString::number(index);
        auto it = d->h.find(key);
        if (it == d->h.end())
            it = d->h.insert(key, QAny());
        return it.value();
    }
    warnIndex(index, *this);
    return *this;
}

QAny& QAny::operator[](const QString& key)
{
    // A String key turns a Null or Invalid value into a Hash. On a List, a decimal key pads and
    // indexes just as operator[](int) does.
    if (d->type == Invalid || d->type == Null)
        reset(Hash);
    if (d->type == Hash) {
        auto it = d->h.find(key);
        if (it == d->h.end())
            it = d->h.insert(key, QAny());
        return it.value();
    }
    if (d->type == List) {
        const int index = listIndex(key);
        if (index >= 0) {
            QList<QAny>& list = d->l;
            while (list.count() <= index)
                list.append(QAny());
            return list[index];
        }
    }
    warnType(*this);
    return *this;
}

// ---------------------------------------------------------------------------
// Changing

bool QAny::append(const QAny& value)
{
    // Only a List accepts the element; any other kind is left unchanged and false is returned.
    if (d->type != List)
        return false;
    d->l.append(value);
    return true;
}

bool QAny::prepend(const QAny& value)
{
    if (d->type != List)
        return false;
    d->l.prepend(value);
    return true;
}

bool QAny::insert(const QString& key, const QAny& value)
{
    if (d->type != Hash)
        return false;
    d->h.insert(key, value);
    return true;
}

#if KORVA_QANY_CLIENT_BUILD
bool QAny::insert(int index, const QAny& value)
{
    // index may equal count, which appends; anything past that is refused.
    if (d->type != List || index < 0 || index > d->l.count())
        return false;
    d->l.insert(index, value);
    return true;
}

bool QAny::remove(int index)
{
    if (d->type == List) {
        if (index < 0 || index >= d->l.count())
            return false;
        d->l.removeAt(index);
        return true;
    }
    if (d->type == Hash)
        return d->h.remove(QString::number(index)) > 0;
    return false;
}

// Builds rows Hash nodes, each with the members keys names, and fills each member with a node made
// from what cell gives for row r and that key's position in keys.
QAny QAny::hashRows(const QStringList& keys, int rows, const RowCell& cell)
{
    QAny list(List);
    if (rows <= 0)
        return list;
    list.d->l.reserve(rows);
    // Built as a row built member by member would be, so that the copies keep
    // its buckets and member order; empty slots are copied without counting.
    QHash<QString, QAny> shape;
    shape.reserve(keys.size());
    for (const QString& key : keys)
        shape.insert(key, emptySlot());
    std::vector<int> column;
    column.reserve(static_cast<size_t>(shape.size()));
    for (auto it = shape.constBegin(); it != shape.constEnd(); ++it)
        column.push_back(keys.lastIndexOf(it.key()));
    for (int r = 0; r < rows; ++r) {
        Node* const row = new Node(Hash);
        // The row goes into the list before it is filled, so a throw from cell leaves it there,
        // holding empty slots.
        appendNew(list.d->l, row);
        QHash<QString, QAny>& members = row->h;
        members = shape;
        // Detaching gives this row its own copy of the shared hash data, so the pointers written
        // below touch neither shape nor earlier rows.
        members.detach();
        // A throw leaves the rest empty slots, which release nothing.
        size_t m = 0;
        // m counts members in iteration order, which matches the order column was built in,
        // because members is a copy of shape.
        for (auto it = members.begin(); it != members.end(); ++it, ++m)
            it.value().d = new Node(cell(r, column[m]));
    }
    return list;
}

bool QAny::remove(const QString& key)
{
    if (d->type == List) {
        bool ok = false;
        // Parsed as qint64, so a key too big for int fails the bounds check instead of wrapping
        // into a valid index.
        const qint64 index = key.toLongLong(&ok, 10);
        if (!ok || index < 0 || index >= d->l.count())
            return false;
        d->l.removeAt(static_cast<int>(index));
        return true;
    }
    if (d->type == Hash)
        return d->h.remove(key) > 0;
    return false;
}
#endif

void QAny::clear()
{
    // Unlike reset, this changes the node in place instead of giving the handle a new one.
    d->clear();
}

void QAny::reset(Type type)
{
    *this = QAny(new Node(type));
}

void QAny::setInvalid()
{
    reset(Invalid);
}

// ---------------------------------------------------------------------------
// Comparison: the left operand's kind decides, the right one is converted.

bool QAny::operator==(const QAny& other) const
{
    // The left kind picks the conversion, so equality need not be symmetric: QAny(true) ==
    // QAny("TRUE") holds, but QAny("TRUE") == QAny(true) compares "TRUE" with "true" and fails.
    bool ok = false;
    switch (d->type) {
    case Invalid:
        return other.type() == Invalid;
    case Null:
        return other.type() == Null;
    case Bool: {
        const bool b = other.toBool(&ok);
        return ok && b == d->b;
    }
    case Integer: {
        const int i = other.toInt(&ok);
        return ok && i == toInt();
    }
    case Double: {
        // A NaN on either side never compares equal.
        const double x = other.toDouble(&ok);
        return ok && x == d->f;
    }
    case String: {
        const QString s = other.toString(&ok);
        return ok && s == d->s;
    }
    case List: {
        const QList<QAny>* right = other.toList();
        if (!right || right->count() != d->l.count())
            return false;
        for (int i = 0; i < right->count(); ++i) {
            // Lists must match element by element in order, each pair compared by the same
            // left-decides rule.
            if (!(d->l.at(i) == right->at(i)))
                return false;
        }
        return true;
    }
    case Hash: {
        const QHash<QString, QAny>* right = other.toHash();
        if (!right || right->count() != d->h.count())
            return false;
        for (auto it = d->h.constBegin(); it != d->h.constEnd(); ++it) {
            // Counts are equal, so finding every left key on the right with an equal value means
            // the key sets match.
            const auto found = right->constFind(it.key());
            if (found == right->constEnd() || !(it.value() == found.value()))
                return false;
        }
        return true;
    }
    }
    // Reached only for a type value outside the enum.
    return false;
}

bool QAny::operator!=(const QAny& other) const
{
    return !(*this == other);
}

// ---------------------------------------------------------------------------
// Text forms

QString QAny::toJson() const
{
    QString out;
    writeJson(*this, out);
    return out;
}

// Only backslash, quote and characters below 0x20 are escaped. All other characters, non-ASCII
// ones included, are copied as they are.
QString QAny::quoteJsonString(const QString& text)
{
    QString out;
    out.reserve(text.size() + 2);
    out += QLatin1Char('"');
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '\\': out += QLatin1String("\\\\"); break;
        case '"': out += QLatin1String("\\\""); break;
        case 0x08: out += QLatin1String("\\b"); break;
        case 0x0C: out += QLatin1String("\\f"); break;
        case 0x0A: out += QLatin1String("\\n"); break;
        case 0x0D: out += QLatin1String("\\r"); break;
        case 0x09: out += QLatin1String("\\t"); break;
        default:
            if (c.unicode() < 0x20) {
                // Raw control characters are not JSON; no reader would take them back.
                out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            } else {
                out += c;
            }
            break;
        }
    }
    out += QLatin1Char('"');
    return out;
}

QAny QAny::fromJson(const QString& text)
{
    Json::Parser parser;
    // The whole text goes to the parser as UTF-8 in one call, then finish ends the input; the
    // value returned is whatever result() holds afterwards.
    parser.parse(text.toUtf8());
    parser.finish();
    return parser.result();
}

QDebug operator<<(QDebug debug, const QAny& value)
{
    // Written as plain text so that the quotes of the JSON stay as they are.
    const QByteArray json = value.toJson().toUtf8();
    debug.nospace() << "QAny<" << value.typeName() << ">(\"" << json.constData() << "\")";
    // Turns spacing back on so that items streamed after this one are separated as usual.
    debug.space();
    return debug;
}

// ---------------------------------------------------------------------------
// QVariant bridge

QVariant QAny::toVariant() const
{
    // Integers widen to qlonglong. Null and Invalid both become an invalid QVariant, which
    // converts back as Invalid.
    switch (d->type) {
    case Bool:
        return QVariant(d->b);
    case Integer:
        return QVariant(static_cast<qlonglong>(d->i));
    case Double:
        return QVariant(d->f);
    case String:
        return QVariant(d->s);
    case List: {
        QVariantList list;
        list.reserve(d->l.count());
        for (const QAny& element : std::as_const(d->l))
            list.append(element.toVariant());
        return QVariant(list);
    }
    case Hash: {
        QVariantHash hash;
        for (auto it = d->h.constBegin(); it != d->h.constEnd(); ++it)
            hash.insert(it.key(), it.value().toVariant());
        return QVariant(hash);
    }
    default:
        return QVariant();
    }
}

// Starts Invalid, so an invalid variant, or one of a type not listed below, stays Invalid.
QAny::QAny(const QVariant& variant) : d(new Node(Invalid))
{
    if (!variant.isValid())
        return;
    // Checked before the type, so a null QString variant becomes Null, not an empty String.
    if (variant.isNull()) {
        reset(Null);
        return;
    }
    switch (variant.userType()) {
    case QMetaType::Bool:
        *this = QAny(variant.toBool());
        break;
    case QMetaType::Int:
        *this = QAny(variant.toInt());
        break;
    case QMetaType::UInt:
        *this = QAny(static_cast<int>(variant.toUInt()));
        break;
    case QMetaType::LongLong:
        *this = QAny(static_cast<qint64>(variant.toLongLong()));
        break;
    case QMetaType::ULongLong:
        *this = QAny(static_cast<qint64>(variant.toULongLong()));
        break;
    case QMetaType::Double:
        *this = QAny(variant.toDouble());
        break;
    case QMetaType::QChar:
        *this = QAny(QString(variant.toChar()));
        break;
    case QMetaType::QString:
        *this = QAny(variant.toString());
        break;
    case QMetaType::QByteArray: {
        const QByteArray bytes = variant.toByteArray();
        // The bytes stop at the first NUL and are decoded as UTF-8.
        const int end = bytes.indexOf('\0');
        *this = QAny(QString::fromUtf8(bytes.constData(), end < 0 ? bytes.size() : end));
        break;
    }
#if !KORVA_QANY_CLIENT_BUILD
    case QMetaType::QDate:
        *this = QAny(variant.toDate().toString(Qt::ISODate));
        break;
    case QMetaType::QDateTime:
        *this = QAny(variant.toDateTime().toString(Qt::ISODate));
        break;
#endif
    case QMetaType::QStringList:
        *this = QAny(variant.toStringList());
        break;
    case QMetaType::QVariantList: {
        // Changes the kind before filling; each element converts recursively through this
        // constructor.
        reset(List);
        const QVariantList list = variant.toList();
        d->l.reserve(list.size());
        for (const QVariant& element : list)
            d->l.append(QAny(element));
        break;
    }
    case QMetaType::QVariantMap: {
        reset(Hash);
        const QVariantMap map = variant.toMap();
        for (auto it = map.constBegin(); it != map.constEnd(); ++it)
            d->h.insert(it.key(), QAny(it.value()));
        break;
    }
    case QMetaType::QVariantHash: {
        reset(Hash);
        const QVariantHash hash = variant.toHash();
        for (auto it = hash.constBegin(); it != hash.constEnd(); ++it)
            d->h.insert(it.key(), QAny(it.value()));
        break;
    }
    default:
        break;
    }
}
