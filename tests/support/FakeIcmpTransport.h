#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "engine/ping/IcmpTransport.h"
#include "tests/support/FakeClock.h"

// A network in memory for the ping engine.  Every call is logged; sockets,
// look-ups and sends can be made to fail; messages are delivered in order of
// arrival time, and waiting moves the fake clock to the next arrival (or by
// the whole time-out when nothing arrives in time).  Look-ups end at once,
// unless they are made to hang.
//
// By default every echo request is answered after m_echoDelayNs by a correct
// echo reply from its destination.  m_outcomesFor (per destination) and
// then m_outcomes override that per request, in order, for scripting runs
// of good and bad pings.
class FakeIcmpTransport final : public IIcmpTransport {
 public:
  struct Outcome {
    bool bReply;      // answer with an echo reply, else stay silent (time-out)
    int64_t delayNs;  // when the reply arrives, after the send
    static Outcome Reply(int64_t ms) { return {true, ms * 1000000}; }
    static Outcome ReplyNs(int64_t ns) { return {true, ns}; }
    static Outcome Silence() { return {false, 0}; }
  };

  struct Arrival {
    int64_t atNs;                // clock reading at which it can be read
    std::vector<uint8_t> bytes;  // as the socket delivers it
    IpAddress from;              // source (for a queued error: the request's destination)
    IcmpReceive kind = IcmpReceive::datagram;
    IpAddress offender{};  // a queued error's sender, type and code
    uint8_t nErrorType = 0;
    uint8_t nErrorCode = 0;
  };

  // A router on the way to a destination.  It answers a request whose time
  // to live runs out on reaching it with time exceeded, unless it is silent;
  // with a stop type it answers every request that reaches it with that
  // error (a router without a route: destination unreachable) instead.
  struct Hop {
    IpAddress address;          // the source of its errors
    bool bAnswers = true;       // false: drops what it cannot pass on, without a word
    int64_t delayNs = 1000000;  // when its answer arrives, after the send
    uint8_t nStopType = 0;      // not 0: the ICMP type (ICMPv6 for IPv6) it answers everything with
    uint8_t nStopCode = 0;
    static Hop TimeExceeded(const char* address, int64_t delayMs = 1) {
      return {Ip(address), true, delayMs * 1000000};
    }
    static Hop Silent(const char* address) { return {Ip(address), false}; }
    static Hop Stops(const char* address, uint8_t type, uint8_t code, int64_t delayMs = 1) {
      return {Ip(address), true, delayMs * 1000000, type, code};
    }
  };

  explicit FakeIcmpTransport(FakeClock& clock) : m_clock(clock) {}

  void StartResolve(uint64_t token, const std::string& host, bool bPreferV6) override;
  bool TakeResolved(uint64_t& token, bool& bFound, IpAddress& addr) override;
  int Open(IcmpSocket& socket) override;
  int SetTtl(IcmpSocket& socket, int ttl) override;
  int Send(const IcmpSocket& socket, const uint8_t* data, size_t length, const IpAddress& to) override;
  IcmpReceive Receive(const IcmpSocket& socket, uint8_t* buffer, size_t capacity, IcmpArrival& arrival,
                      int& error) override;
  uint16_t Identifier(const IcmpSocket& socket) override;
  void Close(IcmpSocket& socket) override;
  int WakeDescriptor() override { return -1; }
  int Wait(int64_t timeoutNs) override;

