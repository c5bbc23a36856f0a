/*
 * Parses the answer text in one pass with a JsonScanner. It requires an object whose keys are
 * exactly result, error and id, each once and in any order. The result object is read into a fresh
 * TextDBResult, error must be null and id must equal the expected id. Any other key, a different
 * shape or trailing text returns false.
 */
#include "server/client/QueryAnswerReader.h"

#include "server/rpc/JsonScanner.h"

namespace Ravo {

bool QueryAnswerReader::Read(const std::string& text, int expectedId)
{
    JsonScanner scanner(text.data(), text.size());
    std::unique_ptr<TextDBResult> read(new TextDBResult);
    bool seenResult = false, seenError = false, seenId = false;
    int id = 0;
    std::string key;
    if (!scanner.Take('{'))
        return false;
    do {
        key.clear();
        if (!scanner.ReadString(key) || !scanner.Take(':'))
            return false;
        bool* seen;
        bool ok;
        if (key == "result") {
            seen = &seenResult;
            ok = read->Read(scanner);
        } else if (key == "error") {
            seen = &seenError;
            ok = scanner.TakeNull();
        } else if (key == "id") {
            seen = &seenId;
            ok = scanner.ReadInt(id);
        } else {
            return false;
        }
        // A key that repeats is refused, as is a value that did not scan.
        if (!ok || *seen)
            return false;
        *seen = true;
    } while (scanner.Take(','));
    if (!scanner.Take('}') || !scanner.AtEnd() || !seenResult || !seenError || !seenId || id != expectedId)
        return false;
    // Only a fully accepted answer replaces the stored result; a refused one leaves it as it was.
    result = std::move(read);
    return true;
}

}  // namespace Ravo
