/*
 * Tests Platform::FormatArpTable, which turns /proc/net/arp text into a CRLF listing in the
 * Windows layout, and Platform::ArpTableText, which does the same for the live table. A helper
 * splits the output the way the client reads it, so the checks see the same fields the client
 * would. The last test builds its own neighbours in a private network namespace, and it is skipped
 * where no such namespace can be entered.
 */
#include "platform/ArpTable.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <vector>

#include "tests/support/PrivateNetwork.h"

namespace {

// The fields of each line as the client's reader takes them: lines cut at
// CRLF, trimmed, blanks collapsed, split at one blank.
std::vector<std::vector<std::string>> ReadLikeTheClient(const std::string& text)
{
    std::vector<std::vector<std::string>> lines;
    size_t start = 0;
    for (;;) {
        // Only CRLF ends a line here. A bare LF would be read as a blank by the word stream, and
        // two lines' fields would merge into one entry.
        const size_t end = text.find("\r\n", start);
        std::istringstream words(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        std::vector<std::string> fields;
        for (std::string w; words >> w;)
            fields.push_back(w);
        // Empty lines are kept as empty field lists, and the size check below drops them.
        lines.push_back(fields);
        if (end == std::string::npos)
            break;
        start = end + 2;
    }
    return lines;
}

// The 0x0 line, with its all-zero address, is the incomplete entry that is expected to be dropped.
// The 0x2 lines are expected as dynamic and the 0x6 line as static.
const char kProcArp[] =
    "IP address       HW type     Flags       HW address            Mask     Device\n"
    "192.168.0.7      0x1         0x2         00:1A:2b:3c:4d:5e     *        eth0\n"
    "192.168.0.9      0x1         0x0         00:00:00:00:00:00     *        eth0\n"
    "192.168.0.1      0x1         0x6         aa:bb:cc:dd:ee:ff     *        eth0\n"
    "10.0.0.3         0x1         0x2         02:00:00:00:00:03     *        wlan0\n";

}  // namespace

TEST(ArpTable, WindowsLayoutFromProcNetArp)
{
    const std::string text = Platform::FormatArpTable(kProcArp);
    // If the text held no LF at all, npos + 1 wraps to 0, so this check fails too.
    EXPECT_EQ(text.find('\n'), text.find("\r\n") + 1) << "every line ends in CRLF";
    for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1))
        ASSERT_EQ(text[at - 1], '\r') << at;

    std::vector<std::vector<std::string>> entries;
    for (const auto& fields : ReadLikeTheClient(text)) {
        // Headers and Interface lines fall out here. The expected fields show addresses
        // lower-cased, with dashes in place of colons.
        if (fields.size() >= 3 && (fields[2] == "dynamic" || fields[2] == "static"))
            entries.push_back(fields);
    }
    const std::vector<std::vector<std::string>> expected = {
        {"192.168.0.7", "00-1a-2b-3c-4d-5e", "dynamic"},
        {"192.168.0.1", "aa-bb-cc-dd-ee-ff", "static"},
        {"10.0.0.3", "02-00-00-00-00-03", "dynamic"},
    };
    EXPECT_EQ(entries, expected) << text;  // the incomplete entry is left out
    EXPECT_NE(text.find("Interface: eth0"), std::string::npos);
    EXPECT_NE(text.find("Interface: wlan0"), std::string::npos);
}

TEST(ArpTable, EmptyAndBrokenInput)
{
    // Empty input, a header alone and a line with too few fields each give empty text.
    EXPECT_EQ(Platform::FormatArpTable(""), "");
    EXPECT_EQ(Platform::FormatArpTable("IP address       HW type     Flags       HW address            Mask     Device\n"),
              "");
    EXPECT_EQ(Platform::FormatArpTable("title\n192.168.0.7 0x1 0x2\n\n"), "");
}

// The live table, in a network namespace of the test's own.
TEST(ArpTable, ReadsTheSystemTable)
{
    std::string error;
    if (!korva_test::EnterPrivateNetwork(&error))
        GTEST_SKIP() << error;
    // A fresh namespace has no neighbours yet, so the table text starts empty.
    EXPECT_EQ(Platform::ArpTableText(), "");
    ASSERT_EQ(std::system("ip link add kv0 type veth peer name kv1 && ip addr add 10.7.0.1/24 dev kv0"
                          " && ip link set kv0 up && ip link set kv1 up"
                          " && ip neigh add 10.7.0.9 lladdr 02:00:00:00:00:09 dev kv0 nud permanent"
                          " && ip neigh add 10.7.0.8 lladdr 02:00:00:00:00:08 dev kv0 nud reachable"),
              0);
    const std::string text = Platform::ArpTableText();
    EXPECT_NE(text.find("Interface: kv0"), std::string::npos) << text;
    // The permanent neighbour is expected as static and the reachable one as dynamic.
    EXPECT_NE(text.find("10.7.0.9              02-00-00-00-00-09     static"), std::string::npos) << text;
    EXPECT_NE(text.find("10.7.0.8              02-00-00-00-00-08     dynamic"), std::string::npos) << text;
}
