#include "center/jsonparser.h"

#include <QDebug>

namespace Json {

namespace {

int forwardEvent(void* context, int type, const json_push_value* value)
{
    return context ? static_cast<Parser*>(context)->parserCB(type, value) : 0;
}

QString utf8Text(const json_push_value* value)
{
    QString text = QString::fromUtf8(value->vu.str.value, static_cast<int>(value->vu.str.length));
    // An empty key still counts as a key waiting for its value.
    if (text.isNull())
        text = QLatin1String("");
    return text;
}

// The value of one event. Every QAny owns a node of its own, so each is made
// once, in its final kind.
QAny valueOf(int type, const json_push_value* value)
{
    switch (type) {
    case JPUSH_T_ARRAY_BEGIN:
        return QAny(QAny::List);
    case JPUSH_T_OBJECT_BEGIN:
        return QAny(QAny::Hash);
    case JPUSH_T_INTEGER:
        return QAny(static_cast<qint64>(value->vu.integer_value));
    case JPUSH_T_FLOAT:
        return QAny(value->vu.float_value);
    case JPUSH_T_TRUE:
        return QAny(true);
    case JPUSH_T_FALSE:
        return QAny(false);
    case JPUSH_T_STRING:
        return QAny(utf8Text(value));
    default:
        return QAny();  // null
    }
}

}  // namespace

Parser::Parser() : m_push(nullptr), m_result(QAny::Invalid) {}

Parser::~Parser()
{
    reset();
}

bool Parser::parse(const char* data, int length)
{
    if (!m_push) {
        json_push_config config;
        json_push_config_init(&config);
        config.callback = &forwardEvent;
        config.callback_ctx = this;
        config.depth = 128;
        config.allow_comments = 1;
        config.floats_as_text = 0;
        m_push = json_push_create(&config);
        m_stack.clear();
        m_key.clear();
        m_result.setInvalid();
        if (!m_push)
            return false;
    }
    if (!data)
        return true;
    if (length > 0 && !json_push_feed(m_push, data, static_cast<size_t>(length))) {
        reset();
        return false;
    }
    return true;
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
    return m_result.type() != QAny::Invalid && m_stack.isEmpty();
}

bool Parser::finish()
{
    if (!m_push)
        return false;
    if (!json_push_finish(m_push) || m_result.type() == QAny::Invalid || !m_stack.isEmpty()) {
        reset();
        return false;
    }
    json_push_destroy(m_push);
    m_push = nullptr;
    m_stack.clear();
    m_key.clear();
    return true;
}

QAny Parser::result() const
{
    return m_result;
}

void Parser::reset()
{
    if (m_push) {
        json_push_destroy(m_push);
        m_push = nullptr;
        m_stack.clear();
        m_key.clear();
    }
    m_result.setInvalid();
}

int Parser::parserCB(int type, const json_push_value* value)
{
    switch (type) {
    case JPUSH_T_ARRAY_BEGIN:
    case JPUSH_T_OBJECT_BEGIN:
    case JPUSH_T_INTEGER:
    case JPUSH_T_FLOAT:
    case JPUSH_T_NULL:
    case JPUSH_T_TRUE:
    case JPUSH_T_FALSE:
    case JPUSH_T_STRING:
        break;
    case JPUSH_T_OBJECT_END:
    case JPUSH_T_ARRAY_END: {
        const bool object = type == JPUSH_T_OBJECT_END;
        if (!m_stack.isEmpty() && m_stack.last().type() == (object ? QAny::Hash : QAny::List)) {
            m_stack.removeLast();
            return 1;
        }
        qDebug() << "Parser::parse()" << m_result << (object ? "mismatched object end" : "mismatched array end");
        return 0;
    }
    case JPUSH_T_KEY:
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

    const QAny made = valueOf(type, value);
    if (m_result.type() == QAny::Invalid) {
        m_result = made;
    } else {
        // The innermost open container takes the value; outside every
        // container there is nothing to take it.
        QAny* parent = m_stack.isEmpty() ? nullptr : &m_stack.last();
        const bool placed = parent && (m_key.isNull() ? parent->append(made) : parent->insert(m_key, made));
        if (!placed) {
            qDebug() << "Parser::parse()" << m_result << "error key=" << m_key;
            return 0;
        }
        m_key.clear();
    }
    if (type == JPUSH_T_ARRAY_BEGIN || type == JPUSH_T_OBJECT_BEGIN)
        m_stack.append(made);
    return 1;
}

}  // namespace Json
