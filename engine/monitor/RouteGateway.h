#pragma once

#include <optional>
#include <vector>

#include "engine/ping/IpAddress.h"
#include "engine/ping/RouteTable.h"

// The router through which this computer reaches a host: the gateway of the
// kernel's best route to it.  A target that names no parent has it as its
// parent: for a host beyond this network it is the default-route gateway,
// and a host on this computer's own links (or its loopback) has none.

// The gateway of the route that the kernel would choose for destination
// among routes (longest prefix first, then lowest metric, then the first in
// the table): none when that route has no gateway (the host is on a link of
// this computer), when no route matches, and for a loopback address.
std::optional<IpAddress> GatewayOf(const std::vector<RouteEntry>& routes, const IpAddress& destination);

// The same over the calling thread's network namespace's tables; an IPv6
// link-local gateway gets its interface as zone.  Reads a small file and
// sends nothing.
std::optional<IpAddress> RouteGatewayFor(const IpAddress& destination);
