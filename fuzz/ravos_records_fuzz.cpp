// Feeds arbitrary answers to the typed clients' records: row records over a
// received result set, and the JSON records' accessors and parsers.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "server/db/JsonDBResult.h"
#include "server/rpc/JsonValue.h"
#include "server/client/RavosRecords.h"

namespace {

// Caps the indices probed. Even a huge claimed count costs at most 66 calls per loop, from -1 to
// 64.
const int kMaxIndex = 64;

// A negative count stays negative, and the loops starting at -1 then do not run. A count of 0
// still probes -1 and 0.
int Bound(int n)
{
    return n < kMaxIndex ? n : kMaxIndex;
}

void Touch(const std::string& s)
{
    if (s.size() > (1u << 30))
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    Ravo::JsonValue value = Ravo::JsonValue::Parse(text);

    Ravo::JsonDBResult result(value);
    // Probes -1 and the index equal to the count, one past the last row.
    for (int row = -1; row <= Bound(result.GetRows()); ++row) {
        Touch(Ravo::RavosTerminal(&result, row).name);
        Touch(Ravo::RavosTerminalConfig(&result, row).data);
        Touch(Ravo::RavosAccessDef(&result, row).description);
        Touch(Ravo::RavosEvent(&result, row).user);
        Touch(Ravo::RavosUserAccess(&result, row).flags);
    }

    Ravo::RavosTerminalStatus status(value);
    Ravo::RavosUserInfoList infos(value);
    Ravo::RavosTemplateList templates(value);
    // One index runs over three lists, bounded by status alone, so infos and templates also get
    // indices past their own ends.
    for (int i = -1; i <= Bound(status.Count()); ++i) {
        Touch(status.GetName(i));
        Touch(status.GetType(i));
        (void)status.GetVerMajor(i);
        (void)status.GetActive(i);
        Touch(infos.GetPin(i));
        (void)infos.GetUid(i);
        (void)templates.GetErr(i);
    }

    Ravo::RavosLabelList labels;
    Ravo::RavosFingerList fingers;
    bool labelsParsed = labels.Parse(text);
    bool fingersParsed = fingers.Parse(text);
    // Both list parsers must accept exactly the texts that JsonValue parses as valid.
    if (labelsParsed != fingersParsed || labelsParsed != value.IsValid())
        std::abort();
    for (int i = -1; i <= Bound(labels.Count()); ++i) {
        std::string label;
        int code = 0, finger = 0;
        if (labels.Get(i, label, code))
            Touch(label);
        // The fingers list is indexed with the labels' count, not its own.
        fingers.Get(i, finger, code);
    }
    Touch(labels.ToString());
    return 0;
}
