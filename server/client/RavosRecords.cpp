/*
 * Turns server answers into the client records. Row records are filled by matching a result set's
 * column names against a static table per record type; the table says which member each column
 * fills and whether it holds text or a number. JSON list records read entries through typed member
 * lookups that give a fixed default on any mismatch. The label, finger and user lists build JSON
 * to send and can parse it back.
 */
#include "server/client/RavosRecords.h"

#include <climits>
#include <cstring>

#include "server/db/DBResult.h"

namespace Ravo {

namespace {

// Reads a cell the way atoi does (blanks, sign, digits), but saturates
// instead of overflowing.
int CellToInt(const char* text)
{
    if (!text)
        return 0;
    const char* p = text;
    // Space and the characters tab through carriage return are skipped, the same set isspace
    // accepts in the C locale.
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    long long value = 0;
    // Reading stops at the first non-digit, so "12abc" gives 12, and text with no digits gives 0.
    for (; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + (*p - '0');
        // The value is held at INT_MAX + 1 rather than INT_MAX so that "-2147483648" still yields
        // INT_MIN exactly; "-99999999999" also lands on INT_MIN.
        if (value > static_cast<long long>(INT_MAX) + 1)
            value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative)
        value = -value;
    // Only a positive value can exceed INT_MAX here: "99999999999" is held at INT_MAX + 1 and is
    // brought down to INT_MAX.
    if (value > INT_MAX)
        value = INT_MAX;
    return static_cast<int>(value);
}

// Each entry points at exactly one member: a null text pointer means the number member is filled
// instead.
template <class Record>
struct Column {
    const char* name;
    std::string Record::*text;
    int Record::*number;
};

// A result column missing from the table is ignored, and a table entry with no matching column
// leaves its member at its default. If two result columns share a name, the later one wins. A null
// cell becomes an empty text or 0.
template <class Record, size_t N>
void FillFromRow(Record& record, const Column<Record> (&columns)[N], DBResult* result, int row)
{
    if (!result || row < 0 || row >= result->GetRows())
        return;
    const char** cells = result->GetRow(row);
    if (!cells)
        return;
    // The column count is asked again on every pass, as a result set may
    // learn it lazily.
    for (int c = 0; c < result->GetCols(); ++c) {
        const char* name = result->GetSchema(c);
        if (!name)
            continue;
        for (const Column<Record>& column : columns) {
            if (std::strcmp(name, column.name) != 0)
                continue;
            const char* cell = cells[c];
            if (column.text)
                record.*column.text = cell ? cell : "";
            else
                record.*column.number = CellToInt(cell);
        }
    }
}

// Gives an invalid value when the entry is not an object or the member's JSON type differs from
// type; the typed readers below turn that into their defaults.
JsonValue Member(const JsonValue& array, int index, const char* key, int type)
{
    JsonValue entry = array.At(index);
    if (entry.GetType() != JsonValue::TypeObject)
        return JsonValue();
    JsonValue member = entry.Get(key);
    if (member.GetType() != type)
        return JsonValue();
    return member;
}

int IntMember(const JsonValue& array, int index, const char* key)
{
    JsonValue member = Member(array, index, key, JsonValue::TypeInt);
    // A member holding -1 cannot be told apart from a missing one.
    return member.IsValid() ? member.GetInt() : -1;
}

bool BoolMember(const JsonValue& array, int index, const char* key)
{
    JsonValue member = Member(array, index, key, JsonValue::TypeBool);
    // A missing member and a stored false both give false.
    return member.IsValid() && member.GetBool();
}

std::string TextMember(const JsonValue& array, int index, const char* key)
{
    JsonValue member = Member(array, index, key, JsonValue::TypeString);
    return member.IsValid() ? member.GetString() : std::string();
}

// On invalid text the previous content is dropped and an empty array put in its place, so Count
// then gives 0.
bool ParseInto(JsonValue& value, const std::string& text)
{
    JsonValue parsed = JsonValue::Parse(text);
    if (!parsed.IsValid()) {
        value = JsonValue::NewArray();
        return false;
    }
    value = parsed;
    return true;
}

}  // namespace

RavosTerminal::RavosTerminal(DBResult* result, int row)
{
    // The table is built once and shared by every construction; members with no matching column
    // keep their in-class defaults.
    static const Column<RavosTerminal> columns[] = {
        {"name", &RavosTerminal::name, nullptr},
        {"type", nullptr, &RavosTerminal::type},
        {"toka_id", &RavosTerminal::toka_id, nullptr},
        {"company", &RavosTerminal::company, nullptr},
        {"ip_addr", &RavosTerminal::ip_addr, nullptr},
        {"access_code", &RavosTerminal::access_code, nullptr},
        {"active", nullptr, &RavosTerminal::active},
    };
    FillFromRow(*this, columns, result, row);
}

RavosTerminalConfig::RavosTerminalConfig(DBResult* result, int row)
{
    // A negative id read here is kept as it stands.
    static const Column<RavosTerminalConfig> columns[] = {
        {"id", nullptr, &RavosTerminalConfig::id},
        {"type", nullptr, &RavosTerminalConfig::type},
        {"terminal_name", &RavosTerminalConfig::terminal_name, nullptr},
        {"condition", &RavosTerminalConfig::condition, nullptr},
        {"config", &RavosTerminalConfig::config, nullptr},
        {"data", &RavosTerminalConfig::data, nullptr},
    };
    FillFromRow(*this, columns, result, row);
}

RavosAccessDef::RavosAccessDef(DBResult* result, int row)
{
    static const Column<RavosAccessDef> columns[] = {
        {"code", nullptr, &RavosAccessDef::code},
        {"description", &RavosAccessDef::description, nullptr},
        {"flags", nullptr, &RavosAccessDef::flags},
        {"data", &RavosAccessDef::data, nullptr},
    };
    FillFromRow(*this, columns, result, row);
}

RavosEvent::RavosEvent(DBResult* result, int row)
{
    // The timestamp column is read as an int through CellToInt, so values beyond the int range
    // saturate.
    static const Column<RavosEvent> columns[] = {
        {"user", &RavosEvent::user, nullptr},
        {"id_type", &RavosEvent::id_type, nullptr},
        {"finger", nullptr, &RavosEvent::finger},
        {"terminal", &RavosEvent::terminal, nullptr},
        {"timestamp", nullptr, &RavosEvent::timestamp},
        {"description", &RavosEvent::description, nullptr},
        {"access_code", &RavosEvent::access_code, nullptr},
        {"uid", nullptr, &RavosEvent::uid},
    };
    FillFromRow(*this, columns, result, row);
}

RavosUserAccess::RavosUserAccess(DBResult* result, int row)
{
    // Flags is text here, while the other records read flags as a number.
    static const Column<RavosUserAccess> columns[] = {
        {"uid", nullptr, &RavosUserAccess::uid},
        {"name", &RavosUserAccess::name, nullptr},
        {"password", &RavosUserAccess::password, nullptr},
        {"level", nullptr, &RavosUserAccess::level},
        {"flags", &RavosUserAccess::flags, nullptr},
        {"active", nullptr, &RavosUserAccess::active},
    };
    FillFromRow(*this, columns, result, row);
}

int RavosJsonList::Count() const
{
    // Any other JSON type, including an invalid value, counts as empty.
    return value.GetType() == JsonValue::TypeArray ? value.ArrayLength() : 0;
}

std::string RavosTerminalStatus::GetName(int index) const { return TextMember(value, index, "name"); }
bool RavosTerminalStatus::GetEnrolling(int index) const { return BoolMember(value, index, "enrolling"); }
bool RavosTerminalStatus::GetActive(int index) const { return BoolMember(value, index, "active"); }
bool RavosTerminalStatus::GetNeedSync(int index) const { return BoolMember(value, index, "need_sync"); }
std::string RavosTerminalStatus::GetType(int index) const { return TextMember(value, index, "type"); }
int RavosTerminalStatus::GetVerMajor(int index) const { return IntMember(value, index, "ver_major"); }
int RavosTerminalStatus::GetVerMinor(int index) const { return IntMember(value, index, "ver_minor"); }
int RavosTerminalStatus::GetVerPlevel(int index) const { return IntMember(value, index, "ver_plevel"); }
int RavosTerminalStatus::GetError(int index) const { return IntMember(value, index, "error"); }

int RavosUserInfoList::GetUid(int index) const { return IntMember(value, index, "uid"); }
std::string RavosUserInfoList::GetName(int index) const { return TextMember(value, index, "name"); }
std::string RavosUserInfoList::GetRfid(int index) const { return TextMember(value, index, "rfid"); }
std::string RavosUserInfoList::GetPin(int index) const { return TextMember(value, index, "pin"); }

int RavosTemplateList::GetUid(int index) const { return IntMember(value, index, "uid"); }
int RavosTemplateList::GetFid(int index) const { return IntMember(value, index, "fid"); }
int RavosTemplateList::GetErr(int index) const { return IntMember(value, index, "err"); }

// The "users" array is put in place at construction because AddUser appends to whatever
// Get("users") returns and never creates it.
RavosUserList::RavosUserList() : value(JsonValue::NewObject())
{
    value.Set("users", JsonValue::NewArray());
}

void RavosUserList::SetCode(int code)
{
    // Calling it again replaces the earlier code.
    value.Set("code", JsonValue(code));
}

void RavosUserList::AddUser(int uid)
{
    // Each user becomes an object of its own, giving {"uid": n} in the array.
    JsonValue user = JsonValue::NewObject();
    user.Set("uid", JsonValue(uid));
    value.Get("users").Append(user);
}

RavosLabelList::RavosLabelList() : RavosJsonList(JsonValue::NewArray()) {}

void RavosLabelList::Add(const std::string& label, int code, const std::string& sublabel)
{
    JsonValue entry = JsonValue::NewObject();
    entry.Set("label", JsonValue(label));
    entry.Set("code", JsonValue(code));
    // An empty sublabel leaves the key out entirely rather than storing an empty text.
    if (!sublabel.empty())
        entry.Set("sublabel", JsonValue(sublabel));
    value.Append(entry);
}

bool RavosLabelList::Get(int index, std::string& label, int& code) const
{
    JsonValue entry = value.At(index);
    if (!entry.IsValid())
        return false;
    JsonValue l = entry.Get("label");
    JsonValue c = entry.Get("code");
    // Only presence is checked, not the JSON type of either member.
    if (!l.IsValid() || !c.IsValid())
        return false;
    label = l.GetString();
    code = c.GetInt();
    return true;
}

std::string RavosLabelList::ToString() const { return value.ToString(); }
bool RavosLabelList::Parse(const std::string& text) { return ParseInto(value, text); }

RavosFingerList::RavosFingerList() : RavosJsonList(JsonValue::NewArray()) {}

void RavosFingerList::Add(int finger, int code)
{
    JsonValue entry = JsonValue::NewObject();
    entry.Set("finger", JsonValue(finger));
    entry.Set("code", JsonValue(code));
    value.Append(entry);
}

bool RavosFingerList::Get(int index, int& finger, int& code) const
{
    // Reads the same way as RavosLabelList::Get: both members must be present, or false is
    // returned with the outputs untouched.
    JsonValue entry = value.At(index);
    if (!entry.IsValid())
        return false;
    JsonValue f = entry.Get("finger");
    JsonValue c = entry.Get("code");
    if (!f.IsValid() || !c.IsValid())
        return false;
    finger = f.GetInt();
    code = c.GetInt();
    return true;
}

std::string RavosFingerList::ToString() const { return value.ToString(); }
bool RavosFingerList::Parse(const std::string& text) { return ParseInto(value, text); }

}  // namespace Ravo
