/*
 * Builds one QAny tree from JSON fed in slices by driving a json_push_state. parseSlice creates
 * that state on the first slice after construction, finish or reset, and the push parser reports
 * each token through forwardEvent to parserCB. parserCB turns scalars into nodes and hands them to
 * place. place puts each one in the innermost open container: m_list when no key is pending, or
 * m_hash under m_key. Outside every container it makes the value m_result. Opened containers are
 * placed at once and pushed on m_stack, and setInnermost re-aims m_list and m_hash after each push
 * or pop. finish must follow the last slice: it checks that the tree is whole and drops the push
 * state, keeping m_result for result until the next parse or reset.
 */
#include "center/jsonparser.h"

#include <QDebug>

#include <cstring>

namespace Json {

namespace {

int forwardEvent(void* context, int type, const json_push_value* value)
{
    // A null context gives 0, which makes the push parser refuse the byte.
    return context ? static_cast<Parser*>(context)->parserCB(type, value) : 0;
}

// Eight bytes at a time.
bool isAscii(const char* bytes, int length)
{
    // The high bit of any byte survives the OR, so one mask at the end finds a non-ASCII byte: a
    // byte 0xC3 anywhere leaves its high bit in seen and fails the test.
    quint64 seen = 0;
    int i = 0;
    for (; i + 8 <= length; i += 8) {
        quint64 word;
        std::memcpy(&word, bytes + i, sizeof word);
        seen |= word;
    }
    for (; i < length; ++i)
        seen |= static_cast<unsigned char>(bytes[i]);
    return (seen & 0x8080808080808080ull) == 0;
}

QString utf8Text(const json_push_value* value)
{
    const char* const bytes = value->vu.str.value;
    const int length = static_cast<int>(value->vu.str.length);
    // An empty key still counts as a key waiting for its value.
    if (length == 0)
        return QString(QLatin1String(""));
    // Most text is ASCII, which reads the same as Latin-1 and needs no decoding.
    return isAscii(bytes, length) ? QString::fromLatin1(bytes, length) : QString::fromUtf8(bytes, length);
}

}  // namespace

Parser::Parser()
    : m_push(nullptr), m_result(QAny::Invalid), m_list(nullptr), m_hash(nullptr), m_keepMemberIntegerText(false)
{
}

Parser::~Parser()
{
    reset();
}

bool Parser::parseSlice(const char* data, int length)
{
    // The previous result, stack and integer texts are dropped along with the old parse. Comments
    // are accepted and nesting may go 128 deep.
    if (!m_push) {
        json_push_config config;
        json_push_config_init(&config);
        config.callback = &forwardEvent;
        config.callback_ctx = this;
        config.depth = 128;
        config.allow_comments = 1;
        config.floats_as_text = 0;
        m_push = json_push_create(&config);
        clearStack();
        m_result.setInvalid();
        m_memberIntegerText.clear();
        if (!m_push)
            return false;
    }
    // A null slice only makes sure the push state exists.
    if (!data)
        return true;
    // A false from the push parser throws the whole parse away through rejected.
    return length <= 0 || json_push_feed(m_push, data, static_cast<size_t>(length)) ? true : rejected();
}

bool Parser::rejected()
{
    reset();
    return false;
}

bool Parser::parse(const QByteArray& data)
{
    return parse(data.constData(), data.size());
}

bool Parser::parse(const QString& text)
{
    return parse(text.toUtf8());
}

bool Parser::parse(const char* text)
{
    return parse(text, text ? static_cast<int>(qstrlen(text)) : 0);
}

bool Parser::isComplete() const
{
    // True once a top-level value has been placed and every container it opened is closed.
    return m_result.type() != QAny::Invalid && m_stack.isEmpty();
}

bool Parser::finish()
{
    // False when there is no push state: nothing has been fed since construction, the last finish
    // or reset.
    if (!m_push)
        return false;
    // Input of only blanks or comments passes json_push_finish but leaves m_result invalid, and it
    // is rejected here.
    if (!json_push_finish(m_push) || m_result.type() == QAny::Invalid || !m_stack.isEmpty()) {
        reset();
        return false;
    }
    // On success the push state goes, but m_result stays for result.
    json_push_destroy(m_push);
    m_push = nullptr;
    clearStack();
    return true;
}

QAny Parser::result() const
{
    return m_result;
}

void Parser::reset()
{
    // Drops the push state and any partial tree, so the next parse starts over.
    if (m_push) {
        json_push_destroy(m_push);
        m_push = nullptr;
        clearStack();
    }
    m_result.setInvalid();
    m_memberIntegerText.clear();
}

int Parser::parserCB(int type, const json_push_value* value)
{
    switch (type) {
    case JPUSH_T_STRING:
        return place(new QAny::Node(utf8Text(value)));
    case JPUSH_T_INTEGER: {
        auto* node = new QAny::Node(QAny::Integer);
        node->i = static_cast<qint64>(value->vu.integer_value);
        // Integer text is kept only for direct members of the top-level object: exactly one open
        // container, a hash, with a key waiting.
        if (m_keepMemberIntegerText && m_stack.size() == 1 && m_hash && !m_key.isNull())
            m_memberIntegerText.insert(m_key,
                                       QByteArray(value->number_text, static_cast<int>(value->number_length)));
        return place(node);
    }
    case JPUSH_T_FLOAT: {
        auto* node = new QAny::Node(QAny::Double);
        node->f = value->vu.float_value;
        return place(node);
    }
    case JPUSH_T_TRUE:
    case JPUSH_T_FALSE: {
        auto* node = new QAny::Node(QAny::Bool);
        node->b = type == JPUSH_T_TRUE;
        return place(node);
    }
    case JPUSH_T_NULL:
        return place(new QAny::Node(QAny::Null));
    case JPUSH_T_ARRAY_BEGIN:
    case JPUSH_T_OBJECT_BEGIN: {
        // Placed as soon as it opens; what follows fills it through the stack.
        const QAny container(type == JPUSH_T_ARRAY_BEGIN ? QAny::List : QAny::Hash);
        // A container that cannot be placed, such as a second top-level value, stops the parse.
        if (!place(container))
            return 0;
        m_stack.append(container);
        setInnermost();
        return 1;
    }
    case JPUSH_T_OBJECT_END:
    case JPUSH_T_ARRAY_END: {
        const bool object = type == JPUSH_T_OBJECT_END;
        // The close must match the innermost container's kind. An end with nothing open fails here
        // too, since both pointers are then null.
        if (object ? m_hash != nullptr : m_list != nullptr) {
            m_stack.removeLast();
            setInnermost();
            return 1;
        }
        qDebug() << "Parser::parse()" << m_result << (object ? "mismatched object end" : "mismatched array end");
        return 0;
    }
    case JPUSH_T_KEY:
        // A second key before any value stops the parse.
        if (m_key.isNull()) {
            m_key = utf8Text(value);
            return 1;
        }
        qDebug() << "Parser::parse()" << m_result << "key after key=" << m_key;
        return 0;
    default:
        qDebug() << "Parser::parse()" << m_result << "internal error - next value type=" << type;
        return 0;
    }
}

int Parser::place(QAny::Node* node)
{
    // The container takes the new node's one reference; no handle need be
    // made and dropped for it.
    if (m_list && m_key.isNull()) {
        QAny::appendNew(*m_list, node);
        return 1;
    }
    if (m_hash && !m_key.isNull()) {
        QAny::insertNew(*m_hash, m_key, node);
        m_key = QString();
        return 1;
    }
    // With no container to take it, the node is wrapped in a QAny and placed as a top-level value.
    return place(QAny(node));
}

int Parser::place(const QAny& value)
{
    if (m_list && m_key.isNull()) {
        m_list->append(value);
        return 1;
    }
    if (m_hash && !m_key.isNull()) {
        m_hash->insert(m_key, value);
        m_key = QString();
        return 1;
    }
    // Only the first top-level value is kept; any later one fails below.
    if (m_result.type() == QAny::Invalid) {
        m_result = value;
        return 1;
    }
    // A value outside every container, or a key waiting in a list.
    qDebug() << "Parser::parse()" << m_result << "error key=" << m_key;
    return 0;
}

void Parser::clearStack()
{
    // Also drops a pending key, so it cannot fall into the next document.
    m_stack.clear();
    m_list = nullptr;
    m_hash = nullptr;
    m_key.clear();
}

void Parser::setInnermost()
{
    const QAny* top = m_stack.isEmpty() ? nullptr : &m_stack.constLast();
    m_list = top ? top->toList() : nullptr;
    m_hash = top ? top->toHash() : nullptr;
}

}  // namespace Json
