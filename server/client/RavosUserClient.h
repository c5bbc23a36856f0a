// Typed JSON-RPC client of a server's user interface.
//
// Every operation lets only RavosUserClientException (and its three
// subclasses) out; each blocks until its answer arrives.
#pragma once

#include <exception>
#include <string>

#include "server/db/DBResult.h"
#include "server/net/JsonTCPClient.h"
#include "server/rpc/JsonValue.h"

namespace Ravo {

class RavosUserClientException : public std::exception {};

class RavosUserClientCancelException : public RavosUserClientException {
public:
    const char* what() const noexcept override;
};

class RavosUserClientProtocolException : public RavosUserClientException {
public:
    const char* what() const noexcept override;
};

class RavosUserClientConnectionException : public RavosUserClientException {
public:
    const char* what() const noexcept override;
};

class RavosUserClient : public JsonTCPClient {
public:
    RavosUserClient();
    ~RavosUserClient() override;

    void Open(const std::string& host, int port);
    bool Call(const std::string& method, const JsonValue& params);
    void Cancel();

    void GetVersion(std::string& name, int& major, int& minor, int& patch);
    bool UserLogin(const std::string& first, const std::string& second);
    bool ChangePassword(const std::string& first, const std::string& second);
    // The integers are written as they match; the text only when all three did.
    void GetUserInfo(int& first, int& second, std::string& text);
    // Result sets are owned by the caller. An empty second text sends the
    // first alone.
    DBResult* SelectFromEvents(const std::string& first, const std::string& second);
    DBResult* SelectFromAccessDefs(const std::string& first, const std::string& second);
    bool ExecClientDB(const std::string& sql);
    DBResult* QueryClientDB(const std::string& sql);
};

}  // namespace Ravo
