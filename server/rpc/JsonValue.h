// Reference-counted handle of one json-c value, with format-driven packing.
#pragma once

#include <cstdarg>
#include <string>

struct json_object;

namespace Ravo {

// Holds one json-c reference. An empty handle stands for "no value" and for
// JSON null alike. Copies share the value (no deep copy); a handle and all its
// copies belong to one thread at a time.
//
// In the service build every reference held by a handle (and every one taken
// with AddRef) is counted in statistics counter J; references that a container
// holds on its members are json-c's own and are not counted.
class JsonValue {
public:
    // Type numbers, as GetType returns them.
    enum Type { TypeNull = 0, TypeBool = 1, TypeDouble = 2, TypeInt = 3, TypeObject = 4, TypeArray = 5, TypeString = 6 };

    static JsonValue NewObject();
    static JsonValue NewArray();
    static JsonValue Null();
    // A double written as exactly this text, which must be a JSON number.
    static JsonValue NumberText(const std::string& text);

    JsonValue();
    // Adopts the caller's reference (for instance one from AddRef); adds none.
    explicit JsonValue(json_object* object);
    JsonValue(bool value);
    JsonValue(int value);
    JsonValue(double value);
    JsonValue(const char* text);  // a null pointer gives an empty handle
    JsonValue(const std::string& text);
    JsonValue(const char* bytes, int length);
    JsonValue(const JsonValue& other);
    JsonValue& operator=(const JsonValue& other);
    ~JsonValue();

    // Takes one more reference and hands it to the caller (null when empty).
    json_object* AddRef() const;
    // Drops one reference without clearing the handle: the counterpart of an
    // AddRef whose reference was not handed on.
    void Release() const;

    int GetType() const;
    bool IsValid() const { return object != nullptr; }
    bool GetBool() const;
    int GetInt() const;
    double GetDouble() const;
    std::string GetString() const;     // "null" when empty
    const char* GetCString() const;    // null when empty
    std::string ToString() const;      // "" when empty

    JsonValue Get(const std::string& key) const;
    int Set(const std::string& key, const JsonValue& value);
    int Remove(const std::string& key);
    int ArrayLength() const;
    int Append(const JsonValue& value);
    int PutAt(const JsonValue& value, int index);
    JsonValue At(int index) const;

    static JsonValue Parse(const std::string& text);

    // Letters: [ ] b f i n o s (see the .cpp for the arguments each takes).
    static JsonValue Pack(const char* fmt, ...);
    static JsonValue VPack(const char* fmt, va_list args);
    int Unpack(const char* fmt, ...) const;
    int VUnpack(const char* fmt, va_list args) const;

    // The raw value, borrowed: no reference is added.
    json_object* Object() const { return object; }

private:
    json_object* object;
};

}  // namespace Ravo
