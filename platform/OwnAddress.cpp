/*
 * Lists IPv4 interface addresses with getifaddrs as dotted text, each with its up and loopback
 * flags, then picks one of them.
 */
#include "platform/OwnAddress.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace Platform {

std::vector<InterfaceAddress> ListIPv4Addresses()
{
    std::vector<InterfaceAddress> found;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return found;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        // Entries with no address or another family, such as IPv6, are skipped.
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET)
            continue;
        char text[INET_ADDRSTRLEN] = {};
        const in_addr& address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr;
        if (!inet_ntop(AF_INET, &address, text, sizeof text))
            continue;
        InterfaceAddress item;
        item.interfaceName = entry->ifa_name ? entry->ifa_name : "";
        item.address = text;
        item.up = (entry->ifa_flags & IFF_UP) != 0;
        item.loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
        found.push_back(item);
    }
    // Reached on every path after a successful getifaddrs, since the loop only skips entries.
    freeifaddrs(list);
    return found;
}

std::string PickOwnIPv4Address(const std::vector<InterfaceAddress>& addresses)
{
    std::string own;
    for (const InterfaceAddress& item : addresses) {
        if (!item.up || item.loopback || item.address.compare(0, 4, "127.") == 0)
            continue;
        own = item.address;
    }
    return own;
}

std::string OwnIPv4Address()
{
    return PickOwnIPv4Address(ListIPv4Addresses());
}

}  // namespace Platform
