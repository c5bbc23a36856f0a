/*
 * Implements a push JSON parser that takes bytes in pieces of any size and reports tokens to a
 * callback as they complete. Each byte gets a class from kClasses, and kTransitions[state][class]
 * gives either the next state or, when negative, an action that runAction carries out. A mode
 * stack (done, array, object, key) tracks nesting, and parse_buffer collects the text of the token
 * at hand. A scalar is held in jc->type and delivered by emitPending when the byte that ends it
 * arrives. json_push_feed copies plain runs inside strings at once and sends every other byte
 * through the byte path. Use is create, feed, finish, destroy, and a byte the parser rejects
 * leaves its code in jc->error.
 */
#include "center/jsonpush.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <type_traits>

namespace {

// Character classes.
enum {
    // The order counts. C_SPACE and C_WHITE come first, so cls > C_WHITE means a byte that is not
    // blank. C_ZERO through C_LOW_F are the lowercase hex digits that setHexDigits walks.
    C_SPACE, C_WHITE, C_LCURB, C_RCURB, C_LSQRB, C_RSQRB, C_COLON, C_COMMA,
    C_QUOTE, C_BACKS, C_SLASH, C_PLUS, C_MINUS, C_POINT, C_ZERO, C_DIGIT,
    C_LOW_A, C_LOW_B, C_LOW_C, C_LOW_D, C_LOW_E, C_LOW_F, C_LOW_L, C_LOW_N,
    C_LOW_R, C_LOW_S, C_LOW_T, C_LOW_U, C_ABCDF, C_E, C_ETC, C_STAR,
    NR_CLASSES
};
// Class of control bytes other than tab, newline and carriage return; feedUnusualByte rejects
// these before any table lookup.
constexpr signed char C_NONE = -1;

// States.
enum {
    // The order counts here too: S_MI through S_E3 are number states and S_T1 through S_N3 are
    // keyword states, and errorForState relies on both ranges.
    S_GO, S_OK, S_OB, S_KE, S_CO, S_VA, S_AR, S_ST, S_ES, S_U1, S_U2, S_U3,
    S_U4, S_MI, S_ZE, S_IN, S_FR, S_E1, S_E2, S_E3, S_T1, S_T2, S_T3, S_F1,
    S_F2, S_F3, S_F4, S_N1, S_N2, S_N3, S_C1, S_C2, S_C3, S_FX, S_D1, S_D2,
    NR_STATES
};
static_assert(static_cast<int>(S_ST) == static_cast<int>(JPUSH_STATE_STRING), "the header's string state");

// Actions (negative table entries; -1 rejects).
enum {
    // Actions are negative so that transition tells them from states by sign alone. A_REJECT has
    // no case in runAction and falls to its default, which sets the error.
    A_REJECT = -1,
    A_COLON = -2,
    A_COMMA = -3,
    A_CLOSE_QUOTE = -4,
    A_ARRAY_BEGIN = -5,
    A_OBJECT_BEGIN = -6,
    A_ARRAY_END = -7,
    A_OBJECT_END = -8,
    A_EMPTY_OBJECT_END = -9,
    A_COMMENT_BEGIN = -10,
    A_COMMENT_END = -11,
    A_FALSE = -12,
    A_TRUE = -13,
    A_NULL = -14,
    A_EXPONENT = -15,
    A_POINT = -16,
    A_OPEN_QUOTE = -17,
    A_MINUS = -18,
    A_ZERO = -19,
    A_DIGIT = -20,
    A_BACKSLASH = -21,
    A_UNICODE = -22
};

// Bytes from 128 on are all of class C_ETC; the table holds them too, so that
// one lookup serves every byte.
struct ClassTable {
    signed char c[256];
};

constexpr void setClass(ClassTable& t, unsigned char byte, int cls)
{
    t.c[byte] = static_cast<signed char>(cls);
}

constexpr ClassTable buildClasses()
{
    ClassTable t{};
    // Every byte from 0x20 on that is not named below, including 0x7F and all bytes from 0x80, is
    // C_ETC. Inside a string or comment it is taken as it is; elsewhere it is rejected.
    for (int b = 0; b < 256; ++b)
        t.c[b] = b < 0x20 ? C_NONE : static_cast<signed char>(C_ETC);
    setClass(t, ' ', C_SPACE);
    setClass(t, '\t', C_WHITE);
    setClass(t, '\n', C_WHITE);
    setClass(t, '\r', C_WHITE);
    setClass(t, '{', C_LCURB);
    setClass(t, '}', C_RCURB);
    setClass(t, '[', C_LSQRB);
    setClass(t, ']', C_RSQRB);
    setClass(t, ':', C_COLON);
    setClass(t, ',', C_COMMA);
    setClass(t, '"', C_QUOTE);
    setClass(t, '\\', C_BACKS);
    setClass(t, '/', C_SLASH);
    setClass(t, '+', C_PLUS);
    setClass(t, '-', C_MINUS);
    setClass(t, '.', C_POINT);
    setClass(t, '0', C_ZERO);
    for (int b = '1'; b <= '9'; ++b)
        t.c[b] = C_DIGIT;
    setClass(t, 'a', C_LOW_A);
    setClass(t, 'b', C_LOW_B);
    setClass(t, 'c', C_LOW_C);
    setClass(t, 'd', C_LOW_D);
    setClass(t, 'e', C_LOW_E);
    setClass(t, 'f', C_LOW_F);
    setClass(t, 'l', C_LOW_L);
    setClass(t, 'n', C_LOW_N);
    setClass(t, 'r', C_LOW_R);
    setClass(t, 's', C_LOW_S);
    setClass(t, 't', C_LOW_T);
    setClass(t, 'u', C_LOW_U);
    setClass(t, 'A', C_ABCDF);
    setClass(t, 'B', C_ABCDF);
    setClass(t, 'C', C_ABCDF);
    setClass(t, 'D', C_ABCDF);
    setClass(t, 'F', C_ABCDF);
    setClass(t, 'E', C_E);
    setClass(t, '*', C_STAR);
    return t;
}

struct TransitionTable {
    // Rows are states and columns are classes; every entry, whether a state or an action, fits a
    // signed char.
    signed char t[NR_STATES][NR_CLASSES];
};

constexpr void setDigits(TransitionTable& x, int s, int v)
{
    x.t[s][C_ZERO] = x.t[s][C_DIGIT] = static_cast<signed char>(v);
}

// The ways a scalar may end: blank, `}`, `]`, `,`.
constexpr void setScalarEnd(TransitionTable& x, int s)
{
    // A blank ends the scalar but leaves it pending in S_OK; the next `,`, `}` or `]` delivers it.
    x.t[s][C_SPACE] = x.t[s][C_WHITE] = S_OK;
    x.t[s][C_RCURB] = A_OBJECT_END;
    x.t[s][C_RSQRB] = A_ARRAY_END;
    x.t[s][C_COMMA] = A_COMMA;
}

constexpr void setValueStart(TransitionTable& x, int s)
{
    // Blanks before a value keep the state as it is.
    x.t[s][C_SPACE] = x.t[s][C_WHITE] = static_cast<signed char>(s);
    x.t[s][C_LCURB] = A_OBJECT_BEGIN;
    x.t[s][C_LSQRB] = A_ARRAY_BEGIN;
    x.t[s][C_QUOTE] = A_OPEN_QUOTE;
    x.t[s][C_MINUS] = A_MINUS;
    x.t[s][C_ZERO] = A_ZERO;
    x.t[s][C_DIGIT] = A_DIGIT;
    x.t[s][C_LOW_F] = A_FALSE;
    x.t[s][C_LOW_T] = A_TRUE;
    x.t[s][C_LOW_N] = A_NULL;
    x.t[s][C_SLASH] = A_COMMENT_BEGIN;
}

constexpr void setHexDigits(TransitionTable& x, int s, int v)
{
    // Covers C_ZERO, C_DIGIT and C_LOW_A through C_LOW_F; uppercase digits come from C_ABCDF and
    // C_E.
    for (int c = C_ZERO; c <= C_LOW_F; ++c)
        x.t[s][c] = static_cast<signed char>(v);
    x.t[s][C_ABCDF] = x.t[s][C_E] = static_cast<signed char>(v);
}

constexpr TransitionTable buildTransitions()
{
    TransitionTable x{};
    // Any state and class pair not set below rejects the byte.
    for (int s = 0; s < NR_STATES; ++s)
        for (int c = 0; c < NR_CLASSES; ++c)
            x.t[s][c] = A_REJECT;

    // At the top level only an object, an array or a comment may begin, so a document that is a
    // bare scalar is rejected.
    x.t[S_GO][C_SPACE] = x.t[S_GO][C_WHITE] = S_GO;
    x.t[S_GO][C_LCURB] = A_OBJECT_BEGIN;
    x.t[S_GO][C_LSQRB] = A_ARRAY_BEGIN;
    x.t[S_GO][C_SLASH] = A_COMMENT_BEGIN;

    setScalarEnd(x, S_OK);
    x.t[S_OK][C_SLASH] = A_COMMENT_BEGIN;

    x.t[S_OB][C_SPACE] = x.t[S_OB][C_WHITE] = S_OB;
    // A `}` straight after `{` closes an empty object while the mode is still key.
    x.t[S_OB][C_RCURB] = A_EMPTY_OBJECT_END;
    x.t[S_OB][C_QUOTE] = A_OPEN_QUOTE;
    x.t[S_OB][C_SLASH] = A_COMMENT_BEGIN;

    x.t[S_KE][C_SPACE] = x.t[S_KE][C_WHITE] = S_KE;
    x.t[S_KE][C_QUOTE] = A_OPEN_QUOTE;
    x.t[S_KE][C_SLASH] = A_COMMENT_BEGIN;

    x.t[S_CO][C_SPACE] = x.t[S_CO][C_WHITE] = S_CO;
    x.t[S_CO][C_COLON] = A_COLON;
    x.t[S_CO][C_SLASH] = A_COMMENT_BEGIN;

    // S_VA follows `:` or `,`. Only S_AR, just after `[`, also takes `]`, so `[]` is accepted and
    // a `]` after a comma is not.
    setValueStart(x, S_VA);
    setValueStart(x, S_AR);
    x.t[S_AR][C_RSQRB] = A_ARRAY_END;

    // Tab, newline and carriage return must be escaped in a string. Space and every other byte
    // from 0x20 up, except the quote and backslash, stay in S_ST.
    for (int c = 0; c < NR_CLASSES; ++c)
        x.t[S_ST][c] = S_ST;
    x.t[S_ST][C_WHITE] = A_REJECT;
    x.t[S_ST][C_QUOTE] = A_CLOSE_QUOTE;
    x.t[S_ST][C_BACKS] = A_BACKSLASH;

    // After a backslash only the JSON escape letters are taken; translateEscape has already
    // rewritten the byte when the table moves back to S_ST.
    x.t[S_ES][C_QUOTE] = x.t[S_ES][C_BACKS] = x.t[S_ES][C_SLASH] = S_ST;
    x.t[S_ES][C_LOW_B] = x.t[S_ES][C_LOW_F] = x.t[S_ES][C_LOW_N] = S_ST;
    x.t[S_ES][C_LOW_R] = x.t[S_ES][C_LOW_T] = S_ST;
    x.t[S_ES][C_LOW_U] = S_U1;

    setHexDigits(x, S_U1, S_U2);
    setHexDigits(x, S_U2, S_U3);
    setHexDigits(x, S_U3, S_U4);
    // The fourth hex digit runs A_UNICODE, which decodes the backslash, the u and the four digits
    // that then sit at the end of the buffer.
    setHexDigits(x, S_U4, A_UNICODE);

    x.t[S_MI][C_ZERO] = S_ZE;
    x.t[S_MI][C_DIGIT] = S_IN;

    // After a lone leading zero no further digit is taken.
    setScalarEnd(x, S_ZE);
    x.t[S_ZE][C_POINT] = A_POINT;
    x.t[S_ZE][C_SLASH] = A_COMMENT_BEGIN;

    setScalarEnd(x, S_IN);
    x.t[S_IN][C_POINT] = A_POINT;
    setDigits(x, S_IN, S_IN);
    x.t[S_IN][C_LOW_E] = x.t[S_IN][C_E] = A_EXPONENT;
    x.t[S_IN][C_SLASH] = A_COMMENT_BEGIN;

    setScalarEnd(x, S_FR);
    setDigits(x, S_FR, S_FR);
    x.t[S_FR][C_LOW_E] = x.t[S_FR][C_E] = S_E1;
    x.t[S_FR][C_SLASH] = A_COMMENT_BEGIN;

    // An exponent needs at least one digit, after an optional sign.
    x.t[S_E1][C_PLUS] = x.t[S_E1][C_MINUS] = S_E2;
    setDigits(x, S_E1, S_E3);
    setDigits(x, S_E2, S_E3);
    setScalarEnd(x, S_E3);
    setDigits(x, S_E3, S_E3);

    // The first letter of true, false and null is taken by its action. The rest are matched one by
    // one, and the last letter leads to S_OK.
    x.t[S_T1][C_LOW_R] = S_T2;
    x.t[S_T2][C_LOW_U] = S_T3;
    x.t[S_T3][C_LOW_E] = S_OK;
    x.t[S_F1][C_LOW_A] = S_F2;
    x.t[S_F2][C_LOW_L] = S_F3;
    x.t[S_F3][C_LOW_S] = S_F4;
    x.t[S_F4][C_LOW_E] = S_OK;
    x.t[S_N1][C_LOW_U] = S_N2;
    x.t[S_N2][C_LOW_L] = S_N3;
    x.t[S_N3][C_LOW_L] = S_OK;

    x.t[S_C1][C_STAR] = S_C2;
    for (int c = 0; c < NR_CLASSES; ++c)
        x.t[S_C2][c] = x.t[S_C3][c] = S_C2;
    x.t[S_C2][C_STAR] = S_C3;
    x.t[S_C3][C_SLASH] = A_COMMENT_END;
    x.t[S_C3][C_STAR] = S_C3;

    setScalarEnd(x, S_FX);
    setDigits(x, S_FX, S_FR);
    x.t[S_FX][C_LOW_E] = x.t[S_FX][C_E] = S_E1;

    // After a high surrogate the string must go on with a backslash and u: S_D1 takes only the
    // backslash, and S_D2 only the u.
    x.t[S_D1][C_BACKS] = S_D2;
    x.t[S_D2][C_LOW_U] = S_U1;
    return x;
}

// Both tables are built at compile time.
constexpr ClassTable kClasses = buildClasses();
constexpr TransitionTable kTransitions = buildTransitions();

// The error code of a byte that the table (or the class table) rejects.
int errorForState(const json_push_state* jc)
{
    const int s = jc->state;
    switch (s) {
    case S_GO: {
        // At the top level a bracket is reported as unbalanced (for example a document that starts
        // with `]`), and any other byte as an invalid character.
        const int b = jc->last_byte;
        return (b == '[' || b == ']' || b == '{' || b == '}') ? JPUSH_E_UNBALANCED
                                                               : JPUSH_E_INVALID_CHAR;
    }
    case S_OB:
    case S_KE:
        return JPUSH_E_EXPECTED_KEY;
    case S_CO:
        return JPUSH_E_EXPECTED_COLON;
    case S_AR:
        return JPUSH_E_UNBALANCED;
    case S_U1:
    case S_U2:
    case S_U3:
    case S_U4:
    case S_D1:
    case S_D2:
        return JPUSH_E_INVALID_UNICODE;
    default:
        break;
    }
    if (s >= S_MI && s <= S_E3)
        return JPUSH_E_INVALID_NUMBER;
    if (s >= S_T1 && s <= S_N3)
        return JPUSH_E_INVALID_KEYWORD;
    return JPUSH_E_INVALID_CHAR;
}

int rejectWith(json_push_state* jc, int error)
{
    jc->error = static_cast<signed char>(error);
    return 0;
}

// Keeps room for one more byte and the terminating NUL.
[[gnu::noinline]] bool reserveBuffer(json_push_state* jc)
{
    // Doubles the capacity until count plus two fits: with capacity 8 and count 7 it becomes 16.
    // The old heap buffer is freed; the inline one never is.
    while (jc->parse_buffer_capacity < static_cast<unsigned>(jc->parse_buffer_count) + 2u) {
        // The count is an int: stop before the doubling could outgrow it.
        if (jc->parse_buffer_capacity > static_cast<unsigned>(INT_MAX) / 2u)
            return false;
        const unsigned capacity = jc->parse_buffer_capacity * 2u;
        char* bigger = static_cast<char*>(std::malloc(capacity));
        if (!bigger)
            return false;
        std::memcpy(bigger, jc->parse_buffer, static_cast<size_t>(jc->parse_buffer_count));
        if (jc->parse_buffer != jc->inline_buffer)
            std::free(jc->parse_buffer);
        jc->parse_buffer = bigger;
        jc->parse_buffer_capacity = capacity;
    }
    return true;
}

// Keeps room for a run of n bytes and the terminating NUL, growing as byte
// after byte would.
bool reserveRun(json_push_state* jc, size_t n)
{
    // Uses the same doubling for a whole run at once: count 10 and n 100 take a capacity of 32 to
    // 64 and then to 128.
    while (static_cast<size_t>(jc->parse_buffer_capacity) < static_cast<size_t>(jc->parse_buffer_count) + n + 1) {
        if (jc->parse_buffer_capacity > static_cast<unsigned>(INT_MAX) / 2u)
            return false;
        const unsigned capacity = jc->parse_buffer_capacity * 2u;
        char* bigger = static_cast<char*>(std::malloc(capacity));
        if (!bigger)
            return false;
        std::memcpy(bigger, jc->parse_buffer, static_cast<size_t>(jc->parse_buffer_count));
        if (jc->parse_buffer != jc->inline_buffer)
            std::free(jc->parse_buffer);
        jc->parse_buffer = bigger;
        jc->parse_buffer_capacity = capacity;
    }
    return true;
}

// A byte that a string takes as it is: neither a quote, a backslash nor a
// control character.
inline bool plainStringByte(int byte)
{
    // Unsigned subtraction sends bytes below 0x20 to huge values, so one compare keeps 0x20
    // through 0xFF: 0x1F gives 0xFFFFFFFF and fails.
    return static_cast<unsigned>(byte - 0x20) < 0xE0u && byte != '"' && byte != '\\';
}

// Room for one more byte and the terminating NUL.
inline bool bufferHasRoom(const json_push_state* jc)
{
    return static_cast<unsigned>(jc->parse_buffer_count) + 2u <= jc->parse_buffer_capacity;
}

// Where the run of plain string bytes from p ends: eight bytes at a time while
// none of them is a quote, a backslash or a control byte.
const char* plainRunEnd(const char* p, const char* end)
{
    // A word that holds a stop byte is not skipped. The byte loop below finds the exact byte, and
    // it also handles the last fewer than eight bytes.
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    constexpr uint64_t kHighs = 0x8080808080808080ull;
    while (end - p >= 8) {
        uint64_t v;
        std::memcpy(&v, p, sizeof v);
        const uint64_t quote = v ^ (kOnes * '"');
        const uint64_t backslash = v ^ (kOnes * '\\');
        // The high bit of a byte shows one below 0x20, or one that is zero
        // after the xor; bytes of 0x80 and above never show.
        const uint64_t stop =
            (((v - kOnes * 0x20) & ~v) | ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash)) & kHighs;
        if (stop)
            break;
        p += 8;
    }
    while (p < end && plainStringByte(static_cast<unsigned char>(*p)))
        ++p;
    return p;
}

