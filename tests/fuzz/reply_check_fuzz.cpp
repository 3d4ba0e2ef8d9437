// Feeds arbitrary bytes to the check of received ICMP messages, for every
// kind of socket a ping may read from.  The first byte picks the case:
//   bit 0  family: 0 ICMPv4, 1 ICMPv6
//   bit 1  socket: 0 raw (an IPv4 header in front of ICMPv4), 1 datagram
//   bit 2  check:  0 CheckReply on a received message, 1 CheckQueuedError
//                  on an entry of the error queue
//   bit 3  peer:   0 the message comes from (or the error queue names) the
//                  ping's destination, 1 the next address bytes of the input
//   bit 4  the peer's family: 0 the ping's, 1 IPv4 whatever the ping's
// then the ping's identifier and sequence (two bytes each, as on the wire),
// the destination's address bytes (4 or 16), the peer's when bit 3 is set,
// and the message itself, which ends where the input ends so that a read
// past its end is an AddressSanitizer report.
//
// Besides not crashing, every answer must be justified by the bytes, checked
// here independently of the code under test: a reply is an echo reply of the
// family with the ping's identifier and sequence from its destination (on a
// raw IPv4 socket with a checksum that verifies); an error is an ICMP error
// type quoting an IP header of an ICMP packet to the destination and this
// ping's echo request; SequenceOf finds the ping's sequence in every message
// the check takes; IcmpTypeAndCode reads an error's type and code from where
// the check found its ICMP header, and the type is an error of the family.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/ping/EchoMessage.h"
#include "engine/ping/IpAddress.h"

namespace {

void Check(bool bCondition) {
  if (!bCondition) std::abort();
}

// The input, read from the front; reads past its end give zeros.
struct Input {
  const uint8_t* pData;
  size_t nSize;
  size_t nPos = 0;

  uint8_t Byte() { return nPos < nSize ? pData[nPos++] : 0; }
  uint16_t Le16() {
    const uint8_t low = Byte();
    return static_cast<uint16_t>(low | (Byte() << 8));
  }
  IpAddress Address(IpAddress::Family family) {
    IpAddress a;
    a.family = family;
    const size_t n = family == IpAddress::Family::v6 ? 16 : 4;
    for (size_t i = 0; i < n; ++i) a.bytes[i] = Byte();
    return a;
  }
};

uint16_t Le16At(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// The one's complement sum of the message, summed as big-endian words: zero
// (0xFFFF before the complement) when the checksum field verifies.
bool ChecksumVerifies(const uint8_t* p, size_t n) {
  uint32_t sum = 0;
  for (size_t i = 0; i < n; i += 2) sum += static_cast<uint32_t>(p[i] << 8) | (i + 1 < n ? p[i + 1] : 0);
  while (sum > 0xFFFF) sum = (sum & 0xFFFF) + (sum >> 16);
  return sum == 0xFFFF;
}

bool IsEchoRequestOf(const uint8_t* icmp, const EchoRequestId& r) {
  const uint8_t type = r.destination.IsV6() ? 128 : 8;
  return icmp[0] == type && Le16At(icmp + 4) == r.identifier && Le16At(icmp + 6) == r.sequence;
}

// The message from offset quotes this ping's request: an ICMP error type of
// the family, then an IP header of an ICMP packet to the destination, then
// the request's first 8 bytes.
bool QuotesRequest(const uint8_t* p, size_t n, size_t icmp, const EchoRequestId& r) {
  const uint8_t type = p[icmp];
  const size_t quote = icmp + 8;
  if (r.destination.IsV6()) {
    if (type < 1 || type > 4) return false;
    if (n < quote + 48 || (p[quote] >> 4) != 6 || p[quote + 6] != 58) return false;
    return std::memcmp(p + quote + 24, r.destination.bytes.data(), 16) == 0 &&
           IsEchoRequestOf(p + quote + 40, r);
  }
  if (type != 3 && type != 4 && type != 11 && type != 12) return false;
  if (n < quote + 20) return false;
  const size_t header = 4 * static_cast<size_t>(p[quote] & 0x0F);
  if (header < 20 || n < quote + header + 8 || p[quote + 9] != 1) return false;
  return std::memcmp(p + quote + 16, r.destination.bytes.data(), 4) == 0 &&
         IsEchoRequestOf(p + quote + header, r);
}

void CheckReceived(const uint8_t* p, size_t n, const IpAddress& from, const EchoRequestId& r) {
  const ReplyMatch match = CheckReply(p, n, from, r);
  uint16_t sequence = 0;
  const bool bFound = SequenceOf(p, n, r.destination.family, r.bDatagram, sequence);
  uint8_t type = 0, code = 0;
  const bool bTyped = IcmpTypeAndCode(p, n, r.destination.family, r.bDatagram, type, code);
  if (match == ReplyMatch::skip) return;

  // The ICMP message starts after the IPv4 header only on a raw IPv4 socket.
  size_t icmp = 0;
  const bool bRawV4 = r.destination.IsV4() && !r.bDatagram;
  if (bRawV4) {
    Check(n >= 1);
    icmp = 4 * static_cast<size_t>(p[0] & 0x0F);
    Check(icmp >= 20);
  }
  Check(n >= icmp + 8);
  if (bRawV4) Check(ChecksumVerifies(p + icmp, n - icmp));
  if (match == ReplyMatch::reply) {
    Check(p[icmp] == (r.destination.IsV6() ? 129 : 0));
    Check(Le16At(p + icmp + 4) == r.identifier && Le16At(p + icmp + 6) == r.sequence);
    Check(from == r.destination);
  } else {
    Check(match == ReplyMatch::error);
    Check(QuotesRequest(p, n, icmp, r));
    // What the error says is read from the same message.
    Check(bTyped && type == p[icmp] && code == p[icmp + 1]);
    Check(IcmpErrorKindOf(r.destination.family, type) != IcmpErrorKind::notAnError);
  }
  Check(bFound && sequence == r.sequence);
}

void CheckQueued(const uint8_t* p, size_t n, const IpAddress& to, const EchoRequestId& r) {
  const ReplyMatch match = CheckQueuedError(p, n, to, r);
  // The error queue holds this host's own requests: never a reply.
  Check(match != ReplyMatch::reply);
  if (match == ReplyMatch::error) Check(n >= 8 && to == r.destination && IsEchoRequestOf(p, r));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
  Input in{pData, nSize};
  const uint8_t mode = in.Byte();
  const IpAddress::Family family = (mode & 1) != 0 ? IpAddress::Family::v6 : IpAddress::Family::v4;
  EchoRequestId request{};
  request.bDatagram = (mode & 2) != 0;
  request.identifier = in.Le16();
  request.sequence = in.Le16();
  request.destination = in.Address(family);
  // The peer may be of the other family too: it must never match.
  const IpAddress::Family peerFamily = (mode & 16) != 0 ? IpAddress::Family::v4 : family;
  const IpAddress peer = (mode & 8) != 0 ? in.Address(peerFamily) : request.destination;

  // The message is the rest of the input as it stands, so that the buffer
  // ends where the message does.
  const size_t nStart = in.nPos < nSize ? in.nPos : nSize;
  const uint8_t* pMessage = pData + nStart;
  const size_t nMessage = nSize - nStart;
  if ((mode & 4) != 0) {
    CheckQueued(pMessage, nMessage, peer, request);
  } else {
    CheckReceived(pMessage, nMessage, peer, request);
  }
  return 0;
}
