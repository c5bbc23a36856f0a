/*
 * Rewrites the text of /proc/net/arp in the arp -a layout. FormatArpTable skips the title line and
 * splits each line into six whitespace fields. It keeps the entries whose flags carry ATF_COM and
 * writes their hardware addresses in lower case with dashes. Devices are listed in the order they
 * first appear, each with its interface index in hex. ArpTableText reads the live file whole and
 * passes it to FormatArpTable.
 */
#include "platform/ArpTable.h"

#include <net/if.h>
#include <net/if_arp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace Platform {

namespace {

struct Entry {
    std::string address;
    std::string hardware;
    std::string device;
    bool permanent;
};

// Pads to the width with spaces. A text already that wide gets one space, so columns never join;
// an 8-character address at width 22 gets 14 spaces.
std::string Padded(const std::string& text, size_t width)
{
    return text.size() >= width ? text + " " : text + std::string(width - text.size(), ' ');
}

}  // namespace

std::string FormatArpTable(const std::string& procNetArp)
{
    std::istringstream in(procNetArp);
    std::string line;
    std::getline(in, line);  // the column titles
    std::vector<Entry> entries;
    std::vector<std::string> devices;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string address, type, flags, hardware, mask, device;
        if (!(fields >> address >> type >> flags >> hardware >> mask >> device))
            continue;
        // The flags field is hex text: "0x6" has ATF_COM and ATF_PERM and lists as static, while
        // "0x2" lists as dynamic.
        const unsigned long flagBits = std::strtoul(flags.c_str(), nullptr, 16);
        if (!(flagBits & ATF_COM))
            continue;
        std::replace(hardware.begin(), hardware.end(), ':', '-');
        std::transform(hardware.begin(), hardware.end(), hardware.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        entries.push_back({address, hardware, device, (flagBits & ATF_PERM) != 0});
        if (std::find(devices.begin(), devices.end(), device) == devices.end())
            devices.push_back(device);
    }

    std::string out;
    for (const std::string& device : devices) {
        char index[32];
        // if_nametoindex gives 0 for a name it does not know, which prints as 0x0.
        std::snprintf(index, sizeof index, "0x%x", if_nametoindex(device.c_str()));
        out += "\r\nInterface: " + device + " --- " + index + "\r\n";
        out += "  Internet Address      Physical Address      Type\r\n";
        for (const Entry& entry : entries) {
            if (entry.device != device)
                continue;
            out += "  " + Padded(entry.address, 22) + Padded(entry.hardware, 22)
                   + (entry.permanent ? "static" : "dynamic") + "   \r\n";
        }
    }
    return out;
}

std::string ArpTableText()
{
    std::ifstream in("/proc/net/arp");
    if (!in)
        return std::string();
    std::ostringstream all;
    all << in.rdbuf();
    return FormatArpTable(all.str());
}

}  // namespace Platform
