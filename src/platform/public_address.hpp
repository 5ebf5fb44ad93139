#pragma once

#include <asio/ip/address.hpp>

namespace platform {

// Whether an address is publicly routable: not this network, private,
// shared, loopback, link-local, protocol-assignment, documentation,
// benchmarking, multicast or reserved IPv4, and not an IPv6 address that is
// unspecified, loopback, link-local, multicast, unique local, Teredo or
// documentation. IPv4 carried in IPv6 (mapped, the NAT64 prefix 64:ff9b::/96,
// 6to4) is judged as that IPv4 address. Pure; safe from any thread.
bool is_public(const asio::ip::address& address);

}  // namespace platform