// The buffer is NUL-terminated only when its bytes are handed over: there
// is always room for the NUL, but writing it after every byte is not needed.
void appendByte(json_push_state* jc, int byte)
{
    // Writes with no bound check, so callers must make room first through bufferHasRoom,
    // reserveBuffer or reserveRun.
    jc->parse_buffer[jc->parse_buffer_count++] = static_cast<char>(byte);
}

const char* terminated(json_push_state* jc)
{
    jc->parse_buffer[jc->parse_buffer_count] = 0;
    return jc->parse_buffer;
}

void dropLast(json_push_state* jc)
{
    // Structural bytes are appended before their action runs, and actions call this to take that
    // byte back out.
    if (jc->parse_buffer_count > 0)
        --jc->parse_buffer_count;
}

void clearBuffer(json_push_state* jc)
{
    jc->parse_buffer_count = 0;
}

bool push(json_push_state* jc, int mode)
{
    // A depth of -1 means no limit. The bottom entry is the done mode, so with depth 128 the top
    // may reach index 128.
    if (jc->depth >= 0 && jc->top >= jc->depth)
        return rejectWith(jc, JPUSH_E_NESTING_DEPTH), false;
    if (jc->top >= jc->stack_capacity) {
        // Only an unlimited stack gets here: a limited one is sized to its limit.
        if (jc->stack_capacity > INT_MAX / 2 - 1)
            return rejectWith(jc, JPUSH_E_OUT_OF_MEMORY), false;
        const int capacity = jc->stack_capacity * 2;
        // Entries run from 0 to capacity, so one byte more than the capacity is needed.
        auto* bigger = static_cast<signed char*>(std::malloc(static_cast<size_t>(capacity) + 1));
        if (!bigger)
            return rejectWith(jc, JPUSH_E_OUT_OF_MEMORY), false;
        std::memcpy(bigger, jc->stack, static_cast<size_t>(jc->top) + 1);
        if (jc->stack != jc->inline_stack)
            std::free(jc->stack);
        jc->stack = bigger;
        jc->stack_capacity = capacity;
    }
    jc->stack[++jc->top] = static_cast<signed char>(mode);
    return true;
}

