// The machine's ICMP transport over POSIX sockets.

#include <arpa/inet.h>
#include <linux/errqueue.h>
#include <linux/icmp.h>
#include <netdb.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "engine/ping/IcmpTransport.h"

namespace {

constexpr uint8_t ICMP_TYPES_KEPT[] = {ICMP_ECHOREPLY, ICMP_DEST_UNREACH, ICMP_SOURCE_QUENCH,
                                       ICMP_TIME_EXCEEDED, ICMP_PARAMETERPROB};
constexpr uint8_t ICMP6_TYPES_KEPT[] = {ICMP6_ECHO_REPLY, ICMP6_DST_UNREACH, ICMP6_PACKET_TOO_BIG,
                                        ICMP6_TIME_EXCEEDED, ICMP6_PARAM_PROB};

int Domain(IpAddress::Family family) { return family == IpAddress::Family::v6 ? AF_INET6 : AF_INET; }
int Protocol(IpAddress::Family family) {
  return family == IpAddress::Family::v6 ? static_cast<int>(IPPROTO_ICMPV6) : static_cast<int>(IPPROTO_ICMP);
}

socklen_t ToSockaddr(const IpAddress& a, sockaddr_storage& out) {
  std::memset(&out, 0, sizeof out);
  if (a.IsV6()) {
    auto* s6 = reinterpret_cast<sockaddr_in6*>(&out);
    s6->sin6_family = AF_INET6;
    std::memcpy(&s6->sin6_addr, a.bytes.data(), 16);
    s6->sin6_scope_id = a.nScopeId;
    return sizeof(sockaddr_in6);
  }
  auto* s4 = reinterpret_cast<sockaddr_in*>(&out);
  s4->sin_family = AF_INET;
  std::memcpy(&s4->sin_addr, a.bytes.data(), 4);
  return sizeof(sockaddr_in);
}

IpAddress FromSockaddr(const sockaddr_storage& in) {
  IpAddress a;
  if (in.ss_family == AF_INET6) {
    const auto* s6 = reinterpret_cast<const sockaddr_in6*>(&in);
    a.family = IpAddress::Family::v6;
    std::memcpy(a.bytes.data(), &s6->sin6_addr, 16);
    // Only a link-local address carries its zone; the kernel may fill in
    // the interface for others too.
    if (IN6_IS_ADDR_LINKLOCAL(&s6->sin6_addr)) a.nScopeId = s6->sin6_scope_id;
  } else if (in.ss_family == AF_INET) {
    const auto* s4 = reinterpret_cast<const sockaddr_in*>(&in);
    a.family = IpAddress::Family::v4;
    std::memcpy(a.bytes.data(), &s4->sin_addr, 4);
  }
  return a;
}

int64_t KernelTimestamp(msghdr& msg) {
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
      timespec ts{};
      std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
      return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    }
  }
  return 0;
}

// The finished look-ups, shared with the threads that do them, which may
// outlive the transport's user.
struct Lookups {
  std::mutex mutex;
  std::deque<std::tuple<uint64_t, bool, IpAddress>> done;
  int eventFd = -1;
  ~Lookups() {
    if (eventFd >= 0) close(eventFd);
  }
};

bool LookUp(const std::string& host, bool bPreferV6, IpAddress& out) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_RAW;
  addrinfo* result = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0 || result == nullptr) return false;
  const addrinfo* chosen = nullptr;
  // IPv4 first, as before IPv6 was known, unless asked otherwise.
  const int first = bPreferV6 ? AF_INET6 : AF_INET;
  for (const addrinfo* ai = result; ai != nullptr && chosen == nullptr; ai = ai->ai_next) {
    if (ai->ai_family == first) chosen = ai;
  }
  for (const addrinfo* ai = result; ai != nullptr && chosen == nullptr; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET || ai->ai_family == AF_INET6) chosen = ai;
  }
  if (chosen != nullptr) {
    sockaddr_storage ss{};
    std::memcpy(&ss, chosen->ai_addr, std::min<size_t>(chosen->ai_addrlen, sizeof ss));
    out = FromSockaddr(ss);
    if (chosen->ai_family == AF_INET6)
      out.nScopeId = reinterpret_cast<const sockaddr_in6*>(&ss)->sin6_scope_id;
  }
  freeaddrinfo(result);
  return chosen != nullptr;
}

class PosixIcmpTransport final : public IIcmpTransport {
 public:
  PosixIcmpTransport() : m_lookups(std::make_shared<Lookups>()) {
    m_epollFd = epoll_create1(EPOLL_CLOEXEC);
    m_lookups->eventFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    Watch(m_lookups->eventFd);
  }

  ~PosixIcmpTransport() override {
    if (m_epollFd >= 0) close(m_epollFd);
  }

