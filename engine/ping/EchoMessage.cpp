#include "engine/ping/EchoMessage.h"

#include <cstring>

namespace {

constexpr size_t IP_MIN_HEADER_SIZE = 20;
constexpr size_t IPV6_HEADER_SIZE = 40;
constexpr uint8_t PAYLOAD_BYTE = 0x44;

constexpr uint8_t ICMP_ECHO_REPLY = 0;
constexpr uint8_t ICMP_DEST_UNREACHABLE = 3;
constexpr uint8_t ICMP_SOURCE_QUENCH = 4;
constexpr uint8_t ICMP_ECHO_REQUEST = 8;
constexpr uint8_t ICMP_TIME_EXCEEDED = 11;
constexpr uint8_t ICMP_PARAMETER_PROBLEM = 12;
constexpr uint8_t IP_PROTOCOL_ICMP = 1;

constexpr uint8_t ICMP6_DEST_UNREACHABLE = 1;
constexpr uint8_t ICMP6_PACKET_TOO_BIG = 2;
constexpr uint8_t ICMP6_TIME_EXCEEDED = 3;
constexpr uint8_t ICMP6_PARAMETER_PROBLEM = 4;
constexpr uint8_t ICMP6_ECHO_REQUEST = 128;
constexpr uint8_t ICMP6_ECHO_REPLY = 129;
constexpr uint8_t IP_PROTOCOL_ICMPV6 = 58;

uint16_t ReadLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

void WriteLe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v & 0xFF);
  p[1] = static_cast<uint8_t>(v >> 8);
}

bool IsErrorType(IpAddress::Family family, uint8_t type) {
  return IcmpErrorKindOf(family, type) != IcmpErrorKind::notAnError;
}

uint8_t EchoReplyType(IpAddress::Family family) {
  return family == IpAddress::Family::v6 ? ICMP6_ECHO_REPLY : ICMP_ECHO_REPLY;
}
uint8_t EchoRequestType(IpAddress::Family family) {
  return family == IpAddress::Family::v6 ? ICMP6_ECHO_REQUEST : ICMP_ECHO_REQUEST;
}

bool SameHost(const uint8_t* addr, const IpAddress& a) {
  return std::memcmp(addr, a.bytes.data(), a.IsV6() ? 16 : 4) == 0;
}

// Where the ICMP message starts in what the socket delivered: after the
// IPv4 header on a raw IPv4 socket, at once otherwise (ICMPv6 sockets and
// datagram sockets deliver the bare message).  0 is a valid answer; false
// when the data cannot hold a header of the length it claims.
bool IcmpOffset(const uint8_t* data, size_t length, IpAddress::Family family, bool bDatagram,
                size_t& offset) {
  offset = 0;
  if (bDatagram || family == IpAddress::Family::v6) return true;
  if (length < 1) return false;
  offset = 4 * static_cast<size_t>(data[0] & 0x0F);
  return offset >= IP_MIN_HEADER_SIZE && length >= offset + ICMP_HEADER_SIZE;
}

// The echo request that an ICMP error quotes, starting at quote (the
// quoted IP header): where its ICMP header starts, after checking that the
// quote holds a whole IP header of an ICMP packet to destination and 8
// bytes of the quoted message.
bool QuotedRequest(const uint8_t* data, size_t length, size_t quote, const IpAddress& destination,
                   size_t& request) {
  if (destination.IsV6()) {
    if (length < quote + IPV6_HEADER_SIZE + ICMP_HEADER_SIZE) return false;
    if ((data[quote] >> 4) != 6 || data[quote + 6] != IP_PROTOCOL_ICMPV6) return false;
    if (!SameHost(data + quote + 24, destination)) return false;
    request = quote + IPV6_HEADER_SIZE;
    return true;
  }
  if (length < quote + IP_MIN_HEADER_SIZE) return false;
  const size_t header = 4 * static_cast<size_t>(data[quote] & 0x0F);
  if (header < IP_MIN_HEADER_SIZE || length < quote + header + ICMP_HEADER_SIZE) return false;
  if (data[quote + 9] != IP_PROTOCOL_ICMP || !SameHost(data + quote + 16, destination)) return false;
  request = quote + header;
  return true;
}

bool IsThisRequest(const uint8_t* icmp, const EchoRequestId& r) {
  return icmp[0] == EchoRequestType(r.destination.family) && ReadLe16(icmp + 4) == r.identifier &&
         ReadLe16(icmp + 6) == r.sequence;
}

}  // namespace

uint16_t InternetChecksum(const uint8_t* data, size_t length) {
  uint32_t sum = 0;
  size_t i = 0;
  for (; i + 1 < length; i += 2) sum += ReadLe16(data + i);
  if (i < length) sum += data[i];
  sum = (sum >> 16) + (sum & 0xFFFF);
  sum += sum >> 16;
  return static_cast<uint16_t>(~sum & 0xFFFF);
}

