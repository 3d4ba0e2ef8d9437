#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ping/IpAddress.h"

// The default-route gateways of the network namespace this program runs
// in: the routers through which everything without a route of its own
// leaves, read from the kernel's routing tables.

struct DefaultGateway {
  IpAddress address;         // the next hop; an IPv6 link-local one carries its interface as zone
  std::string strInterface;  // the device the route leaves by
  uint32_t nMetric = 0;      // the route's metric: the lowest is the one in use
};

// The default routes via a gateway in the text of /proc/net/route (IPv4)
// or /proc/net/ipv6_route (IPv6), lowest metric first, equal metrics in the
// order of the table.  A default route is one to 0.0.0.0/0 (::/0 from any
// source) that is up, goes through a gateway (a non-zero address) and does
// not reject.  A line that is not laid out as the kernel writes it (too few
// fields, a field that is not a number of its width) is passed over and the
// rest is still read; no zone is filled in here.
std::vector<DefaultGateway> ParseIpv4DefaultRoutes(std::string_view text);
std::vector<DefaultGateway> ParseIpv6DefaultRoutes(std::string_view text);

// The default gateways of the calling thread's network namespace (which is
// the program's unless the thread moved): the IPv4 ones first, then IPv6,
// each lowest metric first.  Empty when there are none or the tables cannot
// be read.  Reads two small files; never sends anything.
std::vector<DefaultGateway> DefaultGateways();
