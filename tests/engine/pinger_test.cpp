// The ping engine's steps, result codes, request bytes and reply check, over
// the in-memory network of FakeIcmpTransport.

#include "engine/ping/Pinger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/support/FakeClock.h"
#include "tests/support/FakeIcmpTransport.h"

namespace {

using Bytes = std::vector<uint8_t>;

// What Ping must leave in the out-record whenever it fails.
const PingReply UNTOUCHED{0xA5A5A5A5u, -77, -77, {}};

// A small test network: the pinged host, a router on the way and a stranger.
const uint32_t HOST = FakeIcmpTransport::Addr("198.18.0.2");
const uint32_t ROUTER = FakeIcmpTransport::Addr("198.18.0.1");
const uint32_t STRANGER = FakeIcmpTransport::Addr("198.18.0.9");
const uint32_t LOOPBACK = FakeIcmpTransport::Addr("127.0.0.1");

uint16_t Le16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }

// The echo reply the pinged host sends for request (an ICMP message), with
// a checksum that verifies.  Every change below keeps the checksum right, so
// that a message is skipped for what the case says and not for its checksum.
Bytes EchoReplyTo(const Bytes& request) { return FakeIcmpTransport::EchoReplyTo(request); }

Bytes WithType(Bytes message, uint8_t type) {
  message[0] = type;
  FakeIcmpTransport::FixChecksum(message);
  return message;
}

Bytes WithIdentifier(Bytes message, uint16_t identifier) {
  message[4] = static_cast<uint8_t>(identifier & 0xFF);
  message[5] = static_cast<uint8_t>(identifier >> 8);
  FakeIcmpTransport::FixChecksum(message);
  return message;
}

Bytes WithSequence(Bytes message, uint16_t sequence) {
  message[6] = static_cast<uint8_t>(sequence & 0xFF);
  message[7] = static_cast<uint8_t>(sequence >> 8);
  FakeIcmpTransport::FixChecksum(message);
  return message;
}

Bytes WithBadChecksum(Bytes message) {
  message[2] ^= 0x01;
  return message;
}

Bytes Cut(Bytes message, size_t length) {
  message.resize(length);
  return message;
}

Bytes Raw(const Bytes& icmp, uint32_t from) { return FakeIcmpTransport::WithIpHeader(icmp, from, LOOPBACK); }

// How an ICMP error message quotes the request that caused it.
struct Quote {
  uint32_t destination = HOST;
  uint8_t protocol = 1;     // ICMP
  uint8_t headerWords = 5;  // IPv4 header length in 32-bit words (6: with options)
  size_t icmpBytes = 8;     // how much of the quoted ICMP message is there
};

// An ICMP error message (type, code) from the router, quoting message as it
// left this host.  With IP header, as a raw socket delivers it.
Bytes ErrorAbout(uint8_t type, uint8_t code, const Bytes& message, const Quote& q = {}) {
  Bytes icmp = {type, code, 0, 0, 0, 0, 0, 0};
  Bytes quotedHeader(static_cast<size_t>(q.headerWords) * 4, 0);
  quotedHeader[0] = static_cast<uint8_t>(0x40 | q.headerWords);
  quotedHeader[8] = 1;  // time-to-live left when it expired
  quotedHeader[9] = q.protocol;
  std::memcpy(&quotedHeader[12], &LOOPBACK, 4);
  std::memcpy(&quotedHeader[16], &q.destination, 4);
  icmp.insert(icmp.end(), quotedHeader.begin(), quotedHeader.end());
  icmp.insert(icmp.end(), message.begin(), message.begin() + static_cast<long>(q.icmpBytes));
  FakeIcmpTransport::FixChecksum(icmp);
  return Raw(icmp, ROUTER);
}

class PingerTest : public ::testing::Test {
 protected:
  ePING_RESULTS Ping(const std::string& host = "198.18.0.2", int size = 8, int timeoutMs = 1000,
                     int ttl = 20) {
    CPinger pinger(net, clock);
    return pinger.Ping(host, reply, ttl, timeoutMs, size);
  }

  FakeClock clock;
  FakeIcmpTransport net{clock};
  PingReply reply = UNTOUCHED;
};

