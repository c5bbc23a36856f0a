// The address-resolution table in the text layout of the Windows command
// "arp -a", which the client's parser reads: CRLF line ends, one block per
// interface, each entry a line of address, hardware address and "dynamic" or
// "static".
#pragma once

#include <string>

namespace Platform {

// Rewrites the text of /proc/net/arp. Incomplete entries (no hardware address
// yet) are left out, as Windows leaves them out of its list.
std::string FormatArpTable(const std::string& procNetArp);

// FormatArpTable of the live table; "" when it cannot be read.
std::string ArpTableText();

}  // namespace Platform
