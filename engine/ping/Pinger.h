#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/Clock.h"
#include "engine/ping/IcmpTransport.h"

// The outcome of one ping.  Stored in history entries, so the values are fixed.
enum ePING_RESULTS {
  PING_SUCCESSFUL = 0,
  PING_NOT_INITIALIZED = 1,
  PING_INVALID_SIZE = 2,
  PING_HOST_NOT_FOUND = 3,
  PING_NO_SOCKET = 4,
  PING_HOST_RESET = 5,
  PING_HOST_UNREACHABLE = 6,
  PING_SEND_FAILURE = 7,
  PING_READ_FAILURE = 8,
  PING_TIMEOUT = 9,
  PING_INVALID_REPLY = 10,
};

// Payload sizes a ping accepts, both inclusive (the 8-byte ICMP header comes on top).
constexpr int PING_MIN_SIZE = 8;
constexpr int PING_MAX_SIZE = 1024;

// The answer to a successful ping.
struct PingReply {
  uint32_t dwReplyAddr = 0;  // source of the reply, network byte order as received
  int32_t nRoundTripMs = 0;  // whole milliseconds, truncated
};

// Sends one ICMP echo request and waits for its reply.  Every call is complete
// in itself: it opens its own socket and closes it before it returns.
class CPinger {
 public:
  // The system transport and clock.
  CPinger();
  // A given transport and clock (tests); both must outlive the pinger.
  CPinger(IIcmpTransport& transport, IClock& clock);
  virtual ~CPinger();

  CPinger(const CPinger&) = delete;
  CPinger& operator=(const CPinger&) = delete;

  // 0 ready; 2 the machine has no high-resolution counter.
  int GetStatus() const { return m_nStatus; }

  // Pings host (a dotted IPv4 address or a host name) with ttl hops, waiting
  // up to timeoutMs for the reply, with a payload of size bytes.  reply is
  // filled only on PING_SUCCESSFUL.
  ePING_RESULTS Ping(const std::string& host, PingReply& reply, int ttl, int timeoutMs, int size);

  static const char* GetResultText(int code);
  // RFC 1071 Internet checksum.
  static uint16_t Checksum(const uint8_t* data, size_t length);

  // What a received datagram is to the ping waiting for it.
  enum class ReplyMatch {
    skip,   // not about this ping: keep waiting
    reply,  // the echo reply to this ping
    error,  // an ICMP error message quoting this ping's request
  };
  // The ping that a datagram is checked against.
  struct EchoRequestId {
    uint16_t identifier;   // as on the wire, bytes read least significant first
    uint16_t sequence;     // likewise
    uint32_t destination;  // network byte order
    bool bDatagram;        // the data starts at the ICMP header (no IPv4 header)
  };
  static ReplyMatch CheckReply(const uint8_t* data, size_t length, uint32_t from,
                               const EchoRequestId& request);

 private:
  IIcmpTransport* m_pTransport;
  IClock* m_pClock;
  int m_nStatus = 0;
};
