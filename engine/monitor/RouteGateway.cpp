/*
 * Picks the gateway towards a destination from a routing table. BestRoute scans the table once and
 * returns a pointer into the caller's vector, or null for a loopback or familyless destination.
 * GatewayOf works on a table passed in, while RouteGatewayFor reads the table of the destination's
 * family and adds a zone to link-local gateways.
 */
#include "engine/monitor/RouteGateway.h"

#include <net/if.h>

namespace {

// The first nBits bits of a and b agree.
bool SamePrefix(const IpAddress& a, const IpAddress& b, int nBits) {
  for (int i = 0; i < nBits / 8; ++i)
    if (a.bytes[static_cast<size_t>(i)] != b.bytes[static_cast<size_t>(i)]) return false;
  const int nRest = nBits % 8;
  // Without this return a /128 prefix would go on to index byte 16, past the sixteen of an IPv6
  // address.
  if (nRest == 0) return true;
  // For a /20, nRest is 4 and the mask 0xF0, applied to byte 2; the cast drops the bits shifted
  // above the low byte.
  const auto mask = static_cast<uint8_t>(0xFF << (8 - nRest));
  const auto i = static_cast<size_t>(nBits / 8);
  return (a.bytes[i] & mask) == (b.bytes[i] & mask);
}

bool IsLoopback(const IpAddress& a) {
  if (a.IsV4()) return a.bytes[0] == 127;
  if (!a.IsV6()) return false;
  IpAddress one;
  one.family = IpAddress::Family::v6;
  one.bytes[15] = 1;
  one.nScopeId = a.nScopeId;
  return a == one;
}

// The route the kernel would choose: the longest prefix, then the lowest
// metric, then the first in the table.
const RouteEntry* BestRoute(const std::vector<RouteEntry>& routes, const IpAddress& destination) {
  if (destination.family == IpAddress::Family::none || IsLoopback(destination)) return nullptr;
  const RouteEntry* pBest = nullptr;
  for (const RouteEntry& r : routes) {
    // The family is tested first because a zero-length prefix matches any bytes, so an IPv4
    // default route would otherwise match an IPv6 destination.
    if (r.destination.family != destination.family ||
        !SamePrefix(r.destination, destination, r.nPrefixLength))
      continue;
    if (pBest == nullptr || r.nPrefixLength > pBest->nPrefixLength ||
        (r.nPrefixLength == pBest->nPrefixLength && r.nMetric < pBest->nMetric))
      pBest = &r;
  }
  return pBest;
}

}  // namespace

std::optional<IpAddress> GatewayOf(const std::vector<RouteEntry>& routes, const IpAddress& destination) {
  const RouteEntry* pBest = BestRoute(routes, destination);
  if (pBest == nullptr || pBest->gateway.family == IpAddress::Family::none) return std::nullopt;
  return pBest->gateway;
}

std::optional<IpAddress> RouteGatewayFor(const IpAddress& destination) {
  // Must outlive pBest, which points into it.
  const std::vector<RouteEntry> routes = ReadRoutes(destination.family);
  const RouteEntry* pBest = BestRoute(routes, destination);
  if (pBest == nullptr || pBest->gateway.family == IpAddress::Family::none) return std::nullopt;
  IpAddress gateway = pBest->gateway;
  // A link-local next hop means nothing without its link.
  if (gateway.IsV6() && gateway.bytes[0] == 0xFE && (gateway.bytes[1] & 0xC0) == 0x80)
    gateway.nScopeId = if_nametoindex(pBest->strInterface.c_str());
  // The zone is 0 if the interface has vanished since the table was read, as if_nametoindex then
  // returns 0.
  return gateway;
}
