#include "server/rpc/JsonValue.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <json-c/arraylist.h>
#include <json-c/json_object.h>
#include <json-c/json_object_iterator.h>
#include <json-c/json_tokener.h>

#include "server/base/StatCounter.h"

namespace Ravo {

namespace {

// Every handle reference goes through these two, so counter J stays exact.
json_object* Take(json_object* o)
{
    if (o) {
        json_object_get(o);
        StatJsonGet();
    }
    return o;
}

void Drop(json_object* o)
{
    if (o) {
        StatJsonPut();
        json_object_put(o);
    }
}

// A value created here starts with the handle's single reference.
json_object* Created(json_object* o)
{
    if (o)
        StatJsonGet();
    return o;
}

// A container holds a reference of its own to each value it stores (json-c's,
// not a handle's). store adds v to the container the json-c way; when it fails
// the reference goes back.
template <class Store>
int StoreReferenced(json_object* v, Store store)
{
    if (v)
        json_object_get(v);
    if (store(v) != 0) {
        if (v)
            json_object_put(v);
        return -1;
    }
    return 0;
}

// An empty handle becomes an array; false when it holds something else.
bool EnsureArray(json_object*& o)
{
    if (!o)
        o = Created(json_object_new_array());
    return o && json_object_get_type(o) == json_type_array;
}

// Doubles are written with six decimals ("1.500000"), the form peers have
// always seen. The text is made here, independent of the C locale, and kept
// as the value's serialised form; json-c's own writer would cut long numbers.
// Infinity and NaN keep json-c's spelling, which its parser reads back.
void SetDoubleText(json_object* o, double d)
{
    if (!std::isfinite(d))
        return;
    char buf[400];
    const auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed, 6);
    if (r.ec != std::errc())
        return;
    const size_t n = static_cast<size_t>(r.ptr - buf);
    // json-c frees the text with free() together with the value.
    char* text = static_cast<char*>(std::malloc(n + 1));
    if (!text)
        return;
    std::memcpy(text, buf, n);
    text[n] = '\0';
    json_object_set_serializer(o, json_object_userdata_to_json_string, text, json_object_free_userdata);
}

json_object* NewDouble(double d)
{
    json_object* o = json_object_new_double(d);
    if (o)
        SetDoubleText(o, d);
    return o;
}

// Parsed doubles come with their source text as the serialised form; give them
// the same form as doubles made here.
void FixParsedDoubles(json_object* o)
{
    switch (json_object_get_type(o)) {
    case json_type_double:
        SetDoubleText(o, json_object_get_double(o));
        break;
    case json_type_array: {
        // Straight through the array's slots: a query result has one element
        // per cell, and most are strings.
        const array_list* list = json_object_get_array(o);
        for (size_t i = 0; list && i < list->length; ++i) {
            json_object* element = static_cast<json_object*>(list->array[i]);
            if (element && !json_object_is_type(element, json_type_string))
                FixParsedDoubles(element);
        }
        break;
    }
    case json_type_object: {
        json_object_iterator it = json_object_iter_begin(o);
        const json_object_iterator end = json_object_iter_end(o);
        for (; !json_object_iter_equal(&it, &end); json_object_iter_next(&it))
            FixParsedDoubles(json_object_iter_peek_value(&it));
        break;
    }
    default:
        break;
    }
}

// A text read as a double by its leading number, whatever the C locale says.
double TextToDouble(const char* s, size_t len)
{
    const char* p = s;
    const char* end = s + len;
    while (p < end && (*p == ' ' || (*p >= '\t' && *p <= '\r')))
        ++p;
    if (p < end && *p == '+')
        ++p;
    double d = 0.0;
    if (std::from_chars(p, end, d).ec != std::errc())
        return 0.0;
    return d;
}

}  // namespace

JsonValue JsonValue::NewObject()
{
    return JsonValue(Created(json_object_new_object()));
}

JsonValue JsonValue::NewArray()
{
    return JsonValue(Created(json_object_new_array()));
}

JsonValue JsonValue::Null()
{
    return JsonValue();
}

JsonValue JsonValue::NumberText(const std::string& text)
{
    return JsonValue(Created(json_object_new_double_s(TextToDouble(text.data(), text.size()), text.c_str())));
}

JsonValue::JsonValue() : object(nullptr) {}

JsonValue::JsonValue(json_object* o) : object(o) {}

JsonValue::JsonValue(bool value) : object(Created(json_object_new_boolean(value ? 1 : 0))) {}

JsonValue::JsonValue(int value) : object(Created(json_object_new_int(value))) {}

