/*
 * Plays the network for the ping engine in memory, on the fake clock's time. Send records a
 * request, shows it to m_onSend and then settles its fate: a router on its route, a scripted
 * outcome or the default echo queues an arrival, or nothing comes. Wait moves the clock to the
 * earliest arrival, and Receive takes out what is due for its socket's family, so a reply can be
 * read only once the clock has reached it. Look-ups have a queue of their own, filled by
 * StartResolve, emptied by TakeResolved and reported by Wait.
 */
#include "tests/support/FakeIcmpTransport.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/ping/EchoMessage.h"

void FakeIcmpTransport::StartResolve(uint64_t token, const std::string& host, bool) {
  m_log.push_back("resolve " + host);
  if (m_bLookupsHang) return;
  // An address in m_hosts wins over m_names. A name found in neither still queues a result, with
  // bFound false, so that the look-up ends as failed instead of hanging.
  if (const auto it = m_hosts.find(host); it != m_hosts.end()) {
    m_resolved.emplace_back(token, true, it->second);
    return;
  }
  const bool bFound = std::find(m_names.begin(), m_names.end(), host) != m_names.end();
  m_resolved.emplace_back(token, bFound, IpAddress::V4(m_resolvedAddr));
}

bool FakeIcmpTransport::TakeResolved(uint64_t& token, bool& bFound, IpAddress& addr) {
  // With nothing finished the output arguments stay as they were; otherwise results come out in
  // the order the look-ups were started.
  if (m_resolved.empty()) return false;
  std::tie(token, bFound, addr) = m_resolved.front();
  m_resolved.pop_front();
  return true;
}

int FakeIcmpTransport::Open(IcmpSocket& socket) {
  m_log.emplace_back("open");
  if (m_openError != 0) return m_openError;
  socket.fd = 1000 + m_openSockets;
  socket.bDatagram = m_bDatagram;
  ++m_openSockets;
  return 0;
}

int FakeIcmpTransport::SetTtl(IcmpSocket& socket, int ttl) {
  m_log.push_back("ttl " + std::to_string(ttl));
  if (m_ttlError != 0) return m_ttlError;
  socket.nTtl = ttl;
  return 0;
}

int FakeIcmpTransport::Send(const IcmpSocket& socket, const uint8_t* data, size_t length,
                            const IpAddress& to) {
  m_log.emplace_back("send");
  // A positive m_nFailingSends counts down, so 2 fails two sends and lets the third through; -1
  // never reaches 0 and fails them all. A failed send is logged but not recorded in m_sent and its
  // companions, and uses up no scripted outcome.
  if (m_sendError != 0 && m_nFailingSends != 0) {
    if (m_nFailingSends > 0) --m_nFailingSends;
    return m_sendError;
  }
  std::vector<uint8_t> request(data, data + length);
  m_sent.push_back(request);
  m_sentTo.push_back(to.V4());
  m_sentToAddr.push_back(to);
  m_sentAtNs.push_back(m_clock.m_nowNs);
  m_sentTtl.push_back(socket.nTtl);
  // Runs before the automatic answer is queued. Since Insert keeps equal times in order of
  // queuing, a message the test delivers here for the same moment as the reply is read first.
  if (m_onSend) m_onSend(request, to.V4());

  if (const auto route = m_routes.find(to.ToString()); route != m_routes.end() && length >= 8) {
    const int ttl = socket.nTtl < 0 ? 64 : socket.nTtl;
    const std::vector<Hop>& hops = route->second;
    for (size_t i = 0; i < hops.size(); ++i) {
      const Hop& hop = hops[i];
      // Router i is met with TTL i + 1. With three routers and TTL 2, the first passes the request
      // on and the second answers. With TTL 4 none matches, and unless a router stops it the
      // request goes on to the destination's outcome below.
      const bool bRunsOut = static_cast<size_t>(ttl) == i + 1;
      if (hop.nStopType == 0 && !bRunsOut) continue;  // passed on
      if (hop.bAnswers) {
        const uint8_t timeExceeded = to.IsV6() ? 3 : 11;
        DeliverError(socket, request, to, hop.address, hop.nStopType != 0 ? hop.nStopType : timeExceeded,
                     hop.nStopType != 0 ? hop.nStopCode : 0, hop.delayNs);
      }
      // The request ends at this router, answered or silently dropped, so the destination's
      // scripted outcomes stay untouched for later requests.
      return 0;
    }
  }

  // One request takes at most one scripted outcome: from its destination's queue first, then from
  // the shared m_outcomes. A destination queue that has run empty counts as absent, and with both
  // empty the m_bAutoEcho default holds.
  Outcome outcome{m_bAutoEcho, m_echoDelayNs};
  if (auto it = m_outcomesForV6.find(to.ToString());
      to.IsV6() && it != m_outcomesForV6.end() && !it->second.empty()) {
    outcome = it->second.front();
    it->second.pop_front();
  } else if (auto it4 = m_outcomesFor.find(to.V4());
             to.IsV4() && it4 != m_outcomesFor.end() && !it4->second.empty()) {
    outcome = it4->second.front();
    it4->second.pop_front();
  } else if (!m_outcomes.empty()) {
    outcome = m_outcomes.front();
    m_outcomes.pop_front();
  }
  // A request shorter than the 8-byte echo header gets no reply, as the code below writes into
  // that header.
  if (!outcome.bReply || length < 8) return 0;
  // The reply carries what the request carried; on a datagram socket the
  // kernel presents it with the socket's own identifier.  ICMPv6 comes
  // without its IP header on either kind of socket, its checksum checked by
  // the kernel.
  if (to.IsV6()) {
    std::vector<uint8_t> reply6 = request;
    reply6[0] = 129;
    if (socket.bDatagram) {
      reply6[4] = static_cast<uint8_t>(m_identifier & 0xFF);
      reply6[5] = static_cast<uint8_t>(m_identifier >> 8);
    }
    Deliver(reply6, to, outcome.delayNs);
    return 0;
  }
  std::vector<uint8_t> reply = EchoReplyTo(request);
  if (socket.bDatagram) {
    reply[4] = static_cast<uint8_t>(m_identifier & 0xFF);
    reply[5] = static_cast<uint8_t>(m_identifier >> 8);
    FixChecksum(reply);
    Deliver(reply, to, outcome.delayNs);
  } else {
    Deliver(WithIpHeader(reply, to.V4(), Addr("127.0.0.1")), to, outcome.delayNs);
  }
  return 0;
}

