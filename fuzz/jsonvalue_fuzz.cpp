// Parses arbitrary text, unpacks it with every format in use and checks that
// the written text reads back to itself and that no reference is leaked.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <json-c/json_object.h>

#include "server/rpc/JsonValue.h"
#include "server/base/StatCounter.h"

namespace {

// Reads up to the terminator, so every returned string is actually walked.
void Touch(const char* s)
{
    if (s && std::strlen(s) > (1u << 30))
        std::abort();
}

// Every out-variable starts set, so an unpack that fails part way leaves defined values. Some
// formats ask for more elements than the value may hold.
void Exercise(const Ravo::JsonValue& v)
{
    bool b = false;
    int i = 0, k = 0;
    double f = 0;
    const char* s = nullptr;
    const char* t = nullptr;
    json_object* o = nullptr;
    v.Unpack("[s]", &s);
    Touch(s);
    v.Unpack("[ss]", &s, &t);
    Touch(s);
    Touch(t);
    v.Unpack("[ii]", &i, &k);
    v.Unpack("[siii]", &s, &i, &k, &i);
    Touch(s);
    v.Unpack("[bfos]", &b, &f, &o, &s);
    Touch(s);
    v.Unpack("[ns]", &s);
    Touch(s);
    v.Unpack("b", &b);
    v.Unpack("i", &i);
    v.Unpack("f", &f);
    v.Unpack("s", &s);
    Touch(s);
    v.Unpack("o", &o);
    (void)v.GetBool();
    (void)v.GetInt();
    (void)v.GetDouble();
    (void)v.GetString();
    Touch(v.GetCString());
    const Ravo::JsonValue m = v.Get("method");
    (void)m.GetString();
    // When the length is 0, this asks for index -1.
    const Ravo::JsonValue e = v.At(v.ArrayLength() - 1);
    (void)e.ToString();
    Ravo::JsonValue copy = v;
    copy.Set("k", e);
    copy.Append(m);
    // The index ArrayLength() % 7 may lie past the end of the array.
    copy.PutAt(e, v.ArrayLength() % 7);
    (void)Ravo::JsonValue::Pack("[os]", v.AddRef(), "x").ToString();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const uint32_t j = Ravo::StatGet(Ravo::StatJson);
    {
        const std::string text(reinterpret_cast<const char*>(data), size);
        const Ravo::JsonValue v = Ravo::JsonValue::Parse(text);
        if (v.IsValid()) {
            Exercise(v);
            // Written text reads back; from the second round on it is stable.
            const std::string once = Ravo::JsonValue::Parse(text).ToString();
            // Text written from a valid parse must itself parse.
            const Ravo::JsonValue again = Ravo::JsonValue::Parse(once);
            if (!again.IsValid())
                std::abort();
            const std::string twice = again.ToString();
            if (Ravo::JsonValue::Parse(twice).ToString() != twice)
                std::abort();
        }
    }
    if (Ravo::StatGet(Ravo::StatJson) != j)
        std::abort();
    return 0;
}
