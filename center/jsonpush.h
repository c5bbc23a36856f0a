// Push parser for JSON text: fed one byte at a time, it checks the syntax with
// a table-driven state machine and reports every event to a callback. It builds
// no tree; Json::Parser turns the events into QAny values.
#ifndef KORVA_CENTER_JSONPUSH_H
#define KORVA_CENTER_JSONPUSH_H

#include <stddef.h>
#include <stdint.h>

#if !defined(KORVA_JSON_INT_BITS)
#error "KORVA_JSON_INT_BITS must be 32 (service build) or 64 (client build)"
#elif KORVA_JSON_INT_BITS == 32
typedef int32_t json_push_int;
#elif KORVA_JSON_INT_BITS == 64
typedef int64_t json_push_int;
#else
#error "KORVA_JSON_INT_BITS must be 32 or 64"
#endif

// Event codes; the same numbers name the kind of value being scanned.
enum {
    JPUSH_T_NONE = 0,
    JPUSH_T_ARRAY_BEGIN = 1,
    JPUSH_T_ARRAY_END = 2,
    JPUSH_T_OBJECT_BEGIN = 3,
    JPUSH_T_OBJECT_END = 4,
    JPUSH_T_INTEGER = 5,
    JPUSH_T_FLOAT = 6,
    JPUSH_T_NULL = 7,
    JPUSH_T_TRUE = 8,
    JPUSH_T_FALSE = 9,
    JPUSH_T_STRING = 10,
    JPUSH_T_KEY = 11
};

// Error codes, read with json_push_last_error.
enum {
    JPUSH_E_NONE = 0,
    JPUSH_E_INVALID_CHAR = 1,
    JPUSH_E_INVALID_KEYWORD = 2,
    JPUSH_E_INVALID_ESCAPE = 3,
    JPUSH_E_INVALID_UNICODE = 4,
    JPUSH_E_INVALID_NUMBER = 5,
    JPUSH_E_NESTING_DEPTH = 6,
    JPUSH_E_UNBALANCED = 7,
    JPUSH_E_EXPECTED_KEY = 8,
    JPUSH_E_EXPECTED_COLON = 9,
    JPUSH_E_OUT_OF_MEMORY = 10
};

// Mode stack entries.
enum { JPUSH_MODE_ARRAY = 1, JPUSH_MODE_DONE = 2, JPUSH_MODE_KEY = 3, JPUSH_MODE_OBJECT = 4 };

enum { JPUSH_INLINE_DEPTH = 128, JPUSH_INLINE_BUFFER = 3500 };

// The bytes of a string belong to the parser and are valid only during the
// callback; they are followed by a NUL that the length does not count, and may
// contain NULs themselves (from \u0000).
typedef struct json_push_value {
    union {
        json_push_int integer_value;
        double float_value;
        struct {
            const char* value;
            size_t length;
        } str;
    } vu;
    // Of an integer only: its text as it stood (integer_value gives the nearest
    // bound when the text does not fit), not terminated, valid during the callback.
    const char* number_text;
    size_t number_length;
} json_push_value;

typedef int (*json_push_callback)(void* context, int type, const json_push_value* value);

typedef struct json_push_config {
    json_push_callback callback;  // null: no events
    void* callback_ctx;
    int depth;           // nesting limit; 0 means 1, negative means none
    int allow_comments;  // non-zero accepts /* ... */ between tokens
    int floats_as_text;  // non-zero hands floats over as their text
} json_push_config;

typedef struct json_push_state {
    json_push_callback callback;
    void* callback_ctx;
    signed char state;
    signed char before_comment_state;
    signed char type;
    unsigned char escaped;
    unsigned char comment;
    unsigned char allow_comments;
    unsigned char floats_as_text;
    signed char error;
    uint16_t high_surrogate;
    int last_byte;
    int depth;  // -1: no limit
    int top;
    int stack_capacity;  // entries above the bottom one
    signed char* stack;
    char* parse_buffer;
    unsigned int parse_buffer_capacity;
    int parse_buffer_count;
    signed char inline_stack[JPUSH_INLINE_DEPTH + 1];
    char inline_buffer[JPUSH_INLINE_BUFFER];
} json_push_state;

void json_push_config_init(json_push_config* config);
json_push_state* json_push_create(const json_push_config* config);
void json_push_destroy(json_push_state* jc);
int json_push_feed_char(json_push_state* jc, int byte);
// Feeds length bytes, as json_push_feed_char would one by one; returns 0 at
// the first byte refused (the bytes after it are not looked at), else 1.
int json_push_feed(json_push_state* jc, const char* data, size_t length);
int json_push_finish(json_push_state* jc);
int json_push_last_error(const json_push_state* jc);
int json_push_is_whitespace_text(const char* text);

// The state of a parser between the quotes of a string.
enum { JPUSH_STATE_STRING = 7 };

// Takes a plain byte inside a string, the commonest byte of a document, as
// json_push_feed_char would; returns 0, having done nothing, for any other
// byte or when the buffer must grow first.
inline int json_push_take_string_byte(json_push_state* jc, int byte)
{
    if (jc->state != JPUSH_STATE_STRING || static_cast<unsigned>(byte - 0x20) >= 0xE0u || byte == '"' ||
        byte == '\\' || static_cast<unsigned>(jc->parse_buffer_count) + 2u > jc->parse_buffer_capacity)
        return 0;
    // Through locals: a store through char* could alias every field.
    char* const buffer = jc->parse_buffer;
    const int count = jc->parse_buffer_count;
    jc->last_byte = byte;
    jc->parse_buffer_count = count + 1;
    buffer[count] = static_cast<char>(byte);
    return 1;
}

// json_push_feed_char for a byte that json_push_take_string_byte did not
// take; jc must not be null.
int json_push_feed_other_byte(json_push_state* jc, int byte);

// json_push_feed_char with its commonest case in line; jc must not be null.
inline int json_push_feed_byte(json_push_state* jc, int byte)
{
    return json_push_take_string_byte(jc, byte) || json_push_feed_other_byte(jc, byte);
}

#endif  // KORVA_CENTER_JSONPUSH_H