int topMode(const json_push_state* jc)
{
    // An empty stack, as after finish, gives 0.
    return jc->top >= 0 ? jc->stack[jc->top] : 0;
}

bool deliver(json_push_state* jc, int type, const json_push_value* value)
{
    // Without a callback every event is accepted.
    return !jc->callback || jc->callback(jc->callback_ctx, type, value) != 0;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Decimal text ("-" and digits, maybe blanks behind) to the build's integer.
// Text beyond the range gives the nearest bound, as strtol does.
json_push_int parseInteger(const char* p, const char* end)
{
    using U = std::make_unsigned_t<json_push_int>;
    constexpr json_push_int kMax = std::numeric_limits<json_push_int>::max();
    while (p < end && isBlank(*p))
        ++p;
    bool negative = false;
    if (p < end && (*p == '-' || *p == '+'))
        negative = *p++ == '-';
    const U limit = negative ? U(kMax) + 1u : U(kMax);
    U v = 0;
    for (; p < end && *p >= '0' && *p <= '9'; ++p) {
        const unsigned digit = static_cast<unsigned>(*p - '0');
        if (v > (limit - digit) / 10u) {
            v = limit;
            break;
        }
        v = v * 10u + digit;
    }
    if (!negative)
        return static_cast<json_push_int>(v);
    // Negating v would overflow for the lowest value, so that value is returned directly.
    if (v == U(kMax) + 1u)
        return std::numeric_limits<json_push_int>::min();
    return -static_cast<json_push_int>(v);
}

// Where the first significant digit of a decimal number stands, as a power of
// ten; decides between overflow and underflow when a number is out of range.
long long decimalMagnitude(const char* p, const char* end)
{
    // For "0.00123" the 1 comes after two zeros behind the point, giving -3, and "123.4" gives 2.
    // An exponent is then added, so "5e400" gives 400 and "5e-400" gives -400.
    long long magnitude = 0;
    long long zerosAfterPoint = 0;
    bool point = false;
    bool found = false;
    for (; p < end; ++p) {
        if (*p == '.') {
            point = true;
        } else if (*p >= '0' && *p <= '9') {
            if (found) {
                if (!point)
                    ++magnitude;
            } else if (*p != '0') {
                found = true;
                magnitude = point ? -(zerosAfterPoint + 1) : 0;
            } else if (point) {
                ++zerosAfterPoint;
            }
        } else {
            break;
        }
    }
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        bool negative = false;
        if (p < end && (*p == '+' || *p == '-'))
            negative = *p++ == '-';
        long long exponent = 0;
        for (; p < end && *p >= '0' && *p <= '9'; ++p) {
            // Exponent digits past 10^12 no longer add, which keeps the sum from overflowing while
            // staying far beyond any double's range.
            if (exponent < 1000000000000LL)
                exponent = exponent * 10 + (*p - '0');
        }
        magnitude += negative ? -exponent : exponent;
    }
    return magnitude;
}

