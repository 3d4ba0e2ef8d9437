// The hourly files on the road a user takes: a session without a window
// pings a loopback address and a host in a network namespace for real (the
// scheduler on a fake clock, one pass per interval) while the host stops
// answering for a minute; the hourly files that the end of the run writes
// hold the monitored time, the outage, the packets and the round trips, and
// the program's own --report tells the outage.  Then where the hourly file
// goes with its target: written before another group is loaded, beside a
// removed target's file or deleted with it, along to a new file name, and
// kept for the next write when it cannot be written.

#include <sys/stat.h>

#include <QProcess>
#include <QtTest>
#include <memory>

#include "engine/alerts/DesktopNotifier.h"
#include "engine/report/AvailabilityReport.h"
#include "engine/report/ReportText.h"
#include "session/MonitorSession.h"
#include "storage/AggregateFile.h"
#include "storage/FileIo.h"
#include "storage/GroupFile.h"
#include "storage/Profile.h"
#include "storage/TargetFile.h"
#include "tests/e2e/E2eSupport.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakePrompts.h"
#include "tests/support/FakeSoundPlayer.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/ScratchFolder.h"

namespace {

constexpr const char* LOOPBACK = "127.0.0.1";
constexpr const char* HOST = "198.18.3.2";
constexpr int RATE = 5;  // seconds between pings, the shortest rate
// 2024-05-01 09:58:00 UTC: the run crosses 10:00.
constexpr int64_t RUN_START = 1714521600 + 9 * 3600 + 58 * 60;

// No desktop: the failure of the test host shows nowhere.
struct NoNotifier final : IDesktopNotifier {
  void Notify(const DesktopNotice&, std::function<void(uint32_t)>) override {}
  void SetActivationHandler(std::function<void(uint32_t)>) override {}
};

std::string FileNameOf(const std::string& ip) {
  std::string name = ip;
  for (char& c : name) c = c == '.' ? '_' : c;
  return name + ".qtf";
}

}  // namespace

class ReportSessionTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<NetNamespace> m_client;  // the test's namespace
  std::unique_ptr<NetNamespace> m_hosts;   // the host's
  std::unique_ptr<VethPair> m_link;
  std::unique_ptr<ScopedNetNamespace> m_inside;  // this thread inside m_client
  std::unique_ptr<ScratchFolder> m_folder;
  std::string m_strWork;   // the working folder
  std::string m_strGroup;  // the group file of both targets
  FakeClock m_clock;       // the scheduler's, the history's and the aggregates' clock
  FakePrompts m_prompts;
  NoNotifier m_notifier;
  FakeSoundPlayer m_sound;

  std::string Targets() const { return m_strWork + "/Targets/"; }
  std::string HourlyPath(const std::string& ip) const {
    return AggregateFilePath(Targets() + FileNameOf(ip));
  }

  std::unique_ptr<MonitorSession> OpenSession() {
    MonitorSession::Services services;
    services.pPrompts = &m_prompts;
    services.pNotifier = &m_notifier;
    services.pSound = &m_sound;
    services.pClock = &m_clock;
    services.strBaseDir = m_strWork;
    services.strGroupFile = m_strGroup;
    auto session = std::make_unique<MonitorSession>(services);
    if (!session->OpenFirstGroup()) return nullptr;
    return session;
  }

  // nPasses passes, one interval apart, each waiting for its replies.
  static void Passes(MonitorSession& session, FakeClock& clock, int nPasses) {
    for (int i = 0; i < nPasses; ++i) {
      clock.AdvanceMs(RATE * 1000);
      session.MonitorTick();
      while (session.PingsInFlight() > 0) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
  }

  static std::vector<HourRecord> Read(const std::string& path) {
    std::vector<HourRecord> records;
    ReadAggregateFile(path, records);
    return records;
  }

  static HourRecord Sum(const std::vector<HourRecord>& records) {
    HourRecord sum;
    for (const HourRecord& r : records) AppendPart(sum, r);
    return sum;
  }

 private slots:
  void initTestCase() {
    std::string why;
    if (!CanCreateNamespaces(why)) QSKIP(why.c_str());
    m_client = std::make_unique<NetNamespace>("report");
    m_hosts = std::make_unique<NetNamespace>("reporthost");
    QVERIFY(m_client->Ok() && m_hosts->Ok());
    m_link = std::make_unique<VethPair>(*m_client, "198.18.3.1/24", *m_hosts, "198.18.3.2/24");
    QVERIFY(m_link->Ok());
    m_inside = std::make_unique<ScopedNetNamespace>(*m_client);
    QVERIFY(m_inside->Ok());
    QVERIFY(WaitUntilAnswering(LOOPBACK) && WaitUntilAnswering(HOST));

    m_folder = std::make_unique<ScratchFolder>("report-session");
    m_strWork = m_folder->File("work");
    UseSettingsFolder(m_folder->File("settings"));
    for (const char* sub : {"/Groups", "/Targets"})
      QVERIFY(QDir().mkpath(QString::fromStdString(m_strWork + sub)));
    std::vector<std::string> names;
    for (const char* ip : {LOOPBACK, HOST}) {
      CTarget t(m_clock);
      t.m_strIpAddress = ip;
      t.m_strFileName = FileNameOf(ip);
      t.m_bEnabled = true;
      t.m_nPingRate = RATE;
      t.m_nFailPingRate = RATE;
      t.m_nMaxReplyTime = 1;
      t.m_nBadPingsForFail = 2;
      t.m_nGoodPingsToResume = 2;
      std::string error;
      QVERIFY2(WriteTargetFile(Targets() + t.m_strFileName, t, error), error.c_str());
      names.push_back(t.m_strFileName);
    }
    m_strGroup = m_strWork + "/Groups/lab.qgf";
    std::string error;
    QVERIFY(SaveFileAtomically(m_strGroup, EncodeGroupFile("Quillmere Group File", names), error));
    m_clock.m_wallBase = RUN_START - m_clock.m_nowNs / 1000000000;
  }
  void cleanupTestCase() {
    m_inside.reset();
    m_link.reset();
    m_hosts.reset();
    m_client.reset();
    m_folder.reset();
  }

  void aRunWithAnOutageEndsInTheHourlyFiles() {
    auto session = OpenSession();
    QVERIFY(session);
    session->OnRunStop();
    Passes(*session, m_clock, 36);  // three minutes, across 10:00
    QVERIFY(m_hosts->Sysctl("net.ipv4.icmp_echo_ignore_all", "1"));
    Passes(*session, m_clock, 12);  // a minute of silence
    QVERIFY(m_hosts->Sysctl("net.ipv4.icmp_echo_ignore_all", "0"));
    Passes(*session, m_clock, 24);
    QVERIFY(session->End());
    session->ReleaseGroup();
    const int64_t nRunMs = 72LL * RATE * 1000;

    const std::vector<HourRecord> loopback = Read(HourlyPath(LOOPBACK));
    const std::vector<HourRecord> host = Read(HourlyPath(HOST));
    QCOMPARE(loopback.size(), size_t{2});
    QCOMPARE(host.size(), size_t{2});
    QCOMPARE(host[0].tStart, RUN_START - 58 * 60);
    QCOMPARE(host[1].tStart, RUN_START + 2 * 60);
    QCOMPARE(host[0].nMonitoredMs, 120000U);  // 09:58 to 10:00
    const HourRecord l = Sum(loopback);
    const HourRecord h = Sum(host);
    QCOMPARE(int64_t{l.nMonitoredMs}, nRunMs);
    QCOMPARE(int64_t{h.nMonitoredMs}, nRunMs);
    QCOMPARE(l.nFailureMs, 0U);
    QCOMPARE(l.nDegradedMs, 0U);
    QVERIFY(h.nDegradedMs > 0);
    // Failure mode from the second bad ping to the second good one: 12 intervals.
    QCOMPARE(h.nFailureMs, 12U * RATE * 1000);
    QCOMPARE(RunsOf(h).Count(), 1U);
    QCOMPARE(RunsOf(h).Longest(), h.nFailureMs);
    QCOMPARE(l.nPacketsSent, 72U);
    QCOMPARE(l.nPacketsLost, 0U);
    QCOMPARE(h.nPacketsSent, 72U);
    QCOMPARE(h.nPacketsLost, 12U);
    QCOMPARE(h.nRttCount, 60U);
    // Real round trips to a host on this machine: well below 10 ms.
    uint32_t nQuick = 0;
    for (int b = 0; b <= RttBucketOf(10000); ++b) nQuick += h.rtt[static_cast<size_t>(b)];
    QCOMPARE(nQuick, 60U);
    QVERIFY(h.nRttSumUs > 0 && h.nRttSumUs < 60U * 10000);

    // The program's report of that day says the same.
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(name);
    env.insert("TZ", "UTC");
    env.insert("XDG_CONFIG_HOME", QString::fromStdString(m_folder->File("settings")));
    program.setProcessEnvironment(env);
    program.setWorkingDirectory(QString::fromStdString(m_strWork));
    program.start(QUILLMERE_APP, {"--report", QString::fromStdString(m_strGroup), "--from", "2024-05-01",
                                  "--to", "2024-05-01"});
    QVERIFY(program.waitForFinished(60000));
    QCOMPARE(program.exitCode(), 0);
    const QStringList rows =
        QString::fromUtf8(program.readAllStandardOutput()).split("\r\n", Qt::SkipEmptyParts);
    QCOMPARE(rows.size(), 4);
    // The host's row, its degraded time aside: the loss of the outage keeps
    // its link quality below its thresholds for a while after it.
    QStringList hostRow = rows[2].split(',');
    QVERIFY2(hostRow.size() == 18 && hostRow[8].toInt() > 0, rows[2].toUtf8().constData());
    hostRow[8] = "D";
    const QString availability = QString::fromStdString(AvailabilityPercentText(1.0 - 60.0 / 360.0, 1));
    QCOMPARE(hostRow.mid(0, 16).join(','), "198.18.3.2,198.18.3.2,2024-05-01,2024-05-01," + availability +
                                               ",360,60,0,D,0,1,60,60,72,12,16.67");
    QVERIFY2(
        rows[1].startsWith("127.0.0.1,127.0.0.1,2024-05-01,2024-05-01,100.00,360,0,0,0,0,0,0,,72,0,0.00,"),
        rows[1].toUtf8().constData());
  }

  void theHourlyFileGoesWithItsTarget() {
    CProfile().WriteInt("Settings", AGGREGATE_DAYS_SETTING, 400);
    // Another group loaded: the hours of the one that goes are written first.
    std::string error;
    const std::string other = m_strWork + "/Groups/other.qgf";
    QVERIFY(
        SaveFileAtomically(other, EncodeGroupFile("Quillmere Group File", {FileNameOf(LOOPBACK)}), error));
    auto session = OpenSession();
    QVERIFY(session);
    const HourRecord before = Sum(Read(HourlyPath(HOST)));
    session->OnRunStop();
    Passes(*session, m_clock, 6);
    QVERIFY(session->LoadGroup(other));
    QCOMPARE(int64_t{Sum(Read(HourlyPath(HOST))).nMonitoredMs}, int64_t{before.nMonitoredMs} + 30000);
    QVERIFY(session->End());
    session->ReleaseGroup();
    session.reset();

    // Removed, file kept ("No"): the hours are written beside it.  Removed
    // with its file ("Yes"): the hourly file goes too.
    session = OpenSession();
    QVERIFY(session);
    session->OnRunStop();
    Passes(*session, m_clock, 2);
    const HourRecord host = Sum(Read(HourlyPath(HOST)));
    m_prompts.m_answers = {PromptAnswer::no};
    QVERIFY(session->RemoveTarget(1));
    QCOMPARE(int64_t{Sum(Read(HourlyPath(HOST))).nMonitoredMs}, int64_t{host.nMonitoredMs} + 10000);
    m_prompts.m_answers = {PromptAnswer::yes};
    QVERIFY(session->RemoveTarget(0));
    QVERIFY(!FileExists(Targets() + FileNameOf(LOOPBACK)));
    QVERIFY(!FileExists(HourlyPath(LOOPBACK)));
    QVERIFY(FileExists(HourlyPath(HOST)));
    QVERIFY(!session->IsRunning());
  }

  void aTargetThatMovesTakesItsHoursAlong() {
    // The host's target alone, moved to the name of another address (as a
    // Ping Test that answers from it does).
    std::string error;
    const std::string group = m_strWork + "/Groups/host.qgf";
    QVERIFY(SaveFileAtomically(group, EncodeGroupFile("Quillmere Group File", {FileNameOf(HOST)}), error));
    m_strGroup = group;
    auto session = OpenSession();
    QVERIFY(session);
    const HourRecord before = Sum(Read(HourlyPath(HOST)));
    session->OnRunStop();
    Passes(*session, m_clock, 4);
    CTarget& target = session->Group().m_targets[0];
    target.m_strFileName = FileNameOf("198.18.3.9");
    QVERIFY(session->Group().SaveTargetFile(target));
    QVERIFY(session->End());
    session->ReleaseGroup();
    QCOMPARE(int64_t{Sum(Read(HourlyPath("198.18.3.9"))).nMonitoredMs}, int64_t{before.nMonitoredMs} + 20000);
    // The old file stays beside the old target file, as it was.
    QCOMPARE(Sum(Read(HourlyPath(HOST))).nMonitoredMs, before.nMonitoredMs);
  }

  void anHourlyFileThatCannotBeWrittenCostsNothing() {
    std::string error;
    const std::string group = m_strWork + "/Groups/again.qgf";
    QVERIFY(SaveFileAtomically(group, EncodeGroupFile("Quillmere Group File", {FileNameOf("198.18.3.9")}),
                               error));
    m_strGroup = group;
    const std::string path = HourlyPath("198.18.3.9");
    const HourRecord before = Sum(Read(path));
    m_prompts.m_shown.clear();
    // A folder in the hourly file's place: it cannot be replaced.
    QVERIFY(std::rename(path.c_str(), (path + ".kept").c_str()) == 0);
    QVERIFY(mkdir(path.c_str(), 0755) == 0);
    auto session = OpenSession();
    QVERIFY(session);
    session->OnRunStop();
    Passes(*session, m_clock, 2);
    QVERIFY(!session->WriteHourly());
    // The target files are written all the same.
    QVERIFY(session->End());
    QVERIFY(m_prompts.Texts().empty());
    // Once it can be written, nothing gathered meanwhile is missing.
    QVERIFY(rmdir(path.c_str()) == 0);
    QVERIFY(std::rename((path + ".kept").c_str(), path.c_str()) == 0);
    QVERIFY(session->WriteHourly());
    QCOMPARE(int64_t{Sum(Read(path)).nMonitoredMs}, int64_t{before.nMonitoredMs} + 10000);
    // Each checkpoint writes the hourly files too, on a thread of their
    // own, the outcome back through the event loop.
    session->OnRunStop();
    Passes(*session, m_clock, 3);
    session->CheckpointNow();
    QTRY_COMPARE(int64_t{Sum(Read(path)).nMonitoredMs}, int64_t{before.nMonitoredMs} + 25000);
    // A write right after a checkpoint waits for it, and counts nothing twice.
    Passes(*session, m_clock, 1);
    QTRY_VERIFY(session->CheckpointHourly());  // once the first one's writes have ended
    QVERIFY(session->WriteHourly());
    QCOMPARE(int64_t{Sum(Read(path)).nMonitoredMs}, int64_t{before.nMonitoredMs} + 30000);
    QVERIFY(session->End());
    session->ReleaseGroup();
    QCOMPARE(int64_t{Sum(Read(path)).nMonitoredMs}, int64_t{before.nMonitoredMs} + 30000);
    // With no days to keep, the file keeps no hour.
    CProfile().WriteInt("Settings", AGGREGATE_DAYS_SETTING, 0);
    session = OpenSession();
    QVERIFY(session);
    session->OnRunStop();
    Passes(*session, m_clock, 1);
    QVERIFY(session->End());
    session->ReleaseGroup();
    QVERIFY(FileExists(path));
    QVERIFY(Read(path).empty());
  }
};

QTEST_MAIN(ReportSessionTest)
#include "report_session_test.moc"