// Every result code, the step that decides it, and what the ping did and did
// not do on the way: the log shows that later steps were not run, and the
// socket stays open for the next ping (closed only when the socket itself
// failed, and when the engine goes).
TEST(PingerResultTest, EachCodeComesFromItsStep) {
  using Setup = std::function<void(FakeIcmpTransport&, FakeClock&)>;
  struct Case {
    const char* name;
    Setup setup;
    const char* host;
    int size;
    ePING_RESULTS expected;
    std::vector<std::string> log;
  };
  const std::vector<std::string> fullPing = {"open", "ttl 20", "send", "wait 1000", "receive"};
  const Case cases[] = {
      {"success", {}, "198.18.0.2", 8, PING_SUCCESSFUL, fullPing},
      {"largest payload", {}, "198.18.0.2", 1024, PING_SUCCESSFUL, fullPing},
      {"no counter, checked before the size",
       [](FakeIcmpTransport&, FakeClock& c) { c.m_bHighResolution = false; },
       "198.18.0.2",
       7,
       PING_NOT_INITIALIZED,
       {}},
      {"payload 7, checked before the look-up", {}, "nosuch.invalid", 7, PING_INVALID_SIZE, {}},
      {"payload 1025", {}, "nosuch.invalid", 1025, PING_INVALID_SIZE, {}},
      {"unknown name",
       {},
       "nosuch.invalid",
       8,
       PING_HOST_NOT_FOUND,
       {"resolve nosuch.invalid", "wait 30000"}},
      {"no socket",
       [](FakeIcmpTransport& n, FakeClock&) { n.m_openError = EPERM; },
       "198.18.0.2",
       8,
       PING_NO_SOCKET,
       {"open"}},
      {"TTL refused",
       [](FakeIcmpTransport& n, FakeClock&) { n.m_ttlError = EINVAL; },
       "198.18.0.2",
       8,
       PING_SEND_FAILURE,
       {"open", "ttl 20"}},
      {"send: network reset",
       [](FakeIcmpTransport& n, FakeClock&) { n.m_sendError = ENETRESET; },
       "198.18.0.2",
       8,
       PING_HOST_RESET,
       {"open", "ttl 20", "send"}},
      {"send: host unreachable",
       [](FakeIcmpTransport& n, FakeClock&) { n.m_sendError = EHOSTUNREACH; },
       "198.18.0.2",
       8,
       PING_HOST_UNREACHABLE,
       {"open", "ttl 20", "send"}},
      {"send: other error",
       [](FakeIcmpTransport& n, FakeClock&) { n.m_sendError = ENOBUFS; },
       "198.18.0.2",
       8,
       PING_SEND_FAILURE,
       {"open", "ttl 20", "send"}},
      {"wait fails",
       [](FakeIcmpTransport& n, FakeClock&) { n.m_bWaitFails = true; },
       "198.18.0.2",
       8,
       PING_READ_FAILURE,
       {"open", "ttl 20", "send", "wait 1000"}},
      {"receive: network reset",
       [](FakeIcmpTransport& n, FakeClock&) { n.m_receiveError = ENETRESET; },
       "198.18.0.2",
       8,
       PING_HOST_RESET,
       {"open", "ttl 20", "send", "wait 1000", "receive", "close"}},
      {"receive: other error",
       [](FakeIcmpTransport& n, FakeClock&) { n.m_receiveError = EIO; },
       "198.18.0.2",
       8,
       PING_READ_FAILURE,
       {"open", "ttl 20", "send", "wait 1000", "receive", "close"}},
      {"nothing arrives",
       [](FakeIcmpTransport& n, FakeClock&) { n.m_bAutoEcho = false; },
       "198.18.0.2",
       8,
       PING_TIMEOUT,
       {"open", "ttl 20", "send", "wait 1000"}},
      {"reply after the time-out",
       [](FakeIcmpTransport& n, FakeClock&) { n.m_echoDelayNs = 1001000000; },
       "198.18.0.2",
       8,
       PING_TIMEOUT,
       {"open", "ttl 20", "send", "wait 1000"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClock clock;
    FakeIcmpTransport net(clock);
    if (c.setup) c.setup(net, clock);
    PingReply reply = UNTOUCHED;
    {
      CPinger pinger(net, clock);
      EXPECT_EQ(pinger.Ping(c.host, reply, 20, 1000, c.size), c.expected);
      EXPECT_EQ(net.m_log, c.log);
    }
    EXPECT_EQ(net.m_openSockets, 0) << "the engine closes its socket when it goes";
    if (c.expected == PING_SUCCESSFUL) {
      EXPECT_EQ(reply.dwReplyAddr, HOST);
      EXPECT_EQ(reply.nRoundTripMs, 1);
    } else {
      EXPECT_EQ(reply.dwReplyAddr, UNTOUCHED.dwReplyAddr);
      EXPECT_EQ(reply.nRoundTripMs, UNTOUCHED.nRoundTripMs);
    }
  }
}

// A datagram that is not about this ping is skipped and the wait goes on;
// an ICMP error quoting this ping's request ends it.  Each case delivers one
// datagram 1 ms after the send and this ping's proper reply at 5 ms: a
// skipped datagram shows as success after 5 ms from the host.
TEST(PingerReplyCheckTest, SkipsWhatIsNotAboutThisPing) {
  using Make = std::function<Bytes(const Bytes& request)>;
  struct Case {
    const char* name;
    Make first;
    ePING_RESULTS expected;
    bool bDatagram = false;
    uint32_t from = HOST;
    IcmpReceive kind = IcmpReceive::datagram;
  };
  const auto reply = [](const Bytes& r) { return EchoReplyTo(r); };
  const Case cases[] = {
      {"empty datagram", [](const Bytes&) { return Bytes{}; }, PING_SUCCESSFUL},
      {"shorter than an ICMP header", [&](const Bytes& r) { return Cut(Raw(reply(r), HOST), 27); },
       PING_SUCCESSFUL},
      {"IPv4 header length below 20",
       [&](const Bytes& r) {
         // Read with its header length of 8, it would pass for the reply.
         Bytes d = {0x42, 0, 0, 0, 0, 0, 0, 0};
         const Bytes icmp = reply(r);
         d.insert(d.end(), icmp.begin(), icmp.end());
         return d;
       },
       PING_SUCCESSFUL},
      {"IPv4 header length beyond the datagram",
       [&](const Bytes& r) {
         Bytes d = Raw(reply(r), HOST);
         d[0] = 0x4F;
         return d;
       },
       PING_SUCCESSFUL},
      {"own request, as loopback shows it", [](const Bytes& r) { return Raw(r, HOST); }, PING_SUCCESSFUL},
      {"another type (timestamp reply)", [&](const Bytes& r) { return Raw(WithType(reply(r), 14), HOST); },
       PING_SUCCESSFUL},
      {"another process's reply",
       [&](const Bytes& r) {
         return Raw(WithIdentifier(reply(r), static_cast<uint16_t>(Le16(r, 4) + 1)), HOST);
       },
       PING_SUCCESSFUL},
      {"late reply to an earlier ping",
       [&](const Bytes& r) {
         return Raw(WithSequence(reply(r), static_cast<uint16_t>(Le16(r, 6) - 1)), HOST);
       },
       PING_SUCCESSFUL},
      {"this ping's numbers from another host", [&](const Bytes& r) { return Raw(reply(r), STRANGER); },
       PING_SUCCESSFUL, false, STRANGER},
      {"error quoting another identifier",
       [](const Bytes& r) {
         return ErrorAbout(11, 0, WithIdentifier(r, static_cast<uint16_t>(Le16(r, 4) + 1)));
       },
       PING_SUCCESSFUL, false, ROUTER},
      {"error quoting another sequence",
       [](const Bytes& r) {
         return ErrorAbout(11, 0, WithSequence(r, static_cast<uint16_t>(Le16(r, 6) + 1)));
       },
       PING_SUCCESSFUL, false, ROUTER},
      {"error quoting another destination",
       [](const Bytes& r) { return ErrorAbout(3, 1, r, {.destination = STRANGER}); }, PING_SUCCESSFUL, false,
       ROUTER},
      {"error quoting a UDP datagram", [](const Bytes& r) { return ErrorAbout(3, 3, r, {.protocol = 17}); },
       PING_SUCCESSFUL, false, ROUTER},
      {"error quoting an echo reply", [](const Bytes& r) { return ErrorAbout(11, 0, WithType(r, 0)); },
       PING_SUCCESSFUL, false, ROUTER},
      {"error quoting too little", [](const Bytes& r) { return ErrorAbout(11, 0, r, {.icmpBytes = 6}); },
       PING_SUCCESSFUL, false, ROUTER},
      {"redirect quoting the request", [](const Bytes& r) { return ErrorAbout(5, 1, r); }, PING_SUCCESSFUL,
       false, ROUTER},
      {"time exceeded quoting the request", [](const Bytes& r) { return ErrorAbout(11, 0, r); },
       PING_INVALID_REPLY, false, ROUTER},
      {"host unreachable quoting the request", [](const Bytes& r) { return ErrorAbout(3, 1, r); },
       PING_INVALID_REPLY, false, ROUTER},
      {"source quench quoting the request", [](const Bytes& r) { return ErrorAbout(4, 0, r); },
       PING_INVALID_REPLY, false, ROUTER},
      {"parameter problem quoting the request", [](const Bytes& r) { return ErrorAbout(12, 0, r); },
       PING_INVALID_REPLY, false, ROUTER},
      {"error quoting the request behind IP options",
       [](const Bytes& r) { return ErrorAbout(11, 0, r, {.headerWords = 6}); }, PING_INVALID_REPLY, false,
       ROUTER},
      // ICMP datagram socket: no IPv4 header, kernel errors on the error queue.
      {"datagram socket: late reply to an earlier ping",
       [&](const Bytes& r) { return WithSequence(reply(r), static_cast<uint16_t>(Le16(r, 6) - 1)); },
       PING_SUCCESSFUL, true},
      {"datagram socket: shorter than an ICMP header", [&](const Bytes& r) { return Cut(reply(r), 7); },
       PING_SUCCESSFUL, true},
      {"datagram socket: reply with an IPv4 header in front",
       [&](const Bytes& r) { return Raw(reply(r), HOST); }, PING_SUCCESSFUL, true},
      {"datagram socket: error about the request on the error queue", [](const Bytes& r) { return r; },
       PING_INVALID_REPLY, true, HOST, IcmpReceive::queuedError},
      {"datagram socket: queued error about another sequence",
       [](const Bytes& r) { return WithSequence(r, static_cast<uint16_t>(Le16(r, 6) + 1)); }, PING_SUCCESSFUL,
       true, HOST, IcmpReceive::queuedError},
      {"datagram socket: queued error about another destination", [](const Bytes& r) { return r; },
       PING_SUCCESSFUL, true, STRANGER, IcmpReceive::queuedError},
      {"datagram socket: queued error quoting an echo reply", [](const Bytes& r) { return WithType(r, 0); },
       PING_SUCCESSFUL, true, HOST, IcmpReceive::queuedError},
      {"datagram socket: queued error quoting too little", [](const Bytes& r) { return Cut(r, 6); },
       PING_SUCCESSFUL, true, HOST, IcmpReceive::queuedError},
      // A raw socket sees damaged messages too; the checksum must verify.
      {"this ping's reply with a bad checksum",
       [&](const Bytes& r) { return Raw(WithBadChecksum(reply(r)), HOST); }, PING_SUCCESSFUL},
      {"error quoting the request with a bad checksum",
       [](const Bytes& r) {
         Bytes d = ErrorAbout(11, 0, r);
         d[22] ^= 0x01;
         return d;
       },
       PING_SUCCESSFUL, false, ROUTER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClock clock;
    FakeIcmpTransport net(clock);
    net.m_bDatagram = c.bDatagram;
    net.m_bAutoEcho = false;
    net.m_onSend = [&](const Bytes& request, uint32_t) {
      net.Deliver(c.first(request), c.from, 1000000, c.kind);
      const Bytes proper = EchoReplyTo(request);
      net.Deliver(c.bDatagram ? proper : Raw(proper, HOST), HOST, 5000000);
    };
    PingReply out = UNTOUCHED;
    {
      CPinger pinger(net, clock);
      ASSERT_EQ(pinger.Ping("198.18.0.2", out, 20, 1000, 8), c.expected);
    }
    if (c.expected == PING_SUCCESSFUL) {
      EXPECT_EQ(out.dwReplyAddr, HOST);
      EXPECT_EQ(out.nRoundTripMs, 5);
    } else {
      EXPECT_EQ(out.dwReplyAddr, UNTOUCHED.dwReplyAddr);
      EXPECT_EQ(out.nRoundTripMs, UNTOUCHED.nRoundTripMs);
    }
    EXPECT_EQ(net.m_openSockets, 0);
  }
}

// The reply check itself, for the cases a whole ping cannot show: what it
// reads stays inside the datagram, and it never accepts a reply that merely
// carries the identifier (the old check's only test).
TEST(PingerReplyCheckTest, AcceptsExactlyThisPingsReply) {
  const Bytes request = FakeIcmpTransport::EchoMessage(8, 0x1234, 0x0102, Bytes(8, 0x44));
  const IpAddress host = IpAddress::V4(HOST);
  const IpAddress router = IpAddress::V4(ROUTER);
  const CPinger::EchoRequestId id{0x1234, 0x0102, host, false};
  const Bytes good = Raw(EchoReplyTo(request), HOST);
  EXPECT_EQ(CPinger::CheckReply(good.data(), good.size(), host, id), CPinger::ReplyMatch::reply);
  // Every cut of the proper reply short of its ICMP header is skipped; so is
  // every cut short of its end, whose checksum no longer verifies.
  for (size_t length = 0; length < good.size(); ++length) {
    SCOPED_TRACE(length);
    EXPECT_EQ(CPinger::CheckReply(good.data(), length, host, id), CPinger::ReplyMatch::skip);
  }
  // An error quoting the request, cut anywhere inside the quote.
  const Bytes error = ErrorAbout(11, 0, request);
  EXPECT_EQ(CPinger::CheckReply(error.data(), error.size(), router, id), CPinger::ReplyMatch::error);
  for (size_t length = 28; length < error.size(); ++length) {
    SCOPED_TRACE(length);
    EXPECT_EQ(CPinger::CheckReply(error.data(), length, router, id), CPinger::ReplyMatch::skip);
  }
}

// However many foreign datagrams arrive, the ping gives up timeoutMs after
// the send.
TEST_F(PingerTest, ForeignTrafficNeverStretchesTheWait) {
  net.m_bAutoEcho = false;
  net.m_onSend = [&](const Bytes& request, uint32_t) {
    const Bytes foreign = Raw(WithIdentifier(EchoReplyTo(request), 0x4242), HOST);
    for (int64_t ms = 50; ms < 3000; ms += 100) net.Deliver(foreign, HOST, ms * 1000000);
  };
  const int64_t sent = clock.m_nowNs;
  EXPECT_EQ(Ping("198.18.0.2", 8, 1000), PING_TIMEOUT);
  EXPECT_EQ(clock.m_nowNs - sent, 1000 * 1000000);
}

// The request as it goes on the wire.
TEST_F(PingerTest, RequestBytes) {
  ASSERT_EQ(Ping("198.18.0.2", 9, 1000, 37), PING_SUCCESSFUL);
  ASSERT_EQ(Ping("198.18.0.2", 9, 1000, 37), PING_SUCCESSFUL);
  ASSERT_EQ(net.m_sent.size(), 2u);
  for (const Bytes& sent : net.m_sent) {
    ASSERT_EQ(sent.size(), 17u);
    EXPECT_EQ(sent[0], 8);  // echo request
    EXPECT_EQ(sent[1], 0);
    EXPECT_EQ(sent[4], 0x34);  // identifier 0x1234, least significant byte first
    EXPECT_EQ(sent[5], 0x12);
    EXPECT_EQ(Bytes(sent.begin() + 8, sent.end()), Bytes(9, 0x44));
    EXPECT_EQ(CPinger::Checksum(sent.data(), sent.size()), 0) << "checksum field does not verify";
  }
  EXPECT_NE(Le16(net.m_sent[0], 6), Le16(net.m_sent[1], 6)) << "both pings carry the same sequence number";
  EXPECT_EQ(net.m_sentTo, (std::vector<uint32_t>{HOST, HOST}));
  EXPECT_EQ(net.m_log[1], "ttl 37");
}

// RFC 1071 values, as the two bytes that go into the checksum field.
TEST(PingerChecksumTest, KnownVectors) {
  struct Case {
    Bytes data;
    uint8_t first, second;
  };
  const Case cases[] = {
      {{}, 0xFF, 0xFF},
      {{0x00, 0x01, 0xF2, 0x03, 0xF4, 0xF5, 0xF6, 0xF7}, 0x22, 0x0D},  // the example of RFC 1071
      {{0x00, 0x01, 0xF2, 0x03, 0xF4, 0xF5, 0xF6}, 0x23, 0x04},        // odd: last byte padded with zero
      {{0x45}, 0xBA, 0xFF},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x00}, 0xFD, 0xFF},  // the first fold carries again
  };
  for (const Case& c : cases) {
    const uint16_t sum = CPinger::Checksum(c.data.data(), c.data.size());
    uint8_t field[2];
    std::memcpy(field, &sum, 2);
    EXPECT_EQ(field[0], c.first) << ::testing::PrintToString(c.data);
    EXPECT_EQ(field[1], c.second) << ::testing::PrintToString(c.data);
  }
}

// Round-trip times are whole milliseconds, truncated.
TEST(PingerRoundTripTest, Truncates) {
  const std::pair<int64_t, int32_t> cases[] = {{900000, 0}, {1000000, 1}, {1900000, 1}, {2999999, 2}};
  for (const auto& [delayNs, ms] : cases) {
    FakeClock clock;
    FakeIcmpTransport net(clock);
    net.m_echoDelayNs = delayNs;
    CPinger pinger(net, clock);
    PingReply reply;
    ASSERT_EQ(pinger.Ping("127.0.0.1", reply, 20, 1000, 8), PING_SUCCESSFUL);
    EXPECT_EQ(reply.nRoundTripMs, ms) << delayNs << " ns";
  }
}

// A text that parses as a dotted address (inet_addr rules) is pinged as it
// stands; anything else, the all-ones address included, is looked up.
TEST(PingerHostTest, DottedAddressesAreNeverLookedUp) {
  struct Case {
    const char* host;
    bool bLookedUp;
    uint32_t sentTo;
  };
  const Case cases[] = {
      {"127.0.0.1", false, LOOPBACK},      {"127.1", false, LOOPBACK},    {"198.18.0.2", false, HOST},
      {"255.255.255.255", true, LOOPBACK}, {"host.test", true, LOOPBACK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    FakeClock clock;
    FakeIcmpTransport net(clock);
    net.m_names = {"255.255.255.255", "host.test"};
    net.m_resolvedAddr = LOOPBACK;
    CPinger pinger(net, clock);
    PingReply reply;
    EXPECT_EQ(pinger.Ping(c.host, reply, 20, 1000, 8), PING_SUCCESSFUL);
    EXPECT_EQ(net.m_log.front() == std::string("resolve ") + c.host, c.bLookedUp);
    EXPECT_EQ(net.m_sentTo, std::vector<uint32_t>{c.sentTo});
  }
}

// ---------------------------------------------------------------------------
// ICMPv6: no IP header in front of what the socket delivers, and errors that
// quote the IPv6 header of the request.

const IpAddress HOST6 = FakeIcmpTransport::Ip("2001:db8:1::2");
const IpAddress ROUTER6 = FakeIcmpTransport::Ip("2001:db8:1::1");
const IpAddress STRANGER6 = FakeIcmpTransport::Ip("2001:db8:1::9");
const IpAddress SELF6 = FakeIcmpTransport::Ip("2001:db8:1::100");

Bytes Echo6ReplyTo(const Bytes& request) {
  Bytes reply = request;
  reply[0] = 129;
  return reply;
}

// An ICMPv6 error (type, code) quoting message as it left for destination.
Bytes Error6About(uint8_t type, uint8_t code, const Bytes& message, const IpAddress& destination = HOST6,
                  uint8_t nextHeader = 58, size_t icmpBytes = 8) {
  Bytes icmp = {type, code, 0, 0, 0, 0, 0, 0};
  const Bytes quoted = FakeIcmpTransport::WithIpv6Header(
      Bytes(message.begin(), message.begin() + static_cast<long>(icmpBytes)), SELF6, destination, nextHeader);
  icmp.insert(icmp.end(), quoted.begin(), quoted.end());
  return icmp;
}

// The table of the IPv4 check, for ICMPv6 over both kinds of socket: what
// arrives 1 ms after the send, before the proper reply at 5 ms.
TEST(PingerReplyCheckTest, Icmpv6SkipsWhatIsNotAboutThisPing) {
  using Make = std::function<Bytes(const Bytes& request)>;
  struct Case {
    const char* name;
    Make first;
    ePING_RESULTS expected;
    IpAddress from = HOST6;
    IcmpReceive kind = IcmpReceive::datagram;
  };
  const auto seq = [](const Bytes& r, int delta) { return static_cast<uint16_t>(Le16(r, 6) + delta); };
  const Case cases[] = {
      {"empty message", [](const Bytes&) { return Bytes{}; }, PING_SUCCESSFUL},
      {"shorter than a header", [](const Bytes& r) { return Cut(Echo6ReplyTo(r), 7); }, PING_SUCCESSFUL},
      {"own request", [](const Bytes& r) { return r; }, PING_SUCCESSFUL},
      {"an ICMPv4 echo reply's type", [](const Bytes& r) { return WithType(r, 0); }, PING_SUCCESSFUL},
      {"another process's reply",
       [](const Bytes& r) { return WithIdentifier(Echo6ReplyTo(r), static_cast<uint16_t>(Le16(r, 4) + 1)); },
       PING_SUCCESSFUL},
      {"late reply to an earlier ping",
       [&](const Bytes& r) { return WithSequence(Echo6ReplyTo(r), seq(r, -1)); }, PING_SUCCESSFUL},
      {"this ping's numbers from another host", [](const Bytes& r) { return Echo6ReplyTo(r); },
       PING_SUCCESSFUL, STRANGER6},
      {"neighbour solicitation", [](const Bytes& r) { return WithType(r, 135); }, PING_SUCCESSFUL},
      {"error quoting another sequence",
       [&](const Bytes& r) { return Error6About(3, 0, WithSequence(r, seq(r, 1))); }, PING_SUCCESSFUL,
       ROUTER6},
      {"error quoting another destination", [](const Bytes& r) { return Error6About(1, 0, r, STRANGER6); },
       PING_SUCCESSFUL, ROUTER6},
      {"error quoting a UDP packet", [](const Bytes& r) { return Error6About(1, 4, r, HOST6, 17); },
       PING_SUCCESSFUL, ROUTER6},
      {"error quoting an echo reply", [](const Bytes& r) { return Error6About(3, 0, Echo6ReplyTo(r)); },
       PING_SUCCESSFUL, ROUTER6},
      {"error quoting too little", [](const Bytes& r) { return Error6About(3, 0, r, HOST6, 58, 6); },
       PING_SUCCESSFUL, ROUTER6},
      {"redirect quoting the request", [](const Bytes& r) { return Error6About(137, 0, r); }, PING_SUCCESSFUL,
       ROUTER6},
      {"destination unreachable", [](const Bytes& r) { return Error6About(1, 0, r); }, PING_INVALID_REPLY,
       ROUTER6},
      {"packet too big", [](const Bytes& r) { return Error6About(2, 0, r); }, PING_INVALID_REPLY, ROUTER6},
      {"time exceeded", [](const Bytes& r) { return Error6About(3, 0, r); }, PING_INVALID_REPLY, ROUTER6},
      {"parameter problem", [](const Bytes& r) { return Error6About(4, 0, r); }, PING_INVALID_REPLY, ROUTER6},
      {"queued error about the request", [](const Bytes& r) { return r; }, PING_INVALID_REPLY, HOST6,
       IcmpReceive::queuedError},
      {"queued error about another sequence", [&](const Bytes& r) { return WithSequence(r, seq(r, 1)); },
       PING_SUCCESSFUL, HOST6, IcmpReceive::queuedError},
      {"queued error about another destination", [](const Bytes& r) { return r; }, PING_SUCCESSFUL, STRANGER6,
       IcmpReceive::queuedError},
  };
  for (const bool bDatagram : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (bDatagram ? " (datagram socket)" : " (raw socket)"));
      FakeClock clock;
      FakeIcmpTransport net(clock);
      net.m_bDatagram = bDatagram;
      net.m_bAutoEcho = false;
      net.m_onSend = [&](const Bytes& request, uint32_t) {
        net.Deliver(c.first(request), c.from, 1000000, c.kind);
        net.Deliver(Echo6ReplyTo(request), HOST6, 5000000);
      };
      CPinger pinger(net, clock);
      PingReply out = UNTOUCHED;
      ASSERT_EQ(pinger.Ping("2001:db8:1::2", out, 20, 1000, 8), c.expected);
      if (c.expected == PING_SUCCESSFUL) {
        EXPECT_EQ(out.replyAddr, HOST6);
        EXPECT_EQ(out.dwReplyAddr, 0u);
        EXPECT_EQ(out.nRoundTripMs, 5);
      }
      ASSERT_EQ(net.m_sent.size(), 1u);
      EXPECT_EQ(net.m_sent[0][0], 128) << "an ICMPv6 echo request";
    }
  }
}

