// What the typed RPC clients share: opening with the protocol check, the
// blocking call, the answer-shape checks, and the rule that only the client's
// own exception family leaves an operation.
//
// Family supplies the exception types: Base, Cancel, Protocol, Connection.
#pragma once

#include <string>
#include <utility>

#include "server/client/QueryAnswerReader.h"
#include "server/db/DBResult.h"
#include "server/db/JsonDBResult.h"
#include "server/net/JsonTCPClient.h"
#include "server/rpc/RavosProtocol.h"
#include "server/rpc/JsonValue.h"

namespace Ravo {
namespace RavosClientDetail {

// The values text of an insert: quotes doubled in text values, cut to
// capacity - 1 characters.
std::string FormatValues(size_t capacity, const char* format, ...) __attribute__((format(printf, 2, 3)));
std::string Quote(const std::string& text);

// "[s]" with the first text alone when the second is empty, else "[ss]".
JsonValue SelectParams(const std::string& first, const std::string& second);

template <class Family>
struct Ops {
    // Runs fn; anything but the family's own exceptions becomes the
    // connection exception.
    template <class Fn>
    static auto Guard(Fn&& fn) -> decltype(fn())
    {
        try {
            return fn();
        } catch (const typename Family::Base&) {
            throw;
        } catch (...) {
            throw typename Family::Connection();
        }
    }

    static bool Call(JsonTCPClient& client, const std::string& method, const JsonValue& params)
    {
        return Guard([&] {
            if (client.JsonTCPClient::Call(method, params) && client.WaitResponse())
                return true;
            if (client.IsCancelled())
                throw typename Family::Cancel();
            throw typename Family::Connection();
        });
    }

    static void Open(JsonTCPClient& client, const std::string& host, int port)
    {
        Guard([&] {
            if (!client.JsonTCPClient::Open(host, port))
                throw typename Family::Connection();
            Call(client, "IsProtocolSupported", JsonValue::Pack("[i]", kProtocol));
            bool supported = false;
            if (client.Result().Unpack("b", &supported) != 1)
                throw typename Family::Connection();
            if (!supported)
                throw typename Family::Protocol();
        });
    }

    // Scalar "b" answer.
    static bool Bool(JsonTCPClient& client, const std::string& method, const JsonValue& params)
    {
        return Guard([&] {
            Call(client, method, params);
            bool value = false;
            if (client.Result().Unpack("b", &value) != 1)
                throw typename Family::Connection();
            return value;
        });
    }

    // Text "s" answer.
    static std::string Text(JsonTCPClient& client, const std::string& method, const JsonValue& params)
    {
        return Guard([&] {
            Call(client, method, params);
            const char* text = nullptr;
            if (client.Result().Unpack("s", &text) != 1)
                throw typename Family::Connection();
            return std::string(text ? text : "");
        });
    }

    // Result-set answer: an object with "data" or "error". The caller owns
    // the returned result set.
    static DBResult* ResultSet(JsonTCPClient& client, const std::string& method, const JsonValue& params)
    {
        return Guard([&]() -> DBResult* {
            // The usual answer is read from its text into the result set; an
            // answer of any other shape is checked and read as before.
            QueryAnswerReader reader;
            struct ReaderScope {
                JsonTCPClient& client;
                ~ReaderScope() { client.SetTextReader(nullptr); }
            } scope{client};
            client.SetTextReader(&reader);
            Call(client, method, params);
            if (DBResult* direct = reader.Take())
                return direct;
            const JsonValue& result = client.Result();
            if (result.GetType() != JsonValue::TypeObject ||
                (!result.Get("data").IsValid() && !result.Get("error").IsValid()))
                throw typename Family::Connection();
            return new JsonDBResult(result);
        });
    }

    // Record-list answer: a JSON array, shared with the record built over it.
    static JsonValue Array(JsonTCPClient& client, const std::string& method, const JsonValue& params)
    {
        return Guard([&] {
            Call(client, method, params);
            if (client.Result().GetType() != JsonValue::TypeArray)
                throw typename Family::Connection();
            return client.Result();
        });
    }

    // "[siii]" answer. The integers are written as they match; the name only
    // when all four matched.
    static void Version(JsonTCPClient& client, std::string& name, int& major, int& minor, int& patch)
    {
        Guard([&] {
            Call(client, "GetVersion", JsonValue::Pack("[]"));
            const char* text = nullptr;
            if (client.Result().Unpack("[siii]", &text, &major, &minor, &patch) != 4)
                throw typename Family::Connection();
            if (text)
                name = text;
        });
    }
};

}  // namespace RavosClientDetail
}  // namespace Ravo
