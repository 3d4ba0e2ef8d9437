#include "engine/ping/Pinger.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <utility>

namespace {

// Room for the reply to the largest request, whatever options its IPv4
// header carries, and for an ICMPv6 error quoting it.
constexpr size_t RECEIVE_BUFFER_SIZE = 60 + ICMP_HEADER_SIZE + 40 + ICMP_HEADER_SIZE + PING_MAX_SIZE;
// A name whose look-up has not ended after this long counts as not found,
// so that a resolver that never answers cannot hold a target forever.
constexpr int64_t LOOKUP_BOUND_NS = 30LL * 1000000000;
// How many messages one Process reads from a socket before it lets the
// event loop run again; a flood of foreign ICMP cannot starve the window.
constexpr int MAX_READS_PER_PROCESS = 512;
constexpr int64_t NEVER = INT64_MAX;

// Every ping of the process carries a sequence number of its own, so that a
// late reply to an earlier ping is never taken for the reply to another one.
std::atomic<uint16_t> g_nextSequence{1};

size_t FamilyIndex(IpAddress::Family family) { return family == IpAddress::Family::v6 ? 1 : 0; }

// Errors that an ICMP datagram socket reports on a read when an ICMP error
// about one of its requests has come in: the error queue tells which.
bool IsIcmpCausedError(int error) {
  switch (error) {
    case ECONNREFUSED:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case EHOSTDOWN:
    case ENETDOWN:
    case EMSGSIZE:
    case EPROTO:
    case ETIMEDOUT:
    case EACCES:
    case EOPNOTSUPP: return true;
    default: return false;
  }
}

}  // namespace

CPinger::CPinger() : CPinger(SystemIcmpTransport(), MachineClock()) {}

CPinger::CPinger(IIcmpTransport& transport, IClock& clock) : m_pTransport(&transport), m_pClock(&clock) {
  // There is no sockets library to start on this platform; the one start-up
  // failure left is a machine without a high-resolution counter.
  if (!m_pClock->HasHighResolutionCounter()) m_nStatus = 2;
  m_sockets[1].family = IpAddress::Family::v6;
}

CPinger::~CPinger() {
  for (IcmpSocket& s : m_sockets) {
    if (s.fd >= 0) m_pTransport->Close(s);
  }
}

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

CPinger::PingId CPinger::StartPing(const PingRequest& request, Done done) {
  m_flights.push_back({});
  Flight& f = m_flights.back();
  f.id = ++m_nLastId;
  f.done = std::move(done);
  f.request = request;
  const PingId id = f.id;
  IpAddress destination;
  if (m_nStatus != 0) {
    Finish(f, PING_NOT_INITIALIZED);
  } else if (request.nSize < PING_MIN_SIZE || request.nSize > PING_MAX_SIZE) {
    Finish(f, PING_INVALID_SIZE);
  } else if (ParseAddressLiteral(request.strHost, destination)) {
    // An address goes out at once, so that the pings of one pass leave together.
    Launch(f, destination);
  } else {
    f.stage = Stage::resolving;
    f.nDeadlineNs = EndBy(f, m_pClock->MonotonicNanoseconds() + LOOKUP_BOUND_NS);
    m_pTransport->StartResolve(id, request.strHost, false);
  }
  ScheduleChanged();
  return id;
}

void CPinger::CancelPing(PingId id) {
  const auto it =
      std::find_if(m_flights.begin(), m_flights.end(), [id](const Flight& f) { return f.id == id; });
  if (it != m_flights.end()) {
    m_flights.erase(it);
    ScheduleChanged();
  }
  for (Batch* batch : m_batches) {
    for (Flight& f : batch->flights) {
      if (f.id == id) f.done = nullptr;
    }
  }
}

IcmpSocket* CPinger::SocketFor(IpAddress::Family family, int& error) {
  IcmpSocket& s = m_sockets[FamilyIndex(family)];
  if (s.fd < 0) {
    s = IcmpSocket{};
    s.family = family;
    error = m_pTransport->Open(s);
    if (error != 0) {
      s.fd = -1;
      return nullptr;
    }
    m_identifiers[FamilyIndex(family)] = m_pTransport->Identifier(s);
    ScheduleChanged();  // a new descriptor may have been added to the wake descriptor
  }
  return &s;
}

uint16_t CPinger::NextSequence(IpAddress::Family family) {
  for (;;) {
    const uint16_t sequence = g_nextSequence.fetch_add(1);
    const bool bInUse = std::any_of(m_flights.begin(), m_flights.end(), [&](const Flight& f) {
      return f.stage == Stage::inFlight && f.echo.destination.family == family && f.echo.sequence == sequence;
    });
    if (!bInUse) return sequence;
  }
}