// IPv4 and IPv6 pings in flight together, each over its own socket; a name
// may stand for either.
TEST(PingerFamilyTest, BothFamiliesAtOnce) {
  FakeClock clock;
  FakeIcmpTransport net(clock);
  net.m_hosts["ap6.test"] = HOST6;
  net.m_outcomesForV6["2001:db8:1::2"] = {FakeIcmpTransport::Outcome::Reply(7)};
  CPinger pinger(net, clock);
  std::map<std::string, PingOutcome> outcomes;
  for (const char* host : {"198.18.0.2", "::1", "ap6.test", "fe80::1%1"}) {
    pinger.StartPing({host, 20, 1000, 8}, [&outcomes, host](const PingOutcome& o) { outcomes[host] = o; });
  }
  pinger.RunUntilIdle();
  EXPECT_EQ(net.m_openSockets, 2) << "one socket per family";
  EXPECT_EQ(outcomes["198.18.0.2"].reply.replyAddr, IpAddress::V4(HOST));
  EXPECT_EQ(outcomes["::1"].reply.replyAddr, FakeIcmpTransport::Ip("::1"));
  EXPECT_EQ(outcomes["ap6.test"].reply.replyAddr, HOST6);
  EXPECT_EQ(outcomes["ap6.test"].reply.nRoundTripMs, 7);
  EXPECT_EQ(outcomes["fe80::1%1"].eResult, PING_SUCCESSFUL);
  EXPECT_EQ(outcomes["fe80::1%1"].reply.replyAddr.nScopeId, 1u);
}

