#include "engine/ping/RouteTable.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace {

// Route flags as the kernel writes them (linux/route.h, linux/ipv6_route.h).
constexpr uint32_t ROUTE_UP = 0x0001;
constexpr uint32_t ROUTE_GATEWAY = 0x0002;
constexpr uint32_t ROUTE_REJECT = 0x0200;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && IsSpace(line[i])) ++i;
    const size_t start = i;
    while (i < line.size() && !IsSpace(line[i])) ++i;
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

template <typename Fn>
void ForEachLine(std::string_view text, Fn fn) {
  while (!text.empty()) {
    const size_t end = text.find('\n');
    fn(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Exactly `digits` hexadecimal digits when exact, else 1 to `digits`.
bool ParseHex(std::string_view field, size_t digits, bool bExact, uint32_t& value) {
  if (field.empty() || field.size() > digits || (bExact && field.size() != digits)) return false;
  value = 0;
  for (const char c : field) {
    const int d = HexDigit(c);
    if (d < 0) return false;
    value = value << 4 | static_cast<uint32_t>(d);
  }
  return true;
}

bool ParseDecimal(std::string_view field, uint32_t& value) {
  if (field.empty() || field.size() > 10) return false;
  uint64_t v = 0;
  for (const char c : field) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v > UINT32_MAX) return false;
  value = static_cast<uint32_t>(v);
  return true;
}

bool ParseIpv6(std::string_view field, IpAddress& out) {
  if (field.size() != 32) return false;
  IpAddress a;
  a.family = IpAddress::Family::v6;
  for (size_t i = 0; i < 16; ++i) {
    const int high = HexDigit(field[2 * i]);
    const int low = HexDigit(field[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    a.bytes[i] = static_cast<uint8_t>(high << 4 | low);
  }
  out = a;
  return true;
}

bool IsZero(const IpAddress& a) {
  return std::all_of(a.bytes.begin(), a.bytes.end(), [](uint8_t b) { return b == 0; });
}

bool IsUsable(uint32_t flags) { return (flags & ROUTE_UP) != 0 && (flags & ROUTE_REJECT) == 0; }

std::string ReadTable(const char* name) {
  // The calling thread's namespace, which /proc/net (the process's first
  // thread's) is not when the thread has moved to another one.
  for (const std::string folder : {"/proc/thread-self/net/", "/proc/net/"}) {
    std::ifstream file(folder + name);
    if (!file) continue;
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
  }
  return "";
}

}  // namespace

std::vector<RouteEntry> ParseIpv4Routes(std::string_view text) {
  // Iface Destination Gateway Flags RefCnt Use Metric Mask MTU Window IRTT;
  // addresses as the hexadecimal value of their four bytes in memory order.
  std::vector<RouteEntry> routes;
  ForEachLine(text, [&](std::string_view line) {
    const std::vector<std::string_view> f = Fields(line);
    uint32_t destination = 0;
    uint32_t gateway = 0;
    uint32_t flags = 0;
    uint32_t metric = 0;
    uint32_t mask = 0;
    if (f.size() < 8 || !ParseHex(f[1], 8, false, destination) || !ParseHex(f[2], 8, false, gateway) ||
        !ParseHex(f[3], 8, false, flags) || !ParseDecimal(f[6], metric) || !ParseHex(f[7], 8, false, mask))
      return;
    if (!IsUsable(flags)) return;
    RouteEntry r;
    r.destination = IpAddress::V4(destination);
    const IpAddress maskBytes = IpAddress::V4(mask);
    // A mask is leading ones; one that is not is no route of the kernel's.
    int nPrefix = 0;
    bool bZeroSeen = false;
    for (size_t i = 0; i < 4; ++i) {
      for (int bit = 7; bit >= 0; --bit) {
        const bool bOne = (maskBytes.bytes[i] >> bit & 1) != 0;
        if (bOne && bZeroSeen) return;
        if (bOne) ++nPrefix;
        bZeroSeen = bZeroSeen || !bOne;
      }
    }
    r.nPrefixLength = nPrefix;
    if ((flags & ROUTE_GATEWAY) != 0 && gateway != 0) r.gateway = IpAddress::V4(gateway);
    r.strInterface = std::string(f[0]);
    r.nMetric = metric;
    routes.push_back(r);
  });
  return routes;
}

std::vector<RouteEntry> ParseIpv6Routes(std::string_view text) {
  // Destination, its prefix length, source, its prefix length, next hop,
  // metric, reference count, use, flags, device; all hexadecimal.
  std::vector<RouteEntry> routes;
  ForEachLine(text, [&](std::string_view line) {
    const std::vector<std::string_view> f = Fields(line);
    RouteEntry r;
    IpAddress source;
    IpAddress nextHop;
    uint32_t prefix = 0;
    uint32_t sourcePrefix = 0;
    uint32_t flags = 0;
    if (f.size() < 10 || !ParseIpv6(f[0], r.destination) || !ParseHex(f[1], 2, true, prefix) ||
        !ParseIpv6(f[2], source) || !ParseHex(f[3], 2, true, sourcePrefix) || !ParseIpv6(f[4], nextHop) ||
        !ParseHex(f[5], 8, true, r.nMetric) || !ParseHex(f[8], 8, true, flags) || prefix > 128)
      return;
    // Routes that hold only for some sources are not the one a ping takes.
    if (!IsUsable(flags) || sourcePrefix != 0) return;
    r.nPrefixLength = static_cast<int>(prefix);
    if ((flags & ROUTE_GATEWAY) != 0 && !IsZero(nextHop)) r.gateway = nextHop;
    r.strInterface = std::string(f[9]);
    routes.push_back(r);
  });
  return routes;
}

std::vector<RouteEntry> ReadRoutes(IpAddress::Family family) {
  return family == IpAddress::Family::v6 ? ParseIpv6Routes(ReadTable("ipv6_route"))
                                         : ParseIpv4Routes(ReadTable("route"));
}
