#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ping/IpAddress.h"

// The router through which this computer reaches a host: the gateway of the
// kernel's best route to it.  A target that names no parent has it as its
// parent: for a host beyond this network it is the default-route gateway,
// and a host on this computer's own links (or its loopback) has none.

struct RouteEntry {
  IpAddress destination;  // the network, bytes in network order
  int nPrefixLength = 0;  // 0 for the default route
  IpAddress gateway;      // the next hop; no address for a network on the link itself
  std::string strInterface;
  uint32_t nMetric = 0;
};

// The usable routes (up, not rejecting) of /proc/net/route (IPv4) and
// /proc/net/ipv6_route (IPv6), in the order of the table.  Lines not laid out
// as the kernel writes them are passed over.  No zone is filled in.
std::vector<RouteEntry> ParseIpv4Routes(std::string_view text);
std::vector<RouteEntry> ParseIpv6Routes(std::string_view text);

// The gateway of the route that the kernel would choose for destination
// among routes (longest prefix first, then lowest metric, then the first in
// the table): none when that route has no gateway (the host is on a link of
// this computer), when no route matches, and for a loopback address.
std::optional<IpAddress> GatewayOf(const std::vector<RouteEntry>& routes, const IpAddress& destination);

// The same over the calling thread's network namespace's tables; an IPv6
// link-local gateway gets its interface as zone.  Reads two small files and
// sends nothing.
std::optional<IpAddress> RouteGatewayFor(const IpAddress& destination);
