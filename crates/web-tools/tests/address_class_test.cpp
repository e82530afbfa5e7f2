// classify_address over every class, the embedded IPv4 forms and the edges of each block.

#include <gtest/gtest.h>

#include "vantro/web_tools/address_class.hpp"

namespace vantro::web_tools {
namespace {

TEST(AddressClass, EveryClassAndItsEdges) {
  struct Case {
    const char* address;
    const char* klass;  // nullptr: allowed
  };
  const Case cases[] = {
      {"127.0.0.1", "a loopback address"},
      {"127.255.255.254", "a loopback address"},
      {"::1", "a loopback address"},
      {"10.0.0.1", "a private address"},
      {"172.16.0.1", "a private address"},
      {"172.31.255.255", "a private address"},
      {"172.32.0.1", nullptr},
      {"192.168.1.1", "a private address"},
      {"169.254.169.254", "a link-local address"},
      {"fe80::1", "a link-local address"},
      {"100.64.0.1", "a carrier-NAT address"},
      {"100.127.255.255", "a carrier-NAT address"},
      {"100.128.0.1", nullptr},
      {"0.0.0.0", "not a routable address"},
      {"0.1.2.3", "not a routable address"},
      {"255.255.255.255", "not a routable address"},
      {"::", "not a routable address"},
      {"fd00::1", "a unique-local address"},
      {"fc00::1", "a unique-local address"},
      {"fec0::1", "a site-local address"},
      // IPv6 forms that carry an IPv4 address are judged by it.
      {"::ffff:10.0.0.1", "a private address"},
      {"::ffff:127.0.0.1", "a loopback address"},
      {"::ffff:8.8.8.8", nullptr},
      {"::0.0.0.2", "not a routable address"},
      {"::10.0.0.1", "a private address"},
      {"::ffff:0:169.254.169.254", "a link-local address"},
      {"64:ff9b::a9fe:a9fe", "a link-local address"},
      {"64:ff9b::808:808", nullptr},
      {"2002:c0a8:0101::1", "a private address"},
      {"2002:0808:0808::1", nullptr},
      // Special-purpose blocks beyond the private ones, and multicast.
      {"224.0.0.1", "a multicast address"},
      {"239.255.255.250", "a multicast address"},
      {"ff02::1", "a multicast address"},
      {"240.0.0.1", "a reserved address"},
      {"198.18.0.1", "a reserved address"},
      {"198.19.255.255", "a reserved address"},
      {"198.20.0.1", nullptr},
      {"192.0.2.1", "a reserved address"},
      {"2001:db8::1", "a reserved address"},
      {"2001:0:4136:e378::1", "a reserved address"},
      {"100::1", "a reserved address"},
      {"8.8.8.8", nullptr},
      {"2606:4700::1111", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    const auto ip = IpAddress::parse(c.address);
    ASSERT_TRUE(ip);
    const auto klass = classify_address(*ip);
    if (c.klass == nullptr) {
      EXPECT_FALSE(klass) << *klass;
    } else {
      EXPECT_EQ(klass.value_or("(allowed)"), c.klass);
    }
  }
}

TEST(AddressClass, ParseIsStrictAndTextIsStandard) {
  for (const char* text : {"", "localhost", "1.2.3", "01.2.3.4x", "[::1]", "fe80::1%eth0", "2130706433"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(IpAddress::parse(text));
  }
  EXPECT_EQ(IpAddress::parse("2001:0db8:0000:0000:0000:0000:0000:0001")->text(), "2001:db8::1");
  EXPECT_EQ(IpAddress::parse("::FFFF:10.0.0.1")->text(), "::ffff:10.0.0.1");
}

}  // namespace
}  // namespace vantro::web_tools
