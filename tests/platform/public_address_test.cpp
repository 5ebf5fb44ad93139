/*
 * Checks platform::is_public against fixed address tables. The IPv4 table probes each excluded
 * range at both ends and one step beyond each end, so an off-by-one in a prefix length fails a
 * case. The IPv6 table checks that addresses carrying an IPv4 address (mapped, NAT64 and 6to4
 * forms) are judged by that embedded IPv4 address, and probes each excluded IPv6 prefix at its
 * edges and neighbours.
 */
#include "platform/public_address.hpp"

#include <gtest/gtest.h>

namespace {

// asio::ip::make_address throws on text it cannot parse, so a mistyped case fails the test loudly
// rather than counting as non-public.
bool is_public(const char* text) { return platform::is_public(asio::ip::make_address(text)); }

TEST(PublicAddress, IPv4RangesAtTheirEdges) {
  struct Case {
    const char* address;
    bool is_public;
  };
  // The first and last address of each excluded range and one on either side.
  const Case cases[] = {
      {"0.0.0.0", false},         {"0.255.255.255", false},   {"1.0.0.0", true},
      {"9.255.255.255", true},    {"10.0.0.0", false},        {"10.255.255.255", false},  {"11.0.0.0", true},
      {"100.63.255.255", true},   {"100.64.0.0", false},      {"100.127.255.255", false}, {"100.128.0.0", true},
      {"126.255.255.255", true},  {"127.0.0.0", false},       {"127.255.255.255", false}, {"128.0.0.0", true},
      {"169.253.255.255", true},  {"169.254.0.0", false},     {"169.254.255.255", false}, {"169.255.0.0", true},
      {"172.15.255.255", true},   {"172.16.0.0", false},      {"172.31.255.255", false},  {"172.32.0.0", true},
      {"191.255.255.255", true},  {"192.0.0.0", false},       {"192.0.0.9", false},       {"192.0.0.10", false},
      {"192.0.0.255", false},     {"192.0.1.0", true},        {"192.0.1.255", true},      {"192.0.2.0", false},
      {"192.0.2.255", false},     {"192.0.3.0", true},        {"192.88.99.1", true},      {"192.167.255.255", true},
      {"192.168.0.0", false},     {"192.168.255.255", false}, {"192.169.0.0", true},      {"198.17.255.255", true},
      {"198.18.0.0", false},      {"198.19.255.255", false},  {"198.20.0.0", true},       {"198.51.99.255", true},
      {"198.51.100.0", false},    {"198.51.100.255", false},  {"198.51.101.0", true},     {"203.0.112.255", true},
      {"203.0.113.0", false},     {"203.0.113.255", false},   {"203.0.114.0", true},      {"223.255.255.255", true},
      {"224.0.0.0", false},       {"239.255.255.255", false}, {"240.0.0.0", false},       {"255.255.255.255", false},
      {"8.8.8.8", true},
  };
  // Each failure prints the address, since the loop gives no other trace of which case failed.
  for (const Case& c : cases) EXPECT_EQ(is_public(c.address), c.is_public) << c.address;
}

TEST(PublicAddress, IPv6TableFromTheTop) {
  struct Case {
    const char* address;
    bool is_public;
  };
  const Case cases[] = {
      // IPv4 carried in IPv6 is judged as IPv4.
      {"::ffff:10.0.0.1", false}, {"::ffff:8.8.8.8", true}, {"::ffff:127.0.0.1", false},
      {"::fffe:10.0.0.1", true},  {"0:0:0:0:1:ffff:a00:1", true},
      {"64:ff9b::7f00:1", false}, {"64:ff9b::808:808", true}, {"64:ff9b::a00:1", false},
      {"2002:c0a8:0101::", false}, {"2002:0808:0808::", true}, {"2002:0a00:0001:ffff::1", false},
      {"2002:0808:0808:1::1", true}, {"2002::", false},
      // Unspecified and loopback only; the deprecated compatible form is public.
      {"::", false}, {"::1", false}, {"::2", true}, {"::10.0.0.1", true}, {"::ffff:0:10.0.0.1", true},
      // Link-local, multicast, unique local.
      {"fe80::", false}, {"febf:ffff::1", false}, {"fec0::1", true}, {"fe7f::1", true},
      {"ff00::", false}, {"ff02::1", false}, {"feff::1", true},
      {"fc00::", false}, {"fdff:ffff::1", false}, {"fbff::1", true},
      // The rest of 64:ff9b::/32 and its neighbours.
      {"64:ff9b:1::1", false}, {"64:ff9a::1", true}, {"64:ff9c::1", true}, {"64::1", true},
      {"64:ff9b::1:0:0:1", false}, {"65:ff9b::1", true},
      // Teredo and documentation.
      {"2001::", false}, {"2001:0:ffff::1", false}, {"2001:1::1", true}, {"2001:20::1", true},
      {"2001:db8::", false}, {"2001:db8:ffff::1", false}, {"2001:db9::1", true}, {"2001:db7::1", true},
      // Outside the table.
      {"100::1", true}, {"3fff::1", true}, {"5f00::1", true}, {"2606:4700::1111", true},
  };
  // As with IPv4, the address is printed on failure.
  for (const Case& c : cases) EXPECT_EQ(is_public(c.address), c.is_public) << c.address;
}

}  // namespace