// JSON number text to double; the decimal point is always '.', whatever the
// process locale says.
double parseDouble(const char* p, const char* end)
{
    while (p < end && isBlank(*p))
        ++p;
    const bool negative = p < end && *p == '-';
    double value = 0.0;
    // from_chars ignores the locale. When it reports the number out of range, decimalMagnitude
    // picks infinity for a magnitude of 0 or more and zero below that, keeping the sign.
    const auto r = std::from_chars(p, end, value, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range) {
        // decimalMagnitude is handed the text after the minus sign.
        const char* digits = negative ? p + 1 : p;
        const double magnitude = decimalMagnitude(digits, end) >= 0 ? HUGE_VAL : 0.0;
        return negative ? -magnitude : magnitude;
    }
    return value;
}

bool emitPending(json_push_state* jc)
{
    // Delivers the scalar held in jc->type, if any, when a comma, a close, a comment or a closing
    // quote ends it. Keywords are delivered with no value, so their buffer text is only cleared.
    const int type = jc->type;
    if (type == JPUSH_T_NONE)
        return true;
    jc->type = JPUSH_T_NONE;
    if (!jc->callback) {
        clearBuffer(jc);
        return true;
    }
    const char* begin = jc->parse_buffer;
    const char* end = begin + jc->parse_buffer_count;
    json_push_value value;
    const json_push_value* arg = &value;
    switch (type) {
    case JPUSH_T_INTEGER:
        value.vu.integer_value = parseInteger(begin, end);
        // Blanks that followed the number were kept in the buffer; they are cut from the text
        // handed over.
        while (end > begin && isBlank(end[-1]))
            --end;
        value.number_text = begin;
        value.number_length = static_cast<size_t>(end - begin);
        break;
    case JPUSH_T_FLOAT:
        if (jc->floats_as_text) {
            while (end > begin && isBlank(end[-1]))
                --end;
            // Trailing blanks are cut, and the text is NUL-terminated in place.
            jc->parse_buffer[end - begin] = 0;
            jc->parse_buffer_count = static_cast<int>(end - begin);
            value.vu.str.value = begin;
            value.vu.str.length = static_cast<size_t>(end - begin);
        } else {
            value.vu.float_value = parseDouble(begin, end);
        }
        break;
    case JPUSH_T_STRING:
        value.vu.str.value = terminated(jc);
        value.vu.str.length = static_cast<size_t>(jc->parse_buffer_count);
        break;
    default:
        arg = nullptr;
        break;
    }
    // The buffer is cleared only after the callback accepts; if it refuses, the feed fails.
    if (!deliver(jc, type, arg))
        return false;
    clearBuffer(jc);
    return true;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    // Only called on bytes the table took as hex digits, so anything else reaching this line is an
    // uppercase A to F.
    return c - 'A' + 10;
}

