/*
 * Implements the administration client as thin calls on the shared RavosClientDetail::Ops
 * template, built with this client's four exception types. Each public method packs its arguments
 * as a JSON array and names the server method. Ops then sends the request and turns the answer
 * into a bool, a text, a result set or an array, and every request runs inside Ops::Guard. Inserts
 * build an SQL values text with FormatValues and Quote and send it beside a column list.
 * ModuleCall alone reads the raw result or error itself.
 */
#include "server/client/RavosAdminClient.h"

#include "server/client/RavosClient.h"

namespace Ravo {

namespace {

// Gives Ops this client's exception types by role: base, cancel, protocol and connection.
struct Family {
    using Base = RavosAdminClientException;
    using Cancel = RavosAdminClientCancelException;
    using Protocol = RavosAdminClientProtocolException;
    using Connection = RavosAdminClientConnectionException;
};

using Ops = RavosClientDetail::Ops<Family>;
using RavosClientDetail::FormatValues;
using RavosClientDetail::Quote;
using RavosClientDetail::SelectParams;

// Room for the values text of an insert, terminator included.
const size_t kValuesCapacity = 512;
// User-access inserts carry more text, so they get twice the room.
const size_t kUserAccessValuesCapacity = 1024;

// The params of a method that takes one text: a one-element JSON array.
JsonValue Text1(const std::string& text)
{
    return JsonValue::Pack("[s]", text.c_str());
}

JsonValue Int1(int value)
{
    return JsonValue::Pack("[i]", value);
}

// The params of the insert methods: the column list and the values text, as two strings in one
// array.
JsonValue Columns(const char* columns, const std::string& values)
{
    return JsonValue::Pack("[ss]", columns, values.c_str());
}

}  // namespace

// Each what() returns fixed static text, so the pointer stays valid after the exception is gone.
const char* RavosAdminClientCancelException::what() const noexcept { return "Connection canceled"; }
const char* RavosAdminClientProtocolException::what() const noexcept { return "Protocol error"; }
const char* RavosAdminClientConnectionException::what() const noexcept { return "Connection error"; }

RavosAdminClient::RavosAdminClient() = default;
RavosAdminClient::~RavosAdminClient() = default;

// Opening and calling go through Ops, which is handed this object.
void RavosAdminClient::Open(const std::string& host, int port)
{
    Ops::Open(*this, host, port);
}

bool RavosAdminClient::Call(const std::string& method, const JsonValue& params)
{
    return Ops::Call(*this, method, params);
}

void RavosAdminClient::Cancel()
{
    JsonTCPClient::Cancel();
}

void RavosAdminClient::GetVersion(std::string& name, int& major, int& minor, int& patch)
{
    Ops::Version(*this, name, major, minor, patch);
}

bool RavosAdminClient::AdminLogin(const std::string& password)
{
    return Ops::Guard([&] { return Ops::Bool(*this, "AdminLogin", Text1(password)); });
}

bool RavosAdminClient::SetKeyReaderCSVFilePath(const std::string& path)
{
    return Ops::Guard([&] { return Ops::Bool(*this, "SetKeyReaderCSVFilePath", Text1(path)); });
}

std::string RavosAdminClient::GetKeyReaderCSVFilePath()
{
    // An empty JSON array serves as the params of a method with no arguments.
    return Ops::Guard([&] { return Ops::Text(*this, "GetKeyReaderCSVFilePath", JsonValue::Pack("[]")); });
}

bool RavosAdminClient::SetKeyReaderCSVDateFormat(const std::string& format)
{
    return Ops::Guard([&] { return Ops::Bool(*this, "SetKeyReaderCSVDateFormat", Text1(format)); });
}

std::string RavosAdminClient::GetKeyReaderCSVDateFormat()
{
    return Ops::Guard([&] { return Ops::Text(*this, "GetKeyReaderCSVDateFormat", JsonValue::Pack("[]")); });
}

bool RavosAdminClient::ChangePassword(const std::string& first, const std::string& second)
{
    return Ops::Guard([&] {
        // Both texts are sent, in this order, as a two-string array.
        return Ops::Bool(*this, "ChangePassword", JsonValue::Pack("[ss]", first.c_str(), second.c_str()));
    });
}

DBResult* RavosAdminClient::SelectFromEvents(const std::string& first, const std::string& second)
{
    // SelectParams packs the two texts for this method and for each Select method below.
    return Ops::Guard([&] { return Ops::ResultSet(*this, "SelectFromEvents", SelectParams(first, second)); });
}

DBResult* RavosAdminClient::SelectFromTerminals(const std::string& first, const std::string& second)
{
    return Ops::Guard([&] { return Ops::ResultSet(*this, "SelectFromTerminals", SelectParams(first, second)); });
}

DBResult* RavosAdminClient::SelectFromTerminalConfigs(const std::string& first, const std::string& second)
{
    return Ops::Guard(
        [&] { return Ops::ResultSet(*this, "SelectFromTerminalConfigs", SelectParams(first, second)); });
}

DBResult* RavosAdminClient::SelectFromAccessDefs(const std::string& first, const std::string& second)
{
    return Ops::Guard([&] { return Ops::ResultSet(*this, "SelectFromAccessDefs", SelectParams(first, second)); });
}

DBResult* RavosAdminClient::SelectFromLogs(const std::string& first, const std::string& second)
{
    return Ops::Guard([&] { return Ops::ResultSet(*this, "SelectFromLogs", SelectParams(first, second)); });
}

DBResult* RavosAdminClient::SelectFromUserAccess(const std::string& first, const std::string& second)
{
    return Ops::Guard([&] { return Ops::ResultSet(*this, "SelectFromUserAccess", SelectParams(first, second)); });
}

// The values texts are SQL literals: quotes in text values are doubled so a
// value cannot end its literal.
bool RavosAdminClient::InsertIntoTerminals(const RavosTerminal& t)
{
    return Ops::Guard([&] {
        // Example: name X, type 2, active 1 and the four other texts A, B, C and D give 'X', 2,
        // 'A', 'B', 'C', 'D', 1, which pair up in order with the column list below.
        std::string values = FormatValues(kValuesCapacity, "'%s', %d, '%s', '%s', '%s', '%s', %d",
                                          Quote(t.name).c_str(), t.type, Quote(t.toka_id).c_str(),
                                          Quote(t.company).c_str(), Quote(t.ip_addr).c_str(),
                                          Quote(t.access_code).c_str(), t.active);
        return Ops::Bool(*this, "InsertIntoTerminals",
                         Columns("name, type, toka_id, company, ip_addr, access_code, active", values));
    });
}

bool RavosAdminClient::InsertIntoTerminalConfigs(const RavosTerminalConfig& c)
{
    return Ops::Guard([&] {
        // An id of 0 or more is sent as the first value, with an id column to match it.
        if (c.id >= 0) {
            std::string values = FormatValues(kValuesCapacity, "%d, %d, '%s', '%s', '%s', '%s'", c.id, c.type,
                                              Quote(c.terminal_name).c_str(), Quote(c.condition).c_str(),
                                              Quote(c.config).c_str(), Quote(c.data).c_str());
            return Ops::Bool(*this, "InsertIntoTerminalConfigs",
                             Columns("id, type, terminal_name, condition, config, data", values));
        }
        // A negative id leaves the id to the server.
        std::string values = FormatValues(kValuesCapacity, "%d, '%s', '%s', '%s', '%s'", c.type,
                                          Quote(c.terminal_name).c_str(), Quote(c.condition).c_str(),
                                          Quote(c.config).c_str(), Quote(c.data).c_str());
        return Ops::Bool(*this, "InsertIntoTerminalConfigs",
                         Columns("type, terminal_name, condition, config, data", values));
    });
}

bool RavosAdminClient::InsertIntoAccessDefs(const RavosAccessDef& d)
{
    return Ops::Guard([&] {
        // Example: code 7, description Door, flags 3 and data x give '7', 'Door', '3', 'x'.
        std::string values = FormatValues(kValuesCapacity, "'%d', '%s', '%d', '%s'", d.code,
                                          Quote(d.description).c_str(), d.flags, Quote(d.data).c_str());
        return Ops::Bool(*this, "InsertIntoAccessDefs", Columns("code, description, flags, data", values));
    });
}

bool RavosAdminClient::InsertIntoUserAccess(const RavosUserAccess& a)
{
    return Ops::Guard([&] {
        // The level value is always 0, whatever the record holds; uid and active are written
        // without quotes.
        std::string values = FormatValues(kUserAccessValuesCapacity, "%d, '%s', '%s', %d, '%s', %d", a.uid,
                                          Quote(a.name).c_str(), Quote(a.password).c_str(), 0,
                                          Quote(a.flags).c_str(), a.active);
        return Ops::Bool(*this, "InsertIntoUserAccess",
                         Columns("uid, name, password, level, flags, active", values));
    });
}

bool RavosAdminClient::DeleteTerminal(const std::string& name)
{
    return Ops::Guard([&] { return Ops::Bool(*this, "DeleteTerminal", Text1(name)); });
}

bool RavosAdminClient::DeleteTerminalConfig(int id)
{
    return Ops::Guard([&] { return Ops::Bool(*this, "DeleteTerminalConfig", Int1(id)); });
}

bool RavosAdminClient::DeleteAccessDef(int code)
{
    return Ops::Guard([&] { return Ops::Bool(*this, "DeleteAccessDef", Int1(code)); });
}

bool RavosAdminClient::DeleteUserAccess(const std::string& key)
{
    return Ops::Guard([&] { return Ops::Bool(*this, "DeleteUserAccess", Text1(key)); });
}

bool RavosAdminClient::AddUserInfo(int uid, const std::string& name, const std::string& rfid, const std::string& pin)
{
    return Ops::Guard([&] {
        // uid, name, rfid and pin are sent in that order, as one int and three strings.
        return Ops::Bool(*this, "AddUserInfo",
                         JsonValue::Pack("[isss]", uid, name.c_str(), rfid.c_str(), pin.c_str()));
    });
}

RavosUserInfoList RavosAdminClient::GetUserInfo(int uid)
{
    // The answer array is handed to RavosUserInfoList, which builds the list.
    return Ops::Guard([&] { return RavosUserInfoList(Ops::Array(*this, "GetUserInfo", Int1(uid))); });
}

bool RavosAdminClient::DelUserInfo(int uid)
{
    return Ops::Guard([&] { return Ops::Bool(*this, "DelUserInfo", Int1(uid)); });
}

RavosTemplateList RavosAdminClient::GetUserTemplates(int uid)
{
    return Ops::Guard([&] { return RavosTemplateList(Ops::Array(*this, "GetUserTemplates", Int1(uid))); });
}

// With a fid both ids are sent; the overload below sends the uid alone.
bool RavosAdminClient::DelUserTemplate(int uid, int fid)
{
    return Ops::Guard([&] { return Ops::Bool(*this, "DelUserTemplate", JsonValue::Pack("[ii]", uid, fid)); });
}

bool RavosAdminClient::DelUserTemplate(int uid)
{
    return Ops::Guard([&] { return Ops::Bool(*this, "DelUserTemplate", Int1(uid)); });
}

bool RavosAdminClient::SyncUsersDB()
{
    return Ops::Guard([&] { return Ops::Bool(*this, "SyncUsersDB", JsonValue::Pack("[]")); });
}

bool RavosAdminClient::Enroll(const std::string& text, const JsonValue& value)
{
    return Ops::Guard([&] {
        // The params are built by hand because value is already a JsonValue: the text comes first,
        // then value.
        JsonValue params = JsonValue::NewArray();
        params.Append(JsonValue(text));
        params.Append(value);
        return Ops::Bool(*this, "Enroll", params);
    });
}

RavosTerminalStatus RavosAdminClient::GetTerminalStatus()
{
    return Ops::Guard(
        [&] { return RavosTerminalStatus(Ops::Array(*this, "GetTerminalStatus", JsonValue::Pack("[]"))); });
}

// Each database has an Exec and a Query pair, and both send the SQL text unchanged as the only
// parameter.
bool RavosAdminClient::ExecClientDB(const std::string& sql)
{
    return Ops::Guard([&] { return Ops::Bool(*this, "ExecClientDB", Text1(sql)); });
}

DBResult* RavosAdminClient::QueryClientDB(const std::string& sql)
{
    return Ops::Guard([&] { return Ops::ResultSet(*this, "QueryClientDB", Text1(sql)); });
}

bool RavosAdminClient::ExecResultDB(const std::string& sql)
{
    return Ops::Guard([&] { return Ops::Bool(*this, "ExecResultDB", Text1(sql)); });
}

DBResult* RavosAdminClient::QueryResultDB(const std::string& sql)
{
    return Ops::Guard([&] { return Ops::ResultSet(*this, "QueryResultDB", Text1(sql)); });
}

bool RavosAdminClient::ExecLocalDB(const std::string& sql)
{
    return Ops::Guard([&] { return Ops::Bool(*this, "ExecLocalDB", Text1(sql)); });
}

DBResult* RavosAdminClient::QueryLocalDB(const std::string& sql)
{
    return Ops::Guard([&] { return Ops::ResultSet(*this, "QueryLocalDB", Text1(sql)); });
}

bool RavosAdminClient::ExecGlobalDB(const std::string& sql)
{
    return Ops::Guard([&] { return Ops::Bool(*this, "ExecGlobalDB", Text1(sql)); });
}

DBResult* RavosAdminClient::QueryGlobalDB(const std::string& sql)
{
    return Ops::Guard([&] { return Ops::ResultSet(*this, "QueryGlobalDB", Text1(sql)); });
}

bool RavosAdminClient::ExecOdbcDB(const std::string& sql)
{
    return Ops::Guard([&] { return Ops::Bool(*this, "ExecOdbcDB", Text1(sql)); });
}

DBResult* RavosAdminClient::QueryOdbcDB(const std::string& sql)
{
    return Ops::Guard([&] { return Ops::ResultSet(*this, "QueryOdbcDB", Text1(sql)); });
}

bool RavosAdminClient::ModuleCall(const std::string& first, const std::string& second, const JsonValue& value,
                                  JsonValue& output)
{
    // Unlike the other methods, this one reads the raw answer itself instead of letting Ops
    // convert it.
    return Ops::Guard([&] {
        JsonValue params = JsonValue::NewArray();
        params.Append(JsonValue(first));
        params.Append(JsonValue(second));
        params.Append(value);
        // The value Call returns is not used; whether a valid result came back decides the
        // outcome.
        Ops::Call(*this, "ModuleCall", params);
        if (Result().IsValid()) {
            output = Result();
            return true;
        }
        // Without a valid result, the error value is handed back in output and false is returned.
        output = Error();
        return false;
    });
}

}  // namespace Ravo
