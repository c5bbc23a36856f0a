#include "server/rpc/JsonRPC.h"

#include <cmath>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "server/base/Logger.h"
#include "server/base/StatCounter.h"

namespace Ravo {

namespace {

// Buffers that grew past this after a large message give their memory back.
const size_t kKeepCapacity = 1 << 20;

// Logins and password changes carry passwords in their params.
const char* const kSecretMethods[] = {"AdminLogin", "ServiceLogin", "ChangeAdminPassword", "ChangeServicePassword"};

bool HasSecretParams(const std::string& method)
{
    for (const char* m : kSecretMethods)
        if (method == m)
            return true;
    return false;
}

std::string HiddenRequest(const JsonValue& method, const JsonValue& id)
{
    JsonValue shown = JsonValue::NewObject();
    shown.Set("method", method);
    shown.Set("params", JsonValue("***"));
    shown.Set("id", id);
    return shown.ToString();
}

// The text of the value of the last member called "id" of the object's top
// level (the member json-c keeps), when written plainly: "id", a colon and a
// number. Braces and brackets are counted outside double-quoted strings, as
// the framer counts braces.
bool PlainIdText(const std::string& text, std::string& out)
{
    const size_t n = text.size();
    int depth = 0;
    bool found = false;
    for (size_t i = 0; i < n; ++i) {
        const char c = text[i];
        if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            --depth;
        } else if (c == '"') {
            const size_t start = i + 1;
            size_t close = start;
            while (close < n && text[close] != '"')
                close += text[close] == '\\' ? 2 : 1;
            if (close >= n)
                break;
            i = close;
            if (depth != 1 || close - start != 2 || text.compare(start, 2, "id") != 0)
                continue;
            size_t at = close + 1;
            while (at < n && std::isspace(static_cast<unsigned char>(text[at])))
                ++at;
            if (at >= n || text[at] != ':')
                continue;  // a value, not a key
            ++at;
            while (at < n && std::isspace(static_cast<unsigned char>(text[at])))
                ++at;
            size_t end = at;
            while (end < n && std::strchr("+-.0123456789eE", text[end]) && text[end])
                ++end;
            out.assign(text, at, end - at);
            found = true;
            i = end - 1;
        }
    }
    return found;
}

// RFC 8259's number: json-c also reads forms such as "1." or "01".
bool IsJsonNumber(const std::string& t)
{
    size_t i = 0;
    const size_t n = t.size();
    auto digits = [&] {
        const size_t from = i;
        while (i < n && t[i] >= '0' && t[i] <= '9')
            ++i;
        return i > from;
    };
    if (i < n && t[i] == '-')
        ++i;
    if (i < n && t[i] == '0')
        ++i;
    else if (i >= n || t[i] < '1' || t[i] > '9' || !digits())
        return false;
    if (i < n && t[i] == '.' && (++i, !digits()))
        return false;
    if (i < n && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < n && (t[i] == '+' || t[i] == '-'))
            ++i;
        if (!digits())
            return false;
    }
    return i == n;
}

// Whether the text is the number json-c read as id: an integer past 64 bits
// json-c reads as the nearest bound, a double past its precision as the
// nearest double.
bool SameNumber(const std::string& text, const JsonValue& id)
{
    const char* begin = text.data();
    const char* end = begin + text.size();
    if (id.GetType() == JsonValue::TypeDouble) {
        double d = 0;
        const auto r = std::from_chars(begin, end, d);
        if (r.ec == std::errc::result_out_of_range)
            return id.GetDouble() == 0.0;  // too small: read as 0
        return r.ec == std::errc() && r.ptr == end && d == id.GetDouble();
    }
    if (text.find_first_of(".eE") != std::string::npos)
        return false;
    const std::string read = id.ToString();
    if (text[0] == '-') {
        int64_t v = 0;
        const auto r = std::from_chars(begin, end, v);
        if (r.ec == std::errc::result_out_of_range)
            return read == std::to_string(INT64_MIN);
        return r.ec == std::errc() && r.ptr == end && read == std::to_string(v);
    }
    uint64_t v = 0;
    const auto r = std::from_chars(begin, end, v);
    if (r.ec == std::errc::result_out_of_range)
        return read == std::to_string(UINT64_MAX);
    return r.ec == std::errc() && r.ptr == end && read == std::to_string(v);
}