// Writes the UTF-8 of a code point: 0xE9 becomes 0xC3 0xA9. There is room because
// decodeUnicodeEscape first removes six bytes and this writes at most four.
void appendUtf8(json_push_state* jc, unsigned cp)
{
    if (cp < 0x80) {
        appendByte(jc, static_cast<int>(cp));
    } else if (cp < 0x800) {
        appendByte(jc, static_cast<int>(0xC0 | (cp >> 6)));
        appendByte(jc, static_cast<int>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        appendByte(jc, static_cast<int>(0xE0 | (cp >> 12)));
        appendByte(jc, static_cast<int>(0x80 | ((cp >> 6) & 0x3F)));
        appendByte(jc, static_cast<int>(0x80 | (cp & 0x3F)));
    } else {
        appendByte(jc, static_cast<int>(0xF0 | (cp >> 18)));
        appendByte(jc, static_cast<int>(0x80 | ((cp >> 12) & 0x3F)));
        appendByte(jc, static_cast<int>(0x80 | ((cp >> 6) & 0x3F)));
        appendByte(jc, static_cast<int>(0x80 | (cp & 0x3F)));
    }
}

int decodeUnicodeEscape(json_push_state* jc)
{
    // The buffer ends with the backslash, the u and the four hex digits that the escape left
    // there.
    const char* hex = jc->parse_buffer + jc->parse_buffer_count - 4;
    unsigned x = 0;
    for (int i = 0; i < 4; ++i)
        x = (x << 4) | static_cast<unsigned>(hexValue(hex[i]));
    jc->parse_buffer_count -= 6;

    const bool low = x >= 0xDC00 && x <= 0xDFFF;
    // A pair joins into one code point: D83D then DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
    // 0x1F600. A low half with no high one before it is rejected, and so is a high one not
    // followed by a low one.
    if (jc->high_surrogate) {
        if (!low)
            return rejectWith(jc, JPUSH_E_INVALID_UNICODE);
        appendUtf8(jc, 0x10000u + ((jc->high_surrogate & 0x3FFu) << 10) + (x & 0x3FFu));
        jc->high_surrogate = 0;
    } else if (x >= 0xD800 && x <= 0xDBFF) {
        jc->high_surrogate = static_cast<uint16_t>(x);
    } else if (low) {
        return rejectWith(jc, JPUSH_E_INVALID_UNICODE);
    } else {
        appendUtf8(jc, x);
    }
    // While a high half is held, S_D1 requires that the next escape comes at once.
    jc->state = jc->high_surrogate ? S_D1 : S_ST;
    return 1;
}

[[gnu::noinline]] int translateEscape(json_push_state* jc, int byte)
{
    // The escape byte itself was not appended; its translation is written instead.
    dropLast(jc);  // the backslash
    switch (byte) {
    case 'b': appendByte(jc, 0x08); break;
    case 'f': appendByte(jc, 0x0C); break;
    case 'n': appendByte(jc, 0x0A); break;
    case 'r': appendByte(jc, 0x0D); break;
    case 't': appendByte(jc, 0x09); break;
    case '"':
    case '\\':
    case '/': appendByte(jc, byte); break;
    case 'u':
        // Kept as text until the four hex digits are in.
        appendByte(jc, '\\');
        appendByte(jc, 'u');
        break;
    default:
        // This runs before the table is consulted, so a bad escape reports JPUSH_E_INVALID_ESCAPE
        // rather than a state error.
        return rejectWith(jc, JPUSH_E_INVALID_ESCAPE);
    }
    return 1;
}

[[gnu::noinline]] int runAction(json_push_state* jc, int action)
{
    switch (action) {
    case A_COLON:
        dropLast(jc);
        // A colon is valid only after a key. The key mode becomes the object mode, where a value
        // comes next; the pop and push stay at the same level, so depth cannot stop it.
        if (topMode(jc) != JPUSH_MODE_KEY)
            return 0;
        --jc->top;
        push(jc, JPUSH_MODE_OBJECT);
        jc->state = S_VA;
        return 1;
    case A_COMMA:
        dropLast(jc);
        // A pending scalar is delivered before the comma moves on. In an object the mode goes back
        // to key, so the next string is read as a member name.
        if (!emitPending(jc))
            return 0;
        switch (topMode(jc)) {
        case JPUSH_MODE_ARRAY:
            jc->state = S_VA;
            return 1;
        case JPUSH_MODE_OBJECT:
            --jc->top;
            push(jc, JPUSH_MODE_KEY);
            jc->state = S_KE;
            return 1;
        default:
            return 0;
        }
    case A_CLOSE_QUOTE:
        dropLast(jc);
        switch (topMode(jc)) {
        // In key mode the string is a member name and goes out at once as JPUSH_T_KEY. type is
        // reset so that no value is delivered for it.
        case JPUSH_MODE_KEY: {
            jc->state = S_CO;
            jc->type = JPUSH_T_NONE;
            json_push_value key;
            key.vu.str.value = terminated(jc);
            key.vu.str.length = static_cast<size_t>(jc->parse_buffer_count);
            if (!deliver(jc, JPUSH_T_KEY, &key))
                return 0;
            clearBuffer(jc);
            return 1;
        }
        case JPUSH_MODE_ARRAY:
        case JPUSH_MODE_OBJECT:
            // In a value position the string is delivered now rather than at the next comma.
            if (!emitPending(jc))
                return 0;
            jc->state = S_OK;
            return 1;
        default:
            return 0;
        }
    case A_ARRAY_BEGIN:
        dropLast(jc);
        // The begin event reaches the callback before push checks the depth, so a container nested
        // too deep is first reported as begun and then rejected.
        if (!deliver(jc, JPUSH_T_ARRAY_BEGIN, nullptr) || !push(jc, JPUSH_MODE_ARRAY))
            return 0;
        jc->state = S_AR;
        return 1;
    case A_OBJECT_BEGIN:
        dropLast(jc);
        if (!deliver(jc, JPUSH_T_OBJECT_BEGIN, nullptr) || !push(jc, JPUSH_MODE_KEY))
            return 0;
        jc->state = S_OB;
        return 1;
    case A_ARRAY_END:
    case A_OBJECT_END: {
        dropLast(jc);
        const bool array = action == A_ARRAY_END;
        // The end event is delivered before the mode is checked. For `[1}` the callback sees an
        // object end, and only then is the byte rejected as unbalanced.
        if (!emitPending(jc) || !deliver(jc, array ? JPUSH_T_ARRAY_END : JPUSH_T_OBJECT_END, nullptr))
            return 0;
        if (topMode(jc) != (array ? JPUSH_MODE_ARRAY : JPUSH_MODE_OBJECT))
            return rejectWith(jc, JPUSH_E_UNBALANCED);
        --jc->top;
        jc->state = S_OK;
        return 1;
    }
    case A_EMPTY_OBJECT_END:
        dropLast(jc);
        // Reached only from S_OB, where the mode is still key.
        if (!deliver(jc, JPUSH_T_OBJECT_END, nullptr) || topMode(jc) != JPUSH_MODE_KEY)
            return 0;
        --jc->top;
        jc->state = S_OK;
        return 1;
    case A_COMMENT_BEGIN: {
        dropLast(jc);
        if (!jc->allow_comments || !emitPending(jc))
            return 0;
        const int mode = topMode(jc);
        // A comment ends any pending scalar. Inside a container the parser returns to S_VA or S_AR
        // if it was waiting for a value, and to S_OK otherwise, so a number is not continued after
        // the comment. In key mode or at the top level the state comes back as it was.
        if (mode == JPUSH_MODE_ARRAY || mode == JPUSH_MODE_OBJECT)
            jc->before_comment_state =
                (jc->state == S_VA || jc->state == S_AR) ? jc->state : static_cast<signed char>(S_OK);
        else
            jc->before_comment_state = jc->state;
        jc->comment = 1;
        jc->state = S_C1;
        return 1;
    }
    case A_COMMENT_END:
        jc->comment = 0;
        jc->state = jc->before_comment_state;
        return 1;
    case A_FALSE:
        // Keywords and numbers keep their first byte in the buffer and leave type set until
        // something ends them.
        jc->type = JPUSH_T_FALSE;
        jc->state = S_F1;
        return 1;
    case A_TRUE:
        jc->type = JPUSH_T_TRUE;
        jc->state = S_T1;
        return 1;
    case A_NULL:
        jc->type = JPUSH_T_NULL;
        jc->state = S_N1;
        return 1;
    case A_EXPONENT:
        jc->type = JPUSH_T_FLOAT;
        jc->state = S_E1;
        return 1;
    case A_POINT:
        jc->type = JPUSH_T_FLOAT;
        jc->state = S_FX;
        return 1;
    case A_OPEN_QUOTE:
        // Drops the opening quote, which was appended like any other byte.
        clearBuffer(jc);
        jc->type = JPUSH_T_STRING;
        jc->state = S_ST;
        return 1;
    case A_MINUS:
    case A_ZERO:
    case A_DIGIT:
        jc->type = JPUSH_T_INTEGER;
        jc->state = action == A_MINUS ? S_MI : action == A_ZERO ? S_ZE : S_IN;
        return 1;
    case A_BACKSLASH:
        // escaped sends the next byte through feedUnusualByte to translateEscape.
        jc->escaped = 1;
        jc->state = S_ES;
        return 1;
    case A_UNICODE:
        return decodeUnicodeEscape(jc);
    default:
        return rejectWith(jc, errorForState(jc));
    }
}

// Moves on to the next state, or runs the action, for a byte of class cls
// that is in place in the buffer.
int transition(json_push_state* jc, int cls)
{
    const int next = kTransitions.t[jc->state][cls];
    if (next >= 0) {
        jc->state = static_cast<signed char>(next);
        return 1;
    }
    return runAction(jc, next);
}

// A byte that the common path below does not take, in the order of checks
// that decides its error.
[[gnu::noinline]] int feedUnusualByte(json_push_state* jc, int byte, int cls)
{
    // The checks run in this order so that each byte gets one error. Any byte after finish is
    // unbalanced, a control byte gets its state's error, and a full buffer that cannot grow
    // reports out of memory.
    if (jc->top < 0)  // finished: nothing more may come
        return rejectWith(jc, JPUSH_E_UNBALANCED);
    if (cls == C_NONE)
        return rejectWith(jc, errorForState(jc));
    if (!bufferHasRoom(jc) && !reserveBuffer(jc))
        return rejectWith(jc, JPUSH_E_OUT_OF_MEMORY);

    if (jc->escaped) {
        jc->escaped = 0;
        if (!translateEscape(jc, byte))
            return 0;
    } else if (!jc->comment && (cls > C_WHITE || jc->type != JPUSH_T_NONE)) {
        appendByte(jc, byte);
    }
    return transition(jc, cls);
}

}  // namespace