int FakeIcmpTransport::Wait(int64_t timeoutNs) {
  // Logged in milliseconds, rounded up: 1500000 ns reads "wait 2", and 1 ns reads "wait 1".
  m_log.push_back("wait " + std::to_string((timeoutNs + 999999) / 1000000));
  if (m_bWaitFails) return -1;
  // A finished look-up ends the wait at once, and the clock does not move.
  if (!m_resolved.empty()) return 1;
  const int64_t deadline = m_clock.m_nowNs + timeoutNs;
  if (!m_inbox.empty() && m_inbox.front().atNs <= deadline) {
    // An arrival that is already overdue must not turn the clock back, hence the larger of the two
    // times.
    m_clock.m_nowNs = std::max(m_clock.m_nowNs, m_inbox.front().atNs);
    return 1;
  }
  m_clock.m_nowNs = deadline;
  return 0;
}

IcmpReceive FakeIcmpTransport::Receive(const IcmpSocket& socket, uint8_t* buffer, size_t capacity,
                                       IcmpArrival& arrival, int& error) {
  if (m_receiveError != 0) {
    m_log.emplace_back("receive");
    error = m_receiveError;
    return IcmpReceive::failed;
  }
  // Each family's messages reach that family's socket.
  const auto it = std::find_if(m_inbox.begin(), m_inbox.end(), [&](const Arrival& a) {
    return a.atNs <= m_clock.m_nowNs && a.from.family == socket.family;
  });
  // Finding nothing leaves no "receive" in the log; only a message taken or an error does.
  if (it == m_inbox.end()) return IcmpReceive::none;
  m_log.emplace_back("receive");
  Arrival a = std::move(*it);
  m_inbox.erase(it);
  // A message longer than the buffer is cut to capacity and the rest is lost, since it has already
  // left the inbox.
  arrival.nLength = std::min(capacity, a.bytes.size());
  if (arrival.nLength > 0) std::memcpy(buffer, a.bytes.data(), arrival.nLength);
  arrival.from = a.from;
  // Stamped with the time of arrival, not of reading, so a late Receive does not lengthen the
  // measured time. 0 stands for no timestamp.
  arrival.nKernelWallNs = m_bTimestamps ? m_clock.m_wallBase * 1000000000 + a.atNs : 0;
  arrival.offender = a.offender;
  arrival.nErrorType = a.nErrorType;
  arrival.nErrorCode = a.nErrorCode;
  return a.kind;
}

uint16_t FakeIcmpTransport::Identifier(const IcmpSocket&) { return m_identifier; }

void FakeIcmpTransport::Close(IcmpSocket& socket) {
  m_log.emplace_back("close");
  socket.fd = -1;
  --m_openSockets;
  // Whatever had not been read is lost with the socket.
  m_inbox.clear();
}

void FakeIcmpTransport::Deliver(std::vector<uint8_t> bytes, const IpAddress& from, int64_t delayNs,
                                IcmpReceive kind) {
  Insert({m_clock.m_nowNs + delayNs, std::move(bytes), from, kind});
}

void FakeIcmpTransport::Insert(Arrival arrival) {
  // upper_bound places the arrival behind those with the same time, which keeps m_inbox sorted
  // with ties in order of queuing. Wait relies on this when it looks only at the front.
  auto at = std::upper_bound(m_inbox.begin(), m_inbox.end(), arrival.atNs,
                             [](int64_t t, const Arrival& a) { return t < a.atNs; });
  m_inbox.insert(at, std::move(arrival));
}

