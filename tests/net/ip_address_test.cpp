// Address and network texts, containment and the IPv4-before-IPv6 rule.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "net/ip_address.h"
#include "net/ip_network.h"

namespace quarlin::net {
namespace {

// Each text is tried with fromString, which returns whether it parsed, and with the string
// constructor. The constructor must throw std::invalid_argument for exactly the texts fromString
// rejects.
TEST(IPAddressText, ParsesAndPrintsBothFamilies) {
  struct Case {
    const char* text;
    bool ok;
    bool v4;
    const char* printed;
    const char* why;
  };
  const Case cases[] = {
      {"10.0.0.1", true, true, "10.0.0.1", "dotted decimal"},
      {"255.255.255.255", true, true, "255.255.255.255", "broadcast"},
      {"256.0.0.1", false, false, "", "octet out of range"},
      {"10.0.0", false, false, "", "three parts"},
      {"10.0.0.1 ", false, false, "", "trailing blank"},
      {"", false, false, "", "empty"},
      {"fe80:0:0:0:0:0:0:1", true, false, "fe80::1", "printed in compressed form"},
      {"::", true, false, "::", "unspecified"},
      {"FD00::ABCD", true, false, "fd00::abcd", "printed in lower case"},
      {"::ffff:10.0.0.1", true, false, "::ffff:10.0.0.1", "mapped IPv4 stays IPv6"},
      {"[fe80::1]", false, false, "", "brackets are not part of an address"},
      {"fe80::1::2", false, false, "", "two gaps"},
  };
  for (const Case& c : cases) {
    // A default-constructed address serves as the output. Its contents are only checked when
    // parsing succeeds.
    IPAddress a;
    // ASSERT stops the whole test at the first mismatch, since the checks that follow read a.
    ASSERT_EQ(IPAddress::fromString(c.text, a), c.ok) << c.why;
    if (!c.ok) {
      EXPECT_THROW(IPAddress{std::string(c.text)}, std::invalid_argument) << c.why;
      continue;
    }
    EXPECT_EQ(a.isIPv4(), c.v4) << c.why;
    // IPv6 is printed compressed and in lower case. A mapped IPv4 address keeps its dotted tail
    // but still reports as IPv6.
    EXPECT_EQ(a.toString(), c.printed) << c.why;
  }
}

TEST(IPAddressText, ByteOrderAndComparison) {
  IPv4Address a("10.1.2.3");
  // toBytes is in network order: byte 0 is the first dotted number (10) and byte 3 is the last
  // (3). toInt fed back into the constructor must give an equal address.
  EXPECT_EQ(a.toBytes()[0], 10);
  EXPECT_EQ(a.toBytes()[3], 3);
  EXPECT_EQ(IPv4Address(a.toInt()), a);
  EXPECT_LT(IPv4Address("9.255.255.255"), IPv4Address("10.0.0.0"));
  // Every IPv4 address sorts before every IPv6 one, even the highest IPv4 against "::".
  EXPECT_LT(IPAddress(IPv4Address("255.255.255.255")), IPAddress(IPv6Address("::")));
  // The all-zero addresses of the two families are unequal, so the family is part of an address's
  // identity.
  EXPECT_NE(IPAddress(IPv4Address("0.0.0.0")), IPAddress(IPv6Address("::")));
  EXPECT_TRUE(IPv4Address("224.0.0.1").isMulticast());
  EXPECT_FALSE(IPv4Address("223.255.255.255").isMulticast());
}

TEST(IPNetworkText, ParsesPrefixAndNetmaskForms) {
  struct Case {
    const char* text;
    bool ok;
    bool v4;
    const char* printed;
    const char* why;
  };
  const Case cases[] = {
      {"10.0.0.0/8", true, true, "10.0.0.0/8", "prefix length"},
      {"192.168.1.0/255.255.255.0", true, true, "192.168.1.0/24", "netmask"},
      {"10.1.2.3/8", true, true, "10.0.0.0/8", "host bits are cleared"},
      {"0.0.0.0/0", true, true, "0.0.0.0/0", "everything"},
      {"10.0.0.1/32", true, true, "10.0.0.1/32", "one address"},
      {"10.0.0.1", false, false, "", "a bare address is not a network"},
      {"10.0.0.0/33", false, false, "", "prefix too long"},
      {"10.0.0.0/", false, false, "", "empty prefix"},
      {"10.0.0.0/-1", false, false, "", "negative prefix"},
      {"10.0.0.0/ 8", false, false, "", "blank in the prefix"},
      {"10.0.0.0/255.0.255.0", false, false, "", "netmask with a hole"},
      {"fd00::/8", true, false, "fd00::/8", "IPv6 prefix"},
      {"fd00::1/ff00::", true, false, "fd00::/8", "IPv6 netmask"},
      {"fd00::/129", false, false, "", "IPv6 prefix too long"},
      {"fd00::", false, false, "", "bare IPv6 address"},
      {"nonsense/8", false, false, "", "not an address"},
  };
  for (const Case& c : cases) {
    // n starts as a valid /32 network and is overwritten only when fromString succeeds.
    IPNetwork n(IPv4Network(IPv4Address(), 32));
    ASSERT_EQ(IPNetwork::fromString(c.text, n), c.ok) << c.why;
    if (!c.ok) {
      EXPECT_THROW(IPNetwork{std::string(c.text)}, std::invalid_argument) << c.why;
      continue;
    }
    EXPECT_EQ(n.isIPv4Network(), c.v4) << c.why;
    EXPECT_EQ(n.toString(), c.printed) << c.why;
    // The throwing string constructor must give the same printed form as fromString.
    EXPECT_EQ(IPNetwork(std::string(c.text)).toString(), c.printed) << c.why;
  }
}

TEST(IPNetworkText, NetmaskPrefixAndRange) {
  IPv4Network n("172.16.0.0/12");
  EXPECT_EQ(n.getPrefixLen(), 12);
  // A prefix of 12 is 8 one-bits and then 4, giving 255.240.0.0. The highest address sets the 20
  // host bits: 16 | 15 = 31 in the second octet. The count is 2^20 = 1048576.
  EXPECT_EQ(n.getNetmask(), "255.240.0.0");
  EXPECT_EQ(n.getLowestAddress().toString(), "172.16.0.0");
  EXPECT_EQ(n.getHighestAddress().toString(), "172.31.255.255");
  EXPECT_EQ(n.getTotalAddressCount(), 1048576u);
  IPv6Network n6("2001:db8::/32");
  // A /32 in IPv6 is two full 16-bit groups, printed as ffff:ffff::. The highest address sets all
  // 96 remaining bits.
  EXPECT_EQ(n6.getNetmask(), "ffff:ffff::");
  EXPECT_EQ(n6.getHighestAddress().toString(), "2001:db8:ffff:ffff:ffff:ffff:ffff:ffff");
}

TEST(IPNetworkContainment, AddressesAndSubnets) {
  struct Case {
    const char* network;
    const char* address;
    bool inside;
    const char* why;
  };
  const Case cases[] = {
      {"10.0.0.0/8", "10.255.255.255", true, "last address"},
      {"10.0.0.0/8", "11.0.0.0", false, "next network"},
      {"192.168.1.0/255.255.255.0", "192.168.1.77", true, "netmask form"},
      {"0.0.0.0/0", "1.2.3.4", true, "default route holds everything"},
      {"10.0.0.0/8", "::ffff:10.0.0.1", false, "no containment across families"},
      {"fd00::/8", "fdff::1", true, "IPv6"},
      {"fd00::/8", "fe00::1", false, "IPv6 outside"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IPNetwork(std::string(c.network)).includes(IPAddress(std::string(c.address))), c.inside) << c.why;
  }
  // A network includes a longer-prefix subnet lying inside it, but not the reverse. It never
  // includes a network of the other family.
  EXPECT_TRUE(IPNetwork(std::string("10.0.0.0/8")).includes(IPNetwork(std::string("10.1.0.0/16"))));
  EXPECT_FALSE(IPNetwork(std::string("10.1.0.0/16")).includes(IPNetwork(std::string("10.0.0.0/8"))));
  EXPECT_FALSE(IPNetwork(std::string("10.0.0.0/8")).includes(IPNetwork(std::string("fd00::/8"))));
  // matchNetwork checks the same relation from the address's side.
  EXPECT_TRUE(IPv4Address("10.9.9.9").matchNetwork(IPv4Network("10.0.0.0/8")));
}

}  // namespace
}  // namespace quarlin::net
