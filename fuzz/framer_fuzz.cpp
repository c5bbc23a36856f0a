// Feeds arbitrary bytes to the JSON-RPC framer, once whole and once cut into
// pieces chosen by the input itself; both must give the same answers.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "server/rpc/JsonRPC.h"
#include "server/base/StatCounter.h"

namespace {

// Wraps a plain function pointer as a functor; the captureless lambdas below convert to that
// pointer type.
struct Fn : Ravo::JsonRPCFunctor {
    explicit Fn(int (*f_)(Ravo::JsonRPCArgs&)) : f(f_) {}
    int Call(Ravo::JsonRPCArgs& args) override { return f(args); }
    int (*f)(Ravo::JsonRPCArgs&);
};

class Endpoint : public Ravo::JsonRPC {
public:
    // With limit 512 the base gets 512 and 2048; with limit 0 it gets 0 and -1.
    explicit Endpoint(int limit) : JsonRPC(limit, limit > 0 ? 4 * limit : -1)
    {
        RegisterMethod("Echo", new Fn([](Ravo::JsonRPCArgs& a) {
                           *a.result = *a.params;
                           return 1;
                       }));
        RegisterMethod("Add", new Fn([](Ravo::JsonRPCArgs& a) {
                           int x = 0, y = 0;
                           const char* s = nullptr;
                           // Fewer than two unpacked values means the two integers are not both
                           // there. The string is optional, so a null s is written as an empty
                           // one.
                           if (a.UnpackParams("[iis]", &x, &y, &s) < 2)
                               return 0;
                           a.PackResult("[isi]", x, s ? s : "", y);
                           return 1;
                       }));
        // Returns 0 on even ids and 1 on odd ones, so the id alone picks the outcome.
        RegisterMethod("Fail", new Fn([](Ravo::JsonRPCArgs& a) { return a.id % 2; }));
    }
    void OnResponse(int id, Ravo::JsonValue& result, Ravo::JsonValue& error) override
    {
        responses += std::to_string(id) + result.ToString() + error.ToString() + "\n";
    }
    std::string responses;
};

struct Run {
    std::string output;
    std::string responses;
    bool broken = false;
};

Run Feed(const uint8_t* data, size_t size, int limit, uint32_t seed)
{
    Run run;
    Endpoint e(limit);
    size_t at = 0;
    while (at < size) {
        size_t n = size - at;
        // Seed 0 hands over the rest at once. Any other seed steps a linear congruential generator
        // and cuts a piece of 1 to 97 bytes, since (seed >> 16) % 97 is 0 to 96.
        if (seed != 0) {
            seed = seed * 1103515245u + 12345u;
            n = std::min<size_t>(n, 1 + (seed >> 16) % 97);
        }
        // A negative return stops the feed and is recorded, so both runs must break at the same
        // point.
        if (e.ProcessInput(reinterpret_cast<const char*>(data) + at, n) < 0) {
            run.broken = true;
            break;
        }
        at += n;
    }
    run.output = e.OutputBuffer();
    run.responses = e.responses;
    return run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    // Bit 0 of the first byte picks the limit. OR-ing in 1 means the seed is never 0, so the
    // second run is always cut into pieces.
    const int limit = (data[0] & 1) ? 512 : 0;
    const uint32_t seed = data[0] | 1u;
    const uint32_t j = Ravo::StatGet(Ravo::StatJson);
    const Run whole = Feed(data + 1, size - 1, limit, 0);
    const Run pieces = Feed(data + 1, size - 1, limit, seed);
    if (whole.output != pieces.output || whole.responses != pieces.responses || whole.broken != pieces.broken)
        std::abort();
    // Both endpoints are destroyed inside Feed, so the StatJson counter must be back where it was.
    if (Ravo::StatGet(Ravo::StatJson) != j)
        std::abort();
    return 0;
}
