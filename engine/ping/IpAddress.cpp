/*
 * Converts addresses between their bytes, held in network order, and text. ToString and
 * ParseAddressLiteral agree on the zone form, a percent sign followed by an interface name or its
 * index.
 */
#include "engine/ping/IpAddress.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstdlib>
#include <cstring>

IpAddress IpAddress::V4(uint32_t networkOrder) {
  IpAddress a;
  a.family = Family::v4;
  std::memcpy(a.bytes.data(), &networkOrder, 4);
  return a;
}

uint32_t IpAddress::V4() const {
  uint32_t v = 0;
  if (family == Family::v4) std::memcpy(&v, bytes.data(), 4);
  return v;
}

std::string IpAddress::ToString() const {
  char text[INET6_ADDRSTRLEN + IF_NAMESIZE + 2] = {};
  switch (family) {
    case Family::none: return "";
    case Family::v4: inet_ntop(AF_INET, bytes.data(), text, sizeof text); return text;
    case Family::v6: break;
  }
  inet_ntop(AF_INET6, bytes.data(), text, sizeof text);
  std::string s = text;
  if (nScopeId != 0) {
    char name[IF_NAMESIZE] = {};
    s += '%';
    // An interface that no longer exists has no name, so its index is written instead, which the
    // parser also takes.
    s += if_indextoname(nScopeId, name) != nullptr ? std::string(name) : std::to_string(nScopeId);
  }
  return s;
}

bool ParseAddressLiteral(const std::string& text, IpAddress& out) {
  // Only IPv6 literals contain a colon. The IPv4 branch takes what inet_addr does, short forms
  // included: 10.1 becomes 10.0.0.1.
  if (text.find(':') == std::string::npos) {
    const in_addr_t v4 = inet_addr(text.c_str());
    if (v4 == INADDR_NONE) return false;
    out = IpAddress::V4(v4);
    return true;
  }
  const size_t percent = text.find('%');
  const std::string address = text.substr(0, percent);
  IpAddress a;
  a.family = IpAddress::Family::v6;
  if (inet_pton(AF_INET6, address.c_str(), a.bytes.data()) != 1) return false;
  if (percent != std::string::npos) {
    const std::string zone = text.substr(percent + 1);
    if (zone.empty()) return false;
    a.nScopeId = if_nametoindex(zone.c_str());
    // A name wins over a number: "12" is index 12 only if no interface is called that. "12x" and
    // "0" are then refused.
    if (a.nScopeId == 0) {
      char* end = nullptr;
      const unsigned long n = std::strtoul(zone.c_str(), &end, 10);
      if (*end != '\0' || n == 0 || n > UINT32_MAX) return false;
      a.nScopeId = static_cast<uint32_t>(n);
    }
  }
  // Written last, so a refused literal leaves out untouched.
  out = a;
  return true;
}
