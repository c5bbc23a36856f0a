// Typed JSON-RPC client of a server's administrator interface.
//
// Every operation lets only RavosAdminClientException (and its three
// subclasses) out; each blocks until its answer arrives.
#pragma once

#include <exception>
#include <string>

#include "server/db/DBResult.h"
#include "server/net/JsonTCPClient.h"
#include "server/rpc/JsonValue.h"
#include "server/client/RavosRecords.h"

namespace Ravo {

class RavosAdminClientException : public std::exception {};

class RavosAdminClientCancelException : public RavosAdminClientException {
public:
    const char* what() const noexcept override;
};

class RavosAdminClientProtocolException : public RavosAdminClientException {
public:
    const char* what() const noexcept override;
};

class RavosAdminClientConnectionException : public RavosAdminClientException {
public:
    const char* what() const noexcept override;
};

class RavosAdminClient : public JsonTCPClient {
public:
    RavosAdminClient();
    ~RavosAdminClient() override;

    // Connects and asks IsProtocolSupported for 2050. A refused protocol
    // leaves the connection open.
    void Open(const std::string& host, int port);
    // Sends one request and waits for its answer; throws when none came.
    bool Call(const std::string& method, const JsonValue& params);
    void Cancel();

    void GetVersion(std::string& name, int& major, int& minor, int& patch);
    bool AdminLogin(const std::string& password);

    bool SetKeyReaderCSVFilePath(const std::string& path);
    std::string GetKeyReaderCSVFilePath();
    bool SetKeyReaderCSVDateFormat(const std::string& format);
    std::string GetKeyReaderCSVDateFormat();
    bool ChangePassword(const std::string& first, const std::string& second);

    // Result sets below are owned by the caller. An empty second text sends
    // the first alone.
    DBResult* SelectFromEvents(const std::string& first, const std::string& second);
    DBResult* SelectFromTerminals(const std::string& first, const std::string& second);
    DBResult* SelectFromTerminalConfigs(const std::string& first, const std::string& second);
    DBResult* SelectFromAccessDefs(const std::string& first, const std::string& second);
    DBResult* SelectFromLogs(const std::string& first, const std::string& second);
    DBResult* SelectFromUserAccess(const std::string& first, const std::string& second);

    bool InsertIntoTerminals(const RavosTerminal& terminal);
    bool InsertIntoTerminalConfigs(const RavosTerminalConfig& config);
    bool InsertIntoAccessDefs(const RavosAccessDef& def);
    // Sends 0 in place of the record's level.
    bool InsertIntoUserAccess(const RavosUserAccess& access);

    bool DeleteTerminal(const std::string& name);
    bool DeleteTerminalConfig(int id);
    bool DeleteAccessDef(int code);
    bool DeleteUserAccess(const std::string& key);

    bool AddUserInfo(int uid, const std::string& name, const std::string& rfid, const std::string& pin);
    RavosUserInfoList GetUserInfo(int uid);
    bool DelUserInfo(int uid);
    RavosTemplateList GetUserTemplates(int uid);
    bool DelUserTemplate(int uid, int fid);
    bool DelUserTemplate(int uid);
    bool SyncUsersDB();
    bool Enroll(const std::string& text, const JsonValue& value);
    RavosTerminalStatus GetTerminalStatus();

    bool ExecClientDB(const std::string& sql);
    DBResult* QueryClientDB(const std::string& sql);
    bool ExecResultDB(const std::string& sql);
    DBResult* QueryResultDB(const std::string& sql);
    bool ExecLocalDB(const std::string& sql);
    DBResult* QueryLocalDB(const std::string& sql);
    bool ExecGlobalDB(const std::string& sql);
    DBResult* QueryGlobalDB(const std::string& sql);
    bool ExecOdbcDB(const std::string& sql);
    DBResult* QueryOdbcDB(const std::string& sql);

    // True with the answer's result in output; false with its error value
    // in output when the result was null.
    bool ModuleCall(const std::string& first, const std::string& second, const JsonValue& value,
                    JsonValue& output);
};

}  // namespace Ravo