std::vector<uint8_t> BuildEchoRequest(IpAddress::Family family, uint16_t identifier, uint16_t sequence,
                                      size_t nPayload) {
  std::vector<uint8_t> request(ICMP_HEADER_SIZE + nPayload, PAYLOAD_BYTE);
  request[0] = EchoRequestType(family);
  request[1] = 0;
  WriteLe16(request.data() + 2, 0);
  WriteLe16(request.data() + 4, identifier);
  WriteLe16(request.data() + 6, sequence);
  if (family != IpAddress::Family::v6)
    WriteLe16(request.data() + 2, InternetChecksum(request.data(), request.size()));
  return request;
}

ReplyMatch CheckReply(const uint8_t* data, size_t length, const IpAddress& from,
                      const EchoRequestId& request) {
  const IpAddress::Family family = request.destination.family;
  size_t icmp = 0;
  if (!IcmpOffset(data, length, family, request.bDatagram, icmp)) return ReplyMatch::skip;
  if (length < icmp + ICMP_HEADER_SIZE) return ReplyMatch::skip;
  // A datagram socket and ICMPv6 get messages whose checksum the kernel has
  // verified; a raw IPv4 socket sees every ICMP packet, damaged ones too.
  if (family == IpAddress::Family::v4 && !request.bDatagram &&
      InternetChecksum(data + icmp, length - icmp) != 0) {
    return ReplyMatch::skip;
  }
  const uint8_t type = data[icmp];

  if (type == EchoReplyType(family)) {
    const bool bOurs = ReadLe16(data + icmp + 4) == request.identifier &&
                       ReadLe16(data + icmp + 6) == request.sequence && from == request.destination;
    return bOurs ? ReplyMatch::reply : ReplyMatch::skip;
  }
  if (!IsErrorType(family, type)) return ReplyMatch::skip;

  // An error message quotes the IP header of the request that caused it and
  // at least the first 8 bytes of its ICMP message.
  size_t quoted = 0;
  if (!QuotedRequest(data, length, icmp + ICMP_HEADER_SIZE, request.destination, quoted))
    return ReplyMatch::skip;
  return IsThisRequest(data + quoted, request) ? ReplyMatch::error : ReplyMatch::skip;
}

ReplyMatch CheckQueuedError(const uint8_t* data, size_t length, const IpAddress& to,
                            const EchoRequestId& request) {
  if (length < ICMP_HEADER_SIZE || !(to == request.destination)) return ReplyMatch::skip;
  return IsThisRequest(data, request) ? ReplyMatch::error : ReplyMatch::skip;
}

bool SequenceOf(const uint8_t* data, size_t length, IpAddress::Family family, bool bDatagram,
                uint16_t& sequence) {
  size_t icmp = 0;
  if (!IcmpOffset(data, length, family, bDatagram, icmp) || length < icmp + ICMP_HEADER_SIZE) return false;
  const uint8_t type = data[icmp];
  if (type == EchoReplyType(family)) {
    sequence = ReadLe16(data + icmp + 6);
    return true;
  }
  if (!IsErrorType(family, type)) return false;
  // The quoted request's sequence, wherever its quoted header lets it be.
  const size_t quote = icmp + ICMP_HEADER_SIZE;
  size_t quotedHeader = IPV6_HEADER_SIZE;
  if (family == IpAddress::Family::v4) {
    if (length < quote + 1) return false;
    quotedHeader = 4 * static_cast<size_t>(data[quote] & 0x0F);
    if (quotedHeader < IP_MIN_HEADER_SIZE) return false;
  }
  if (length < quote + quotedHeader + ICMP_HEADER_SIZE) return false;
  sequence = ReadLe16(data + quote + quotedHeader + 6);
  return true;
}

IcmpErrorKind IcmpErrorKindOf(IpAddress::Family family, uint8_t type) {
  if (family == IpAddress::Family::v6) {
    switch (type) {
      case ICMP6_DEST_UNREACHABLE: return IcmpErrorKind::unreachable;
      case ICMP6_PACKET_TOO_BIG: return IcmpErrorKind::packetTooBig;
      case ICMP6_TIME_EXCEEDED: return IcmpErrorKind::timeExceeded;
      case ICMP6_PARAMETER_PROBLEM: return IcmpErrorKind::parameterProblem;
      default: return IcmpErrorKind::notAnError;
    }
  }
  switch (type) {
    case ICMP_DEST_UNREACHABLE: return IcmpErrorKind::unreachable;
    case ICMP_SOURCE_QUENCH: return IcmpErrorKind::sourceQuench;
    case ICMP_TIME_EXCEEDED: return IcmpErrorKind::timeExceeded;
    case ICMP_PARAMETER_PROBLEM: return IcmpErrorKind::parameterProblem;
    default: return IcmpErrorKind::notAnError;
  }
}

bool IcmpTypeAndCode(const uint8_t* data, size_t length, IpAddress::Family family, bool bDatagram,
                     uint8_t& type, uint8_t& code) {
  size_t icmp = 0;
  if (!IcmpOffset(data, length, family, bDatagram, icmp) || length < icmp + ICMP_HEADER_SIZE) return false;
  type = data[icmp];
  code = data[icmp + 1];
  return true;
}
