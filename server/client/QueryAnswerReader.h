// Reads the answer to a query call, { "result": <query-result object>,
// "error": null, "id": n }, straight into a TextDBResult. Any other shape is
// declined and goes the general way (JsonDBResult over the parsed value).
#pragma once

#include <memory>
#include <string>

#include "server/db/TextDBResult.h"
#include "server/net/JsonTextReader.h"

namespace Ravo {

class QueryAnswerReader : public JsonTextReader {
public:
    bool Read(const std::string& text, int expectedId) override;
    // The result read, owned by the caller; null when none was.
    DBResult* Take() { return result.release(); }

private:
    std::unique_ptr<TextDBResult> result;
};

}  // namespace Ravo
