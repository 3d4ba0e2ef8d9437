#include "engine/ping/Pinger.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace {

constexpr size_t ICMP_HEADER_SIZE = 8;
constexpr size_t IP_MIN_HEADER_SIZE = 20;
constexpr size_t IP_MAX_HEADER_SIZE = 60;
// Room for the reply to the largest request, whatever options its IPv4
// header carries.
constexpr size_t RECEIVE_BUFFER_SIZE = IP_MAX_HEADER_SIZE + ICMP_HEADER_SIZE + PING_MAX_SIZE;
constexpr uint8_t PAYLOAD_BYTE = 0x44;

constexpr uint8_t ICMP_ECHO_REPLY = 0;
constexpr uint8_t ICMP_DEST_UNREACHABLE = 3;
constexpr uint8_t ICMP_SOURCE_QUENCH = 4;
constexpr uint8_t ICMP_ECHO_REQUEST = 8;
constexpr uint8_t ICMP_TIME_EXCEEDED = 11;
constexpr uint8_t ICMP_PARAMETER_PROBLEM = 12;
constexpr uint8_t IP_PROTOCOL_ICMP = 1;

// Every ping of the process carries a sequence number of its own, so that a
// late reply to an earlier ping is never taken for the reply to this one.
std::atomic<uint16_t> g_nextSequence{1};

uint16_t ReadLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

void WriteLe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v & 0xFF);
  p[1] = static_cast<uint8_t>(v >> 8);
}

uint32_t ReadAddr(const uint8_t* p) {
  uint32_t addr;
  std::memcpy(&addr, p, sizeof addr);
  return addr;
}

bool IsErrorType(uint8_t type) {
  return type == ICMP_DEST_UNREACHABLE || type == ICMP_SOURCE_QUENCH || type == ICMP_TIME_EXCEEDED ||
         type == ICMP_PARAMETER_PROBLEM;
}

// Closes the ping's socket on every way out of Ping.
class SocketGuard {
 public:
  SocketGuard(IIcmpTransport& transport, IcmpSocket& socket) : m_transport(transport), m_socket(socket) {}
  ~SocketGuard() { m_transport.Close(m_socket); }
  SocketGuard(const SocketGuard&) = delete;
  SocketGuard& operator=(const SocketGuard&) = delete;

 private:
  IIcmpTransport& m_transport;
  IcmpSocket& m_socket;
};

}  // namespace

CPinger::CPinger() : CPinger(SystemIcmpTransport(), CurrentClock()) {}

CPinger::CPinger(IIcmpTransport& transport, IClock& clock) : m_pTransport(&transport), m_pClock(&clock) {
  // There is no sockets library to start on this platform; the one start-up
  // failure left is a machine without a high-resolution counter.
  if (!m_pClock->HasHighResolutionCounter()) m_nStatus = 2;
}

CPinger::~CPinger() = default;

const char* CPinger::GetResultText(int code) {
  switch (code) {
    case PING_SUCCESSFUL: return "Ping Successful";
    case PING_NOT_INITIALIZED: return "Winsock not initialized";
    case PING_INVALID_SIZE: return "Invalid packet size";
    case PING_HOST_NOT_FOUND: return "Could not find host";
    case PING_NO_SOCKET: return "Could not create socket";
    case PING_HOST_RESET: return "Remote host reset";
    case PING_HOST_UNREACHABLE: return "Remote host unreachable";
    case PING_SEND_FAILURE: return "Send failure";
    case PING_READ_FAILURE: return "Read failure";
    case PING_TIMEOUT: return "Timeout";
    case PING_INVALID_REPLY: return "Invalid reply";
    default: return "Unknown error";
  }
}

uint16_t CPinger::Checksum(const uint8_t* data, size_t length) {
  uint32_t sum = 0;
  size_t i = 0;
  for (; i + 1 < length; i += 2) sum += ReadLe16(data + i);
  if (i < length) sum += data[i];
  sum = (sum >> 16) + (sum & 0xFFFF);
  sum += sum >> 16;
  return static_cast<uint16_t>(~sum & 0xFFFF);
}