// A request's id that is a number comes back in the digits it came in:
// json-c keeps no text for an integer (and one past 64 bits it reads as the
// nearest bound), and parsed doubles are written with six decimals. Only ids
// that may be such are looked for in the text; a plain integer stays as read.
void KeepIdText(JsonValue& message, const std::string& text)
{
    if (message.GetType() != JsonValue::TypeObject || !message.Get("method").IsValid())
        return;
    const JsonValue id = message.Get("id");
    if (id.GetType() == JsonValue::TypeDouble) {
        if (!std::isfinite(id.GetDouble()))
            return;  // answered as null
    } else if (id.GetType() == JsonValue::TypeInt) {
        const int v = id.GetInt();  // INT_MIN or INT_MAX past 32 bits
        if (v != 0 && v != INT_MIN && v != INT_MAX)
            return;
    } else {
        return;
    }
    std::string raw;
    if (PlainIdText(text, raw) && IsJsonNumber(raw) && SameNumber(raw, id))
        message.Set("id", JsonValue::NumberText(raw));
}

// The text of a received message as the trace may show it.
std::string TraceText(const std::string& text, const JsonValue& message)
{
    if (message.GetType() == JsonValue::TypeObject) {
        const JsonValue method = message.Get("method");
        if (method.IsValid() && HasSecretParams(method.GetString()))
            return HiddenRequest(method, message.Get("id"));
        return text;
    }
    // Unreadable: judge by the bytes alone.
    for (const char* m : kSecretMethods)
        if (text.find(m) != std::string::npos)
            return "***";
    return text;
}

}  // namespace

int JsonRPCArgs::UnpackParams(const char* fmt, ...)
{
    if (!params)
        return 0;
    va_list args;
    va_start(args, fmt);
    const int n = params->VUnpack(fmt, args);
    va_end(args);
    return n;
}

void JsonRPCArgs::PackResult(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    JsonValue v = JsonValue::VPack(fmt, args);
    va_end(args);
    if (result)
        *result = v;
}

void JsonRPCArgs::Answer(const JsonValue& value, std::shared_ptr<const void> source)
{
    if (result)
        *result = value;
    if (source && kept)
        kept->push_back(std::move(source));
}

void JsonRPCArgs::AnswerText(std::string&& text)
{
    if (resultText)
        *resultText = std::move(text);
    else if (result)
        *result = JsonValue::Parse(text);
}

JsonRPCFunctor::~JsonRPCFunctor() = default;

JsonRPC::JsonRPC(int inputLimit_, int outputLimit_)
    : depth(0),
      inString(false),
      escape(false),
      outputMark(0),
      outputPause(0),
      outputLimit(outputLimit_),
      inputMark(0),
      inputLimit(inputLimit_),
      methods(64)
{
}

JsonRPC::~JsonRPC()
{
    StatSub(StatJsonIn, static_cast<uint32_t>(inputMark));
    StatSub(StatJsonOut, static_cast<uint32_t>(outputMark));
}

bool JsonRPC::IsAuthorized(const std::string&, int, const JsonValue&)
{
    return true;
}

void JsonRPC::OnResponse(int, JsonValue&, JsonValue&) {}

bool JsonRPC::ProcessText(const std::string&)
{
    return false;
}

void JsonRPC::RegisterMethod(const std::string& name, JsonRPCFunctor* functor)
{
    if (!functor)
        return;
    auto& slot = methods[name];
    if (slot.get() != functor)
        slot.reset(functor);
}

void JsonRPC::RaiseInputMark()
{
    if (input.size() > inputMark) {
        StatAdd(StatJsonIn, static_cast<uint32_t>(input.size() - inputMark));
        inputMark = input.size();
    }
}

void JsonRPC::ReleaseInput()
{
    if (input.capacity() > kKeepCapacity)
        std::string().swap(input);
    else
        input.clear();
}

// A response is taken over whole when nothing waits before it: a large answer
// is not copied once more.
bool JsonRPC::AppendOutput(std::string&& text)
{
    const size_t length = output.size() + text.size();
    if (outputLimit > 0 && length > static_cast<size_t>(outputLimit)) {
        StatAdd(StatJsonOutLimit, 1);
        return false;
    }
    if (length > outputMark) {
        StatAdd(StatJsonOut, static_cast<uint32_t>(length - outputMark));
        outputMark = length;
    }
    if (output.empty())
        output.swap(text);
    else
        output += text;
    return true;
}

int JsonRPC::ProcessInput(const std::string& bytes)
{
    return ProcessInput(bytes.data(), bytes.size());
}

