// Typed JSON-RPC client of a terminal device (clock and text display, choice
// selection, user database, enrolment). It serves the device's two
// notifications on the same connection while it waits for an answer. Every
// failure leaves as an exception of its own family; nothing else does.
#pragma once

#include <exception>
#include <string>

#include "server/rpc/JsonRPC.h"
#include "server/net/JsonTCPClient.h"
#include "server/rpc/JsonValue.h"

namespace Ravo {

class RavoClientException : public std::exception {};

class RavoClientCancelException : public RavoClientException {
public:
    const char* what() const noexcept override;
};

class RavoClientConnectionException : public RavoClientException {
public:
    const char* what() const noexcept override;
};

// { "users": [ {"uid"}, ... ], "code" }
class RavoUserList {
public:
    RavoUserList();
    explicit RavoUserList(const JsonValue& value) : value(value) {}
    void SetCode(int code);
    void AddUser(int uid);
    JsonValue value;
};

// [ {"uid", "fcnt"}, ... ]
class RavoUserCountList {
public:
    explicit RavoUserCountList(const JsonValue& value) : value(value) {}
    int Count() const;
    int GetUid(int index) const;
    int GetFcnt(int index) const;
    JsonValue value;
};

// {"uid", "name", "rfid", "pin"}
class RavoUserInfo {
public:
    explicit RavoUserInfo(const JsonValue& value) : value(value) {}
    int GetUid() const;
    std::string GetName() const;
    std::string GetRfid() const;
    std::string GetPin() const;
    JsonValue value;
};

class RavoUserInfoList {
public:
    explicit RavoUserInfoList(const JsonValue& value) : value(value) {}
    int Count() const;
    RavoUserInfo Get(int index) const;
    JsonValue value;
};

// [ {"fid", "data", "err"}, ... ]
class RavoTemplateList {
public:
    explicit RavoTemplateList(const JsonValue& value) : value(value) {}
    int Count() const;
    int GetFid(int index) const;
    std::string GetData(int index) const;
    int GetErr(int index) const;
    JsonValue value;
};

class RavoClient;

class RavoClientFunctor : public JsonRPCFunctor {
public:
    using Method = int (RavoClient::*)(JsonRPCArgs&);
    RavoClientFunctor(RavoClient* client, Method method) : client(client), method(method) {}
    int Call(JsonRPCArgs& args) override;

private:
    RavoClient* client;
    Method method;
};

class RavoClient : public JsonTCPClient {
public:
    RavoClient();
    ~RavoClient() override;

    // No protocol check.
    void Open(const std::string& host, int port);
    // Sends one request and waits for its answer.
    void Call(const std::string& method, const JsonValue& params);
    void Cancel();

    void GetVersion(std::string& name, int& major, int& minor, int& patch);
    int GetProtocolVersion();
    bool IsProtocolSupported(int version);
    bool ServiceLogin(const std::string& password);
    bool Login(const std::string& password);
    JsonValue GetSync();
    bool LocalSync();
    bool SetSync(const JsonValue& value);
    bool ShowClock();
    bool ShowText(const std::string& text, int number);
    bool ShowChoice(const JsonValue& value);
    JsonValue GetSelection();
    bool SetDate(int year, int month, int day, int hour, int minute, int second);
    bool SetDate();  // the current local time
    bool RefreshUsers();
    RavoUserCountList GetUsers();
    RavoTemplateList GetTemplates(int uid);
    RavoTemplateList GetLocalTemplates(int uid);
    bool AddTemplate(int uid, int fid, const std::string& data, int err);
    bool AddInfo(int uid, const std::string& name, const std::string& rfid, const std::string& pin);
    RavoUserInfo GetInfo(int uid);
    RavoUserInfoList GetLocalInfos();
    bool DelInfo(int uid);
    bool Enroll(const JsonValue& value);
    bool IsEnrolling();
    bool DelTemplate(int uid, int fid);
    bool ClearUserDB();

    // The last values the device notified (JSON null until then).
    const JsonValue& Selection() const { return selection; }
    const JsonValue& Activity() const { return activity; }

    int OnNotifyActivity(JsonRPCArgs& args);
    int OnNotifySelection(JsonRPCArgs& args);

private:
    bool BoolCall(const std::string& method, const JsonValue& params);
    JsonValue AnyCall(const std::string& method, const JsonValue& params);
    JsonValue ObjectCall(const std::string& method);

    JsonValue selection;
    JsonValue activity;
};

}  // namespace Ravo
