/*
 * Decides whether an address is publicly routable by masking it against a table of excluded IPv4
 * networks. IPv6 addresses are split into eight 16-bit groups; forms that carry an IPv4 address go
 * to the IPv4 check, and the remaining special IPv6 prefixes are refused. is_public only
 * dispatches on the address family.
 */
#include "platform/public_address.hpp"

#include <array>
#include <cstdint>

namespace platform {
namespace {

bool in(std::uint32_t a, std::uint32_t network, int prefix) {
  std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
  return (a & mask) == network;
}

constexpr std::uint32_t v4(unsigned a, unsigned b, unsigned c, unsigned d) { return a << 24 | b << 16 | c << 8 | d; }

bool public_v4(std::uint32_t a) {
  struct Range {
    std::uint32_t network;
    int prefix;
  };
  static constexpr Range excluded[] = {
      {v4(0, 0, 0, 0), 8},       {v4(10, 0, 0, 0), 8},     {v4(100, 64, 0, 0), 10},  {v4(127, 0, 0, 0), 8},
      {v4(169, 254, 0, 0), 16},  {v4(172, 16, 0, 0), 12},  {v4(192, 0, 0, 0), 24},   {v4(192, 0, 2, 0), 24},
      {v4(192, 168, 0, 0), 16},  {v4(198, 18, 0, 0), 15},  {v4(198, 51, 100, 0), 24}, {v4(203, 0, 113, 0), 24},
      {v4(224, 0, 0, 0), 4},     {v4(240, 0, 0, 0), 4},
  };
  for (const Range& r : excluded)
    if (in(a, r.network, r.prefix)) return false;
  return true;
}

bool public_v6(const std::array<unsigned char, 16>& b) {
  std::array<std::uint16_t, 8> g{};
  // Groups are read big-endian with byte 2i as the high half, so the bytes 0x20, 0x01 give group
  // 0x2001.
  for (int i = 0; i < 8; ++i) g[i] = static_cast<std::uint16_t>(b[2 * i] << 8 | b[2 * i + 1]);
  auto low_v4 = [&] { return std::uint32_t{g[6]} << 16 | g[7]; };
  // ::ffff:a.b.c.d
  if (g[0] == 0 && g[1] == 0 && g[2] == 0 && g[3] == 0 && g[4] == 0 && g[5] == 0xffff) return public_v4(low_v4());
  // 64:ff9b::a.b.c.d
  if (g[0] == 0x64 && g[1] == 0xff9b && g[2] == 0 && g[3] == 0 && g[4] == 0 && g[5] == 0) return public_v4(low_v4());
  // 6to4: 2002:AABB:CCDD::/48
  if (g[0] == 0x2002) return public_v4(std::uint32_t{g[1]} << 16 | g[2]);
  bool zero_head = g[0] == 0 && g[1] == 0 && g[2] == 0 && g[3] == 0 && g[4] == 0 && g[5] == 0 && g[6] == 0;
  // Only :: and ::1 are refused here; any other address with seven zero groups falls through and
  // counts as public.
  if (zero_head && (g[7] == 0 || g[7] == 1)) return false;
  if ((g[0] & 0xffc0) == 0xfe80) return false;  // link-local
  if ((g[0] & 0xff00) == 0xff00) return false;  // multicast
  if ((g[0] & 0xfe00) == 0xfc00) return false;  // unique local
  // Reached only when the 64:ff9b::/96 check above did not match. So the rest of 64:ff9b::/32 is
  // refused, while any other group 1 under 0x64 passes.
  if (g[0] == 0x64) return g[1] != 0xff9b;      // the rest of 64:ff9b::/32
  if (g[0] == 0x2001 && g[1] == 0) return false;       // Teredo
  if (g[0] == 0x2001 && g[1] == 0x0db8) return false;  // documentation
  return true;
}

}  // namespace

bool is_public(const asio::ip::address& address) {
  if (address.is_v4()) return public_v4(address.to_v4().to_uint());
  return public_v6(address.to_v6().to_bytes());
}

}  // namespace platform