JsonValue::JsonValue(double value) : object(Created(NewDouble(value))) {}

JsonValue::JsonValue(const char* text) : object(text ? Created(json_object_new_string(text)) : nullptr) {}

JsonValue::JsonValue(const std::string& text)
    : object(Created(json_object_new_string_len(text.data(), static_cast<int>(text.size()))))
{
}

JsonValue::JsonValue(const char* bytes, int length)
    : object(bytes ? Created(json_object_new_string_len(bytes, length > 0 ? length : 0)) : nullptr)
{
}

JsonValue::JsonValue(const JsonValue& other) : object(Take(other.object)) {}

JsonValue& JsonValue::operator=(const JsonValue& other)
{
    json_object* old = object;
    object = Take(other.object);
    Drop(old);
    return *this;
}

JsonValue::~JsonValue()
{
    Drop(object);
}

json_object* JsonValue::AddRef() const
{
    return Take(object);
}

void JsonValue::Release() const
{
    Drop(object);
}

int JsonValue::GetType() const
{
    return object ? static_cast<int>(json_object_get_type(object)) : TypeNull;
}

bool JsonValue::GetBool() const
{
    return object ? json_object_get_boolean(object) != 0 : false;
}

int JsonValue::GetInt() const
{
    return object ? json_object_get_int(object) : 0;
}

double JsonValue::GetDouble() const
{
    if (!object)
        return 0.0;
    if (json_object_get_type(object) == json_type_string)
        return TextToDouble(json_object_get_string(object),
                            static_cast<size_t>(json_object_get_string_len(object)));
    return json_object_get_double(object);
}

std::string JsonValue::GetString() const
{
    if (!object)
        return "null";
    if (json_object_get_type(object) == json_type_string)
        return std::string(json_object_get_string(object),
                           static_cast<size_t>(json_object_get_string_len(object)));
    const char* s = json_object_get_string(object);
    return s ? s : "";
}

const char* JsonValue::GetCString() const
{
    return object ? json_object_get_string(object) : nullptr;
}

std::string JsonValue::ToString() const
{
    if (!object)
        return std::string();
    const char* s = json_object_to_json_string(object);
    return s ? s : "";
}

JsonValue JsonValue::Get(const std::string& key) const
{
    if (!object || json_object_get_type(object) != json_type_object)
        return JsonValue();
    json_object* member = nullptr;
    if (!json_object_object_get_ex(object, key.c_str(), &member))
        return JsonValue();
    return JsonValue(Take(member));
}

int JsonValue::Set(const std::string& key, const JsonValue& value)
{
    if (!object)
        object = Created(json_object_new_object());
    if (!object)
        return -1;
    if (json_object_get_type(object) != json_type_object)
        return GetType();
    return StoreReferenced(value.object, [&](json_object* v) {
        // A key set again moves to the end, as peers have always seen it.
        if (json_object_object_get_ex(object, key.c_str(), nullptr))
            json_object_object_del(object, key.c_str());
        return json_object_object_add(object, key.c_str(), v);
    });
}

int JsonValue::Remove(const std::string& key)
{
    if (!object)
        return 0;
    if (json_object_get_type(object) != json_type_object)
        return GetType();
    if (!json_object_object_get_ex(object, key.c_str(), nullptr))
        return -1;
    json_object_object_del(object, key.c_str());
    return 0;
}

int JsonValue::ArrayLength() const
{
    if (!object || json_object_get_type(object) != json_type_array)
        return 0;
    return static_cast<int>(json_object_array_length(object));
}

int JsonValue::Append(const JsonValue& value)
{
    if (!EnsureArray(object))
        return -1;
    return StoreReferenced(value.object, [&](json_object* v) { return json_object_array_add(object, v); });
}

int JsonValue::PutAt(const JsonValue& value, int index)
{
    if (index < 0 || !EnsureArray(object))
        return -1;
    return StoreReferenced(value.object, [&](json_object* v) {
        return json_object_array_put_idx(object, static_cast<size_t>(index), v);
    });
}

JsonValue JsonValue::At(int index) const
{
    if (index < 0 || !object || json_object_get_type(object) != json_type_array)
        return JsonValue();
    if (static_cast<size_t>(index) >= json_object_array_length(object))
        return JsonValue();
    return JsonValue(Take(json_object_array_get_idx(object, static_cast<size_t>(index))));
}

namespace {

// One tokener per thread, reset for every text: making one costs more than
// parsing a short request.
struct ThreadTokener {
    json_tokener* tok = json_tokener_new();
    ~ThreadTokener()
    {
        if (tok)
            json_tokener_free(tok);
    }
};

}  // namespace

