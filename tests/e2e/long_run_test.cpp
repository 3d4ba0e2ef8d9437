// A full group over a long run: 32 targets at the shortest rate, on loopback
// addresses and on hosts in a network namespace, pinged for real until every
// history ring has wrapped, with a fake scheduler clock that lets each pass
// follow the previous one by a whole interval.  The rings keep their
// invariants throughout, memory stays flat, and ending the session and
// opening the group again in a new one brings every ring back intact.  The
// session runs without a window, as monitoring does not need one.

#include <QElapsedTimer>
#include <QtTest>
#include <memory>

#include "engine/target/TargetList.h"
#include "session/MonitorSession.h"
#include "storage/FileIo.h"
#include "storage/GroupFile.h"
#include "storage/Profile.h"
#include "storage/TargetFile.h"
#include "tests/e2e/E2eSupport.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakePrompts.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/ScratchFolder.h"

namespace {

constexpr int LOOPBACK_TARGETS = 24;                                // 127.0.0.1 .. 127.0.0.24
constexpr int NAMESPACED_TARGETS = MAX_TARGETS - LOOPBACK_TARGETS;  // 198.18.2.2 .. 198.18.2.9
constexpr int RATE = 5;                                             // seconds, the shortest rate
// Passes enough to wrap every ring and go on well past the wrap.
constexpr int PASSES = HISTORY_SIZE + HISTORY_SIZE / 20;
constexpr int CHECK_EVERY = 10000;  // passes between two checks of the rings
// Growth of the resident size allowed over the run, once the rings are in.
constexpr long MAX_GROWTH_KIB = 8 * 1024;

std::string AddressOf(int i) {
  return i < LOOPBACK_TARGETS ? "127.0.0." + std::to_string(i + 1)
                              : "198.18.2." + std::to_string(i - LOOPBACK_TARGETS + 2);
}

std::string FileNameOf(const std::string& ip) {
  std::string name = ip;
  for (char& c : name) c = c == '.' ? '_' : c;
  return name + ".qtf";
}

// The events a target recorded, in order: Run at tRun, then one good ping
// every RATE seconds (its round trip is real: under a second, the time-out),
// then, once closed, Stop at the time of the last ping.
struct RecordedRun {
  int32_t tRun = 0;
  int nPings = 0;
  bool bStopped = false;

  int Count() const { return 1 + nPings + (bStopped ? 1 : 0); }
  HistoryEntry Entry(int r) const {
    if (r == 0) return {EVENT_RUN, tRun, 0};
    if (r <= nPings) return {EVENT_GOOD_PING, tRun + RATE * r, 0};
    return {EVENT_STOP, tRun + RATE * nPings, 0};
  }
};

// The ring's invariants, checked against the events it must hold: the index
// and the wrapped flag, every valid entry in recording order from the
// oldest, and the statistics.  "" when all hold.
std::string CheckRing(const CTarget& t, const RecordedRun& run) {
  const int n = run.Count();
  const std::string who = t.m_strIpAddress + ": ";
  if (t.m_nHistoryPos < 0 || t.m_nHistoryPos >= HISTORY_SIZE) return who + "ring index out of the ring";
  if (t.m_nHistoryPos != n % HISTORY_SIZE) return who + "ring index " + std::to_string(t.m_nHistoryPos);
  if (t.m_bHistoryWrapped != (n >= HISTORY_SIZE)) return who + "wrapped flag wrong";
  if (t.m_nTotalPings != static_cast<uint32_t>(run.nPings) || t.m_nBadPings != 0) {
    return who + std::to_string(t.m_nTotalPings) + " pings, " + std::to_string(t.m_nBadPings) + " bad";
  }
  const int nValid = std::min(n, HISTORY_SIZE);
  int i = t.OldestIndex();
  for (int r = n - nValid; r < n; ++r) {
    const HistoryEntry& got = t.m_history[static_cast<size_t>(i)];
    const HistoryEntry want = run.Entry(r);
    const bool bValueOk = want.wEvent == EVENT_GOOD_PING ? got.wValue < 1000 : got.wValue == want.wValue;
    if (got.wEvent != want.wEvent || got.tTime != want.tTime || !bValueOk) {
      return who + "entry " + std::to_string(i) + " holds event " + std::to_string(got.wEvent) + " at " +
             std::to_string(got.tTime) + " value " + std::to_string(got.wValue) + ", expected event " +
             std::to_string(want.wEvent) + " at " + std::to_string(want.tTime);
    }
    i = i + 1 == HISTORY_SIZE ? 0 : i + 1;
  }
  if (t.NewestIndex() != (i == 0 ? HISTORY_SIZE : i) - 1) return who + "newest entry misplaced";
  return "";
}

}  // namespace

class LongRunTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void aFullGroupRunsPastTheWrapOfEveryRing();
  void cleanupTestCase();

 private:
  MonitorSession::Services Services();
  void WriteGroup();
  // Every target's ring against run.
  void CheckAllRings(MonitorSession& session, const RecordedRun& run);

  std::unique_ptr<NetNamespace> m_client;        // the test's namespace: its loopback holds 24 targets
  std::unique_ptr<NetNamespace> m_hosts;         // the namespace of the other 8 targets
  std::unique_ptr<VethPair> m_link;              // between the two
  std::unique_ptr<ScopedNetNamespace> m_inside;  // this thread inside m_client
  std::unique_ptr<ScratchFolder> m_folder;       // working and settings folders
  std::string m_strBaseDir;                      // the application's working folder
  std::string m_strGroupPath;                    // the group file of the 32 targets
  FakeClock m_clock;                             // the scheduler's and the history's clock
  FakePrompts m_prompts;                         // every message of the session
};

void LongRunTest::initTestCase() {
  std::string why;
  if (!CanCreateNamespaces(why)) QSKIP(why.c_str());
  // A namespace of the test's own, so that its loopback carries nothing but
  // these pings, and one more holding the other hosts behind a veth pair.
  m_client = std::make_unique<NetNamespace>("load");
  m_hosts = std::make_unique<NetNamespace>("hosts");
  QVERIFY(m_client->Ok() && m_hosts->Ok());
  m_link = std::make_unique<VethPair>(*m_client, "198.18.2.1/24", *m_hosts, "198.18.2.2/24");
  QVERIFY(m_link->Ok());
  for (int i = 1; i < NAMESPACED_TARGETS; ++i) {
    QCOMPARE(m_hosts->Exec("ip addr add " + AddressOf(LOOPBACK_TARGETS + i) + "/24 dev " + m_link->DeviceB()),
             0);
  }
  m_inside = std::make_unique<ScopedNetNamespace>(*m_client);
  QVERIFY(m_inside->Ok());
  for (int i = 0; i < MAX_TARGETS; ++i) QVERIFY2(WaitUntilAnswering(AddressOf(i)), AddressOf(i).c_str());

  m_folder = std::make_unique<ScratchFolder>("load");
  QVERIFY(!m_folder->Path().empty());
  m_strBaseDir = m_folder->File("work");
  UseSettingsFolder(m_folder->File("settings"));
  CProfile().WriteInt("Settings", "Skip Welcome", 1);
  WriteGroup();
}

void LongRunTest::cleanupTestCase() {
  m_inside.reset();
  m_link.reset();
  m_hosts.reset();
  m_client.reset();
  m_folder.reset();
}

