// JSON-RPC 1.0 endpoint engine: method table, requests and responses, and the
// framer that cuts a byte stream into JSON objects. It owns no socket: the
// transport feeds it what it receives and sends what it leaves in the output.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "server/rpc/JsonValue.h"

namespace Ravo {

// What a method receives: its name, the request's id read as an integer, the
// params (an array) and the slot for its result (empty at the start).
struct JsonRPCArgs {
    std::string method;
    int id;
    JsonValue* params;
    JsonValue* result;

    int UnpackParams(const char* fmt, ...);  // Unpack on the params; the count
    void PackResult(const char* fmt, ...);   // Pack into the result
    // The result, and what it was made from, kept until the answer is sent.
    void Answer(const JsonValue& value, std::shared_ptr<const void> source);
    // The result as ready JSON text (the engine's spaced form); the answer is
    // then written around it with no value tree. Callers that give no text
    // slot receive the text read back as a value.
    void AnswerText(std::string&& text);

    // Where the engine keeps the sources until its transport takes the answer.
    std::vector<std::shared_ptr<const void>>* kept = nullptr;
    std::string* resultText = nullptr;
};

// What the transport sends for the answers made so far, together with what
// they were made from: that goes with this object, so a large result reaches
// the peer before its memory is taken apart.
struct JsonRPCAnswer {
    std::string bytes;
    JsonValue response;
    std::vector<std::shared_ptr<const void>> kept;
};

class JsonRPCFunctor {
public:
    virtual ~JsonRPCFunctor();
    // Nonzero: a result response; zero: an error response carrying the result.
    virtual int Call(JsonRPCArgs& args) = 0;
};

class JsonRPC {
public:
    // Largest framed object an endpoint takes: the service's endpoints, and
    // the field client's TCP client, which receives whole query results.
    static constexpr int ServerInputLimit = 1024000;
    static constexpr int ClientInputLimit = 102400000;

    // A limit of 0 or less means none.
    JsonRPC(int inputLimit, int outputLimit);
    JsonRPC(const JsonRPC&) = delete;
    JsonRPC& operator=(const JsonRPC&) = delete;

    virtual bool IsAuthorized(const std::string& method, int id, const JsonValue& params);
    virtual void OnResponse(int id, JsonValue& result, JsonValue& error);
    virtual bool ProcessRequest(JsonValue& method, JsonValue& params, JsonValue& id, JsonValue& response);
    // Offered each framed object's text before it is parsed; true when it was
    // taken as it is (no answer is made for it).
    virtual bool ProcessText(const std::string& text);
    virtual ~JsonRPC();

    // The engine owns the functor from now on; a name registered again
    // replaces the earlier functor.
    void RegisterMethod(const std::string& name, JsonRPCFunctor* functor);

    // Feeds received bytes; returns the number of objects handled in them, or
    // -1 when the stream is broken (the owner then closes the connection).
    int ProcessInput(const std::string& bytes);
    int ProcessInput(const char* bytes, size_t length);

    bool Proc(const std::string& text, std::string& responseText);
    bool ProcessMessage(JsonValue& message, JsonValue& response);
    void CallRequest(const std::string& method, int id, const JsonValue& params);
    JsonValue MakeResult(const JsonValue& result, const JsonValue& id);
    JsonValue MakeError(const JsonValue& error, const JsonValue& id);

    // Once this many answer bytes wait unsent, the framer handles no further
    // object: the rest of the bytes fed is held until the owner has sent the
    // output and calls ProcessHeldInput. 0 (the default) means no pause.
    void SetOutputPause(size_t bytes) { outputPause = bytes; }
    // The largest framed object from now on (0 or less: none); a partly
    // framed object already past it fails with its next byte.
    void SetInputLimit(int limit) { inputLimit = limit; }
    bool HasHeldInput() const { return !heldInput.empty(); }
    // Feeds the held bytes, as ProcessInput.
    int ProcessHeldInput();

    // Hands over the answer bytes made so far and what they need kept until
    // sent; the output starts empty again. Without this call, what an answer
    // kept goes at the next request or with the endpoint.
    JsonRPCAnswer TakeAnswer();
    const std::string& OutputBuffer() const { return output; }
    std::string& InputBuffer() { return input; }
    // Drops a partly framed object together with the framer's state, so the
    // next byte starts afresh (a reopened connection).
    void ClearInput();

private:
    void ReleaseAnswered();
    void RaiseInputMark();
    void ReleaseInput();
    bool AppendOutput(std::string&& text);

    int depth;
    bool inString;
    bool escape;
    std::string output;
    size_t outputMark;
    size_t outputPause;
    std::string heldInput;
    int outputLimit;
    std::string input;
    size_t inputMark;
    int inputLimit;
    std::unordered_map<std::string, std::unique_ptr<JsonRPCFunctor>> methods;
    JsonValue answered;
    // A response a method made as text, for Proc to send.
    std::string answeredText;
    std::vector<std::shared_ptr<const void>> kept;
};

}  // namespace Ravo