void CPinger::Launch(Flight& f, const IpAddress& destination) {
  int error = 0;
  IcmpSocket* socket = SocketFor(destination.family, error);
  if (socket == nullptr) {
    f.outcome.nSystemError = error;
    Finish(f, PING_NO_SOCKET);
    return;
  }
  // The target's TTL applies to the request; a value the system refuses
  // means the request cannot go out as configured.
  if (socket->nTtl != f.request.nTtl && m_pTransport->SetTtl(*socket, f.request.nTtl) != 0) {
    Finish(f, PING_SEND_FAILURE);
    return;
  }
  f.echo = {m_identifiers[FamilyIndex(destination.family)], NextSequence(destination.family), destination,
            socket->bDatagram};
  const std::vector<uint8_t> request = BuildEchoRequest(
      destination.family, f.echo.identifier, f.echo.sequence, static_cast<size_t>(f.request.nSize));
  f.nSentWallNs = m_pClock->WallNanoseconds();
  f.nSentMonoNs = m_pClock->MonotonicNanoseconds();
  int sendError = m_pTransport->Send(*socket, request.data(), request.size(), destination);
  // On a datagram socket an ICMP error about an earlier request is also
  // reported by the next call on the socket, which may be this send: then
  // nothing went out, the error stays on the error queue for its own ping,
  // and the send is made again.
  if (sendError != 0 && socket->bDatagram && IsIcmpCausedError(sendError)) {
    sendError = m_pTransport->Send(*socket, request.data(), request.size(), destination);
  }
  if (sendError != 0) {
    if (sendError == ENETRESET) {
      Finish(f, PING_HOST_RESET);
    } else if (sendError == EHOSTUNREACH) {
      Finish(f, PING_HOST_UNREACHABLE);
    } else {
      Finish(f, PING_SEND_FAILURE);
    }
    return;
  }
  f.stage = Stage::inFlight;
  f.nDeadlineNs = EndBy(f, f.nSentMonoNs + static_cast<int64_t>(f.request.nTimeoutMs) * 1000000);
}

int64_t CPinger::EndBy(const Flight& f, int64_t deadlineNs) {
  return f.request.nEndByNs > 0 ? std::min(deadlineNs, f.request.nEndByNs) : deadlineNs;
}

void CPinger::Finish(Flight& f, ePING_RESULTS result) {
  f.stage = Stage::finished;
  f.outcome.eResult = result;
}

int CPinger::WakeDescriptor() const { return m_pTransport->WakeDescriptor(); }

int64_t CPinger::NextDeadlineNs() const {
  int64_t next = NEVER;
  for (const Flight& f : m_flights) next = std::min(next, f.stage == Stage::finished ? 0 : f.nDeadlineNs);
  return next;
}

void CPinger::Process() {
  uint64_t token = 0;
  bool bFound = false;
  IpAddress addr;
  while (m_pTransport->TakeResolved(token, bFound, addr)) {
    for (Flight& f : m_flights) {
      if (f.id != token || f.stage != Stage::resolving) continue;
      if (bFound) {
        Launch(f, addr);
      } else {
        Finish(f, PING_HOST_NOT_FOUND);
      }
      break;
    }
  }
  for (IcmpSocket& s : m_sockets) {
    if (s.fd >= 0) ReadSocket(s);
  }
  const int64_t now = m_pClock->MonotonicNanoseconds();
  for (Flight& f : m_flights) {
    if (f.stage == Stage::finished || f.nDeadlineNs > now) continue;
    Finish(f, f.stage == Stage::resolving ? PING_HOST_NOT_FOUND : PING_TIMEOUT);
  }
  Deliver();
  ScheduleChanged();
}

void CPinger::ReadSocket(IcmpSocket& socket) {
  uint8_t data[RECEIVE_BUFFER_SIZE];
  for (int n = 0; n < MAX_READS_PER_PROCESS && socket.fd >= 0; ++n) {
    IcmpArrival arrival;
    int error = 0;
    const IcmpReceive kind = m_pTransport->Receive(socket, data, sizeof data, arrival, error);
    const int64_t readMonoNs = m_pClock->MonotonicNanoseconds();
    switch (kind) {
      case IcmpReceive::none: return;
      case IcmpReceive::failed:
        if (error == EAGAIN || error == EWOULDBLOCK) return;
        if (error == EINTR || (socket.bDatagram && IsIcmpCausedError(error))) continue;
        FailSocket(socket, error);
        return;
      case IcmpReceive::datagram:
      case IcmpReceive::queuedError: Match(socket, kind, data, arrival, readMonoNs); break;
    }
  }
}

