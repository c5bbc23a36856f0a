// Json::Parser turns JSON text, arriving in slices of any size, into one QAny.
// It drives the push parser byte by byte and builds the tree from its events.
#ifndef KORVA_CENTER_JSONPARSER_H
#define KORVA_CENTER_JSONPARSER_H

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QVector>

#include "center/jsonpush.h"
#include "center/qany.h"

namespace Json {

class Parser
{
public:
    Parser();
    ~Parser();
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;

    // False when a byte is rejected; the parse is then thrown away.
    bool parse(const char* data, int length);
    bool parse(const QByteArray& data);
    bool parse(const QString& text);
    bool parse(const char* text);

    bool isComplete() const;
    bool finish();
    QAny result() const;
    void reset();

    // Off by default. When on, every integer that is a member of the top-level
    // object keeps the text it arrived as (the build's integer may not hold it;
    // the value then gives the nearest bound): memberIntegerText, until the next
    // value begins or reset.
    void setKeepMemberIntegerText(bool keep) { m_keepMemberIntegerText = keep; }
    QByteArray memberIntegerText(const QString& key) const { return m_memberIntegerText.value(key); }

    int parserCB(int type, const json_push_value* value);

private:
    bool parseSlice(const char* data, int length);
    bool rejected();
    void clearStack();
    int place(QAny::Node* node);
    int place(const QAny& value);
    void setInnermost();

    json_push_state* m_push;
    QVector<QAny> m_stack;
    QString m_key;
    QAny m_result;
    // The innermost open container's list or hash (one of them, or neither
    // when nothing is open).
    QList<QAny>* m_list;
    QHash<QString, QAny>* m_hash;
    bool m_keepMemberIntegerText;
    QHash<QString, QByteArray> m_memberIntegerText;
};

inline bool Parser::parse(const char* data, int length)
{
    // A socket reader feeds one byte per call: that path stays in line.
    if (m_push && length == 1 && data)
        return json_push_feed_byte(m_push, static_cast<unsigned char>(*data)) ? true : rejected();
    return parseSlice(data, length);
}

}  // namespace Json

#endif  // KORVA_CENTER_JSONPARSER_H
