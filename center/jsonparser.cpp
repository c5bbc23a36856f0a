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
    for (int i = 0; i < length; ++i) {
        if (!json_push_feed_char(m_push, static_cast<unsigned char>(data[i]))) {
            reset();
            return false;
        }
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
    QAny parent = m_stack.isEmpty() ? QAny() : m_stack.last();
    QAny made;
    bool haveValue = true;
    switch (type) {
    case JPUSH_T_ARRAY_BEGIN:
        made = QAny(QAny::List);
        m_stack.append(made);
        break;
    case JPUSH_T_OBJECT_BEGIN:
        made = QAny(QAny::Hash);
        m_stack.append(made);
        break;
    case JPUSH_T_INTEGER:
        made = QAny(static_cast<qint64>(value->vu.integer_value));
        break;
    case JPUSH_T_FLOAT:
        made = QAny(value->vu.float_value);
        break;
    case JPUSH_T_NULL:
        break;
    case JPUSH_T_TRUE:
        made = QAny(true);
        break;
    case JPUSH_T_FALSE:
        made = QAny(false);
        break;
    case JPUSH_T_STRING:
        made = QAny(utf8Text(value));
        break;
    default:
        haveValue = false;
        break;
    }

    if (haveValue) {
        if (m_result.type() == QAny::Invalid) {
            m_result = made;
            return 1;
        }
        const bool placed = m_key.isNull() ? parent.append(made) : parent.insert(m_key, made);
        if (!placed) {
            qDebug() << "Parser::parse()" << m_result << "error key=" << m_key;
            return 0;
        }
        m_key.clear();
        return 1;
    }

    switch (type) {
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
}

}  // namespace Json
