#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/ping/IpAddress.h"

// The bytes of ICMP echo: building requests and telling what a received
// message is to a ping.  These are the only readers of bytes from strangers
// in a program that may hold the raw-socket capability: every read is
// bounds-checked first.

constexpr size_t ICMP_HEADER_SIZE = 8;

// RFC 1071 Internet checksum, as the two bytes of the checksum field read
// in memory order.
uint16_t InternetChecksum(const uint8_t* data, size_t length);

// An echo request of the family's kind (ICMP type 8, or ICMPv6 type 128)
// with identifier and sequence (stored least significant byte first) and
// nPayload bytes of 0x44.  IPv4 requests carry their checksum; the kernel
// fills in the ICMPv6 checksum, which covers a pseudo-header.
std::vector<uint8_t> BuildEchoRequest(IpAddress::Family family, uint16_t identifier, uint16_t sequence,
                                      size_t nPayload);

// The ping that a received message is checked against.
struct EchoRequestId {
  uint16_t identifier;    // as on the wire, bytes read least significant first
  uint16_t sequence;      // likewise
  IpAddress destination;  // where the request went
  bool bDatagram;         // the socket is a datagram socket: no IPv4 header in front of the data
};

// What a received message is to the ping waiting for it.
enum class ReplyMatch {
  skip,   // not about this ping: keep waiting
  reply,  // the echo reply to this ping
  error,  // an ICMP error message quoting this ping's request
};

// A message read from the socket: the echo reply (right type, identifier,
// sequence and source; on a raw IPv4 socket also a checksum that verifies)
// or an ICMP error quoting the request (destination unreachable, source
// quench, time exceeded, parameter problem; for IPv6 destination
// unreachable, packet too big, time exceeded, parameter problem).
ReplyMatch CheckReply(const uint8_t* data, size_t length, const IpAddress& from,
                      const EchoRequestId& request);

// An entry of a datagram socket's error queue: data is the quoted request as
// it left this host, to is where it was sent.
ReplyMatch CheckQueuedError(const uint8_t* data, size_t length, const IpAddress& to,
                            const EchoRequestId& request);

// The sequence number that a received message is about, if it is an echo
// reply or an ICMP error quoting an echo request; false otherwise.  Only
// finds the ping to check; CheckReply decides.
bool SequenceOf(const uint8_t* data, size_t length, IpAddress::Family family, bool bDatagram,
                uint16_t& sequence);

// What an ICMP error message says, in terms common to both families.
enum class IcmpErrorKind : uint8_t {
  notAnError,        // not an ICMP error type of the family
  timeExceeded,      // the time to live (hop limit) ran out at its sender, or reassembly timed out
  unreachable,       // destination unreachable: no route, host or port unreachable, prohibited
  packetTooBig,      // ICMPv6 only: the request did not fit the next link
  parameterProblem,  // its sender could not read the request's header
  sourceQuench,      // ICMPv4 only, long obsolete: its sender asks to slow down
};
IcmpErrorKind IcmpErrorKindOf(IpAddress::Family family, uint8_t type);

// The type and code of the ICMP message in what a socket delivered (after
// the IPv4 header on a raw IPv4 socket); false when there is no whole ICMP
// header to read them from.
bool IcmpTypeAndCode(const uint8_t* data, size_t length, IpAddress::Family family, bool bDatagram,
                     uint8_t& type, uint8_t& code);
