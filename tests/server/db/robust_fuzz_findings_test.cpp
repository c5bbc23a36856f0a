// Inputs that fuzzing turned up, checked against the library itself. Each one
// is also a seed of its fuzz target (fuzz/corpus/<target>/).
#include <gtest/gtest.h>

#include <climits>

#include "server/db/JsonDBResult.h"
#include "server/rpc/JsonValue.h"

namespace {

// dbresult/int_min_counts: the lowest int as both counts. The harness stepped
// below the count and overflowed; the reader must give no row and no name.
TEST(FuzzFindings, QueryResultWithLowestIntCounts)
{
    Ravo::JsonDBResult reader(Ravo::JsonValue::Parse(
        R"({"nrows":-2147483648,"ncols":-2147483648,"data":["a"],"schema":["x"]})"));
    EXPECT_EQ(INT_MIN, reader.GetRows());
    EXPECT_EQ(INT_MIN, reader.GetCols());
    for (int i : {INT_MIN, -1, 0, 1, INT_MAX}) {
        EXPECT_EQ(nullptr, reader.GetRow(i)) << i;
        EXPECT_EQ(nullptr, reader.GetSchema(i)) << i;
    }
}

}  // namespace