TEST(IpAddressTest, LiteralsOfBothFamilies) {
  struct Case {
    const char* text;
    bool bLiteral;
    const char* shown;
  };
  const Case cases[] = {
      {"127.0.0.1", true, "127.0.0.1"},
      {"127.1", true, "127.0.0.1"},
      {"255.255.255.255", false, ""},
      {"ap.example.org", false, ""},
      {"::1", true, "::1"},
      {"2001:DB8:0:0::1", true, "2001:db8::1"},
      {"::ffff:198.18.0.2", true, "::ffff:198.18.0.2"},
      {"fe80::1%7", true, "fe80::1%7"},
      {"fe80::1%", false, ""},
      {"fe80::1%no-such-interface", false, ""},
      {"2001:db8::1::2", false, ""},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    IpAddress a;
    EXPECT_EQ(ParseAddressLiteral(c.text, a), c.bLiteral);
    if (c.bLiteral) {
      EXPECT_EQ(a.ToString(), c.shown);
    }
  }
}

// ---------------------------------------------------------------------------
// Many pings at once, over one socket.

class ConcurrentPingTest : public ::testing::Test {
 protected:
  // Starts a ping whose outcome lands in outcomes[name].
  CPinger::PingId Start(const std::string& name, const std::string& host, int timeoutMs = 1000,
                        int ttl = 20) {
    return pinger.StartPing({host, ttl, timeoutMs, 8}, [this, name](const PingOutcome& o) {
      order.push_back(name);
      outcomes[name] = o;
      endedAtMs[name] = (clock.m_nowNs - startNs) / 1000000;
    });
  }