void FakeIcmpTransport::DeliverError(const IcmpSocket& socket, const std::vector<uint8_t>& request,
                                     const IpAddress& destination, const IpAddress& sender, uint8_t type,
                                     uint8_t code, int64_t delayNs) {
  if (socket.bDatagram) {
    // The kernel keeps the request as it left and tells who answered.
    Insert({m_clock.m_nowNs + delayNs, request, destination, IcmpReceive::queuedError, sender, type, code});
    return;
  }
  // An ICMP error quotes the request's IP header and the start of its
  // ICMP message.
  std::vector<uint8_t> error = {type, code, 0, 0, 0, 0, 0, 0};
  // Needs a request of at least 8 bytes, which Send checks before it asks a router. These bytes
  // hold the identifier and sequence that tell which request the error is about.
  const std::vector<uint8_t> firstBytes(request.begin(), request.begin() + 8);
  if (destination.IsV6()) {
    const std::vector<uint8_t> quoted = WithIpv6Header(firstBytes, Ip("2001:db8::100"), destination);
    error.insert(error.end(), quoted.begin(), quoted.end());
    Deliver(error, sender, delayNs);
    return;
  }
  const std::vector<uint8_t> quoted = WithIpHeader(firstBytes, Addr("127.0.0.1"), destination.V4());
  error.insert(error.end(), quoted.begin(), quoted.end());
  FixChecksum(error);
  // The outer header names the router and the quoted one the original destination. The whole is 56
  // bytes: 20 outer, 8 of error, 20 quoted and 8 of the request.
  Deliver(WithIpHeader(error, sender.V4(), Addr("127.0.0.1")), sender, delayNs);
}

std::vector<uint8_t> FakeIcmpTransport::WithIpHeader(const std::vector<uint8_t>& icmp, uint32_t from,
                                                     uint32_t to) {
  std::vector<uint8_t> datagram(20);
  const size_t total = 20 + icmp.size();
  datagram[0] = 0x45;
  // The total length counts the header too, high byte first: 8 bytes of ICMP give 28, stored as 0
  // and 28. The addresses are copied as they are, being in network order already.
  datagram[2] = static_cast<uint8_t>(total >> 8);
  datagram[3] = static_cast<uint8_t>(total & 0xFF);
  datagram[8] = 64;  // time-to-live
  datagram[9] = 1;   // ICMP
  std::memcpy(&datagram[12], &from, 4);
  std::memcpy(&datagram[16], &to, 4);
  datagram.insert(datagram.end(), icmp.begin(), icmp.end());
  return datagram;
}

std::vector<uint8_t> FakeIcmpTransport::WithIpv6Header(const std::vector<uint8_t>& icmp,
                                                       const IpAddress& from, const IpAddress& to,
                                                       uint8_t nextHeader) {
  std::vector<uint8_t> packet(40);
  packet[0] = 0x60;
  // Unlike in IPv4, this length leaves the header out: 8 bytes of ICMP are stored as 0 and 8.
  packet[4] = static_cast<uint8_t>(icmp.size() >> 8);
  packet[5] = static_cast<uint8_t>(icmp.size() & 0xFF);
  packet[6] = nextHeader;
  packet[7] = 64;  // hop limit
  std::memcpy(&packet[8], from.bytes.data(), 16);
  std::memcpy(&packet[24], to.bytes.data(), 16);
  packet.insert(packet.end(), icmp.begin(), icmp.end());
  return packet;
}

IpAddress FakeIcmpTransport::Ip(const char* text) {
  IpAddress a;
  ParseAddressLiteral(text, a);
  return a;
}

std::vector<uint8_t> FakeIcmpTransport::EchoMessage(uint8_t type, uint16_t identifier, uint16_t sequence,
                                                    const std::vector<uint8_t>& payload) {
  // Identifier and sequence as the ping engine writes them: least significant byte first.
  std::vector<uint8_t> message = {type,
                                  0,
                                  0,
                                  0,
                                  static_cast<uint8_t>(identifier & 0xFF),
                                  static_cast<uint8_t>(identifier >> 8),
                                  static_cast<uint8_t>(sequence & 0xFF),
                                  static_cast<uint8_t>(sequence >> 8)};
  message.insert(message.end(), payload.begin(), payload.end());
  FixChecksum(message);
  return message;
}

std::vector<uint8_t> FakeIcmpTransport::EchoReplyTo(const std::vector<uint8_t>& request) {
  std::vector<uint8_t> reply = request;
  reply[0] = 0;
  FixChecksum(reply);
  return reply;
}

void FakeIcmpTransport::FixChecksum(std::vector<uint8_t>& icmp, size_t at) {
  if (icmp.size() < at + 4) return;
  // The checksum is computed over the message with its own field zero; an old value left there
  // would spoil the sum. The message starts at offset at, and one too short to hold the field is
  // left alone.
  icmp[at + 2] = icmp[at + 3] = 0;
  const uint16_t sum = InternetChecksum(icmp.data() + at, icmp.size() - at);
  std::memcpy(&icmp[at + 2], &sum, 2);
}

uint32_t FakeIcmpTransport::Addr(const char* dotted) {
  in_addr a{};
  inet_pton(AF_INET, dotted, &a);
  return a.s_addr;
}
