/*
 * Implements the typed device client on top of the generic JSON-RPC TCP client. Each request
 * method packs its parameters as a JSON array, sends it through the shared Ops helpers configured
 * with the Family exception types, and turns the answer into a bool, the raw value, a checked
 * object, or one of the record wrappers. The record classes keep the answer's JSON value as it
 * came and read members through small accessors that give -1, an empty string or a zero count when
 * the shape does not fit. The constructor registers two notification handlers, which store the
 * last notified value for Selection and Activity.
 */
#include "client/ravoclient.h"

#include "platform/SystemTime.h"
#include "server/client/RavosClient.h"

namespace Ravo {

const char* RavoClientCancelException::what() const noexcept
{
    return "Connection canceled";
}

const char* RavoClientConnectionException::what() const noexcept
{
    return "Connection error";
}

namespace {

// The device has no protocol check: a refused protocol cannot happen.
struct Family {
    using Base = RavoClientException;
    using Cancel = RavoClientCancelException;
    using Protocol = RavoClientConnectionException;
    using Connection = RavoClientConnectionException;
};
using Ops = RavosClientDetail::Ops<Family>;

// Returns the array element at index, or JSON null when value is not an array or index is out of
// range. A chain such as IntOf(Element(v, 5), "uid") on a two-element list therefore yields -1
// instead of reading past the end.
JsonValue Element(const JsonValue& value, int index)
{
    if (value.GetType() != JsonValue::TypeArray || index < 0 || index >= value.ArrayLength())
        return JsonValue();
    return value.At(index);
}

// Gives -1 when object is not an object, or when the member is missing or not an integer. A stored
// value of -1 cannot be told apart from absence.
int IntOf(const JsonValue& object, const char* key)
{
    if (object.GetType() != JsonValue::TypeObject)
        return -1;
    const JsonValue member = object.Get(key);
    return member.GetType() == JsonValue::TypeInt ? member.GetInt() : -1;
}

// Gives an empty string for a non-object, or for a member that is missing or not a string.
std::string TextOf(const JsonValue& object, const char* key)
{
    if (object.GetType() != JsonValue::TypeObject)
        return std::string();
    const JsonValue member = object.Get(key);
    return member.GetType() == JsonValue::TypeString ? member.GetString() : std::string();
}

// Anything that is not an array, JSON null included, counts as 0 elements, so loops over Count()
// agree with Element's range check.
int CountOf(const JsonValue& value)
{
    return value.GetType() == JsonValue::TypeArray ? value.ArrayLength() : 0;
}

}  // namespace

// The "users" array is created here, because AddUser appends into it and expects it to exist.
RavoUserList::RavoUserList() : value(JsonValue::NewObject())
{
    value.Set("users", JsonValue::NewArray());
}

void RavoUserList::SetCode(int code)
{
    value.Set("code", JsonValue(code));
}

void RavoUserList::AddUser(int uid)
{
    JsonValue user = JsonValue::NewObject();
    user.Set("uid", JsonValue(uid));
    value.Get("users").Append(user);
}

int RavoUserCountList::Count() const { return CountOf(value); }
int RavoUserCountList::GetUid(int index) const { return IntOf(Element(value, index), "uid"); }
int RavoUserCountList::GetFcnt(int index) const { return IntOf(Element(value, index), "fcnt"); }

int RavoUserInfo::GetUid() const { return IntOf(value, "uid"); }
std::string RavoUserInfo::GetName() const { return TextOf(value, "name"); }
std::string RavoUserInfo::GetRfid() const { return TextOf(value, "rfid"); }
std::string RavoUserInfo::GetPin() const { return TextOf(value, "pin"); }

int RavoUserInfoList::Count() const { return CountOf(value); }

// Only an object element is passed on. Anything else becomes a RavoUserInfo on JSON null, whose
// getters give -1 and empty strings.
RavoUserInfo RavoUserInfoList::Get(int index) const
{
    const JsonValue element = Element(value, index);
    return RavoUserInfo(element.GetType() == JsonValue::TypeObject ? element : JsonValue());
}

int RavoTemplateList::Count() const { return CountOf(value); }
int RavoTemplateList::GetFid(int index) const { return IntOf(Element(value, index), "fid"); }
std::string RavoTemplateList::GetData(int index) const { return TextOf(Element(value, index), "data"); }
int RavoTemplateList::GetErr(int index) const { return IntOf(Element(value, index), "err"); }

// Dispatches a registered notification to the bound member function and passes its result back
// unchanged. The handlers below return 1 when they accept a notification and 0 when they refuse
// it.
int RavoClientFunctor::Call(JsonRPCArgs& args)
{
    return (client->*method)(args);
}

RavoClient::RavoClient()
{
    // Each notification name is bound to a handler that stores its single parameter in a member,
    // which is read through Activity or Selection.
    RegisterMethod("NotifyActivity", new RavoClientFunctor(this, &RavoClient::OnNotifyActivity));
    RegisterMethod("NotifySelection", new RavoClientFunctor(this, &RavoClient::OnNotifySelection));
}

RavoClient::~RavoClient() = default;

void RavoClient::Open(const std::string& host, int port)
{
    // Wrapped in Ops::Guard like the other calls. A false result from the base Open is turned into
    // RavoClientConnectionException.
    Ops::Guard([&] {
        if (!JsonTCPClient::Open(host, port))
            throw RavoClientConnectionException();
    });
}

void RavoClient::Call(const std::string& method, const JsonValue& params)
{
    Ops::Call(*this, method, params);
}

void RavoClient::Cancel()
{
    JsonTCPClient::Cancel();
}

bool RavoClient::BoolCall(const std::string& method, const JsonValue& params)
{
    return Ops::Bool(*this, method, params);
}

JsonValue RavoClient::AnyCall(const std::string& method, const JsonValue& params)
{
    return Ops::Guard([&] {
        // Records take any answer; their accessors read what is there.
        Ops::Call(*this, method, params);
        // Read right after Ops::Call, while Result() still holds this request's answer. No type
        // check is made here.
        return Result();
    });
}

JsonValue RavoClient::ObjectCall(const std::string& method)
{
    return Ops::Guard([&] {
        Ops::Call(*this, method, JsonValue::Pack("[]"));
        // An answer that is not a JSON object is reported as a connection error, so GetSync and
        // GetSelection return only objects.
        if (Result().GetType() != JsonValue::TypeObject)
            throw RavoClientConnectionException();
        return Result();
    });
}

void RavoClient::GetVersion(std::string& name, int& major, int& minor, int& patch)
{
    Ops::Version(*this, name, major, minor, patch);
}

int RavoClient::GetProtocolVersion()
{
    return Ops::Guard([&] {
        Ops::Call(*this, "GetProtocolVersion", JsonValue::Pack("[]"));
        int version = 0;
        // Unpack must fill exactly one integer. A missing or non-integer answer throws instead of
        // returning 0.
        if (Result().Unpack("i", &version) != 1)
            throw RavoClientConnectionException();
        return version;
    });
}

bool RavoClient::IsProtocolSupported(int version)
{
    return BoolCall("IsProtocolSupported", JsonValue::Pack("[i]", version));
}

bool RavoClient::ServiceLogin(const std::string& password)
{
    return BoolCall("ServiceLogin", JsonValue::Pack("[s]", password.c_str()));
}

bool RavoClient::Login(const std::string& password)
{
    return BoolCall("Login", JsonValue::Pack("[s]", password.c_str()));
}

JsonValue RavoClient::GetSync() { return ObjectCall("GetSync"); }
bool RavoClient::LocalSync() { return BoolCall("LocalSync", JsonValue::Pack("[]")); }

namespace {

// Wraps one value as a one-element params array. This serves methods whose single argument is an
// object or arbitrary JSON, passed as is rather than through a Pack format.
JsonValue One(const JsonValue& value)
{
    JsonValue params = JsonValue::NewArray();
    params.Append(value);
    return params;
}

}  // namespace

bool RavoClient::SetSync(const JsonValue& value) { return BoolCall("SetSync", One(value)); }
bool RavoClient::ShowClock() { return BoolCall("ShowClock", JsonValue::Pack("[]")); }

bool RavoClient::ShowText(const std::string& text, int number)
{
    return BoolCall("ShowText", JsonValue::Pack("[si]", text.c_str(), number));
}

bool RavoClient::ShowChoice(const JsonValue& value) { return BoolCall("ShowChoice", One(value)); }
JsonValue RavoClient::GetSelection() { return ObjectCall("GetSelection"); }

bool RavoClient::SetDate(int year, int month, int day, int hour, int minute, int second)
{
    return BoolCall("SetDate", JsonValue::Pack("[iiiiii]", year, month, day, hour, minute, second));
}

bool RavoClient::SetDate()
{
    // Sends the local wall-clock time field by field. For example, a local 14:05:09 goes out as
    // hour 14, minute 5, second 9.
    Platform::SYSTEMTIME now;
    Platform::GetLocalTime(&now);
    return SetDate(now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond);
}

bool RavoClient::RefreshUsers() { return BoolCall("RefreshUsers", JsonValue::Pack("[]")); }
RavoUserCountList RavoClient::GetUsers() { return RavoUserCountList(AnyCall("GetUsers", JsonValue::Pack("[]"))); }

RavoTemplateList RavoClient::GetTemplates(int uid)
{
    return RavoTemplateList(AnyCall("GetTemplates", JsonValue::Pack("[i]", uid)));
}

RavoTemplateList RavoClient::GetLocalTemplates(int uid)
{
    return RavoTemplateList(AnyCall("GetLocalTemplates", JsonValue::Pack("[i]", uid)));
}

bool RavoClient::AddTemplate(int uid, int fid, const std::string& data, int err)
{
    // The template goes out as one object in a one-element array, not as four positional
    // parameters.
    JsonValue o = JsonValue::NewObject();
    o.Set("uid", JsonValue(uid));
    o.Set("fid", JsonValue(fid));
    o.Set("data", JsonValue(data));
    o.Set("err", JsonValue(err));
    return BoolCall("AddTemplate", One(o));
}

bool RavoClient::AddInfo(int uid, const std::string& name, const std::string& rfid, const std::string& pin)
{
    JsonValue o = JsonValue::NewObject();
    o.Set("uid", JsonValue(uid));
    o.Set("name", JsonValue(name));
    o.Set("rfid", JsonValue(rfid));
    o.Set("pin", JsonValue(pin));
    return BoolCall("AddInfo", One(o));
}

RavoUserInfo RavoClient::GetInfo(int uid) { return RavoUserInfo(AnyCall("GetInfo", JsonValue::Pack("[i]", uid))); }
RavoUserInfoList RavoClient::GetLocalInfos() { return RavoUserInfoList(AnyCall("GetLocalInfos", JsonValue::Pack("[]"))); }
bool RavoClient::DelInfo(int uid) { return BoolCall("DelInfo", JsonValue::Pack("[i]", uid)); }
bool RavoClient::Enroll(const JsonValue& value) { return BoolCall("Enroll", One(value)); }
bool RavoClient::IsEnrolling() { return BoolCall("IsEnrolling", JsonValue::Pack("[]")); }

bool RavoClient::DelTemplate(int uid, int fid)
{
    JsonValue o = JsonValue::NewObject();
    o.Set("uid", JsonValue(uid));
    o.Set("fid", JsonValue(fid));
    return BoolCall("DelTemplate", One(o));
}

bool RavoClient::ClearUserDB() { return BoolCall("ClearUserDB", JsonValue::Pack("[]")); }

// Accepts only a params array of exactly one element; otherwise it returns 0 and keeps the
// previous value. Each accepted notification replaces the stored one, so only the newest is kept.
int RavoClient::OnNotifyActivity(JsonRPCArgs& args)
{
    if (!args.params || args.params->GetType() != JsonValue::TypeArray || args.params->ArrayLength() != 1)
        return 0;
    activity = args.params->At(0);
    return 1;
}

// Same rules as OnNotifyActivity, for the selection value.
int RavoClient::OnNotifySelection(JsonRPCArgs& args)
{
    if (!args.params || args.params->GetType() != JsonValue::TypeArray || args.params->ArrayLength() != 1)
        return 0;
    selection = args.params->At(0);
    return 1;
}

}  // namespace Ravo
