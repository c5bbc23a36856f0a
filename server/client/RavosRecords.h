// Records in which the typed RPC clients hand over access-control data.
//
// Row records are plain values filled from one row of a result set, matched by
// column name. JSON records wrap one JSON value, shared on copy.
#pragma once

#include <string>

#include "server/rpc/JsonValue.h"

namespace Ravo {

class DBResult;

class RavosTerminal {
public:
    RavosTerminal() = default;
    // Empty when result is null or row is out of range.
    RavosTerminal(DBResult* result, int row);

    std::string name;
    int type = 0;
    std::string toka_id;
    std::string company;
    std::string ip_addr;
    std::string access_code;
    int active = 0;
};

class RavosTerminalConfig {
public:
    RavosTerminalConfig() = default;
    RavosTerminalConfig(DBResult* result, int row);

    int id = 0;  // negative: the server picks the id on insert
    int type = 0;
    std::string terminal_name;
    std::string condition;
    std::string config;
    std::string data;
};

class RavosAccessDef {
public:
    RavosAccessDef() = default;
    RavosAccessDef(DBResult* result, int row);

    int code = 0;
    std::string description;
    int flags = 0;
    std::string data;
};

class RavosEvent {
public:
    RavosEvent() = default;
    RavosEvent(DBResult* result, int row);

    std::string user;
    std::string id_type;
    int finger = 0;
    std::string terminal;
    int timestamp = 0;
    std::string description;
    std::string access_code;
    int uid = 0;
};

class RavosUserAccess {
public:
    RavosUserAccess() = default;
    RavosUserAccess(DBResult* result, int row);

    int uid = 0;
    std::string name;
    std::string password;
    int level = 0;
    std::string flags;
    int active = 0;
};

// A JSON array of entries, shared on copy.
class RavosJsonList {
public:
    // 0 when the value is not an array.
    int Count() const;
    const JsonValue& Value() const { return value; }

protected:
    explicit RavosJsonList(const JsonValue& value) : value(value) {}

    JsonValue value;
};

// Entry accessors give the default (-1, false or empty) when the entry is not
// an object or the member is missing or of another JSON type.
class RavosTerminalStatus : public RavosJsonList {
public:
    explicit RavosTerminalStatus(const JsonValue& value) : RavosJsonList(value) {}

    std::string GetName(int index) const;
    bool GetEnrolling(int index) const;
    bool GetActive(int index) const;
    bool GetNeedSync(int index) const;
    std::string GetType(int index) const;
    int GetVerMajor(int index) const;
    int GetVerMinor(int index) const;
    int GetVerPlevel(int index) const;
    int GetError(int index) const;
};

class RavosUserInfoList : public RavosJsonList {
public:
    explicit RavosUserInfoList(const JsonValue& value) : RavosJsonList(value) {}

    int GetUid(int index) const;
    std::string GetName(int index) const;
    std::string GetRfid(int index) const;
    std::string GetPin(int index) const;
};

class RavosTemplateList : public RavosJsonList {
public:
    explicit RavosTemplateList(const JsonValue& value) : RavosJsonList(value) {}

    int GetUid(int index) const;
    int GetFid(int index) const;
    int GetErr(int index) const;
};

// {"users": [{"uid": n}, ...]} with "code" once SetCode was called.
class RavosUserList {
public:
    RavosUserList();

    void SetCode(int code);
    void AddUser(int uid);
    const JsonValue& Value() const { return value; }

private:
    JsonValue value;
};

class RavosLabelList : public RavosJsonList {
public:
    RavosLabelList();

    // "sublabel" is left out when empty.
    void Add(const std::string& label, int code, const std::string& sublabel);
    // False, outputs untouched, when the entry or its "label" or "code" is missing.
    bool Get(int index, std::string& label, int& code) const;
    std::string ToString() const;
    // Invalid JSON leaves an empty array and gives false.
    bool Parse(const std::string& text);
};

class RavosFingerList : public RavosJsonList {
public:
    RavosFingerList();

    void Add(int finger, int code);
    bool Get(int index, int& finger, int& code) const;
    std::string ToString() const;
    bool Parse(const std::string& text);
};

}  // namespace Ravo
