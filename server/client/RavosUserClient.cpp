#include "server/client/RavosUserClient.h"

#include "server/client/RavosClient.h"

namespace Ravo {

namespace {

struct Family {
    using Base = RavosUserClientException;
    using Cancel = RavosUserClientCancelException;
    using Protocol = RavosUserClientProtocolException;
    using Connection = RavosUserClientConnectionException;
};

using Ops = RavosClientDetail::Ops<Family>;
using RavosClientDetail::SelectParams;

}  // namespace

const char* RavosUserClientCancelException::what() const noexcept { return "Connection canceled"; }
const char* RavosUserClientProtocolException::what() const noexcept { return "Protocol error"; }
const char* RavosUserClientConnectionException::what() const noexcept { return "Connection error"; }

RavosUserClient::RavosUserClient() = default;
RavosUserClient::~RavosUserClient() = default;

void RavosUserClient::Open(const std::string& host, int port)
{
    Ops::Open(*this, host, port);
}

bool RavosUserClient::Call(const std::string& method, const JsonValue& params)
{
    return Ops::Call(*this, method, params);
}

void RavosUserClient::Cancel()
{
    JsonTCPClient::Cancel();
}

void RavosUserClient::GetVersion(std::string& name, int& major, int& minor, int& patch)
{
    Ops::Version(*this, name, major, minor, patch);
}

bool RavosUserClient::UserLogin(const std::string& first, const std::string& second)
{
    return Ops::Guard(
        [&] { return Ops::Bool(*this, "UserLogin", JsonValue::Pack("[ss]", first.c_str(), second.c_str())); });
}

bool RavosUserClient::ChangePassword(const std::string& first, const std::string& second)
{
    return Ops::Guard(
        [&] { return Ops::Bool(*this, "ChangePassword", JsonValue::Pack("[ss]", first.c_str(), second.c_str())); });
}

void RavosUserClient::GetUserInfo(int& first, int& second, std::string& text)
{
    Ops::Guard([&] {
        Ops::Call(*this, "GetUserInfo", JsonValue::Pack("[]"));
        const char* value = nullptr;
        if (Result().Unpack("[iis]", &first, &second, &value) != 3)
            throw RavosUserClientConnectionException();
        if (value)
            text = value;
    });
}

DBResult* RavosUserClient::SelectFromEvents(const std::string& first, const std::string& second)
{
    return Ops::Guard([&] { return Ops::ResultSet(*this, "SelectFromEvents", SelectParams(first, second)); });
}

DBResult* RavosUserClient::SelectFromAccessDefs(const std::string& first, const std::string& second)
{
    return Ops::Guard([&] { return Ops::ResultSet(*this, "SelectFromAccessDefs", SelectParams(first, second)); });
}

bool RavosUserClient::ExecClientDB(const std::string& sql)
{
    return Ops::Guard([&] { return Ops::Bool(*this, "ExecClientDB", JsonValue::Pack("[s]", sql.c_str())); });
}

DBResult* RavosUserClient::QueryClientDB(const std::string& sql)
{
    return Ops::Guard([&] { return Ops::ResultSet(*this, "QueryClientDB", JsonValue::Pack("[s]", sql.c_str())); });
}

}  // namespace Ravo