  void StartResolve(uint64_t token, const std::string& host, bool bPreferV6) override {
    // getaddrinfo may wait for a name server for many seconds; it runs on a
    // thread of its own, which hands the answer back through the queue and
    // wakes the event loop through the event descriptor.
    std::thread([lookups = m_lookups, token, host, bPreferV6] {
      IpAddress addr;
      const bool bFound = LookUp(host, bPreferV6, addr);
      {
        const std::lock_guard<std::mutex> lock(lookups->mutex);
        lookups->done.emplace_back(token, bFound, addr);
      }
      const uint64_t one = 1;
      if (write(lookups->eventFd, &one, sizeof one) < 0) {
        // The counter cannot overflow here; nothing to do.
      }
    }).detach();
  }

  bool TakeResolved(uint64_t& token, bool& bFound, IpAddress& addr) override {
    const std::lock_guard<std::mutex> lock(m_lookups->mutex);
    if (m_lookups->done.empty()) {
      // Resets the event counter; an answer queued after this point writes
      // it again.
      uint64_t count = 0;
      if (read(m_lookups->eventFd, &count, sizeof count) < 0) count = 0;
      return false;
    }
    std::tie(token, bFound, addr) = m_lookups->done.front();
    m_lookups->done.pop_front();
    return true;
  }

  int Open(IcmpSocket& s) override {
    const int domain = Domain(s.family);
    const int protocol = Protocol(s.family);
    s.fd = socket(domain, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, protocol);
    s.bDatagram = false;
    if (s.fd < 0) {
      if (errno != EPERM && errno != EACCES) return errno;
      // Without the right to raw sockets, an ICMP datagram socket: the kernel
      // fills in the identifier and delivers only the replies to this socket.
      s.fd = socket(domain, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, protocol);
      if (s.fd < 0) return errno;
      s.bDatagram = true;
    }
    if (const int error = Configure(s); error != 0) {
      close(s.fd);
      s.fd = -1;
      return error;
    }
    Watch(s.fd);
    return 0;
  }

  int SetTtl(IcmpSocket& s, int ttl) override {
    const int r = s.family == IpAddress::Family::v6
                      ? setsockopt(s.fd, IPPROTO_IPV6, IPV6_UNICAST_HOPS, &ttl, sizeof ttl)
                      : setsockopt(s.fd, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl);
    if (r != 0) return errno;
    s.nTtl = ttl;
    return 0;
  }

