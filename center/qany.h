// QAny: the dynamic value of the system. A QAny is a handle; copies share one
// node, so a change made through one handle shows through every other. Only
// clone() makes an independent deep copy.
#ifndef KORVA_CENTER_QANY_H
#define KORVA_CENTER_QANY_H

#include <functional>

#include <QAtomicInt>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include "center/qanynodepool.h"

class QDebug;
class QSqlQuery;

namespace Json {
class Parser;
}

#if !defined(KORVA_JSON_INT_BITS)
#error "KORVA_JSON_INT_BITS must be 32 (service build) or 64 (client build)"
#endif

// The client program's build of the module (the one with the 64-bit JSON
// integer) has a few operations of its own.
#if KORVA_JSON_INT_BITS == 64
#define KORVA_QANY_CLIENT_BUILD 1
#else
#define KORVA_QANY_CLIENT_BUILD 0
#endif

class QAny
{
public:
    enum Type { Invalid = 0, Null = 1, Bool = 2, Integer = 3, Double = 4, String = 5, List = 6, Hash = 7 };

    // One value; defined below the class. Handles count their node's
    // references themselves, so a value is one node (plus the data of its
    // string or container).
    struct Node;

    QAny();
    QAny(Type type);
    QAny(bool value);
    QAny(int value);
    QAny(qint64 value);
    QAny(double value);
    QAny(const QString& value);
    QAny(QString&& value);
    QAny(const char* text, int length = -1);
    QAny(const QStringList& values);
    QAny(const QVariant& variant);
    QAny(const QAny& other) noexcept;
    QAny& operator=(const QAny& other) noexcept;
    ~QAny();

    QAny clone() const;

    Type type() const;
    const char* typeName() const;
    static const char* typeName(int type);

    int count() const;
    QStringList keys() const;
    QList<QAny>* toList() const;
    QHash<QString, QAny>* toHash() const;

    bool toBool(bool* ok = nullptr) const;
    qint64 toLongLong(bool* ok = nullptr) const;
    int toInt(bool* ok = nullptr) const;
    double toDouble(bool* ok = nullptr) const;
    QString toString(bool* ok = nullptr) const;

    QAny value(const QString& key, const QAny& defaultValue) const;
    QAny value(const QString& key) const;
    QAny value(int index) const;
    bool contains(const QString& key) const;
    bool contains(int index) const;

    const QAny& operator[](int index) const;
    const QAny& operator[](const QString& key) const;
    QAny& operator[](int index);
    QAny& operator[](const QString& key);

    bool append(const QAny& value);
    bool prepend(const QAny& value);
    bool insert(const QString& key, const QAny& value);
#if KORVA_QANY_CLIENT_BUILD
    bool insert(int index, const QAny& value);
    // One element of a List or member of a Hash; true when one went.
    bool remove(int index);
    bool remove(const QString& key);
    // The rows still to be read from an executed query, as Hash rows keyed
    // by the upper-cased field names (center/qanysql.cpp, needs QtSql).
    static QAny fromSqlQuery(QSqlQuery& query);
    // The same, every cell a String re-decoded through the named codec.
    static QAny fromSqlQueryCodec(QSqlQuery& query, const QString& codecName);
    // A List of rows Hash rows keyed by keys, the member of keys[c] the String
    // cell(row, c) gives: the same rows, member order included, as inserting
    // cell by cell into a Hash reserved for keys.size() members (of equal keys
    // the last column counts; cell is called for that one only). Every row is
    // a copy of one keyed row, so no key is hashed again.
    using RowCell = std::function<QString(int row, int column)>;
    static QAny hashRows(const QStringList& keys, int rows, const RowCell& cell);
#endif
    void clear();
    void reset(Type type);
    void setInvalid();

    bool operator==(const QAny& other) const;
    bool operator!=(const QAny& other) const;

    QString toJson() const;
    static QString quoteJsonString(const QString& text);
    static QAny fromJson(const QString& text);

    QVariant toVariant() const;

private:
    friend class Json::Parser;

    // Takes over the one reference a new node is born with.
    explicit QAny(Node* node) noexcept : d(node) {}
    static void release(Node* node);

    // A handle whose pointer is kEmptySlot holds no node: copying, assigning
    // or destroying it counts and releases nothing. appendNew and insertNew
    // put such a handle into a list or hash, however often the container
    // copies it, and then write the new node into the one it kept. This spares
    // a parser two atomic count changes per value; no other code sees one.
    static constexpr quintptr kEmptySlot = 1;
    static bool isEmptySlot(const Node* node) noexcept { return reinterpret_cast<quintptr>(node) == kEmptySlot; }
    static QAny emptySlot() noexcept { return QAny(reinterpret_cast<Node*>(kEmptySlot)); }
    static Node* shareNode(const QAny& other) noexcept;
    static bool lastHandle(Node* node) noexcept;
    // Puts a node that no handle holds yet into the container; the container
    // then holds its only reference.
    static void appendNew(QList<QAny>& list, Node* node);
    static void insertNew(QHash<QString, QAny>& hash, const QString& key, Node* node);

    Node* d;
};

// A handle is one pointer and may be moved in memory as it is, so QList keeps
// it inline instead of allocating a block per element.
Q_DECLARE_TYPEINFO(QAny, Q_MOVABLE_TYPE);

struct QAny::Node
{
    QAtomicInt ref;  // handles sharing the node
    Type type;
    union {
        bool b;
        qint64 i;
        double f;
        QString s;
        QList<QAny> l;
        QHash<QString, QAny> h;
    };

    explicit Node(Type type);
    explicit Node(QString&& text);  // a String
    ~Node();
    // From the node pool, not one heap block each.
    static void* operator new(size_t) { return QAnyNodePool::allocate(); }
    static void operator delete(void* node) { QAnyNodePool::free(node); }
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    // Destroys the string or container; the node becomes Null.
    void clear();
};

inline QAny::Node* QAny::shareNode(const QAny& other) noexcept
{
    if (Q_LIKELY(!isEmptySlot(other.d)))
        other.d->ref.ref();
    return other.d;
}

// True when the handle letting go of node was its last.
inline bool QAny::lastHandle(Node* node) noexcept
{
    if (Q_UNLIKELY(isEmptySlot(node)))
        return false;
    // A count of one is this handle alone: no other thread can change it, so
    // the atomic decrement, the dearer step, is skipped.
    return node->ref.loadAcquire() == 1 || !node->ref.deref();
}

inline QAny::QAny(const QAny& other) noexcept : d(shareNode(other)) {}

inline QAny& QAny::operator=(const QAny& other) noexcept
{
    // Take the new reference first: other may live inside the old node.
    Node* const old = d;
    d = shareNode(other);
    if (lastHandle(old))
        release(old);
    return *this;
}

inline QAny::~QAny()
{
    if (lastHandle(d))
        release(d);
}

inline QAny::Type QAny::type() const
{
    return d->type;
}

QDebug operator<<(QDebug debug, const QAny& value);

#endif  // KORVA_CENTER_QANY_H