void CPinger::Match(const IcmpSocket& socket, IcmpReceive kind, const uint8_t* data,
                    const IcmpArrival& arrival, int64_t readMonoNs) {
  uint16_t sequence = 0;
  if (kind == IcmpReceive::queuedError) {
    if (arrival.nLength < ICMP_HEADER_SIZE) return;
    sequence = static_cast<uint16_t>(data[6] | (data[7] << 8));
  } else if (!SequenceOf(data, arrival.nLength, socket.family, socket.bDatagram, sequence)) {
    return;
  }
  for (Flight& f : m_flights) {
    if (f.stage != Stage::inFlight || f.echo.sequence != sequence ||
        f.echo.destination.family != socket.family)
      continue;
    const ReplyMatch match = kind == IcmpReceive::queuedError
                                 ? CheckQueuedError(data, arrival.nLength, arrival.from, f.echo)
                                 : CheckReply(data, arrival.nLength, arrival.from, f.echo);
    if (match == ReplyMatch::skip) return;
    // The kernel's receive time, when it gave one, is the arrival itself:
    // the time this process took to wake up and read does not count.  A
    // wall clock that stepped meanwhile shows as a time outside what the
    // monotonic counter allows, and then the counter's reading is used.
    int64_t rttNs = readMonoNs - f.nSentMonoNs;
    if (arrival.nKernelWallNs > 0) {
      const int64_t kernelRttNs = arrival.nKernelWallNs - f.nSentWallNs;
      if (kernelRttNs >= 0 && kernelRttNs <= rttNs) rttNs = kernelRttNs;
    }
    // What came after the time-out is too late, however it was read.
    if (rttNs > static_cast<int64_t>(f.request.nTimeoutMs) * 1000000 ||
        f.nSentMonoNs + rttNs > EndBy(f, NEVER))
      return;
    if (match == ReplyMatch::error) {
      IcmpErrorReport report;
      if (kind == IcmpReceive::queuedError) {
        report.from = arrival.offender;
        report.nType = arrival.nErrorType;
        report.nCode = arrival.nErrorCode;
      } else {
        report.from = arrival.from;
        IcmpTypeAndCode(data, arrival.nLength, socket.family, socket.bDatagram, report.nType, report.nCode);
      }
      report.eKind = IcmpErrorKindOf(socket.family, report.nType);
      report.nRoundTripUs = rttNs / 1000;
      f.outcome.icmpError = report;
      Finish(f, PING_INVALID_REPLY);
      return;
    }
    f.outcome.reply.replyAddr = arrival.from;
    f.outcome.reply.dwReplyAddr = arrival.from.V4();
    f.outcome.reply.nRoundTripMs = static_cast<int32_t>(rttNs / 1000000);
    f.outcome.reply.nRoundTripUs = rttNs / 1000;
    Finish(f, PING_SUCCESSFUL);
    return;
  }
}

void CPinger::FailSocket(IcmpSocket& socket, int error) {
  // The socket itself failed: every ping waiting on it ends, and the next
  // ping opens a new one.
  for (Flight& f : m_flights) {
    if (f.stage == Stage::inFlight && f.echo.destination.family == socket.family)
      Finish(f, error == ENETRESET ? PING_HOST_RESET : PING_READ_FAILURE);
  }
  m_pTransport->Close(socket);
  ScheduleChanged();
}

void CPinger::Deliver() {
  const auto finished = std::stable_partition(m_flights.begin(), m_flights.end(),
                                              [](const Flight& f) { return f.stage != Stage::finished; });
  if (finished == m_flights.end()) return;
  // Out of the table before any callback runs: a callback may start pings
  // (whose immediate failures wait for the next Process) and cancel them.
  // A callback that runs an event loop of its own may drive the engine from
  // it: pings that end meanwhile are handed over in a batch of their own
  // then, never held back until this one is done.
  Batch batch;
  batch.flights.assign(std::make_move_iterator(finished), std::make_move_iterator(m_flights.end()));
  m_flights.erase(finished, m_flights.end());
  m_batches.push_back(&batch);
  for (Flight& flight : batch.flights) {
    // CancelPing may clear a later one's callback meanwhile.
    Done done = std::move(flight.done);
    if (done) done(flight.outcome);
  }
  m_batches.pop_back();
  for (const auto& fn : batch.after) fn();
}

void CPinger::AfterBatch(std::function<void()> fn) {
  if (!m_batches.empty()) {
    m_batches.back()->after.push_back(std::move(fn));
  } else {
    fn();
  }
}

void CPinger::ScheduleChanged() const {
  // Also while callbacks run: a ping started from a window's own event loop
  // inside a callback must get its deadline armed at once.
  if (m_onScheduleChanged) m_onScheduleChanged();
}

void CPinger::Step(int64_t untilNs) {
  const int64_t now = m_pClock->MonotonicNanoseconds();
  const int64_t next = std::min(NextDeadlineNs(), untilNs);
  if (next > now && m_pTransport->Wait(next - now) < 0) {
    for (Flight& f : m_flights) {
      if (f.stage == Stage::inFlight) Finish(f, PING_READ_FAILURE);
    }
  }
  Process();
}

void CPinger::RunUntil(int64_t untilNs) {
  do {
    Step(untilNs);
  } while (m_pClock->MonotonicNanoseconds() < untilNs);
}

void CPinger::RunUntilIdle() {
  while (!m_flights.empty()) Step(NEVER);
}

ePING_RESULTS CPinger::Ping(const std::string& host, PingReply& reply, int ttl, int timeoutMs, int size) {
  bool bDone = false;
  PingOutcome outcome;
  const PingId id = StartPing({host, ttl, timeoutMs, size}, [&](const PingOutcome& o) {
    outcome = o;
    bDone = true;
  });
  while (!bDone) Step(NEVER);
  (void)id;
  if (outcome.eResult == PING_SUCCESSFUL) reply = outcome.reply;
  return outcome.eResult;
}
