/*
 * Checks the choice of the machine's own IPv4 address, first through a table of interface lists
 * given to the pure picker, then by walking the system's real interfaces inside a private network
 * namespace with three bridges added. Both expect any 127/8 address and any down interface to be
 * passed over, and the last remaining address to win.
 */
#include "platform/OwnAddress.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/support/PrivateNetwork.h"

using Platform::InterfaceAddress;

TEST(OwnAddress, PicksTheLastUpNonLoopbackAddress)
{
    struct Case {
        const char* name;
        std::vector<InterfaceAddress> addresses;
        const char* expected;
    };
    const Case cases[] = {
        {"none", {}, ""},
        {"loopback only", {{"lo", "127.0.0.1", true, true}}, ""},
        {"127/8 on another interface", {{"eth0", "127.0.1.1", true, false}}, ""},
        {"one LAN address", {{"lo", "127.0.0.1", true, true}, {"eth0", "192.168.5.20", true, false}}, "192.168.5.20"},
        {"last of two wins",
         {{"eth0", "192.168.5.20", true, false}, {"wlan0", "10.0.0.7", true, false}, {"lo", "127.0.0.1", true, true}},
         "10.0.0.7"},
        {"a down interface is skipped",
         {{"eth0", "192.168.5.20", true, false}, {"eth1", "10.0.0.7", false, false}},
         "192.168.5.20"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Platform::PickOwnIPv4Address(c.addresses), c.expected) << c.name;
}

// Real interfaces, in a network namespace of the test's own.
TEST(OwnAddress, WalksTheInterfacesOfTheSystem)
{
    std::string error;
    if (!korva_test::EnterPrivateNetwork(&error))
        GTEST_SKIP() << error;
    // A fresh namespace has only loopback up, so the answer is empty before any bridge exists.
    EXPECT_EQ(Platform::OwnIPv4Address(), "") << "only loopback is up";

    ASSERT_EQ(std::system("ip link add kv0 type bridge && ip addr add 10.9.8.7/24 dev kv0 && ip link set kv0 up"
                          " && ip link add kv1 type bridge && ip addr add 10.9.9.1/24 dev kv1 && ip link set kv1 up"
                          " && ip link add kv2 type bridge && ip addr add 10.9.10.1/24 dev kv2"),
              0);
    bool sawDown = false;
    for (const InterfaceAddress& a : Platform::ListIPv4Addresses())
        sawDown = sawDown || (a.interfaceName == "kv2" && a.address == "10.9.10.1" && !a.up);
    EXPECT_TRUE(sawDown);
    EXPECT_EQ(Platform::OwnIPv4Address(), "10.9.9.1");
}
