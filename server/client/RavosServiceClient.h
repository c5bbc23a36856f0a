// Typed JSON-RPC client of a server's service interface.
//
// Every operation lets only RavosServiceClientException (and its three
// subclasses) out; each blocks until its answer arrives.
#pragma once

#include <exception>
#include <string>

#include "server/net/JsonTCPClient.h"
#include "server/rpc/JsonValue.h"

namespace Ravo {

class RavosServiceClientException : public std::exception {};

class RavosServiceClientCancelException : public RavosServiceClientException {
public:
    const char* what() const noexcept override;
};

class RavosServiceClientProtocolException : public RavosServiceClientException {
public:
    const char* what() const noexcept override;
};

class RavosServiceClientConnectionException : public RavosServiceClientException {
public:
    const char* what() const noexcept override;
};

class RavosServiceClient : public JsonTCPClient {
public:
    RavosServiceClient();
    ~RavosServiceClient() override;

    void Open(const std::string& host, int port);
    bool Call(const std::string& method, const JsonValue& params);
    void Cancel();

    bool ServiceLogin(const std::string& password);
    void GetVersion(std::string& name, int& major, int& minor, int& patch);
    bool ChangeAdminPassword(const std::string& newPassword);
    bool ChangeServicePassword(const std::string& oldPassword, const std::string& newPassword);
    bool ImportEvent(const std::string& user, const std::string& idType, int finger, const std::string& terminal,
                     int timestamp, const std::string& description, const std::string& accessCode);
    bool DeleteFromEvents(const std::string& key);
};

}  // namespace Ravo
