// The machine's ICMP transport over POSIX sockets.

#include <arpa/inet.h>
#include <linux/errqueue.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "engine/ping/IcmpTransport.h"

namespace {

class PosixIcmpTransport final : public IIcmpTransport {
 public:
  bool Resolve(const std::string& host, uint32_t& addr) override {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_RAW;
    hints.ai_protocol = IPPROTO_ICMP;
    addrinfo* result = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0 || result == nullptr) return false;
    addr = reinterpret_cast<const sockaddr_in*>(result->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(result);
    return true;
  }

  int Open(IcmpSocket& s) override {
    s.fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    s.bDatagram = false;
    if (s.fd >= 0) return 0;
    if (errno != EPERM && errno != EACCES) return errno;

    // Without the right to raw sockets, an ICMP datagram socket: the kernel
    // fills in the identifier and delivers only the replies to this socket.
    s.fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (s.fd < 0) return errno;
    s.bDatagram = true;
    // Binding now fixes the identifier, so the request can be built with it.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    const int on = 1;
    // ICMP errors about the request are queued to the socket's error queue.
    if (bind(s.fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        setsockopt(s.fd, IPPROTO_IP, IP_RECVERR, &on, sizeof on) != 0) {
      const int error = errno;
      Close(s);
      return error;
    }
    return 0;
  }

  int SetTtl(const IcmpSocket& s, int ttl) override {
    return setsockopt(s.fd, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl) == 0 ? 0 : errno;
  }

  int Send(const IcmpSocket& s, const uint8_t* data, size_t length, uint32_t addr) override {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = addr;
    const ssize_t sent = sendto(s.fd, data, length, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    if (sent < 0) return errno;
    return static_cast<size_t>(sent) == length ? 0 : EMSGSIZE;
  }

  int Wait(const IcmpSocket& s, int timeoutMs) override {
    pollfd p{s.fd, POLLIN, 0};
    for (;;) {
      const int n = poll(&p, 1, timeoutMs);
      if (n >= 0) return n > 0 ? 1 : 0;
      // A signal cuts the wait short; the caller recomputes what remains.
      if (errno == EINTR) return 1;
      return -1;
    }
  }

  IcmpReceive Receive(const IcmpSocket& s, uint8_t* buffer, size_t capacity, size_t& length, uint32_t& from,
                      int& error) override {
    sockaddr_in source{};
    socklen_t sourceLength = sizeof source;
    const ssize_t n =
        recvfrom(s.fd, buffer, capacity, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&source), &sourceLength);
    if (n >= 0) {
      length = static_cast<size_t>(n);
      from = source.sin_addr.s_addr;
      return IcmpReceive::datagram;
    }
    error = errno;
    if (s.bDatagram && HasQueuedIcmpError(s)) return IcmpReceive::ownError;
    return IcmpReceive::failed;
  }

  uint16_t Identifier(const IcmpSocket& s) override {
    if (!s.bDatagram) {
      const uint16_t pid = static_cast<uint16_t>(getpid() & 0xFFFF);
      return pid;
    }
    sockaddr_in local{};
    socklen_t localLength = sizeof local;
    if (getsockname(s.fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0) return 0;
    // The port in its wire order, read least significant byte first.
    uint8_t bytes[2];
    std::memcpy(bytes, &local.sin_port, 2);
    return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
  }

  void Close(IcmpSocket& s) override {
    if (s.fd >= 0) close(s.fd);
    s.fd = -1;
  }

 private:
  // Takes one entry off the socket's error queue; true when it was an ICMP
  // error message (the socket's only request is this ping's).
  static bool HasQueuedIcmpError(const IcmpSocket& s) {
    uint8_t data[64];
    char control[512];
    iovec iov{data, sizeof data};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    if (recvmsg(s.fd, &msg, MSG_ERRQUEUE | MSG_DONTWAIT) < 0) return false;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_RECVERR) {
        sock_extended_err err;
        std::memcpy(&err, CMSG_DATA(c), sizeof err);
        if (err.ee_origin == SO_EE_ORIGIN_ICMP) return true;
      }
    }
    return false;
  }
};

}  // namespace

IIcmpTransport& SystemIcmpTransport() {
  static PosixIcmpTransport transport;
  return transport;
}
