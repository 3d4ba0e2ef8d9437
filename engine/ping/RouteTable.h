#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ping/IpAddress.h"

// The kernel's routing tables as it writes them under /proc: every route
// this computer's packets may take, for the routing decisions made here
// (which router a host is reached through).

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

// The usable routes of the calling thread's network namespace (which is the
// program's unless the thread moved) for one family.  Empty when there are
// none or the table cannot be read.  Reads a small file; sends nothing.
std::vector<RouteEntry> ReadRoutes(IpAddress::Family family);
