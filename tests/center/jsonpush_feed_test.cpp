// json_push_feed must do exactly what feeding the same bytes one at a time
// does: the same events, the same refused byte and the same error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "center/jsonpush.h"

namespace {

struct Outcome {
    std::vector<std::string> events;
    int accepted = 1;
    int finished = 0;
    int error = 0;
    int lastByte = 0;
    bool operator==(const Outcome& o) const
    {
        return events == o.events && accepted == o.accepted && finished == o.finished && error == o.error &&
               lastByte == o.lastByte;
    }
};

int Record(void* context, int type, const json_push_value* value)
{
    auto* run = static_cast<Outcome*>(context);
    std::string e = std::to_string(type);
    if (value && (type == JPUSH_T_STRING || type == JPUSH_T_KEY))
        e += ":" + std::string(value->vu.str.value, value->vu.str.length);
    else if (value && type == JPUSH_T_INTEGER)
        e += ":" + std::to_string(static_cast<long long>(value->vu.integer_value));
    run->events.push_back(e);
    return 1;
}

// Feeds the text in slices of `slice` bytes; 0 means one json_push_feed_char per byte.
Outcome Feed(const std::string& text, size_t slice)
{
    Outcome run;
    json_push_config config;
    json_push_config_init(&config);
    config.callback = Record;
    config.callback_ctx = &run;
    config.allow_comments = 1;
    json_push_state* jc = json_push_create(&config);
    for (size_t at = 0; at < text.size() && run.accepted; at += slice ? slice : 1) {
        if (slice == 0) {
            run.accepted = json_push_feed_char(jc, static_cast<unsigned char>(text[at]));
        } else {
            run.accepted = json_push_feed(jc, text.data() + at, std::min(slice, text.size() - at));
        }
    }
    run.finished = run.accepted ? json_push_finish(jc) : 0;
    run.error = json_push_last_error(jc);
    run.lastByte = jc->last_byte;
    json_push_destroy(jc);
    return run;
}

}  // namespace

TEST(JsonPushFeed, SlicesGiveWhatSingleBytesGive)
{
    const std::string longText(5000, 'x');  // grows the buffer past its inline part
    const std::vector<std::string> docs = {
        "{\"a\":[\"plain text\",\"\xc5\xa0koda \\\"RS\\\"\",\"\\u00e9\\ud83d\\ude00\",12,-3.5,true,null]}",
        "[\"" + longText + "\",\"" + longText + "\\n" + longText + "\"]",
        "/* note */ [\"a/*b*/c\" /* between */, \"d\"]",
        "[\"tab\tinside\"]",                // refused inside a string run
        "[\"ctl\x01 byte\", 1]",            // likewise
        "{\"k\":\"v\" \"w\"}",              // refused after a string
        "[\"unterminated",                   // refused at the finish
        "[\"bad escape \\q here\"]",
    };
    // Runs are scanned several bytes at a time: put each byte that ends one
    // at every place in such a group, beside bytes of 0x80 and above.
    std::vector<std::string> stops = docs;
    for (const char* stop : {"\"", "\\n", "\x1f", "\t", "\x7f\""}) {
        for (size_t at = 0; at < 17; ++at)
            stops.push_back("[\"" + std::string(at, 'a') + "\xc3\xa9" + stop + "b\xff\", 1]");
    }
    for (const std::string& doc : stops) {
        const Outcome single = Feed(doc, 0);
        for (size_t slice : {size_t(1), size_t(2), size_t(5), size_t(64), doc.size()})
            EXPECT_TRUE(Feed(doc, slice) == single) << "slices of " << slice << ": " << doc.substr(0, 60);
    }
}
