#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// One ICMP socket, open for the duration of one ping.
struct IcmpSocket {
  int fd = -1;
  // True for an ICMP datagram socket (SOCK_DGRAM, IPPROTO_ICMP): received
  // data then starts at the ICMP header, and the kernel owns the identifier.
  bool bDatagram = false;
};

// What one Receive call delivered.
enum class IcmpReceive {
  datagram,  // an ICMP message arrived (with its IPv4 header on a raw socket)
  ownError,  // the kernel reported an ICMP error about this socket's own request
  failed,    // reading failed; the error number says why
};

// The ping engine's access to the network: everything the ping steps need
// from the operating system, so that every step and result code can be
// tested without one.  Addresses are IPv4 in network byte order.
class IIcmpTransport {
 public:
  virtual ~IIcmpTransport() = default;

  // Looks a host name up (not a dotted address); false when it cannot be.
  virtual bool Resolve(const std::string& host, uint32_t& addr) = 0;
  // Opens a socket for ICMP echo; 0 or an errno value.
  virtual int Open(IcmpSocket& socket) = 0;
  // Sets the IP time-to-live of what the socket sends; 0 or an errno value.
  virtual int SetTtl(const IcmpSocket& socket, int ttl) = 0;
  // Sends one datagram; 0 or an errno value.
  virtual int Send(const IcmpSocket& socket, const uint8_t* data, size_t length, uint32_t addr) = 0;
  // Waits until the socket can be read: 1 readable, 0 time-out, -1 the wait
  // itself failed.
  virtual int Wait(const IcmpSocket& socket, int timeoutMs) = 0;
  // Reads one datagram (or one queued error).  length receives its size,
  // from its source address, error the errno value when the read failed.
  virtual IcmpReceive Receive(const IcmpSocket& socket, uint8_t* buffer, size_t capacity, size_t& length,
                              uint32_t& from, int& error) = 0;
  // The identifier that the socket's echo requests carry, as bytes 4 and 5
  // of the ICMP message read least significant byte first.  On a raw socket
  // it is the low 16 bits of the process id; on a datagram socket the
  // kernel's choice (the socket's local port), known once the socket is bound.
  virtual uint16_t Identifier(const IcmpSocket& socket) = 0;
  virtual void Close(IcmpSocket& socket) = 0;
};

// The machine's ICMP transport (POSIX sockets).  A raw IPv4 ICMP socket when
// the process may open one; an ICMP datagram socket when the raw socket is
// refused for lack of privilege (allowed to the groups listed in
// net.ipv4.ping_group_range).
IIcmpTransport& SystemIcmpTransport();
