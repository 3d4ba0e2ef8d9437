#pragma once

#include <array>
#include <cstdint>
#include <string>

// An IPv4 or IPv6 address as it travels in packets: bytes in network order.
struct IpAddress {
  enum class Family : uint8_t { none, v4, v6 };

  Family family = Family::none;
  std::array<uint8_t, 16> bytes{};  // IPv4 in the first four
  uint32_t nScopeId = 0;            // IPv6 zone index (link-local addresses); 0 for none

  static IpAddress V4(uint32_t networkOrder);
  // The IPv4 address in network byte order (0 for another family).
  uint32_t V4() const;

  bool IsV4() const { return family == Family::v4; }
  bool IsV6() const { return family == Family::v6; }
  // The same host: family, bytes and, for IPv6, zone.
  bool operator==(const IpAddress& other) const = default;

  // "198.18.0.2", "2001:db8::1", "fe80::1%eth0"; "" for no address.
  std::string ToString() const;
};

// Reads an address literal.  IPv4 follows inet_addr's rules (so "127.1" is
// 127.0.0.1, and "255.255.255.255", its no-address value, is not a literal);
// IPv6 is what inet_pton takes, with an optional "%zone" (an interface name or
// number).  False for anything else, which is then a host name.
bool ParseAddressLiteral(const std::string& text, IpAddress& out);
