#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/ping/IpAddress.h"

// One ICMP socket of the ping engine.  The engine opens one per address
// family when it first needs it and keeps it open for every later ping.
struct IcmpSocket {
  int fd = -1;
  IpAddress::Family family = IpAddress::Family::v4;
  // True for an ICMP datagram socket (SOCK_DGRAM): received data then starts
  // at the ICMP header, the kernel owns the identifier, and ICMP errors about
  // the socket's requests come from its error queue.
  bool bDatagram = false;
  int nTtl = -1;  // the hop limit last set on the socket; -1 before the first
};

// What one Receive call delivered.
enum class IcmpReceive {
  datagram,     // an ICMP message arrived: on a raw IPv4 socket with its IPv4 header in front
  queuedError,  // an ICMP error from the socket's error queue: the data is the quoted ICMP
                // message as it left this host, from the destination it was sent to
  none,         // nothing is waiting
  failed,       // reading failed; the error number says why
};

// Where and when a received message came from.
struct IcmpArrival {
  size_t nLength = 0;
  IpAddress from;             // datagram: its source; queuedError: the request's destination
  int64_t nKernelWallNs = 0;  // the kernel's receive time on the wall clock, 0 when the socket gave none
  // queuedError only: the sender of the ICMP error (a router on the way, or
  // the destination itself; no address when the kernel named none), and the
  // error's ICMP type and code (ICMPv6 ones on an IPv6 socket).
  IpAddress offender;
  uint8_t nErrorType = 0;
  uint8_t nErrorCode = 0;
};

// The ping engine's access to the network: everything it needs from the
// operating system, so that every step and result code can be tested
// without one.  Every call returns at once, except Wait.
class IIcmpTransport {
 public:
  virtual ~IIcmpTransport() = default;

  // Starts looking up a host name (not an address literal) without waiting
  // for the answer, which TakeResolved hands over later; the wake descriptor
  // becomes readable when one is ready.  bPreferV6: take an IPv6 address when
  // the name has both.
  virtual void StartResolve(uint64_t token, const std::string& host, bool bPreferV6) = 0;
  // One finished look-up, if any: bFound false when the name has no address.
  virtual bool TakeResolved(uint64_t& token, bool& bFound, IpAddress& addr) = 0;

  // Opens the ICMP socket of a family; 0 or an errno value.
  virtual int Open(IcmpSocket& socket) = 0;
  // Sets the time-to-live (hop limit) of what the socket sends; 0 or an errno value.
  virtual int SetTtl(IcmpSocket& socket, int ttl) = 0;
  // Sends one ICMP message; 0 or an errno value.
  virtual int Send(const IcmpSocket& socket, const uint8_t* data, size_t length, const IpAddress& to) = 0;
  // Reads one waiting message or queued error without blocking.
  virtual IcmpReceive Receive(const IcmpSocket& socket, uint8_t* buffer, size_t capacity,
                              IcmpArrival& arrival, int& error) = 0;
  // The identifier that the socket's echo requests carry, as bytes 4 and 5 of
  // the ICMP message read least significant byte first: on a raw socket the
  // low 16 bits of the process id, on a datagram socket the kernel's choice
  // (the socket's local port).
  virtual uint16_t Identifier(const IcmpSocket& socket) = 0;
  virtual void Close(IcmpSocket& socket) = 0;

  // A descriptor that is readable whenever an open socket has something to
  // read or a look-up has finished, for an event loop to watch; -1 when the
  // transport has none, and then its user must call Wait.
  virtual int WakeDescriptor() = 0;
  // Blocks until something may be read or a look-up has finished, at most
  // timeoutNs: 1 something is ready, 0 time-out, -1 the wait itself failed.
  virtual int Wait(int64_t timeoutNs) = 0;
};

// The machine's ICMP transport (POSIX sockets).  A raw ICMP socket when the
// process may open one; an ICMP datagram socket when the raw socket is
// refused for lack of privilege (allowed to the groups listed in
// net.ipv4.ping_group_range).  Names are looked up with getaddrinfo on
// threads of their own.
IIcmpTransport& SystemIcmpTransport();
