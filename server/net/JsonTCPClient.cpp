/*
 * Runs one blocking JSON-RPC exchange at a time over a Socket. Call builds the request through the
 * JsonRPC base, Flush sends the bytes TakeAnswer yields, and Read passes received bytes to
 * ProcessInput. Answers come back through the ProcessText and OnResponse overrides, which accept
 * only the id of the latest Call and set responseArrived. WaitResponse and PollResponse loop on
 * that flag. Every failure closes the socket, so IsValid is what callers check afterwards.
 * cancelled is atomic so Cancel may come from another thread; each loop tests it before its next
 * pass.
 */
#include "server/net/JsonTCPClient.h"

#include <climits>

#include "server/base/Logger.h"

namespace Ravo {

namespace {

// One read takes whatever the socket holds, up to this.
const int kReadPiece = 64 * 1024;
// The Select wait in each Read. WaitResponse loops over Read, so a Cancel is noticed within about
// this long.
const unsigned kReadWaitMs = 100;

}  // namespace

JsonTCPClient::JsonTCPClient(int inputLimit)
    : JsonRPC(inputLimit, -1), inputLimit(inputLimit), readBuffer(kReadPiece), nextId(1), cancelled(false),
      responseArrived(false)
{
}

JsonTCPClient::~JsonTCPClient()
{
    // Close also drops any partly framed input.
    Close();
}

bool JsonTCPClient::Open(const std::string& host, int port)
{
    Log1(LogGroupTcpClient, "Opening connection to %s : %d", host.c_str(), port);
    // A half answer left from a dropped connection must not run into the
    // first answer on this one.
    ClearInput();
    // The range is checked before the cast below; for example, 70000 would otherwise wrap to 4464.
    if (port < 1 || port > 65535)
        return false;
    if (socket.Connect(host.c_str(), static_cast<unsigned short>(port)))
        return true;
    // A failed name lookup leaves a created, unconnected socket behind.
    socket.Close();
    return false;
}

void JsonTCPClient::Close()
{
    if (socket.IsValid()) {
        Log1(LogGroupTcpClient, "Closing connection");
        socket.Close();
    }
    ClearInput();
}

int JsonTCPClient::Flush()
{
    const JsonRPCAnswer answer = TakeAnswer();
    const std::string& output = answer.bytes;
    if (output.empty())
        return 0;
    const int length = static_cast<int>(output.size());
    int sent = 0;
    while (sent < length) {
        // A socket closed during the loop counts as a failed send.
        int n = socket.IsValid() ? socket.Send(output.data() + sent, length - sent) : 0;
        if (n <= 0) {
            Log3(LogGroupTcpClient, "Write error");
            Close();
            return -1;
        }
        sent += n;
    }
    return length;
}

int JsonTCPClient::Read()
{
    if (!socket.IsValid())
        return -1;
    // Select has already closed the socket on a negative result; the Close below also clears
    // input.
    int ready = socket.Select(kReadWaitMs);
    if (ready == 0)
        return 0;
    if (ready < 0) {
        Close();
        return -1;
    }
    // At most kReadPiece bytes, which is exactly the size of readBuffer.
    int n = socket.Recv(readBuffer.data(), kReadPiece);
    if (n < 1) {
        Log0(LogGroupTcpClient, "Client connection read error");
        Close();
        return -1;
    }
    int handled = ProcessInput(readBuffer.data(), static_cast<size_t>(n));
    if (handled < 0) {
        Log3(LogGroupTcpClient, "Client connection protocol error");
        Close();
        return -1;
    }
    return handled;
}

bool JsonTCPClient::Call(const std::string& method, const JsonValue& params)
{
    // The id is used up even when nothing goes out.
    const int id = nextId;
    // Wraps from INT_MAX back to 1, so ids stay positive. For example, when nextId is INT_MAX,
    // this call gets INT_MAX and the next call gets 1.
    nextId = nextId == INT_MAX ? 1 : nextId + 1;
    if (!socket.IsValid())
        return false;
    if (cancelled) {
        Close();
        return false;
    }
    // The previous answer is cleared, so a late answer to an older id cannot be reported for this
    // call.
    responseArrived = false;
    result = JsonValue();
    error = JsonValue();
    CallRequest(method, id, params);
    Flush();
    // A failed Flush closes the socket, so validity here reports whether the send worked.
    return socket.IsValid();
}

bool JsonTCPClient::WaitResponse()
{
    while (!responseArrived) {
        if (cancelled) {
            Close();
            return false;
        }
        Flush();
        // A Read that timed out returns 0, and the loop goes round again.
        Read();
        if (!socket.IsValid())
            return false;
    }
    return true;
}

bool JsonTCPClient::CheckIdle()
{
    if (!socket.IsValid())
        return false;
    // A nonzero result means something is readable or the wait failed; on failure Select has
    // already closed the socket.
    if (socket.Select(0) == 0)
        return true;
    Log1(LogGroupTcpClient, "Connection closed while idle");
    Close();
    return false;
}

void JsonTCPClient::Cancel()
{
    cancelled = true;
}

bool JsonTCPClient::Poll()
{
    if (cancelled) {
        Close();
        return false;
    }
    return Read() >= 0;
}

bool JsonTCPClient::PollResponse()
{
    if (cancelled) {
        Close();
        return false;
    }
    Flush();
    Read();
    return responseArrived;
}

bool JsonTCPClient::ProcessText(const std::string& text)
{
    // Reverses the wrap in Call: a nextId of 1 means the last id sent was INT_MAX.
    const int lastId = nextId == 1 ? INT_MAX : nextId - 1;
    // Declined when no reader is set or an answer has already arrived for this call, leaving the
    // text to the general parser.
    if (!textReader || responseArrived || !textReader->Read(text, lastId))
        return false;
    responseArrived = true;
    return true;
}

void JsonTCPClient::OnResponse(int id, JsonValue& result, JsonValue& error)
{
    const int lastId = nextId == 1 ? INT_MAX : nextId - 1;
    // Answers to earlier ids are dropped.
    if (id != lastId)
        return;
    responseArrived = true;
    this->result = result;
    this->error = error;
}

}  // namespace Ravo
