// The framer passes over the plain bytes of a string in one step; the input
// limit must still stop it at the very byte that passes the limit.
#include <gtest/gtest.h>

#include <string>

#include "server/rpc/JsonRPC.h"

namespace {

struct Echo : Ravo::JsonRPCFunctor {
    int Call(Ravo::JsonRPCArgs& args) override
    {
        *args.result = *args.params;
        return 1;
    }
};

// A request whose text holds two long plain runs, an escaped quote between
// them and a backslash pair after them.
const std::string kRequest = "{\"method\":\"Echo\",\"params\":[\"" + std::string(40, 'a') + "\\\"" +
                             std::string(30, 'b') + "\\\\\"],\"id\":1}";

}  // namespace

TEST(JsonRPCFramingRuns, InputLimitStopsAtTheFirstByteOverIt)
{
    for (size_t limit = 20; limit <= kRequest.size() + 1; ++limit) {
        for (size_t piece : {kRequest.size(), size_t(1), size_t(7), size_t(33)}) {
            Ravo::JsonRPC rpc(static_cast<int>(limit), -1);
            rpc.RegisterMethod("Echo", new Echo);
            int last = 0;
            for (size_t at = 0; at < kRequest.size() && last >= 0; at += piece)
                last = rpc.ProcessInput(kRequest.data() + at, std::min(piece, kRequest.size() - at));
            const std::string where = "limit " + std::to_string(limit) + ", pieces of " + std::to_string(piece);
            if (kRequest.size() <= limit) {
                EXPECT_EQ(1, last) << where;
                EXPECT_NE(std::string::npos, rpc.OutputBuffer().find(std::string(30, 'b'))) << where;
            } else {
                EXPECT_EQ(-1, last) << where;
                // The refused byte is kept with those before it.
                EXPECT_EQ(kRequest.substr(0, limit + 1), rpc.InputBuffer()) << where;
            }
        }
    }
}