  FakeClock clock;
  FakeIcmpTransport net{clock};
  CPinger pinger{net, clock};
  const int64_t startNs = clock.m_nowNs;
  std::vector<std::string> order;
  std::map<std::string, PingOutcome> outcomes;
  std::map<std::string, int64_t> endedAtMs;
};

// The requests leave together; the replies end their pings in the order they
// arrive, each with its own round trip, and one host's silence delays nobody.
TEST_F(ConcurrentPingTest, RepliesEndTheirPingsInTheOrderTheyArrive) {
  net.m_outcomesFor[FakeIcmpTransport::Addr("198.18.0.1")] = {FakeIcmpTransport::Outcome::Reply(30)};
  net.m_outcomesFor[FakeIcmpTransport::Addr("198.18.0.2")] = {FakeIcmpTransport::Outcome::Reply(10)};
  net.m_outcomesFor[FakeIcmpTransport::Addr("198.18.0.3")] = {FakeIcmpTransport::Outcome::Silence()};
  net.m_outcomesFor[FakeIcmpTransport::Addr("198.18.0.4")] = {FakeIcmpTransport::Outcome::Reply(20)};
  for (const char* host : {"198.18.0.1", "198.18.0.2", "198.18.0.3", "198.18.0.4"}) Start(host, host);
  EXPECT_EQ(net.m_sent.size(), 4u) << "every request goes out at once";
  EXPECT_EQ(net.m_openSockets, 1);
  pinger.RunUntilIdle();
  EXPECT_EQ(order, (std::vector<std::string>{"198.18.0.2", "198.18.0.4", "198.18.0.1", "198.18.0.3"}));
  EXPECT_EQ(outcomes["198.18.0.2"].reply.nRoundTripMs, 10);
  EXPECT_EQ(outcomes["198.18.0.4"].reply.nRoundTripMs, 20);
  EXPECT_EQ(outcomes["198.18.0.1"].reply.nRoundTripMs, 30);
  EXPECT_EQ(outcomes["198.18.0.1"].reply.dwReplyAddr, FakeIcmpTransport::Addr("198.18.0.1"));
  EXPECT_EQ(endedAtMs["198.18.0.1"], 30) << "the silent host held up another";
  EXPECT_EQ(outcomes["198.18.0.3"].eResult, PING_TIMEOUT);
  EXPECT_EQ(endedAtMs["198.18.0.3"], 1000);
  EXPECT_EQ(pinger.PendingCount(), 0u);
}

