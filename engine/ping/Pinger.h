#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/Clock.h"
#include "engine/ping/EchoMessage.h"
#include "engine/ping/IcmpTransport.h"
#include "engine/ping/IpAddress.h"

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
  uint32_t dwReplyAddr = 0;  // IPv4 source of the reply, network byte order as received; 0 for IPv6
  int32_t nRoundTripMs = 0;  // whole milliseconds, truncated
  int64_t nRoundTripUs = 0;  // whole microseconds, truncated
  IpAddress replyAddr;       // source of the reply, either family
};

// One ping to make.
struct PingRequest {
  std::string strHost;  // an address literal, or a host name to look up
  int nTtl = 20;        // hops (IPv6: hop limit)
  int nTimeoutMs = 4000;
  int nSize = PING_MIN_SIZE;  // payload bytes
  // When not 0: the reading of the pinger's monotonic clock (ns) by which
  // the ping ends, whatever it still waits for; a look-up cut short ends it
  // as PING_HOST_NOT_FOUND, a wait for the reply as PING_TIMEOUT.  For work
  // that must be over within a bound, look-up included.
  int64_t nEndByNs = 0;
};

// The ICMP error that ended a ping with PING_INVALID_REPLY.
struct IcmpErrorReport {
  IpAddress from;  // its sender (a router on the way, or the destination); none when unknown
  IcmpErrorKind eKind = IcmpErrorKind::notAnError;  // what it says, for either family
  uint8_t nType = 0;                                // ICMP type as received (ICMPv6 type for an IPv6 ping)
  uint8_t nCode = 0;                                // and code
  int64_t nRoundTripUs = 0;  // from the request's send to the error's arrival, truncated
};

// How a ping ended: the result code, and the reply when it succeeded.
struct PingOutcome {
  ePING_RESULTS eResult = PING_TIMEOUT;
  PingReply reply;
  int nSystemError = 0;  // the errno of the step that failed, when one did (PING_NO_SOCKET: why)
  // PING_INVALID_REPLY from an ICMP error quoting the request: who sent it
  // and what it said.  Empty for every other outcome.
  std::optional<IcmpErrorReport> icmpError;
};

// The ICMP echo engine.  Any number of pings are in flight at once, over one
// socket per address family that stays open from the first ping on; each is
// matched to its reply or error by identifier, sequence number and address,
// and times out on its own, counted from its own send.
//
// Nothing here blocks but Step and Ping.  StartPing returns at once; the
// outcome comes later from Process, which an event loop calls whenever the
// wake descriptor is readable or the next deadline has come.  Every callback
// runs from Process (or Step) on the caller's thread, after the engine's own
// state is settled, so a callback may start and cancel pings.
class CPinger {
 public:
  using PingId = uint64_t;  // 0 is never a ping
  using Done = std::function<void(const PingOutcome&)>;

  // The system transport and clock.
  CPinger();
  // A given transport and clock (tests); both must outlive the pinger.
  CPinger(IIcmpTransport& transport, IClock& clock);
  virtual ~CPinger();

  CPinger(const CPinger&) = delete;
  CPinger& operator=(const CPinger&) = delete;

  // 0 ready; 2 the machine has no high-resolution counter.
  int GetStatus() const { return m_nStatus; }
  // The clock that its deadlines are read on.
  const IClock& Clock() const { return *m_pClock; }

  // Starts a ping; done runs once with its outcome, unless it is cancelled.
  PingId StartPing(const PingRequest& request, Done done);
  // Forgets a ping: its callback never runs.  Harmless for a finished ping.
  void CancelPing(PingId id);
  // Pings started and not yet handed to their callbacks.
  size_t PendingCount() const { return m_flights.size(); }
  // Runs fn once the outcomes being handed over now have all been handed
  // over (at once when none are): a callback's way to do work once per
  // batch of outcomes instead of once per outcome.
  void AfterBatch(std::function<void()> fn);

  // For the event loop.  WakeDescriptor: watch it for reading (-1: the
  // transport has none; then call Step instead).  NextDeadlineNs: when
  // Process must run at the latest, on the clock's monotonic counter;
  // INT64_MAX when nothing waits for a time.  Process: reads all that is
  // waiting, sends pings whose look-up has finished, ends pings whose time
  // is up, then runs the callbacks.  OnScheduleChanged: called whenever
  // the next deadline or the descriptor may have changed.
  int WakeDescriptor() const;
  int64_t NextDeadlineNs() const;
  void Process();
  void SetScheduleChanged(std::function<void()> onChanged) { m_onScheduleChanged = std::move(onChanged); }

  // A loop of its own for callers without an event loop: waits for what
  // comes first (something to read or the next deadline, but no later than
  // untilNs), then Process.  RunUntil repeats it until the clock reaches
  // untilNs; RunUntilIdle until no ping is pending.
  void Step(int64_t untilNs);
  void RunUntil(int64_t untilNs);
  void RunUntilIdle();

  // One ping, waited for: starts it and runs the loop until it ends.  Other
  // pings' callbacks may run meanwhile.  reply is filled only on success.
  ePING_RESULTS Ping(const std::string& host, PingReply& reply, int ttl, int timeoutMs, int size);

  static const char* GetResultText(int code);
  static uint16_t Checksum(const uint8_t* data, size_t length) { return InternetChecksum(data, length); }
  using ReplyMatch = ::ReplyMatch;
  using EchoRequestId = ::EchoRequestId;
  static ReplyMatch CheckReply(const uint8_t* data, size_t length, const IpAddress& from,
                               const EchoRequestId& request) {
    return ::CheckReply(data, length, from, request);
  }

 private:
  enum class Stage { resolving, inFlight, finished };
  struct Flight {
    PingId id = 0;
    Done done;
    PingRequest request;
    Stage stage = Stage::resolving;
    EchoRequestId echo{};
    int64_t nSentMonoNs = 0;
    int64_t nSentWallNs = 0;
    int64_t nDeadlineNs = 0;  // monotonic; when it times out
    PingOutcome outcome;
  };

  void Launch(Flight& f, const IpAddress& destination);
  void Finish(Flight& f, ePING_RESULTS result);
  // deadlineNs, or the request's own end when that comes first.
  static int64_t EndBy(const Flight& f, int64_t deadlineNs);
  IcmpSocket* SocketFor(IpAddress::Family family, int& error);
  void ReadSocket(IcmpSocket& socket);
  void Match(const IcmpSocket& socket, IcmpReceive kind, const uint8_t* data, const IcmpArrival& arrival,
             int64_t readMonoNs);
  void FailSocket(IcmpSocket& socket, int error);
  uint16_t NextSequence(IpAddress::Family family);
  void Deliver();
  void ScheduleChanged() const;

  IIcmpTransport* m_pTransport;
  IClock* m_pClock;
  int m_nStatus = 0;
  PingId m_nLastId = 0;
  // Finished pings being handed to their callbacks, and what AfterBatch
  // queued meanwhile.  Batches nest when a callback runs an event loop of
  // its own (a modal window) and the engine is driven from it.
  struct Batch {
    std::vector<Flight> flights;
    std::vector<std::function<void()>> after;
  };

  std::vector<Flight> m_flights;   // every ping not yet handed to its callback, in start order
  std::vector<Batch*> m_batches;   // the batches being delivered, innermost last
  IcmpSocket m_sockets[2];         // IPv4, IPv6; fd -1 until first needed
  uint16_t m_identifiers[2] = {};  // the identifier each socket's requests carry
  std::function<void()> m_onScheduleChanged;
};
