// Blocking JSON-RPC client endpoint: one TCP connection, one request at a
// time, waiting for the answer that carries the request's id.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "server/rpc/JsonRPC.h"
#include "server/rpc/JsonValue.h"
#include "server/net/JsonTextReader.h"
#include "server/net/Socket.h"

namespace Ravo {

class JsonTCPClient : public JsonRPC {
public:
    // inputLimit: the longest answer the framer takes; the field client
    // receives whole query results.
    explicit JsonTCPClient(int inputLimit = JsonRPC::ClientInputLimit);
    ~JsonTCPClient() override;

    JsonTCPClient(const JsonTCPClient&) = delete;
    JsonTCPClient& operator=(const JsonTCPClient&) = delete;

    bool Open(const std::string& host, int port);
    void Close();
    // Bytes sent, 0 when there was nothing, -1 after a send failure.
    int Flush();
    // Messages handled in one receive pass, 0 when nothing came, -1 on failure.
    int Read();
    // True when the request went out on an open connection.
    bool Call(const std::string& method, const JsonValue& params);
    // No time limit: ends with the answer, a cancel or a lost connection.
    bool WaitResponse();
    // May be called from another thread; the wait sees it within one pass.
    void Cancel();
    bool Poll();
    bool PollResponse();

    void OnResponse(int id, JsonValue& result, JsonValue& error) override;
    // While set, each answer's text is offered to the reader first; an answer
    // it takes arrives with Result() and Error() empty.
    void SetTextReader(JsonTextReader* reader) { textReader = reader; }
    bool ProcessText(const std::string& text) override;

    // For a connection with no call under way: the server sends nothing
    // unasked, so one with something to read was closed or reset by it (a
    // restart, a broken link) and is closed here. True when it is still open.
    bool CheckIdle();

    int InputLimit() const { return inputLimit; }
    bool IsOpen() const { return socket.IsValid(); }
    bool IsCancelled() const { return cancelled.load(); }
    bool HasResponse() const { return responseArrived; }
    // "result" and "error" of the answer to the last request.
    const JsonValue& Result() const { return result; }
    const JsonValue& Error() const { return error; }

private:
    const int inputLimit;
    Socket socket;
    // The client lives on callers' stacks (often a GUI thread): its read
    // buffer is kept off the stack.
    std::vector<char> readBuffer;
    JsonTextReader* textReader = nullptr;
    int nextId;
    std::atomic<bool> cancelled;
    bool responseArrived;
    JsonValue result;
    JsonValue error;
};

}  // namespace Ravo