// Each time-out counts from that ping's own send; the socket stays open and
// its TTL is set only when a ping needs another one.
TEST_F(ConcurrentPingTest, EachTimeOutCountsFromItsOwnSend) {
  net.m_bAutoEcho = false;
  Start("first", "198.18.0.1", 1000, 20);
  pinger.RunUntil(clock.m_nowNs + 300 * 1000000LL);
  Start("second", "198.18.0.2", 1000, 20);
  Start("third", "198.18.0.3", 500, 37);
  pinger.RunUntilIdle();
  EXPECT_EQ(endedAtMs["first"], 1000);
  EXPECT_EQ(endedAtMs["second"], 1300);
  EXPECT_EQ(endedAtMs["third"], 800);
  EXPECT_EQ(std::count(net.m_log.begin(), net.m_log.end(), "open"), 1);
  EXPECT_EQ(std::count(net.m_log.begin(), net.m_log.end(), "ttl 20"), 1);
  EXPECT_EQ(std::count(net.m_log.begin(), net.m_log.end(), "ttl 37"), 1);
  EXPECT_EQ(net.m_openSockets, 1);
}

// The round trip is the kernel's receive time less the send: a reply read
// late (the window was busy) keeps its own time, also one read after its
// ping's deadline.  A reply that came after the deadline is too late however
// early it is read.  Without the kernel's time the read time counts.
TEST_F(ConcurrentPingTest, RoundTripIsTheArrivalNotTheRead) {
  net.m_outcomesFor[FakeIcmpTransport::Addr("198.18.0.1")] = {FakeIcmpTransport::Outcome::ReplyNs(7300000)};
  net.m_outcomesFor[FakeIcmpTransport::Addr("198.18.0.2")] = {FakeIcmpTransport::Outcome::Reply(900)};
  net.m_outcomesFor[FakeIcmpTransport::Addr("198.18.0.3")] = {FakeIcmpTransport::Outcome::Reply(1001)};
  Start("quick", "198.18.0.1");
  Start("late", "198.18.0.2");
  Start("too late", "198.18.0.3");
  clock.AdvanceMs(1500);  // nothing read meanwhile
  pinger.Process();
  EXPECT_EQ(outcomes["quick"].eResult, PING_SUCCESSFUL);
  EXPECT_EQ(outcomes["quick"].reply.nRoundTripUs, 7300);
  EXPECT_EQ(outcomes["quick"].reply.nRoundTripMs, 7);
  EXPECT_EQ(outcomes["late"].eResult, PING_SUCCESSFUL);
  EXPECT_EQ(outcomes["late"].reply.nRoundTripMs, 900);
  EXPECT_EQ(outcomes["too late"].eResult, PING_TIMEOUT);

  net.m_bTimestamps = false;
  net.m_outcomesFor[FakeIcmpTransport::Addr("198.18.0.1")] = {FakeIcmpTransport::Outcome::Reply(7)};
  Start("unstamped", "198.18.0.1");
  clock.AdvanceMs(40);
  pinger.Process();
  EXPECT_EQ(outcomes["unstamped"].reply.nRoundTripMs, 40);
}

