/*
 * Finds default-route gateways by reading the kernel's text routing tables and keeping the lines
 * that describe a usable default route. DefaultGateways reads each table whole and hands the text
 * to its family's parser, which splits lines into fields, converts them strictly, filters and
 * sorts by metric. The parsers touch neither files nor interfaces, so the zone of a link-local
 * next hop is added afterwards. Fields are views into the table text, which has to outlive the
 * parse; what goes into a result is copied.
 */
#include "engine/ping/DefaultRoute.h"

#include <net/if.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

namespace {

// Route flags as the kernel writes them (linux/route.h).
constexpr uint32_t RTF_UP_FLAG = 0x0001;
constexpr uint32_t RTF_GATEWAY_FLAG = 0x0002;
constexpr uint32_t RTF_REJECT_FLAG = 0x0200;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// The whitespace-separated fields of one line.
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

// Each line of text, without its line break.
template <typename Fn>
void ForEachLine(std::string_view text, Fn fn) {
  while (!text.empty()) {
    const size_t end = text.find('\n');
    fn(text.substr(0, end));
    // The last line may lack a line break; it has been handed on by now, and end + 1 would wrap to
    // 0 and loop forever.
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

// 1 to maxDigits hexadecimal digits.
bool ParseHex(std::string_view field, size_t maxDigits, uint32_t& value) {
  // maxDigits must not exceed 8, or the shift below would push the leading digits out of 32 bits.
  // On failure value may hold the digits read so far.
  if (field.empty() || field.size() > maxDigits) return false;
  value = 0;
  for (const char c : field) {
    const int d = HexDigit(c);
    if (d < 0) return false;
    value = value << 4 | static_cast<uint32_t>(d);
  }
  return true;
}

bool ParseDecimal(std::string_view field, uint32_t& value) {
  // Ten digits cannot overflow the 64-bit sum, so one range check at the end is enough: 4294967295
  // passes, 4294967296 does not.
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

// 32 hexadecimal digits: the 16 bytes in network order.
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

// Flags 0x0003 pass; 0x0001 has no gateway and 0x0203 rejects.
bool IsUsableDefault(uint32_t flags) {
  return (flags & RTF_UP_FLAG) != 0 && (flags & RTF_GATEWAY_FLAG) != 0 && (flags & RTF_REJECT_FLAG) == 0;
}

void SortByMetric(std::vector<DefaultGateway>& gateways) {
  std::stable_sort(gateways.begin(), gateways.end(),
                   [](const DefaultGateway& a, const DefaultGateway& b) { return a.nMetric < b.nMetric; });
}

std::string ReadTable(const char* name) {
  // The calling thread's namespace, which /proc/net (the process's first
  // thread's) is not when the thread has moved to another one.
  for (const std::string folder : {"/proc/thread-self/net/", "/proc/net/"}) {
    // The first path that opens wins, even if its table is empty; the second serves only where the
    // first cannot be opened.
    std::ifstream file(folder + name);
    if (!file) continue;
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
  }
  return "";
}

}  // namespace

std::vector<DefaultGateway> ParseIpv4DefaultRoutes(std::string_view text) {
  // Iface Destination Gateway Flags RefCnt Use Metric Mask MTU Window IRTT;
  // addresses as the hexadecimal value of their four bytes in memory order.
  std::vector<DefaultGateway> gateways;
  ForEachLine(text, [&](std::string_view line) {
    const std::vector<std::string_view> f = Fields(line);
    uint32_t destination = 0;
    uint32_t gateway = 0;
    uint32_t flags = 0;
    uint32_t metric = 0;
    uint32_t mask = 0;
    // The table's heading line needs no case of its own: "Destination" is no hexadecimal number,
    // so the line is dropped here.
    if (f.size() < 8 || !ParseHex(f[1], 8, destination) || !ParseHex(f[2], 8, gateway) ||
        !ParseHex(f[3], 8, flags) || !ParseDecimal(f[6], metric) || !ParseHex(f[7], 8, mask))
      return;
    if (destination != 0 || mask != 0 || gateway == 0 || !IsUsableDefault(flags)) return;
    // The parsed number has the same bytes in memory as the address, so no byte swap is needed. On
    // a little-endian machine 0101A8C0 is stored as C0 A8 01 01, which is 192.168.1.1.
    gateways.push_back({IpAddress::V4(gateway), std::string(f[0]), metric});
  });
  SortByMetric(gateways);
  return gateways;
}

std::vector<DefaultGateway> ParseIpv6DefaultRoutes(std::string_view text) {
  // Destination, its prefix length, source, its prefix length, next hop,
  // metric, reference count, use, flags, device; all hexadecimal.
  std::vector<DefaultGateway> gateways;
  ForEachLine(text, [&](std::string_view line) {
    const std::vector<std::string_view> f = Fields(line);
    IpAddress destination;
    IpAddress source;
    IpAddress nextHop;
    uint32_t prefix = 0;
    uint32_t sourcePrefix = 0;
    uint32_t metric = 0;
    uint32_t flags = 0;
    // Unlike in the IPv4 table, the metric is hexadecimal here: 00000400 is 1024.
    if (f.size() < 10 || !ParseIpv6(f[0], destination) || f[1].size() != 2 || !ParseHex(f[1], 2, prefix) ||
        !ParseIpv6(f[2], source) || f[3].size() != 2 || !ParseHex(f[3], 2, sourcePrefix) ||
        !ParseIpv6(f[4], nextHop) || !ParseHex(f[5], 8, metric) || !ParseHex(f[8], 8, flags))
      return;
    if (!IsZero(destination) || prefix != 0 || sourcePrefix != 0 || IsZero(nextHop) ||
        !IsUsableDefault(flags))
      return;
    gateways.push_back({nextHop, std::string(f[9]), metric});
  });
  SortByMetric(gateways);
  return gateways;
}

std::vector<DefaultGateway> DefaultGateways() {
  std::vector<DefaultGateway> gateways = ParseIpv4DefaultRoutes(ReadTable("route"));
  std::vector<DefaultGateway> v6 = ParseIpv6DefaultRoutes(ReadTable("ipv6_route"));
  // The test below matches fe80::/10, so second bytes 80 to BF. If the interface has gone since
  // the table was read, the index is 0 and the address stays without a zone.
  for (DefaultGateway& g : v6) {
    // A link-local next hop means nothing without its link.
    if (g.address.bytes[0] == 0xFE && (g.address.bytes[1] & 0xC0) == 0x80)
      g.address.nScopeId = if_nametoindex(g.strInterface.c_str());
  }
  gateways.insert(gateways.end(), std::make_move_iterator(v6.begin()), std::make_move_iterator(v6.end()));
  return gateways;
}