void json_push_config_init(json_push_config* config)
{
    if (!config)
        return;
    config->callback = nullptr;
    config->callback_ctx = nullptr;
    // These defaults are also used when json_push_create gets no config: depth 127, no comments,
    // and floats delivered as numbers.
    config->depth = 127;
    config->allow_comments = 0;
    config->floats_as_text = 0;
}

json_push_state* json_push_create(const json_push_config* config)
{
    json_push_config defaults;
    if (!config) {
        json_push_config_init(&defaults);
        config = &defaults;
    }
    auto* jc = static_cast<json_push_state*>(std::malloc(sizeof(json_push_state)));
    if (!jc)
        return nullptr;
    jc->callback = config->callback;
    jc->callback_ctx = config->callback_ctx;
    jc->state = S_GO;
    jc->before_comment_state = S_GO;
    jc->type = JPUSH_T_NONE;
    jc->escaped = 0;
    jc->comment = 0;
    jc->allow_comments = config->allow_comments ? 1 : 0;
    jc->floats_as_text = config->floats_as_text ? 1 : 0;
    jc->error = JPUSH_E_NONE;
    jc->high_surrogate = 0;
    jc->last_byte = 0;
    // A positive depth is kept, 0 becomes 1, and a negative depth becomes -1, meaning no limit.
    jc->depth = config->depth > 0 ? config->depth : config->depth == 0 ? 1 : -1;
    jc->top = -1;
    jc->stack_capacity = JPUSH_INLINE_DEPTH;
    jc->stack = jc->inline_stack;
    // A limit above the inline stack gets its whole stack here, so push never has to grow it.
    if (jc->depth > JPUSH_INLINE_DEPTH) {
        jc->stack = static_cast<signed char*>(std::malloc(static_cast<size_t>(jc->depth) + 1));
        if (!jc->stack) {
            std::free(jc);
            return nullptr;
        }
        jc->stack_capacity = jc->depth;
    }
    jc->parse_buffer = jc->inline_buffer;
    jc->parse_buffer_capacity = JPUSH_INLINE_BUFFER;
    jc->parse_buffer_count = 0;
    jc->parse_buffer[0] = 0;
    // The done mode sits at the bottom of the stack; json_push_finish looks for it and pops it.
    push(jc, JPUSH_MODE_DONE);
    return jc;
}