// A cancelled ping's callback never runs, also when another callback of the
// same batch cancels it; its late reply is skipped by the next ping.
TEST_F(ConcurrentPingTest, CancelledPingsAreForgotten) {
  const CPinger::PingId a = Start("a", "198.18.0.1");
  pinger.CancelPing(a);
  CPinger::PingId c = 0;
  pinger.StartPing({"198.18.0.2", 20, 1000, 8}, [&](const PingOutcome&) {
    order.push_back("b");
    pinger.CancelPing(c);
  });
  c = Start("c", "198.18.0.3");
  pinger.RunUntilIdle();
  EXPECT_EQ(order, std::vector<std::string>{"b"});
  net.m_bAutoEcho = false;
  Start("after", "198.18.0.1", 1000);
  pinger.RunUntilIdle();
  EXPECT_EQ(outcomes["after"].eResult, PING_TIMEOUT) << "a late reply to another ping was taken";
}

// A callback that runs an event loop of its own (a modal window) and drives
// the engine from it: the pings that end meanwhile are handed over there and
// then, each batch runs its own after-batch work, and no deadline of a ping
// already ended keeps the engine due (which would spin the loop).
TEST_F(ConcurrentPingTest, ACallbacksOwnLoopHandsOverThePingsThatEndMeanwhile) {
  net.m_outcomesFor[FakeIcmpTransport::Addr("198.18.0.1")] = {FakeIcmpTransport::Outcome::Reply(10)};
  net.m_outcomesFor[FakeIcmpTransport::Addr("198.18.0.2")] = {FakeIcmpTransport::Outcome::Silence()};
  std::vector<std::string> batches;
  int64_t deadlineInLoop = 0;
  pinger.StartPing({"198.18.0.1", 20, 1000, 8}, [&](const PingOutcome&) {
    order.push_back("outer");
    pinger.AfterBatch([&] { batches.push_back("outer batch"); });
    // The window's own loop: it runs until the silent host's time-out (and
    // gives up after many turns, which only a loop that spins takes).
    const int64_t untilNs = startNs + 1500 * 1000000LL;
    for (int turns = 0; clock.m_nowNs < untilNs && outcomes.count("silent") == 0 && turns < 1000; ++turns) {
      pinger.Step(untilNs);
      deadlineInLoop = pinger.NextDeadlineNs();
    }
    order.push_back("outer done");
  });
  pinger.StartPing({"198.18.0.2", 20, 1000, 8}, [&](const PingOutcome& o) {
    order.push_back("silent");
    outcomes["silent"] = o;
    pinger.AfterBatch([&] { batches.push_back("inner batch"); });
  });
  pinger.RunUntilIdle();
  EXPECT_EQ(order, (std::vector<std::string>{"outer", "silent", "outer done"}));
  EXPECT_EQ(outcomes["silent"].eResult, PING_TIMEOUT);
  EXPECT_EQ((clock.m_nowNs - startNs) / 1000000, 1000) << "the time-out waited for the outer callback";
  EXPECT_EQ(batches, (std::vector<std::string>{"inner batch", "outer batch"}));
  EXPECT_EQ(deadlineInLoop, INT64_MAX) << "an ended ping kept the engine due";
}

// A name is looked up without waiting: the requests to addresses leave at
// once, the named one when its answer has come.
TEST_F(ConcurrentPingTest, LookUpsDoNotHoldUpOtherPings) {
  net.m_names = {"ap.test"};
  net.m_resolvedAddr = FakeIcmpTransport::Addr("198.18.0.9");
  Start("name", "ap.test");
  Start("address", "198.18.0.1");
  EXPECT_EQ(net.m_sentTo, std::vector<uint32_t>{FakeIcmpTransport::Addr("198.18.0.1")});
  pinger.RunUntilIdle();
  EXPECT_EQ(outcomes["name"].eResult, PING_SUCCESSFUL);
  EXPECT_EQ(outcomes["name"].reply.dwReplyAddr, FakeIcmpTransport::Addr("198.18.0.9"));
}

// On a datagram socket a send may report an ICMP error about an earlier
// request instead of sending: it is made again, and the error stays for the
// ping it belongs to.  On a raw socket the same error is the send's own.
TEST(PingerSendTest, DatagramSendThatReportsAnEarlierErrorIsMadeAgain) {
  for (const bool bDatagram : {true, false}) {
    SCOPED_TRACE(bDatagram ? "datagram socket" : "raw socket");
    FakeClock clock;
    FakeIcmpTransport net(clock);
    net.m_bDatagram = bDatagram;
    net.m_sendError = EHOSTUNREACH;
    net.m_nFailingSends = 1;
    CPinger pinger(net, clock);
    PingReply reply;
    EXPECT_EQ(pinger.Ping("198.18.0.2", reply, 20, 1000, 8),
              bDatagram ? PING_SUCCESSFUL : PING_HOST_UNREACHABLE);
    EXPECT_EQ(std::count(net.m_log.begin(), net.m_log.end(), "send"), bDatagram ? 2 : 1);
  }
}