void LongRunTest::WriteGroup() {
  for (const char* sub : {"Groups", "Targets"})
    QVERIFY(QDir().mkpath(QString::fromStdString(m_strBaseDir + "/" + sub)));
  std::vector<std::string> names;
  for (int i = 0; i < MAX_TARGETS; ++i) {
    auto t = std::make_unique<CTarget>(m_clock);
    t->m_strIpAddress = AddressOf(i);
    t->m_strFileName = FileNameOf(t->m_strIpAddress);
    t->m_bEnabled = true;
    t->m_nPingRate = RATE;
    t->m_nFailPingRate = RATE;
    t->m_nMaxReplyTime = 1;
    std::string error;
    QVERIFY2(WriteTargetFile(m_strBaseDir + "/Targets/" + t->m_strFileName, *t, error), error.c_str());
    names.push_back(t->m_strFileName);
  }
  m_strGroupPath = m_strBaseDir + "/Groups/load.qgf";
  std::string error;
  QVERIFY2(SaveFileAtomically(m_strGroupPath, EncodeGroupFile("Quillmere Group File", names), error),
           error.c_str());
  CMruList().Add("MRU Group", m_strGroupPath, MRU_GROUP_MAX);
}

MonitorSession::Services LongRunTest::Services() {
  MonitorSession::Services services;
  services.pPrompts = &m_prompts;
  services.pClock = &m_clock;
  services.strBaseDir = m_strBaseDir;
  return services;
}

void LongRunTest::CheckAllRings(MonitorSession& session, const RecordedRun& run) {
  QCOMPARE(session.Targets().m_nTargets, MAX_TARGETS);
  for (int i = 0; i < MAX_TARGETS; ++i) {
    const std::string problem = CheckRing(session.Targets()[i], run);
    QVERIFY2(problem.empty(), problem.c_str());
  }
}

void LongRunTest::aFullGroupRunsPastTheWrapOfEveryRing() {
  auto w = std::make_unique<MonitorSession>(Services());
  QVERIFY(w->OpenFirstGroup());
  QCOMPARE(w->Targets().m_nTargets, MAX_TARGETS);
  w->OnRunStop();
  QVERIFY(w->IsRunning());

  RecordedRun run;
  run.tRun = m_clock.WallSeconds();
  long nBaselineKiB = 0;
  long nLargestKiB = 0;
  for (int pass = 1; pass <= PASSES; ++pass) {
    m_clock.AdvanceMs(RATE * 1000);
    w->MonitorTick();
    run.nPings = pass;
    // The replies come in through the event loop.
    while (w->PingsInFlight() > 0) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (pass % CHECK_EVERY == 0 || pass == PASSES) {
      CheckAllRings(*w, run);
      if (QTest::currentTestFailed()) return;
      const MemoryUse use = ReadMemoryUse();
      if (nBaselineKiB == 0) nBaselineKiB = use.nNowKiB;
      nLargestKiB = std::max(nLargestKiB, use.nNowKiB);
    }
  }
  const MemoryUse peak = ReadMemoryUse();
  qInfo(
      "Resident size: %ld KiB after %d passes, at most %ld KiB later, %ld KiB at the end; peak (VmHWM) %ld "
      "KiB",
      nBaselineKiB, CHECK_EVERY, nLargestKiB, peak.nNowKiB, peak.nPeakKiB);
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer holds freed memory back in its quarantine: the resident
  // size then says nothing about the application.
  qInfo("Built with AddressSanitizer: the resident size is not checked.");
#else
  QVERIFY2(nLargestKiB - nBaselineKiB < MAX_GROWTH_KIB, "the resident size grew during the run");
#endif

  // End (Stop, then every target file written) and start again.
  QElapsedTimer timer;
  timer.start();
  QVERIFY(w->End());
  w->ReleaseGroup();
  const qint64 nCloseMs = timer.elapsed();
  w.reset();
  run.bStopped = true;
  timer.restart();
  w = std::make_unique<MonitorSession>(Services());
  QVERIFY(w->OpenFirstGroup());
  const qint64 nStartMs = timer.elapsed();
  qInfo(
      "Ending the session (Stop and 32 target files written): %lld ms; opening the group again "
      "(32 target files read): %lld ms",
      nCloseMs, nStartMs);
  CheckAllRings(*w, run);
  QCOMPARE(m_prompts.Texts(), std::vector<std::string>{});
}

QTEST_MAIN(LongRunTest)
#include "long_run_test.moc"