void json_push_destroy(json_push_state* jc)
{
    if (!jc)
        return;
    if (jc->stack != jc->inline_stack)
        std::free(jc->stack);
    if (jc->parse_buffer != jc->inline_buffer)
        std::free(jc->parse_buffer);
    std::free(jc);
}

// Every byte but a plain one inside a string; kept apart so that the string
// path stays short.
int json_push_feed_other_byte(json_push_state* jc, int byte)
{
    // last_byte is kept for errorForState.
    jc->last_byte = byte;
    if (byte < 0 || byte > 255)
        return rejectWith(jc, JPUSH_E_INVALID_CHAR);
    const int cls = kClasses.c[byte];
    // The common case avoids feedUnusualByte: a known class, not finished, room for the byte, and
    // neither an escape nor a comment under way. Inside a string type is JPUSH_T_STRING, so spaces
    // there are kept too.
    if (cls == C_NONE || jc->top < 0 || !bufferHasRoom(jc) || (jc->escaped | jc->comment) != 0)
        return feedUnusualByte(jc, byte, cls);
    // Blanks between tokens are not kept; those behind a number or keyword are.
    if (cls > C_WHITE || jc->type != JPUSH_T_NONE)
        appendByte(jc, byte);
    return transition(jc, cls);
}

int json_push_feed_char(json_push_state* jc, int byte)
{
    if (!jc)
        return 0;
    // Bytes that json_push_take_string_byte does not take go through the full byte path.
    return json_push_take_string_byte(jc, byte) ? 1 : json_push_feed_other_byte(jc, byte);
}