// An ICMP error that ends a ping is handed over with it: who sent it, its
// type and code, what it means in either family, and when it came.  On a
// datagram socket the sender is the one the error queue names, not the
// destination the entry is filed under.  No other outcome carries one.
TEST(PingerErrorReportTest, TellsWhoAnsweredAndWhat) {
  struct Case {
    const char* name;
    const char* host;
    bool bDatagram;
    const char* sender;  // nullptr: no error, the host answers or stays silent
    uint8_t type, code;
    IcmpErrorKind kind;
    ePING_RESULTS expected;
  };
  const Case cases[] = {
      {"time exceeded", "198.18.0.2", false, "198.18.0.1", 11, 0, IcmpErrorKind::timeExceeded,
       PING_INVALID_REPLY},
      {"host unreachable", "198.18.0.2", false, "198.18.0.1", 3, 1, IcmpErrorKind::unreachable,
       PING_INVALID_REPLY},
      {"parameter problem", "198.18.0.2", false, "198.18.0.1", 12, 0, IcmpErrorKind::parameterProblem,
       PING_INVALID_REPLY},
      {"source quench", "198.18.0.2", false, "198.18.0.1", 4, 0, IcmpErrorKind::sourceQuench,
       PING_INVALID_REPLY},
      {"the destination's own error", "198.18.0.2", false, "198.18.0.2", 3, 3, IcmpErrorKind::unreachable,
       PING_INVALID_REPLY},
      {"datagram socket: time exceeded", "198.18.0.2", true, "198.18.0.1", 11, 0, IcmpErrorKind::timeExceeded,
       PING_INVALID_REPLY},
      {"datagram socket: prohibited", "198.18.0.2", true, "198.18.0.1", 3, 13, IcmpErrorKind::unreachable,
       PING_INVALID_REPLY},
      {"datagram socket: the kernel named no sender", "198.18.0.2", true, "", 11, 0,
       IcmpErrorKind::timeExceeded, PING_INVALID_REPLY},
      {"ICMPv6 time exceeded", "2001:db8:1::2", false, "2001:db8:1::1", 3, 0, IcmpErrorKind::timeExceeded,
       PING_INVALID_REPLY},
      {"ICMPv6 packet too big", "2001:db8:1::2", false, "2001:db8:1::1", 2, 0, IcmpErrorKind::packetTooBig,
       PING_INVALID_REPLY},
      {"ICMPv6 datagram socket: no route", "2001:db8:1::2", true, "2001:db8:1::1", 1, 0,
       IcmpErrorKind::unreachable, PING_INVALID_REPLY},
      {"reply", "198.18.0.2", false, nullptr, 0, 0, IcmpErrorKind::notAnError, PING_SUCCESSFUL},
      {"ICMPv6 datagram socket: reply", "2001:db8:1::2", true, nullptr, 0, 0, IcmpErrorKind::notAnError,
       PING_SUCCESSFUL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClock clock;
    FakeIcmpTransport net(clock);
    net.m_bDatagram = c.bDatagram;
    const IpAddress destination = FakeIcmpTransport::Ip(c.host);
    if (c.sender != nullptr) {
      net.m_bAutoEcho = false;
      net.m_onSend = [&](const Bytes& request, uint32_t) {
        IcmpSocket socket;
        socket.family = destination.family;
        socket.bDatagram = c.bDatagram;
        net.DeliverError(socket, request, destination, FakeIcmpTransport::Ip(c.sender), c.type, c.code,
                         2500000);
      };
    }
    CPinger pinger(net, clock);
    PingOutcome outcome;
    pinger.StartPing({c.host, 20, 1000, 8}, [&](const PingOutcome& o) { outcome = o; });
    pinger.RunUntilIdle();
    ASSERT_EQ(outcome.eResult, c.expected);
    ASSERT_EQ(outcome.icmpError.has_value(), c.sender != nullptr);
    if (c.sender == nullptr) continue;
    EXPECT_EQ(outcome.icmpError->from.ToString(), c.sender);
    EXPECT_EQ(outcome.icmpError->nType, c.type);
    EXPECT_EQ(outcome.icmpError->nCode, c.code);
    EXPECT_EQ(outcome.icmpError->eKind, c.kind);
    EXPECT_EQ(outcome.icmpError->nRoundTripUs, 2500);
  }
  // Silence carries no error either.
  FakeClock clock;
  FakeIcmpTransport net(clock);
  net.m_bAutoEcho = false;
  CPinger pinger(net, clock);
  PingOutcome outcome;
  pinger.StartPing({"198.18.0.2", 20, 1000, 8}, [&](const PingOutcome& o) { outcome = o; });
  pinger.RunUntilIdle();
  EXPECT_EQ(outcome.eResult, PING_TIMEOUT);
  EXPECT_FALSE(outcome.icmpError.has_value());
}

// A ping with an end of its own ends by then, whether it waits for its
// reply or for its look-up; what comes after that is too late.  Without one
// (0) the time-out and the look-up bound hold as before.
TEST(PingerEndByTest, EndsByItsOwnEnd) {
  struct Case {
    const char* name;
    const char* host;
    int64_t replyMs;  // -1: nothing arrives
    bool bLookupsHang;
    int64_t endByMs;  // after the start; 0: none
    ePING_RESULTS expected;
    int64_t endedMs;
    int64_t readAtMs = 0;  // not 0: nothing is read before then (the event loop was busy)
  };
  const Case cases[] = {
      {"silence, cut short", "198.18.0.2", -1, false, 400, PING_TIMEOUT, 400},
      {"a reply after the end", "198.18.0.2", 500, false, 400, PING_TIMEOUT, 400},
      {"a reply before the end", "198.18.0.2", 300, false, 400, PING_SUCCESSFUL, 300},
      {"a reply after the end, read later still", "198.18.0.2", 500, false, 400, PING_TIMEOUT, 600, 600},
      {"a reply before the end, read after it", "198.18.0.2", 300, false, 400, PING_SUCCESSFUL, 600, 600},
      {"an end after the time-out", "198.18.0.2", -1, false, 5000, PING_TIMEOUT, 1000},
      {"a look-up cut short", "ap.example.org", -1, true, 400, PING_HOST_NOT_FOUND, 400},
      {"a look-up without an end", "ap.example.org", -1, true, 0, PING_HOST_NOT_FOUND, 30000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClock clock;
    FakeIcmpTransport net(clock);
    net.m_bLookupsHang = c.bLookupsHang;
    net.m_bAutoEcho = c.replyMs >= 0;
    net.m_echoDelayNs = c.replyMs * 1000000;
    CPinger pinger(net, clock);
    const int64_t startNs = clock.m_nowNs;
    PingOutcome outcome;
    int64_t endedNs = 0;
    PingRequest request{c.host, 20, 1000, 8};
    if (c.endByMs != 0) request.nEndByNs = startNs + c.endByMs * 1000000;
    pinger.StartPing(request, [&](const PingOutcome& o) {
      outcome = o;
      endedNs = clock.m_nowNs;
    });
    if (c.readAtMs != 0) {
      clock.AdvanceMs(c.readAtMs);
      pinger.Process();
    }
    pinger.RunUntilIdle();
    EXPECT_EQ(outcome.eResult, c.expected);
    EXPECT_EQ((endedNs - startNs) / 1000000, c.endedMs);
  }
}

TEST(PingerTextTest, EveryCode) {
  const std::pair<int, const char*> cases[] = {
      {0, "Ping Successful"},
      {1, "Winsock not initialized"},
      {2, "Invalid packet size"},
      {3, "Could not find host"},
      {4, "Could not create socket"},
      {5, "Remote host reset"},
      {6, "Remote host unreachable"},
      {7, "Send failure"},
      {8, "Read failure"},
      {9, "Timeout"},
      {10, "Invalid reply"},
      {11, "Unknown error"},
      {-1, "Unknown error"},
  };
  for (const auto& [code, text] : cases) EXPECT_STREQ(CPinger::GetResultText(code), text) << code;
}

}  // namespace
