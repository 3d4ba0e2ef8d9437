#include "tests/support/FakeIcmpTransport.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

bool FakeIcmpTransport::Resolve(const std::string& host, uint32_t& addr) {
  m_log.push_back("resolve " + host);
  if (std::find(m_names.begin(), m_names.end(), host) == m_names.end()) return false;
  addr = m_resolvedAddr;
  return true;
}

int FakeIcmpTransport::Open(IcmpSocket& socket) {
  m_log.push_back("open");
  if (m_openError != 0) return m_openError;
  socket.fd = 1000 + m_openSockets;
  socket.bDatagram = m_bDatagram;
  m_bSocketDatagram = m_bDatagram;
  ++m_openSockets;
  return 0;
}

int FakeIcmpTransport::SetTtl(const IcmpSocket&, int ttl) {
  m_log.push_back("ttl " + std::to_string(ttl));
  return m_ttlError;
}

int FakeIcmpTransport::Send(const IcmpSocket& socket, const uint8_t* data, size_t length, uint32_t addr) {
  m_log.push_back("send");
  if (m_sendError != 0) return m_sendError;
  std::vector<uint8_t> request(data, data + length);
  m_sent.push_back(request);
  m_sentTo.push_back(addr);
  if (m_onSend) m_onSend(request, addr);

  Outcome outcome{m_bAutoEcho, m_echoDelayNs};
  if (!m_outcomes.empty()) {
    outcome = m_outcomes.front();
    m_outcomes.pop_front();
  }
  if (!outcome.bReply || length < 8) return 0;
  // The reply carries what the request carried; on a datagram socket the
  // kernel presents it with the socket's own identifier.
  std::vector<uint8_t> reply = request;
  reply[0] = 0;
  reply[2] = reply[3] = 0;
  if (socket.bDatagram) {
    reply[4] = static_cast<uint8_t>(m_identifier & 0xFF);
    reply[5] = static_cast<uint8_t>(m_identifier >> 8);
    Deliver(reply, addr, outcome.delayNs);
  } else {
    Deliver(WithIpHeader(reply, addr, Addr("127.0.0.1")), addr, outcome.delayNs);
  }
  return 0;
}

int FakeIcmpTransport::Wait(const IcmpSocket&, int timeoutMs) {
  m_log.push_back("wait " + std::to_string(timeoutMs));
  if (m_bWaitFails) return -1;
  const int64_t deadline = m_clock.m_nowNs + static_cast<int64_t>(timeoutMs) * 1000000;
  if (!m_inbox.empty() && m_inbox.front().atNs <= deadline) {
    m_clock.m_nowNs = std::max(m_clock.m_nowNs, m_inbox.front().atNs);
    return 1;
  }
  m_clock.m_nowNs = deadline;
  return 0;
}

IcmpReceive FakeIcmpTransport::Receive(const IcmpSocket&, uint8_t* buffer, size_t capacity, size_t& length,
                                       uint32_t& from, int& error) {
  m_log.push_back("receive");
  if (m_receiveError != 0) {
    error = m_receiveError;
    return IcmpReceive::failed;
  }
  if (m_inbox.empty()) {
    error = EAGAIN;
    return IcmpReceive::failed;
  }
  Arrival arrival = std::move(m_inbox.front());
  m_inbox.pop_front();
  length = std::min(capacity, arrival.bytes.size());
  if (length > 0) std::memcpy(buffer, arrival.bytes.data(), length);
  from = arrival.from;
  return arrival.kind;
}

uint16_t FakeIcmpTransport::Identifier(const IcmpSocket&) { return m_identifier; }

void FakeIcmpTransport::Close(IcmpSocket& socket) {
  m_log.push_back("close");
  socket.fd = -1;
  --m_openSockets;
  // Whatever had not been read is lost with the socket.
  m_inbox.clear();
}

void FakeIcmpTransport::Deliver(std::vector<uint8_t> bytes, uint32_t from, int64_t delayNs,
                                IcmpReceive kind) {
  Arrival arrival{m_clock.m_nowNs + delayNs, std::move(bytes), from, kind};
  auto at = std::upper_bound(m_inbox.begin(), m_inbox.end(), arrival.atNs,
                             [](int64_t t, const Arrival& a) { return t < a.atNs; });
  m_inbox.insert(at, std::move(arrival));
}

std::vector<uint8_t> FakeIcmpTransport::WithIpHeader(const std::vector<uint8_t>& icmp, uint32_t from,
                                                     uint32_t to) {
  std::vector<uint8_t> datagram(20);
  const size_t total = 20 + icmp.size();
  datagram[0] = 0x45;
  datagram[2] = static_cast<uint8_t>(total >> 8);
  datagram[3] = static_cast<uint8_t>(total & 0xFF);
  datagram[8] = 64;  // time-to-live
  datagram[9] = 1;   // ICMP
  std::memcpy(&datagram[12], &from, 4);
  std::memcpy(&datagram[16], &to, 4);
  datagram.insert(datagram.end(), icmp.begin(), icmp.end());
  return datagram;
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
  return message;
}

uint32_t FakeIcmpTransport::Addr(const char* dotted) {
  in_addr a{};
  inet_pton(AF_INET, dotted, &a);
  return a.s_addr;
}