  // Queues a message that arrives delayNs after now.
  void Deliver(std::vector<uint8_t> bytes, const IpAddress& from, int64_t delayNs = 0,
               IcmpReceive kind = IcmpReceive::datagram);
  // Queues the ICMP error (type, code) that sender sends about request (an
  // echo request that went to destination), in the form the socket delivers
  // it: on a raw socket the error message quoting the request's IP header,
  // on a datagram socket an entry of the error queue naming the sender.
  void DeliverError(const IcmpSocket& socket, const std::vector<uint8_t>& request,
                    const IpAddress& destination, const IpAddress& sender, uint8_t type, uint8_t code,
                    int64_t delayNs);
  void Deliver(std::vector<uint8_t> bytes, uint32_t from, int64_t delayNs = 0,
               IcmpReceive kind = IcmpReceive::datagram) {
    Deliver(std::move(bytes), IpAddress::V4(from), delayNs, kind);
  }
  // An IPv4 header (20 bytes, protocol ICMP) followed by icmp.
  static std::vector<uint8_t> WithIpHeader(const std::vector<uint8_t>& icmp, uint32_t from, uint32_t to);
  // An IPv6 header (40 bytes, next header ICMPv6) followed by icmp, as an
  // ICMPv6 error quotes the packet that caused it.
  static std::vector<uint8_t> WithIpv6Header(const std::vector<uint8_t>& icmp, const IpAddress& from,
                                             const IpAddress& to, uint8_t nextHeader = 58);
  // An address literal of either family.
  static IpAddress Ip(const char* text);
  // An ICMP echo message of the given type with identifier, sequence and
  // payload, and a checksum that verifies.
  static std::vector<uint8_t> EchoMessage(uint8_t type, uint16_t identifier, uint16_t sequence,
                                          const std::vector<uint8_t>& payload);
  // The echo reply to an IPv4 echo request: type 0 and its checksum.
  static std::vector<uint8_t> EchoReplyTo(const std::vector<uint8_t>& request);
  // Recomputes the checksum of an ICMP message after a change.
  static void FixChecksum(std::vector<uint8_t>& icmp, size_t at = 0);
  // 127.0.0.1 style text to network-order address.
  static uint32_t Addr(const char* dotted);

  // Settings.
  std::vector<std::string> m_names;  // host names that resolve, all to m_resolvedAddr
  bool m_bLookupsHang = false;       // no look-up ever ends (a name server that never answers)
  uint32_t m_resolvedAddr = Addr("127.0.0.1");
  bool m_bDatagram = false;        // hand out datagram sockets instead of raw ones
  uint16_t m_identifier = 0x1234;  // what Identifier() answers
  bool m_bTimestamps = true;       // arrivals carry the kernel's receive time
  int m_openError = 0;
  int m_ttlError = 0;
  int m_sendError = 0;
  int m_nFailingSends = -1;  // how many sends fail with m_sendError; -1 every one
  bool m_bWaitFails = false;
  int m_receiveError = 0;
  bool m_bAutoEcho = true;
  int64_t m_echoDelayNs = 1000000;
  std::deque<Outcome> m_outcomes;
  std::map<uint32_t, std::deque<Outcome>> m_outcomesFor;       // by IPv4 destination, before m_outcomes
  std::map<std::string, std::deque<Outcome>> m_outcomesForV6;  // by IPv6 destination text, likewise
  std::map<std::string, IpAddress> m_hosts;                    // names with an address of their own
  // The routers between this host and a destination (by its address text),
  // nearest first.  A request sent with TTL t meets router t when there are
  // at least t of them, and is answered as that router says; one that gets
  // past them all reaches the destination, which answers as without a route.
  std::map<std::string, std::vector<Hop>> m_routes;
  // Called with every request sent, before any automatic answer: lets a test
  // Deliver messages that quote the request's identifier and sequence.
  std::function<void(const std::vector<uint8_t>& request, uint32_t to)> m_onSend;

  // What happened.
  std::vector<std::string> m_log;  // "resolve NAME", "open", "ttl N", "send", "wait MS", "receive", "close"
  std::vector<std::vector<uint8_t>> m_sent;  // every request sent
  std::vector<uint32_t> m_sentTo;            // and where to (IPv4)
  std::vector<IpAddress> m_sentToAddr;       // and where to, either family
  std::vector<int64_t> m_sentAtNs;           // and when
  std::vector<int> m_sentTtl;                // and with which TTL (-1: the system's default)
  int m_openSockets = 0;                     // open minus closed

 private:
  // Queues an arrival in order of its time.
  void Insert(Arrival arrival);

  FakeClock& m_clock;
  std::deque<Arrival> m_inbox;
  std::deque<std::tuple<uint64_t, bool, IpAddress>> m_resolved;
};
