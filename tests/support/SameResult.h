// Whether two result sets read the same through every call of the DBResult
// interface, over a bounded sample of rows and columns with the edges that bad
// counts point at. Returns "" when they do, else what differs first.
#pragma once

#include <climits>
#include <cstdint>
#include <string>

#include "server/db/DBResult.h"

namespace korva_test {

inline std::string SameResult(Ravo::DBResult& a, Ravo::DBResult& b)
{
    auto text = [](const char* s) { return s ? "\"" + std::string(s) + "\"" : std::string("null"); };
    if (a.GetError() != b.GetError())
        return "error " + std::to_string(a.GetError()) + " / " + std::to_string(b.GetError());
    if (a.GetRows() != b.GetRows() || a.GetCols() != b.GetCols())
        return "counts";
    const int rows = a.GetRows(), cols = a.GetCols();
    auto below = [](int n) { return n == INT32_MIN ? n : n - 1; };
    const int probes[] = {-1, 0, 1, 2, 3, 7, 63, 1023, 1024, 65535, below(rows), rows, rows / 2,
                          below(cols), cols, INT32_MAX};
    for (int col : probes)
        if (text(a.GetSchema(col)) != text(b.GetSchema(col)))
            return "schema " + std::to_string(col);
    for (int row : probes) {
        const char** x = a.GetRow(row);
        const char** y = b.GetRow(row);
        if (!x != !y)
            return "row " + std::to_string(row) + " present on one side only";
        for (int c = 0; x && c < cols; ++c)
            if (text(x[c]) != text(y[c]))
                return "cell " + std::to_string(row) + "," + std::to_string(c) + ": " + text(x[c]) + " / " +
                       text(y[c]);
    }
    return "";
}

}  // namespace korva_test