int json_push_finish(json_push_state* jc)
{
    if (!jc)
        return 0;
    // Complete only when back at the top level, either after a value or with nothing but blanks
    // and comments fed. The done mode is popped, so any later byte is rejected.
    if ((jc->state == S_GO || jc->state == S_OK) && topMode(jc) == JPUSH_MODE_DONE) {
        --jc->top;
        return 1;
    }
    return rejectWith(jc, JPUSH_E_UNBALANCED);
}

int json_push_last_error(const json_push_state* jc)
{
    return jc ? jc->error : static_cast<int>(JPUSH_E_NONE);
}

int json_push_is_whitespace_text(const char* text)
{
    if (!text)
        return 0;
    for (; *text; ++text) {
        if (!isBlank(*text))
            return 0;
    }
    return 1;
}

int json_push_feed(json_push_state* jc, const char* data, size_t length)
{
    if (!jc)
        return 0;
    if (length == 1)  // a reader that takes one byte at a time
        return json_push_feed_char(jc, static_cast<unsigned char>(data[0])) ? 1 : 0;
    const char* p = data;
    const char* const end = data + length;
    while (p < end) {
        // Most bytes of a document sit inside strings, where they change no
        // state: such a run is copied at once.
        if (jc->state == S_ST) {
            const char* const runEnd = plainRunEnd(p, end);
            const size_t n = static_cast<size_t>(runEnd - p);
            // If the run cannot get room, nothing is copied. Its first byte then goes through the
            // byte path, which grows the buffer itself or reports out of memory.
            if (n > 0 && reserveRun(jc, n)) {
                std::memcpy(jc->parse_buffer + jc->parse_buffer_count, p, n);
                jc->parse_buffer_count += static_cast<int>(n);
                // last_byte ends as it would after feeding the run byte by byte.
                jc->last_byte = static_cast<unsigned char>(runEnd[-1]);
                p = runEnd;
                // Otherwise the byte at p, which ended the run, is fed below.
                if (p == end)
                    break;
            }
        }
        // A zero stops the feed at this byte; the bytes after it are not read.
        if (!json_push_feed_char(jc, static_cast<unsigned char>(*p)))
            return 0;
        ++p;
    }
    return 1;
}