JsonValue JsonValue::Parse(const std::string& text)
{
    thread_local ThreadTokener cached;
    json_tokener* tok = cached.tok;
    if (!tok)
        return JsonValue();
    json_tokener_reset(tok);
    // Length -1: the text ends at its first NUL, like a C string.
    json_object* o = json_tokener_parse_ex(tok, text.c_str(), -1);
    const bool ok = json_tokener_get_error(tok) == json_tokener_success;
    json_tokener_reset(tok);
    if (!ok) {
        if (o)
            json_object_put(o);
        return JsonValue();
    }
    if (o)
        FixParsedDoubles(o);
    return JsonValue(Created(o));
}

// Pack arguments: b int, f double, i int, n one pointer (ignored),
// o json_object* with one reference to hand over, s const char*.
JsonValue JsonValue::VPack(const char* fmt, va_list args)
{
    if (!fmt)
        return JsonValue();
    const bool isArray = fmt[0] == '[';
    JsonValue result;
    if (isArray) {
        result = NewArray();
        ++fmt;
    }
    for (; *fmt != '\0' && *fmt != ']'; ++fmt) {
        json_object* v = nullptr;
        switch (*fmt) {
        case 'b':
            v = json_object_new_boolean(va_arg(args, int) != 0 ? 1 : 0);
            break;
        case 'f':
            v = NewDouble(va_arg(args, double));
            break;
        case 'i':
            v = json_object_new_int(va_arg(args, int));
            break;
        case 'n':
            (void)va_arg(args, void*);
            break;
        case 'o':
            // The handed-over reference was counted when it was taken; it
            // becomes the result's (still counted) or the array's (not).
            v = va_arg(args, json_object*);
            if (!isArray)
                return JsonValue(v);
            if (v)
                StatJsonPut();
            break;
        case 's': {
            const char* s = va_arg(args, const char*);
            v = s ? json_object_new_string(s) : nullptr;
            break;
        }
        default:
            break;
        }
        if (!isArray)
            return JsonValue(Created(v));
        if (json_object_array_add(result.object, v) != 0 && v)
            json_object_put(v);
    }
    return result;
}

JsonValue JsonValue::Pack(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    JsonValue v = VPack(fmt, args);
    va_end(args);
    return v;
}

// Unpack arguments: b bool*, f double*, i int*, o json_object** (borrowed),
// s const char** (into the value's own storage; a text with a NUL in it does
// not match); n and other letters take none.
int JsonValue::VUnpack(const char* fmt, va_list args) const
{
    if (!object || !fmt)
        return 0;
    const bool isArray = fmt[0] == '[';
    if (isArray) {
        if (json_object_get_type(object) != json_type_array)
            return 0;
        ++fmt;
    }
    const size_t length = isArray ? json_object_array_length(object) : 1;
    int count = 0;
    for (size_t index = 0; *fmt != '\0' && *fmt != ']'; ++fmt, ++index) {
        if (index >= length)
            break;
        json_object* e = isArray ? json_object_array_get_idx(object, index) : object;
        if (!e)
            break;
        const json_type t = json_object_get_type(e);
        switch (*fmt) {
        case 'b':
            if (t != json_type_boolean)
                return count;
            *va_arg(args, bool*) = json_object_get_boolean(e) != 0;
            ++count;
            break;
        case 'f':
            if (t != json_type_double)
                return count;
            *va_arg(args, double*) = json_object_get_double(e);
            ++count;
            break;
        case 'i':
            if (t != json_type_int)
                return count;
            *va_arg(args, int*) = json_object_get_int(e);
            ++count;
            break;
        case 'o':
            *va_arg(args, json_object**) = e;
            ++count;
            break;
        case 's': {
            if (t != json_type_string)
                return count;
            // The caller gets a C string, which ends at the first NUL: a text
            // that holds one would arrive cut short, as another text (in SQL,
            // another statement).
            const char* text = json_object_get_string(e);
            if (std::strlen(text) != static_cast<size_t>(json_object_get_string_len(e)))
                return count;
            *va_arg(args, const char**) = text;
            ++count;
            break;
        }
        default:
            break;
        }
        if (!isArray)
            break;
    }
    return count;
}

int JsonValue::Unpack(const char* fmt, ...) const
{
    va_list args;
    va_start(args, fmt);
    const int n = VUnpack(fmt, args);
    va_end(args);
    return n;
}

}  // namespace Ravo