  int Send(const IcmpSocket& s, const uint8_t* data, size_t length, const IpAddress& to) override {
    sockaddr_storage address{};
    const socklen_t addressLength = ToSockaddr(to, address);
    const ssize_t sent =
        sendto(s.fd, data, length, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&address), addressLength);
    if (sent < 0) return errno;
    return static_cast<size_t>(sent) == length ? 0 : EMSGSIZE;
  }

  IcmpReceive Receive(const IcmpSocket& s, uint8_t* buffer, size_t capacity, IcmpArrival& arrival,
                      int& error) override {
    if (ReadOne(s.fd, 0, buffer, capacity, arrival)) return IcmpReceive::datagram;
    error = errno;
    // A datagram socket learns of ICMP errors about its requests through its
    // error queue (and one failed read that reports the first of them).
    if (s.bDatagram) {
      while (ReadOne(s.fd, MSG_ERRQUEUE, buffer, capacity, arrival)) {
        if (m_bErrorFromIcmp) return IcmpReceive::queuedError;
      }
    }
    return error == EAGAIN || error == EWOULDBLOCK ? IcmpReceive::none : IcmpReceive::failed;
  }

  uint16_t Identifier(const IcmpSocket& s) override {
    if (!s.bDatagram) return static_cast<uint16_t>(getpid() & 0xFFFF);
    sockaddr_storage local{};
    socklen_t localLength = sizeof local;
    if (getsockname(s.fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0) return 0;
    // The port in its wire order, read least significant byte first.
    const auto* port =
        s.family == IpAddress::Family::v6
            ? reinterpret_cast<const uint8_t*>(&reinterpret_cast<sockaddr_in6*>(&local)->sin6_port)
            : reinterpret_cast<const uint8_t*>(&reinterpret_cast<sockaddr_in*>(&local)->sin_port);
    return static_cast<uint16_t>(port[0] | (port[1] << 8));
  }

  void Close(IcmpSocket& s) override {
    if (s.fd >= 0) {
      epoll_ctl(m_epollFd, EPOLL_CTL_DEL, s.fd, nullptr);
      close(s.fd);
    }
    s.fd = -1;
  }

  int WakeDescriptor() override { return m_epollFd; }

  int Wait(int64_t timeoutNs) override {
    const int64_t ms = timeoutNs <= 0 ? 0 : (timeoutNs + 999999) / 1000000;
    epoll_event events[4];
    const int n = epoll_wait(m_epollFd, events, 4, ms > INT_MAX ? INT_MAX : static_cast<int>(ms));
    if (n >= 0) return n > 0 ? 1 : 0;
    // A signal cuts the wait short; the caller looks at the time again.
    return errno == EINTR ? 1 : -1;
  }

 private:
  int Configure(IcmpSocket& s) {
    const int on = 1;
    // The kernel's receive time on every message, so that a round trip does
    // not include the time this process takes to wake up and read.
    if (setsockopt(s.fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) != 0) return errno;
    if (s.bDatagram) {
      // Binding now fixes the identifier, so that requests can carry it;
      // ICMP errors about them are queued to the socket's error queue.
      sockaddr_storage local{};
      local.ss_family = static_cast<sa_family_t>(Domain(s.family));
      const socklen_t length = s.family == IpAddress::Family::v6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
      if (bind(s.fd, reinterpret_cast<const sockaddr*>(&local), length) != 0) return errno;
      const int r = s.family == IpAddress::Family::v6
                        ? setsockopt(s.fd, IPPROTO_IPV6, IPV6_RECVERR, &on, sizeof on)
                        : setsockopt(s.fd, IPPROTO_IP, IP_RECVERR, &on, sizeof on);
      return r == 0 ? 0 : errno;
    }
    // A raw socket sees every ICMP message the machine receives, its own
    // echo requests on loopback too: let the kernel pass only the types a
    // ping can use.
    if (s.family == IpAddress::Family::v6) {
      icmp6_filter filter;
      ICMP6_FILTER_SETBLOCKALL(&filter);
      for (const uint8_t type : ICMP6_TYPES_KEPT) ICMP6_FILTER_SETPASS(type, &filter);
      if (setsockopt(s.fd, IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof filter) != 0) return errno;
    } else {
      icmp_filter filter{};
      filter.data = ~0U;
      for (const uint8_t type : ICMP_TYPES_KEPT) filter.data &= ~(1U << type);
      if (setsockopt(s.fd, SOL_RAW, ICMP_FILTER, &filter, sizeof filter) != 0) return errno;
    }
    // The socket received from the moment it was made: whatever reached it
    // before the filter was set (another program's echo requests, say) is
    // dropped.  Nothing has been sent on it yet, so none of it is ours.
    uint8_t discard[64];
    while (recv(s.fd, discard, sizeof discard, MSG_DONTWAIT) >= 0) {
    }
    return 0;
  }

  void Watch(int fd) {
    if (m_epollFd < 0 || fd < 0) return;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    epoll_ctl(m_epollFd, EPOLL_CTL_ADD, fd, &event);
  }

  // One recvmsg; false with errno set when nothing was read.  For the error
  // queue, m_bErrorFromIcmp tells whether the entry was an ICMP message (and
  // not a local error such as a send that did not fit).
  // NOLINTNEXTLINE(readability-non-const-parameter): recvmsg writes buffer through the iovec.
  bool ReadOne(int fd, int flags, uint8_t* buffer, size_t capacity, IcmpArrival& arrival) {
    sockaddr_storage source{};
    iovec iov{buffer, capacity};
    alignas(cmsghdr) char control[512];
    msghdr msg{};
    msg.msg_name = &source;
    msg.msg_namelen = sizeof source;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    const ssize_t n = recvmsg(fd, &msg, flags | MSG_DONTWAIT);
    if (n < 0) return false;
    arrival.nLength = static_cast<size_t>(n);
    arrival.from = FromSockaddr(source);
    arrival.nKernelWallNs = KernelTimestamp(msg);
    arrival.offender = IpAddress{};
    arrival.nErrorType = arrival.nErrorCode = 0;
    m_bErrorFromIcmp = false;
    if ((flags & MSG_ERRQUEUE) != 0) {
      for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if ((c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_RECVERR) ||
            (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_RECVERR)) {
          const size_t dataLength = c->cmsg_len - CMSG_LEN(0);
          if (dataLength < sizeof(sock_extended_err)) continue;
          sock_extended_err err;
          std::memcpy(&err, CMSG_DATA(c), sizeof err);
          m_bErrorFromIcmp = err.ee_origin == SO_EE_ORIGIN_ICMP || err.ee_origin == SO_EE_ORIGIN_ICMP6;
          if (!m_bErrorFromIcmp) continue;
          arrival.nErrorType = err.ee_type;
          arrival.nErrorCode = err.ee_code;
          arrival.offender = Offender(CMSG_DATA(c) + sizeof err, dataLength - sizeof err);
        }
      }
    }
    return true;
  }

  // The address that follows the extended error in its control message
  // (SO_EE_OFFENDER): who sent the ICMP error.  No address when the kernel
  // left it unspecified or the message is too short to hold it.
  static IpAddress Offender(const unsigned char* data, size_t length) {
    sockaddr_storage offender{};
    std::memcpy(&offender, data, std::min(length, sizeof offender));
    if ((offender.ss_family == AF_INET && length < sizeof(sockaddr_in)) ||
        (offender.ss_family == AF_INET6 && length < sizeof(sockaddr_in6)))
      return {};
    return FromSockaddr(offender);
  }

  int m_epollFd = -1;
  std::shared_ptr<Lookups> m_lookups;
  bool m_bErrorFromIcmp = false;
};

}  // namespace

IIcmpTransport& SystemIcmpTransport() {
  static PosixIcmpTransport transport;
  return transport;
}
