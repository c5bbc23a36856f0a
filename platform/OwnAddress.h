// The PC's own IPv4 address on its network. Windows resolved the host name;
// Debian maps the host name to 127.0.1.1, so the interfaces are walked instead.
#pragma once

#include <string>
#include <vector>

namespace Platform {

struct InterfaceAddress {
    std::string interfaceName;
    std::string address;  // dotted IPv4
    bool up = false;
    bool loopback = false;
};

// Every IPv4 address of every interface, in the order the system lists them.
std::vector<InterfaceAddress> ListIPv4Addresses();

// The last address of an up, non-loopback interface (127.0.0.0/8 counts as
// loopback whatever the interface); empty when there is none.
std::string PickOwnIPv4Address(const std::vector<InterfaceAddress>& addresses);

// PickOwnIPv4Address over ListIPv4Addresses.
std::string OwnIPv4Address();

}  // namespace Platform