namespace {

// The bytes that mean something to the framer inside an object: in a string
// only a quote or a backslash; outside one also the braces.
struct FramerBytes {
    bool inString[256] = {};
    bool outside[256] = {};
    FramerBytes()
    {
        for (unsigned char c : {'"', '\\'}) {
            inString[c] = true;
            outside[c] = true;
        }
        outside[static_cast<unsigned char>('{')] = true;
        outside[static_cast<unsigned char>('}')] = true;
    }
};
const FramerBytes kFramerBytes;

}  // namespace

// Counts braces outside strings; a backslash inside an object makes the next
// byte literal. Between objects everything up to the next '{' is dropped.
// Each byte is looked at once and stored at most once: the bytes of an object
// are appended to the input in runs, not one by one, and the input is never
// rescanned, so any chunking of a stream costs the same.
int JsonRPC::ProcessInput(const char* bytes, size_t length)
{
    const unsigned char* u = reinterpret_cast<const unsigned char*>(bytes);
    const size_t limit = inputLimit > 0 ? static_cast<size_t>(inputLimit) : SIZE_MAX;
    int handled = 0;
    size_t i = 0;
    while (i < length) {
        size_t run = i;  // where the bytes stored in this step begin
        if (depth == 0) {
            const void* open = std::memchr(bytes + i, '{', length - i);
            if (!open)
                break;
            run = static_cast<size_t>(static_cast<const char*>(open) - bytes);
            depth = 1;
            inString = false;
            escape = false;
            if (input.size() + 1 > limit) {
                input.push_back('{');
                RaiseInputMark();
                StatAdd(StatJsonInLimit, 1);
                return -1;
            }
            i = run + 1;
        }

        // end: the first byte the input limit has no room for.
        const size_t room = limit > input.size() ? limit - input.size() : 0;
        const size_t end = length - run > room ? run + room : length;
        const bool* special = inString ? kFramerBytes.inString : kFramerBytes.outside;
        bool closed = false;
        for (; i < end; ++i) {
            const unsigned char c = u[i];
            if (escape) {
                escape = false;
                continue;
            }
            if (!special[c])
                continue;
            if (c == '\\') {
                escape = true;
            } else if (c == '"') {
                inString = !inString;
                special = inString ? kFramerBytes.inString : kFramerBytes.outside;
            } else if (c == '{') {
                ++depth;
            } else if (--depth == 0) {
                ++i;
                closed = true;
                break;
            }
        }
        input.append(bytes + run, i - run);
        RaiseInputMark();
        if (closed) {
            std::string responseText;
            const bool ok = Proc(input, responseText);
            ReleaseInput();
            if (!ok || !AppendOutput(std::move(responseText)))
                return -1;
            ++handled;
            if (outputPause && output.size() >= outputPause && i < length) {
                heldInput.assign(bytes + i, length - i);
                break;
            }
            continue;
        }
        if (i < length) {
            // The byte at end would pass the limit.
            input.push_back(bytes[i]);
            RaiseInputMark();
            StatAdd(StatJsonInLimit, 1);
            return -1;
        }
    }
    return handled;
}

int JsonRPC::ProcessHeldInput()
{
    std::string bytes;
    bytes.swap(heldInput);
    return ProcessInput(bytes.data(), bytes.size());
}

bool JsonRPC::Proc(const std::string& text, std::string& responseText)
{
    // Whatever the last answer kept, when its transport did not let it go.
    ReleaseAnswered();
    responseText.clear();
    answeredText.clear();
    if (ProcessText(text)) {
        Log0(LogGroupRpcTrace, "Proc::Request: '%s'", text.c_str());
        Log0(LogGroupRpcTrace, "Proc::Response: %s", "");
        return true;
    }
    JsonValue message = JsonValue::Parse(text);
    // The trace text is a copy of the whole message: made only when it is shown.
    if (LogWanted(0))
        Log0(LogGroupRpcTrace, "Proc::Request: '%s'", TraceText(text, message).c_str());
    if (!message.IsValid()) {
        Log0(LogGroupRpcTrace, "Proc::Request: not valid");
        return false;
    }
    KeepIdText(message, text);
    JsonValue response;
    if (!ProcessMessage(message, response)) {
        Log0(LogGroupRpcTrace, "Proc::Request: error");
        return false;
    }
    if (response.IsValid()) {
        responseText = response.ToString();
        answered = response;
    } else if (!answeredText.empty()) {
        responseText.swap(answeredText);
        answeredText.clear();
    }
    Log0(LogGroupRpcTrace, "Proc::Response: %s", responseText.c_str());
    return true;
}

