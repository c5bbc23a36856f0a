/*
 * Administration-side client for the service role of the server. Each operation goes through the
 * shared Ops template, set up with this client's own exception family, so a failed connection, a
 * refused protocol and a cancel each surface as one of the three service exceptions. Open must run
 * first; it connects and asks the server whether its protocol is supported. Every other call
 * blocks until its answer arrives and reads a single bool, or the version tuple.
 */
#include "server/client/RavosServiceClient.h"

#include "server/client/RavosClient.h"

namespace Ravo {

namespace {

// Tells the shared Ops which exceptions belong to this client: Guard rethrows anything derived
// from Base unchanged and turns any other exception into Connection.
struct Family {
    using Base = RavosServiceClientException;
    using Cancel = RavosServiceClientCancelException;
    using Protocol = RavosServiceClientProtocolException;
    using Connection = RavosServiceClientConnectionException;
};

using Ops = RavosClientDetail::Ops<Family>;

}  // namespace

const char* RavosServiceClientCancelException::what() const noexcept { return "Connection canceled"; }
const char* RavosServiceClientProtocolException::what() const noexcept { return "Protocol error"; }
const char* RavosServiceClientConnectionException::what() const noexcept { return "Connection error"; }

RavosServiceClient::RavosServiceClient() = default;
RavosServiceClient::~RavosServiceClient() = default;

void RavosServiceClient::Open(const std::string& host, int port)
{
    Ops::Open(*this, host, port);
}

bool RavosServiceClient::Call(const std::string& method, const JsonValue& params)
{
    return Ops::Call(*this, method, params);
}

// A Call blocked in WaitResponse then finds IsCancelled set and throws the cancel exception
// instead of the connection one.
void RavosServiceClient::Cancel()
{
    JsonTCPClient::Cancel();
}

bool RavosServiceClient::ServiceLogin(const std::string& password)
{
    // Ops::Bool already maps failures; this outer Guard passes the family's own exceptions through
    // unchanged.
    return Ops::Guard([&] { return Ops::Bool(*this, "ServiceLogin", JsonValue::Pack("[s]", password.c_str())); });
}

void RavosServiceClient::GetVersion(std::string& name, int& major, int& minor, int& patch)
{
    Ops::Version(*this, name, major, minor, patch);
}

bool RavosServiceClient::ChangeAdminPassword(const std::string& newPassword)
{
    return Ops::Guard(
        [&] { return Ops::Bool(*this, "ChangeAdminPassword", JsonValue::Pack("[s]", newPassword.c_str())); });
}

bool RavosServiceClient::ChangeServicePassword(const std::string& oldPassword, const std::string& newPassword)
{
    return Ops::Guard([&] {
        return Ops::Bool(*this, "ChangeServicePassword",
                         JsonValue::Pack("[ss]", oldPassword.c_str(), newPassword.c_str()));
    });
}

bool RavosServiceClient::ImportEvent(const std::string& user, const std::string& idType, int finger,
                                     const std::string& terminal, int timestamp, const std::string& description,
                                     const std::string& accessCode)
{
    return Ops::Guard([&] {
        // The pack format follows the argument order: texts for user and id type, an int finger,
        // the terminal text, an int timestamp, then description and access code texts.
        return Ops::Bool(*this, "ImportEvent",
                         JsonValue::Pack("[ssisiss]", user.c_str(), idType.c_str(), finger, terminal.c_str(),
                                         timestamp, description.c_str(), accessCode.c_str()));
    });
}

bool RavosServiceClient::DeleteFromEvents(const std::string& key)
{
    return Ops::Guard([&] { return Ops::Bool(*this, "DeleteFromEvents", JsonValue::Pack("[s]", key.c_str())); });
}

}  // namespace Ravo