CPinger::ReplyMatch CPinger::CheckReply(const uint8_t* data, size_t length, uint32_t from,
                                        const EchoRequestId& request) {
  size_t icmp = 0;
  if (!request.bDatagram) {
    if (length < 1) return ReplyMatch::skip;
    icmp = 4 * static_cast<size_t>(data[0] & 0x0F);
    if (icmp < IP_MIN_HEADER_SIZE) return ReplyMatch::skip;
  }
  if (length < icmp + ICMP_HEADER_SIZE) return ReplyMatch::skip;
  const uint8_t type = data[icmp];

  if (type == ICMP_ECHO_REPLY) {
    const bool bOurs = ReadLe16(data + icmp + 4) == request.identifier &&
                       ReadLe16(data + icmp + 6) == request.sequence && from == request.destination;
    return bOurs ? ReplyMatch::reply : ReplyMatch::skip;
  }
  if (!IsErrorType(type)) return ReplyMatch::skip;

  // An error message quotes the IPv4 header of the request that caused it and
  // at least the first 8 bytes of its ICMP message.
  const size_t quoted = icmp + ICMP_HEADER_SIZE;
  if (length < quoted + IP_MIN_HEADER_SIZE) return ReplyMatch::skip;
  const size_t quotedHeader = 4 * static_cast<size_t>(data[quoted] & 0x0F);
  if (quotedHeader < IP_MIN_HEADER_SIZE || length < quoted + quotedHeader + ICMP_HEADER_SIZE)
    return ReplyMatch::skip;
  const uint8_t* request8 = data + quoted + quotedHeader;
  const bool bAboutUs = data[quoted + 9] == IP_PROTOCOL_ICMP &&
                        ReadAddr(data + quoted + 16) == request.destination &&
                        request8[0] == ICMP_ECHO_REQUEST && ReadLe16(request8 + 4) == request.identifier &&
                        ReadLe16(request8 + 6) == request.sequence;
  return bAboutUs ? ReplyMatch::error : ReplyMatch::skip;
}

ePING_RESULTS CPinger::Ping(const std::string& host, PingReply& reply, int ttl, int timeoutMs, int size) {
  if (m_nStatus != 0) return PING_NOT_INITIALIZED;
  if (size < PING_MIN_SIZE || size > PING_MAX_SIZE) return PING_INVALID_SIZE;

  // A dotted address is parsed as inet_addr does (so "255.255.255.255",
  // its no-address value, goes to the name look-up); anything else is a name.
  uint32_t destination = inet_addr(host.c_str());
  if (destination == INADDR_NONE && !m_pTransport->Resolve(host, destination)) return PING_HOST_NOT_FOUND;

  IcmpSocket socket;
  if (m_pTransport->Open(socket) != 0) return PING_NO_SOCKET;
  SocketGuard guard(*m_pTransport, socket);
  // The target's TTL applies to the request; a value the system refuses
  // means the request cannot go out as configured.
  if (m_pTransport->SetTtl(socket, ttl) != 0) return PING_SEND_FAILURE;

  const EchoRequestId id{m_pTransport->Identifier(socket), g_nextSequence.fetch_add(1), destination,
                         socket.bDatagram};
  const size_t requestLength = static_cast<size_t>(size) + ICMP_HEADER_SIZE;
  uint8_t request[PING_MAX_SIZE + ICMP_HEADER_SIZE];
  std::memset(request, PAYLOAD_BYTE, requestLength);
  request[0] = ICMP_ECHO_REQUEST;
  request[1] = 0;
  WriteLe16(request + 2, 0);
  WriteLe16(request + 4, id.identifier);
  WriteLe16(request + 6, id.sequence);
  WriteLe16(request + 2, Checksum(request, requestLength));

  const int64_t start = m_pClock->MonotonicNanoseconds();
  if (const int error = m_pTransport->Send(socket, request, requestLength, destination); error != 0) {
    if (error == ENETRESET) return PING_HOST_RESET;
    if (error == EHOSTUNREACH) return PING_HOST_UNREACHABLE;
    return PING_SEND_FAILURE;
  }

  // Wait for this ping's reply, skipping whatever else the socket sees, but
  // never beyond timeoutMs after the send.
  const int64_t deadline = start + static_cast<int64_t>(timeoutMs) * 1000000;
  uint8_t datagram[RECEIVE_BUFFER_SIZE];
  for (;;) {
    const int64_t remainingNs = deadline - m_pClock->MonotonicNanoseconds();
    if (remainingNs <= 0) return PING_TIMEOUT;
    const int waited = m_pTransport->Wait(socket, static_cast<int>((remainingNs + 999999) / 1000000));
    if (waited < 0) return PING_READ_FAILURE;
    if (waited == 0) return PING_TIMEOUT;

    size_t length = 0;
    uint32_t from = 0;
    int error = 0;
    const IcmpReceive received =
        m_pTransport->Receive(socket, datagram, sizeof datagram, length, from, error);
    const int64_t end = m_pClock->MonotonicNanoseconds();
    if (received == IcmpReceive::ownError) return PING_INVALID_REPLY;
    if (received == IcmpReceive::failed) {
      if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR) continue;
      return error == ENETRESET ? PING_HOST_RESET : PING_READ_FAILURE;
    }
    switch (CheckReply(datagram, length, from, id)) {
      case ReplyMatch::skip: continue;
      case ReplyMatch::error: return PING_INVALID_REPLY;
      case ReplyMatch::reply:
        reply.dwReplyAddr = from;
        reply.nRoundTripMs = static_cast<int32_t>((end - start) / 1000000);
        return PING_SUCCESSFUL;
    }
  }
}