bool JsonRPC::ProcessMessage(JsonValue& message, JsonValue& response)
{
    JsonValue method = message.Get("method");
    JsonValue params = message.Get("params");
    JsonValue id = message.Get("id");
    if (method.IsValid() && params.IsValid())
        return ProcessRequest(method, params, id, response);
    JsonValue result = message.Get("result");
    JsonValue error = message.Get("error");
    if (result.IsValid() || error.IsValid()) {
        OnResponse(id.GetInt(), result, error);
        return true;
    }
    return false;
}

bool JsonRPC::ProcessRequest(JsonValue& method, JsonValue& params, JsonValue& id, JsonValue& response)
{
    if (params.GetType() != JsonValue::TypeArray)
        return false;
    const std::string name = method.GetString();
    // JSON has no Infinity nor NaN: such an id is answered as null.
    const bool unechoable = id.GetType() == JsonValue::TypeDouble && !std::isfinite(id.GetDouble());
    const JsonValue shownId = unechoable ? JsonValue() : id;
    if (!IsAuthorized(name, id.GetInt(), params)) {
        response = MakeError(JsonValue("not authorized"), shownId);
        return true;
    }
    const auto found = methods.find(name);
    if (found == methods.end()) {
        response = MakeError(JsonValue("unknown method"), shownId);
        return true;
    }
    try {
        JsonValue result;
        std::string resultText;
        JsonRPCArgs args{name, id.GetInt(), &params, &result, &kept, &resultText};
        const int ok = found->second->Call(args);
        if (!id.IsValid())
            return true;  // a notification gets no answer
        if (resultText.empty()) {
            response = ok ? MakeResult(result, shownId) : MakeError(result, shownId);
            return true;
        }
        // The same bytes MakeResult or MakeError would give, around the text;
        // a large answer is framed where it lies, not copied.
        const std::string idText = unechoable ? std::string("null") : id.ToString();
        resultText.insert(0, ok ? "{ \"result\": " : "{ \"result\": null, \"error\": ");
        resultText += ok ? ", \"error\": null, \"id\": " : ", \"id\": ";
        resultText += idText;
        resultText += " }";
        answeredText.swap(resultText);
        return true;
    } catch (const std::bad_alloc&) {
        // Whatever the request had made goes before the small error answer.
        std::string().swap(answeredText);
        kept.clear();
        Log3(LogGroupTcpServer, "Request '%s' failed: out of memory", name.c_str());
        if (id.IsValid())
            response = MakeError(JsonValue(), shownId);
        return true;
    }
}

JsonValue JsonRPC::MakeResult(const JsonValue& result, const JsonValue& id)
{
    JsonValue response = JsonValue::NewObject();
    response.Set("result", result);
    response.Set("error", JsonValue());
    response.Set("id", id);
    return response;
}

JsonValue JsonRPC::MakeError(const JsonValue& error, const JsonValue& id)
{
    JsonValue response = JsonValue::NewObject();
    response.Set("result", JsonValue());
    response.Set("error", error.IsValid() ? error : JsonValue("unspecified error"));
    response.Set("id", id);
    return response;
}

void JsonRPC::CallRequest(const std::string& method, int id, const JsonValue& params)
{
    JsonValue request = JsonValue::NewObject();
    const JsonValue name(method);
    const JsonValue number(id);
    request.Set("method", name);
    request.Set("params", params);
    request.Set("id", number);
    std::string text = request.ToString();
    Log0(LogGroupRpcTrace, "Call::Request: '%s'",
         HasSecretParams(method) ? HiddenRequest(name, number).c_str() : text.c_str());
    AppendOutput(std::move(text));
}

void JsonRPC::ReleaseAnswered()
{
    answered = JsonValue();
    kept.clear();
}

JsonRPCAnswer JsonRPC::TakeAnswer()
{
    JsonRPCAnswer answer;
    answer.bytes.swap(output);
    answer.response = answered;
    answered = JsonValue();
    answer.kept.swap(kept);
    return answer;
}

void JsonRPC::ClearInput()
{
    ReleaseInput();
    heldInput.clear();
    depth = 0;
    inString = false;
    escape = false;
}

}  // namespace Ravo
