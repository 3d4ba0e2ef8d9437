// What a monitoring session does on its own, without a window: it uses the
// services it was given (and only those), monitors over the network in
// memory and tells its holder through its signals, raises the desktop
// notices through the scheduler's seam, serves the metrics, opens the first
// group, and ends by writing every target file.

#include <QDeadlineTimer>
#include <QDir>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/alerts/AlertNotices.h"
#include "engine/alerts/DesktopNotifier.h"
#include "engine/alerts/MailOutcome.h"
#include "session/MetricsEndpoint.h"
#include "session/MonitorSession.h"
#include "storage/FileIo.h"
#include "storage/GroupFile.h"
#include "storage/Profile.h"
#include "storage/TargetFile.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeIcmpTransport.h"
#include "tests/support/FakePrompts.h"
#include "tests/support/FakeSoundPlayer.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/ScratchFolder.h"

Q_DECLARE_METATYPE(CheckpointReport)

namespace {

// What the scheduler told of failures, recoveries and e-mails, as the notices
// of a holder without a desktop hear it.
class RecordingNotices final : public IAlertNotices {
 public:
  void OnFailureModeEntered(const CTarget& target) override {
    m_events.push_back("failed " + target.m_strIpAddress);
  }
  void OnFailureModeLeft(const CTarget& target) override {
    m_events.push_back("answers " + target.m_strIpAddress);
  }
  void OnMailOutcome(const CTarget& target, const MailOutcome& outcome) override {
    // The target's own record is up to date when the notices hear of it.
    m_events.push_back(std::string(outcome.bSent ? "sent " : "not sent ") + target.m_strIpAddress +
                       (target.m_lastMail.bSent == outcome.bSent ? "" : " (record behind)"));
    m_lastOutcome = outcome;
  }

  std::vector<std::string> m_events;
  MailOutcome m_lastOutcome;
};

// Keeps every notice and answers with an id of its own, later, as a
// notification service does.
class RecordingNotifier final : public IDesktopNotifier {
 public:
  void Notify(const DesktopNotice& notice, std::function<void(uint32_t nId)> shown) override {
    m_notices.push_back(notice);
    const uint32_t nId = ++m_nLastId;
    if (!shown) return;
    QTimer::singleShot(0, [this, shown = std::move(shown), nId] {
      shown(nId);
      m_nIdsGiven = nId;
    });
  }
  void SetActivationHandler(std::function<void(uint32_t nId)> activated) override {
    m_activated = std::move(activated);
  }
  void Close(uint32_t nId) override { m_closed.push_back(nId); }

  std::vector<DesktopNotice> m_notices;
  std::vector<uint32_t> m_closed;
  uint32_t m_nLastId = 0;
  uint32_t m_nIdsGiven = 0;  // the last id whose answer has reached the notices
  std::function<void(uint32_t)> m_activated;
};

std::string IpOf(int i) { return "127.0.0." + std::to_string(i + 1); }

// What one request to the metrics endpoint answered, read from the event
// loop (the endpoint answers from the same loop); "" when nothing came.
QByteArray Get(quint16 nPort, const QByteArray& path = "/metrics") {
  QTcpSocket socket;
  QByteArray response;
  QObject::connect(&socket, &QTcpSocket::readyRead, [&] { response += socket.readAll(); });
  QObject::connect(&socket, &QTcpSocket::connected,
                   [&] { socket.write("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"); });
  socket.connectToHost(QHostAddress::LocalHost, nPort);
  QDeadlineTimer deadline(10000);
  while (!deadline.hasExpired() &&
         !(socket.state() == QAbstractSocket::UnconnectedState && !response.isEmpty()))
    QTest::qWait(5);
  return response;
}

}  // namespace

class MonitorSessionTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();
  void monitorsWithTheServicesItWasGiven();
  void monitoringReachesTheHolderThroughSignals();
  void noticesLeaveThroughTheSchedulerSeam_data();
  void noticesLeaveThroughTheSchedulerSeam();
  void metricsComeFromTheSession();
  void metricsStartTellsWhatBecameOfTheEndpoint_data();
  void metricsStartTellsWhatBecameOfTheEndpoint();
  void opensTheFirstGroup_data();
  void opensTheFirstGroup();
  void endingWritesEveryTargetFile();
  void endingNamesEveryFileItCouldNotWrite();
  void noticesOfTheHoldersOwnReplaceTheDesktop_data();
  void noticesOfTheHoldersOwnReplaceTheDesktop();
  void failureNoticesGoWithWhatTheyTellOf_data();
  void failureNoticesGoWithWhatTheyTellOf();
  void checkpointsFollowTheirSetting_data();
  void checkpointsFollowTheirSetting();
  void checkpointsWriteWhileRunningAndTellTroubleOnce();
  void theEndingWritesAfterACheckpointUnderWay();

 private:
  MonitorSession::Services Services();
  // nTargets targets at 127.0.0.1.., enabled, every 5 s, failing on their
  // first bad ping, each with a WAV of its own.
  void AddTargets(MonitorSession& session, int nTargets);
  // One pass after the targets' interval; the pings end through the event loop.
  void Pass(MonitorSession& session) {
    m_clock.AdvanceMs(5000);
    session.MonitorTick();
    QTRY_COMPARE_WITH_TIMEOUT(session.PingsInFlight(), size_t{0}, 5000);
  }
  // Writes a group file of nTargets target files into the working folders;
  // returns its path.
  std::string WriteGroup(int nTargets);

  std::unique_ptr<QTemporaryDir> m_settings;
  std::unique_ptr<ScratchFolder> m_folder;
  FakeClock m_clock;
  std::unique_ptr<FakeIcmpTransport> m_transport;
  FakePrompts m_prompts;
  FakeSoundPlayer m_sound;
  RecordingNotifier m_notifier;
};

void MonitorSessionTest::init() {
  m_settings = std::make_unique<QTemporaryDir>();
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_settings->path());
  m_folder = std::make_unique<ScratchFolder>("session");
  QVERIFY(!m_folder->Path().empty());
  QVERIFY(QDir().mkpath(QString::fromStdString(m_folder->File("work"))));
  m_transport = std::make_unique<FakeIcmpTransport>(m_clock);
  m_prompts = FakePrompts();
  m_sound = FakeSoundPlayer();
  m_notifier = RecordingNotifier();
}

void MonitorSessionTest::cleanup() {
  m_transport.reset();
  m_folder.reset();
  m_settings.reset();
}

MonitorSession::Services MonitorSessionTest::Services() {
  MonitorSession::Services services;
  services.pPrompts = &m_prompts;
  services.pSound = &m_sound;
  services.pNotifier = &m_notifier;
  services.pClock = &m_clock;
  services.pTransport = m_transport.get();
  services.strBaseDir = m_folder->File("work");
  return services;
}

void MonitorSessionTest::AddTargets(MonitorSession& session, int nTargets) {
  TargetList& targets = session.Group().m_targets;
  for (int i = 0; i < nTargets; ++i) {
    auto t = std::make_unique<CTarget>(m_clock);
    t->m_strIpAddress = IpOf(i);
    t->m_strFileName = "127_0_0_" + std::to_string(i + 1) + ".qtf";
    t->m_strDescription = "ap" + std::to_string(i + 1);
    t->m_bEnabled = true;
    t->m_nPingRate = t->m_nFailPingRate = 5;
    t->m_nMaxReplyTime = 1;
    t->m_nBadPingsForFail = 1;
    t->m_nGoodPingsToResume = 1;
    t->m_bPlayWav = true;
    t->m_strWavFile = "/sounds/" + std::to_string(i + 1) + ".wav";
    targets.m_pTargets[static_cast<size_t>(i)] = std::move(t);
  }
  targets.m_nTargets = nTargets;
}

std::string MonitorSessionTest::WriteGroup(int nTargets) {
  const std::string base = m_folder->File("work");
  for (const char* sub : {"/Groups", "/Targets"}) QDir().mkpath(QString::fromStdString(base + sub));
  std::vector<std::string> names;
  for (int i = 0; i < nTargets; ++i) {
    CTarget t(m_clock);
    t.m_strIpAddress = IpOf(i);
    t.m_strFileName = "127_0_0_" + std::to_string(i + 1) + ".qtf";
    t.m_nPingRate = 5;
    std::string error;
    if (!WriteTargetFile(base + "/Targets/" + t.m_strFileName, t, error)) qFatal("%s", error.c_str());
    names.push_back(t.m_strFileName);
  }
  const std::string path = base + "/Groups/two.qgf";
  std::string error;
  if (!SaveFileAtomically(path, EncodeGroupFile("Quillmere Group File", names), error))
    qFatal("%s", error.c_str());
  return path;
}

// Every service handed in is the one used: the pings go to the network in
// memory, history times come from the fake clock, the failure sound goes to
// the fake player, the notice to the fake notifier and a message to the
// fake prompts; the working folders go under the folder given.
void MonitorSessionTest::monitorsWithTheServicesItWasGiven() {
  MonitorSession::Services services = Services();
  services.strMetricsListen = "not an address";
  MonitorSession session(services);
  for (const char* sub : {"/work/Groups", "/work/Targets", "/work/WAV Files"})
    QVERIFY2(QDir(QString::fromStdString(m_folder->Path() + sub)).exists(), sub);
  // Told to the holder, never through a message that would make the start
  // wait for someone to answer it.
  const MonitorSession::MetricsStart metrics = session.StartMetrics();
  QVERIFY(m_prompts.m_shown.empty());
  QVERIFY(!metrics.bListening);
  QVERIFY2(metrics.strError.find("is not ADDRESS:PORT") != std::string::npos, metrics.strError.c_str());
  QVERIFY(!session.Metrics().IsListening());

  AddTargets(session, 1);
  session.OnRunStop();
  const CTarget& t = session.Targets()[0];
  QCOMPARE(t.m_history[0].tTime, m_clock.WallSeconds());
  Pass(session);
  QCOMPARE(m_transport->m_sentTo.size(), size_t{1});
  QCOMPARE(m_transport->m_sentTo[0], FakeIcmpTransport::Addr("127.0.0.1"));
  QCOMPARE(t.m_nTotalPings, 1u);
  QCOMPARE(t.m_nBadPings, 0u);
  m_transport->m_outcomes.push_back(FakeIcmpTransport::Outcome::Silence());
  Pass(session);
  QVERIFY(t.m_bFailMode);
  QCOMPARE(m_sound.m_played, std::vector<std::string>{"/sounds/1.wav"});
  QCOMPARE(m_notifier.m_notices.size(), size_t{1});
  QVERIFY2(m_notifier.m_notices[0].strSummary.find("127.0.0.1") != std::string::npos,
           m_notifier.m_notices[0].strSummary.c_str());
  session.OnRunStop();
}

// The holder learns what changed from the signals alone: monitoring on and
// off (the 200 ms timer follows), the rows after a pass that pinged, and the
// buttons.  The session's own timer drives the passes.
void MonitorSessionTest::monitoringReachesTheHolderThroughSignals() {
  MonitorSession session(Services());
  AddTargets(session, 2);
  QSignalSpy monitoring(&session, &MonitorSession::monitoringChanged);
  QSignalSpy rows(&session, &MonitorSession::rowsChanged);
  QSignalSpy buttons(&session, &MonitorSession::buttonsChanged);
  session.OnRunStop();
  QCOMPARE(monitoring.size(), 1);
  QCOMPARE(monitoring[0][0].toBool(), true);
  QVERIFY(session.IsRunning());
  QVERIFY(session.IsMonitorTimerActive());
  const int nButtons = buttons.size();
  QVERIFY(nButtons >= 1);
  const int nRows = rows.size();

  // Nothing is due before the interval: the timer's passes refresh nothing.
  QTest::qWait(3 * MONITOR_TICK_MS);
  QCOMPARE(rows.size(), nRows);
  m_clock.AdvanceMs(5000);
  QTRY_COMPARE_WITH_TIMEOUT(session.Targets()[1].m_nTotalPings, 1u, 5000);
  QTRY_VERIFY(rows.size() > nRows);
  QCOMPARE(session.Targets()[0].m_nTotalPings, 1u);

  session.OnRunStop();
  QCOMPARE(monitoring.size(), 2);
  QCOMPARE(monitoring[1][0].toBool(), false);
  QVERIFY(!session.IsMonitorTimerActive());
  QVERIFY(buttons.size() > nButtons);
  for (int i = 0; i < 2; ++i) {
    const CTarget& t = session.Targets()[i];
    QCOMPARE(t.m_history[static_cast<size_t>(t.NewestIndex())].wEvent, uint16_t(EVENT_STOP));
  }
}

void MonitorSessionTest::noticesLeaveThroughTheSchedulerSeam_data() {
  QTest::addColumn<bool>("bNotifications");
  QTest::newRow("notifications on") << true;
  QTest::newRow("notifications off") << false;
}

// Three targets fail in the same pass: each plays its own sound once, and
// the desktop gets one notice naming all three, unless notifications are
// off.  A click on the notice names its target to the holder.
void MonitorSessionTest::noticesLeaveThroughTheSchedulerSeam() {
  QFETCH(bool, bNotifications);
  MonitorSession session(Services());
  session.SetNotificationsEnabled(bNotifications);
  QCOMPARE(session.NotificationsOn(), bNotifications);
  AddTargets(session, 4);
  session.OnRunStop();
  Pass(session);
  for (int i = 1; i < 4; ++i)
    m_transport->m_outcomesFor[FakeIcmpTransport::Addr(IpOf(i).c_str())] = {
        FakeIcmpTransport::Outcome::Silence()};
  Pass(session);
  QCOMPARE(m_sound.m_played, (std::vector<std::string>{"/sounds/2.wav", "/sounds/3.wav", "/sounds/4.wav"}));
  QSignalSpy activated(&session, &MonitorSession::targetActivated);
  if (!bNotifications) {
    QVERIFY(m_notifier.m_notices.empty());
  } else {
    QVERIFY(!m_notifier.m_notices.empty());
    // An update waits for the service's answer to the first notice.
    QTRY_COMPARE(m_notifier.m_nIdsGiven, m_notifier.m_nLastId);
    const DesktopNotice& last = m_notifier.m_notices.back();
    for (int i = 1; i < 4; ++i)
      QVERIFY2(last.strBody.find(IpOf(i)) != std::string::npos, last.strBody.c_str());
    QVERIFY(last.strBody.find(IpOf(0)) == std::string::npos);
    // The service's id came back through the event loop; a click on it.
    QTest::qWait(0);
    QTRY_VERIFY(m_notifier.m_activated != nullptr);
    m_notifier.m_activated(m_notifier.m_nLastId);
    QCOMPARE(activated.size(), 1);
    QCOMPARE(activated[0][0].value<quint64>(), quint64(session.Targets()[1].m_nId));
  }
  session.OnRunStop();
}

// The endpoint renders the session's targets and monitoring state; a
// changed "Metrics Listen" setting wins over the address handed in.
void MonitorSessionTest::metricsComeFromTheSession() {
  MonitorSession::Services services = Services();
  services.strMetricsListen = "127.0.0.1:0";
  MonitorSession session(services);
  QVERIFY(!session.Metrics().IsListening());  // until StartMetrics
  session.StartMetrics();
  QVERIFY2(m_prompts.m_shown.empty(), m_prompts.Texts().empty() ? "" : m_prompts.Texts()[0].c_str());
  QVERIFY(session.Metrics().IsListening());
  AddTargets(session, 1);
  const quint16 nPort = session.Metrics().BoundAddress().nPort;
  QByteArray response = Get(nPort);
  QVERIFY2(response.contains("\nquillmere_monitoring_running 0\n"), response.constData());
  QVERIFY2(response.contains("quillmere_build_info{version=\"" + QByteArray::fromStdString(AppVersionText())),
           response.constData());
  session.OnRunStop();
  Pass(session);
  response = Get(nPort);
  QVERIFY2(response.contains("\nquillmere_monitoring_running 1\n"), response.constData());
  QVERIFY2(
      response.contains(
          "quillmere_target_pings_total{address=\"127.0.0.1\",description=\"ap1\",file=\"127_0_0_1.qtf\","
          "group=\"\"} 1"),
      response.constData());
  session.OnRunStop();

  // Switched off in the settings: off for the rest of the run, whatever was handed in.
  CProfile().WriteString("Settings", METRICS_LISTEN_SETTING, "");
  session.MetricsSettingChanged();
  QVERIFY(!session.Metrics().IsListening());
  session.StartMetrics();
  QVERIFY(!session.Metrics().IsListening());
}

void MonitorSessionTest::opensTheFirstGroup_data() {
  QTest::addColumn<QString>("how");
  QTest::addColumn<bool>("bOpened");
  QTest::addColumn<int>("nMessages");
  QTest::addColumn<int>("nRecentLeft");
  QTest::newRow("the most recent group") << "recent" << true << 0 << 2;
  QTest::newRow("a most recent group that has gone is dropped quietly") << "recent gone" << false << 0 << 1;
  QTest::newRow("the group file handed in") << "file" << true << 0 << 2;
  QTest::newRow("a group file handed in that is missing, with its message") << "file gone" << false << 1 << 2;
}

void MonitorSessionTest::opensTheFirstGroup() {
  QFETCH(QString, how);
  QFETCH(bool, bOpened);
  QFETCH(int, nMessages);
  QFETCH(int, nRecentLeft);
  const std::string path = WriteGroup(2);
  const std::string gone = m_folder->File("work/Groups/gone.qgf");
  CMruList mru;
  mru.Add("MRU Group", m_folder->File("work/Groups/older.qgf"), MRU_GROUP_MAX);
  mru.Add("MRU Group", how == "recent gone" ? gone : path, MRU_GROUP_MAX);
  MonitorSession::Services services = Services();
  if (how == "file") services.strGroupFile = path;
  if (how == "file gone") services.strGroupFile = gone;
  MonitorSession session(services);
  QCOMPARE(session.Targets().m_nTargets, 0);  // not before it is asked
  QCOMPARE(session.OpenFirstGroup(), bOpened);
  QCOMPARE(session.Targets().m_nTargets, bOpened ? 2 : 0);
  if (bOpened) QCOMPARE(session.Group().m_strGroupPath, path);
  QCOMPARE(static_cast<int>(m_prompts.m_shown.size()), nMessages);
  if (nMessages > 0) QCOMPARE(m_prompts.m_shown[0].caption, std::string("FILE ERROR"));
  QCOMPARE(CMruList().GetCount("MRU Group"), nRecentLeft);
}

// The ending stops monitoring (a stop event each) and writes every target
// file; releasing the group lets the targets go.
void MonitorSessionTest::failureNoticesGoWithWhatTheyTellOf_data() {
  QTest::addColumn<QString>("ending");
  QTest::newRow("the run ends") << "end";
  QTest::newRow("another group is loaded") << "load";
  QTest::newRow("the target is removed") << "remove";
  QTest::newRow("the run is killed, the next one starts") << "kill";
}

// A failure notice on the desktop goes when what it tells of goes: at the
// end of the run, when another group replaces the group, when its target is
// removed; and one that a killed run left is replaced by the next run.
void MonitorSessionTest::failureNoticesGoWithWhatTheyTellOf() {
  QFETCH(QString, ending);
  const std::string otherGroup = WriteGroup(1);
  auto session = std::make_unique<MonitorSession>(Services());
  AddTargets(*session, 1);
  session->OnRunStop();
  m_transport->m_outcomesFor[FakeIcmpTransport::Addr(IpOf(0).c_str())] = {
      FakeIcmpTransport::Outcome::Silence()};
  Pass(*session);
  // Shown, and its id known to the notices, as a service's answer makes it.
  QTRY_COMPARE(m_notifier.m_nIdsGiven, 1u);
  const uint32_t nFailureId = m_notifier.m_nLastId;
  QVERIFY(m_notifier.m_closed.empty());

  if (ending == "end") {
    QVERIFY(session->End());
  } else if (ending == "load") {
    m_prompts.m_answers = {PromptAnswer::yes};
    QVERIFY(session->LoadGroup(otherGroup));
  } else if (ending == "remove") {
    m_prompts.m_answers = {PromptAnswer::no};  // keep its file
    QVERIFY(session->RemoveTarget(0));
  } else {
    session.reset();  // as if killed: nothing closed
    QVERIFY(m_notifier.m_closed.empty());
    const size_t nBefore = m_notifier.m_notices.size();
    session = std::make_unique<MonitorSession>(Services());
    QCOMPARE(m_notifier.m_notices.size(), nBefore + 1);
    QCOMPARE(m_notifier.m_notices.back().nReplacesId, nFailureId);
    return;
  }
  QVERIFY(std::count(m_notifier.m_closed.begin(), m_notifier.m_closed.end(), nFailureId) == 1);
  // Nothing is left for a next run to replace.
  const size_t nBefore = m_notifier.m_notices.size();
  session.reset();
  MonitorSession next(Services());
  QCOMPARE(m_notifier.m_notices.size(), nBefore);
}

void MonitorSessionTest::endingWritesEveryTargetFile() {
  CMruList().Add("MRU Group", WriteGroup(2), MRU_GROUP_MAX);
  {
    MonitorSession session(Services());
    QVERIFY(session.OpenFirstGroup());
    for (int i = 0; i < 2; ++i) session.Group().m_targets[i].m_bEnabled = true;
    session.OnRunStop();
    Pass(session);
    QVERIFY(session.End());
    QVERIFY(!session.IsRunning());
    QCOMPARE(session.Targets().m_nTargets, 2);  // still there until released
    session.ReleaseGroup();
    QCOMPARE(session.Targets().m_nTargets, 0);
  }
  MonitorSession again(Services());
  QVERIFY(again.OpenFirstGroup());
  for (int i = 0; i < 2; ++i) {
    const CTarget& t = again.Targets()[i];
    QCOMPARE(t.m_nTotalPings, 1u);
    QCOMPARE(t.m_history[static_cast<size_t>(t.NewestIndex())].wEvent, uint16_t(EVENT_STOP));
  }
}

QTEST_GUILESS_MAIN(MonitorSessionTest)
#include "monitor_session_test.moc"

// An ending that cannot write a file writes all the others, shows nothing,
// and names the one it could not write with the reason.
void MonitorSessionTest::endingNamesEveryFileItCouldNotWrite() {
  CMruList().Add("MRU Group", WriteGroup(3), MRU_GROUP_MAX);
  MonitorSession session(Services());
  QVERIFY(session.OpenFirstGroup());
  session.OnRunStop();
  // A folder where the second target's file goes: the file cannot replace it.
  const std::string blocked = m_folder->File("work/Targets/127_0_0_2.qtf");
  QVERIFY(QFile::remove(QString::fromStdString(blocked)));
  QVERIFY(QDir().mkpath(QString::fromStdString(blocked + "/in-the-way")));
  std::vector<TargetFileFailure> failures;
  QVERIFY(!session.End(&failures));
  QVERIFY(m_prompts.m_shown.empty());
  QCOMPARE(failures.size(), size_t{1});
  QCOMPARE(failures[0].strPath, blocked);
  QVERIFY(!failures[0].strError.empty());
  for (const char* name : {"127_0_0_1.qtf", "127_0_0_3.qtf"}) {
    auto t = std::make_unique<CTarget>(m_clock);
    QVERIFY(ReadTargetFromFile(m_folder->File(std::string("work/Targets/") + name), *t).status ==
            TargetFileStatus::ok);
    QCOMPARE(t->m_history[static_cast<size_t>(t->NewestIndex())].wEvent, uint16_t(EVENT_STOP));
  }
  // Without a list to fill it says the same with its answer alone.
  QVERIFY(!session.End());
}

void MonitorSessionTest::noticesOfTheHoldersOwnReplaceTheDesktop_data() {
  QTest::addColumn<int>("nMailStatus");
  QTest::addColumn<QString>("mailEvent");
  QTest::newRow("the mail program takes the e-mail") << 0 << "sent 127.0.0.1";
  QTest::newRow("the mail program cannot deliver it") << 75 << "not sent 127.0.0.1";
}

// Notices handed in hear every failure, recovery and e-mail outcome, and no
// desktop notice is made: the desktop's notifier is never asked.
void MonitorSessionTest::noticesOfTheHoldersOwnReplaceTheDesktop() {
  QFETCH(int, nMailStatus);
  QFETCH(QString, mailEvent);
  const std::string program = m_folder->Write(
      "mail-program", "#!/bin/sh\ncat >/dev/null\nexit " + std::to_string(nMailStatus) + "\n", 0700);
  CProfile().WriteString("Settings", "Mail Program", program);
  RecordingNotices notices;
  MonitorSession::Services services = Services();
  services.pNotices = &notices;
  MonitorSession session(services);
  QVERIFY(!session.NotificationsOn());
  AddTargets(session, 1);
  CTarget& t = session.Group().m_targets[0];
  t.m_bSendEmail = true;
  t.m_strEmail = "ops@example.org";
  session.OnRunStop();
  m_transport->m_outcomes.push_back(FakeIcmpTransport::Outcome::Silence());
  Pass(session);
  QVERIFY(t.m_bFailMode);
  QTRY_COMPARE_WITH_TIMEOUT(notices.m_events.size(), size_t{2}, 30000);
  Pass(session);
  QVERIFY(!t.m_bFailMode);
  const std::vector<std::string> expected = {"failed 127.0.0.1", mailEvent.toStdString(),
                                             "answers 127.0.0.1"};
  QCOMPARE(notices.m_events, expected);
  QCOMPARE(notices.m_lastOutcome.nExitStatus, nMailStatus);
  QVERIFY(m_notifier.m_notices.empty());
  session.OnRunStop();
}

void MonitorSessionTest::checkpointsFollowTheirSetting_data() {
  QTest::addColumn<QString>("setting");  // "Checkpoint Minutes", "" for none stored
  QTest::addColumn<int>("nHandedInMs");  // Services::nCheckpointMs
  QTest::addColumn<int>("nPeriodMs");    // the period in force while running
  QTest::newRow("ten minutes by default") << "" << -1 << 10 * 60 * 1000;
  QTest::newRow("the setting's minutes") << "7" << -1 << 7 * 60 * 1000;
  QTest::newRow("0 for none") << "0" << -1 << 0;
  QTest::newRow("a damaged setting is brought into range") << "-5" << -1 << 0;
  QTest::newRow("at most a day") << "100000" << -1 << 24 * 60 * 60 * 1000;
  QTest::newRow("a period handed in wins") << "7" << 250 << 250;
  QTest::newRow("none handed in") << "7" << 0 << 0;
}

void MonitorSessionTest::checkpointsFollowTheirSetting() {
  QFETCH(QString, setting);
  QFETCH(int, nHandedInMs);
  QFETCH(int, nPeriodMs);
  if (!setting.isEmpty()) CProfile().WriteString("Settings", "Checkpoint Minutes", setting.toStdString());
  MonitorSession::Services services = Services();
  services.nCheckpointMs = nHandedInMs;
  MonitorSession session(services);
  AddTargets(session, 1);
  QCOMPARE(session.CheckpointPeriodMs(), 0);
  session.OnRunStop();
  QCOMPARE(session.CheckpointPeriodMs(), nPeriodMs);
  session.OnRunStop();
  QCOMPARE(session.CheckpointPeriodMs(), 0);
  // The default is there for the user to find and change.
  QVERIFY(CProfile().Contains("Settings", "Checkpoint Minutes") || nHandedInMs >= 0);
}

// While running, each period writes the targets with new events, leaving
// the process killed afterwards with what was recorded up to then.  A file
// that cannot be written keeps what it held and is told once, not at every
// period, and once more when it is written again.
void MonitorSessionTest::checkpointsWriteWhileRunningAndTellTroubleOnce() {
  CMruList().Add("MRU Group", WriteGroup(2), MRU_GROUP_MAX);
  MonitorSession::Services services = Services();
  services.nCheckpointMs = 50;
  MonitorSession session(services);
  QVERIFY(session.OpenFirstGroup());
  for (int i = 0; i < 2; ++i) session.Group().m_targets[i].m_bEnabled = true;
  QSignalSpy queued(&session, &MonitorSession::checkpointQueued);
  QSignalSpy reports(&session, &MonitorSession::checkpointReported);
  session.OnRunStop();
  Pass(session);
  const std::string first = m_folder->File("work/Targets/127_0_0_1.qtf");
  const std::string second = m_folder->File("work/Targets/127_0_0_2.qtf");
  const auto pingsIn = [this](const std::string& path) {
    auto t = std::make_unique<CTarget>(m_clock);
    return ReadTargetFromFile(path, *t).status == TargetFileStatus::ok ? static_cast<int>(t->m_nTotalPings)
                                                                       : -1;
  };
  QTRY_VERIFY_WITH_TIMEOUT(pingsIn(first) == 1 && pingsIn(second) == 1, 10000);
  {
    auto t = std::make_unique<CTarget>(m_clock);
    QVERIFY(ReadTargetFromFile(first, *t).status == TargetFileStatus::ok);
    // Written while running: no stop yet.
    QCOMPARE(t->m_history[static_cast<size_t>(t->NewestIndex())].wEvent, uint16_t(EVENT_GOOD_PING));
  }
  QCOMPARE(reports.size(), 0);

  // The second file cannot be replaced: told once, over many periods.
  QVERIFY(QFile::remove(QString::fromStdString(second)));
  QVERIFY(QDir().mkpath(QString::fromStdString(second + "/in-the-way")));
  Pass(session);
  QTRY_COMPARE_WITH_TIMEOUT(reports.size(), 1, 10000);
  const CheckpointReport failed = reports[0][0].value<CheckpointReport>();
  QCOMPARE(failed.failed.size(), size_t{1});
  QCOMPARE(failed.failed[0].strPath, second);
  QVERIFY(session.CheckpointTrouble().rfind(second + ": ", 0) == 0);
  QTRY_COMPARE_WITH_TIMEOUT(pingsIn(first), 2, 10000);
  const qsizetype nAfterFailure = queued.size();
  QTRY_VERIFY_WITH_TIMEOUT(queued.size() >= nAfterFailure + 5, 10000);
  QCOMPARE(reports.size(), 1);
  QVERIFY(m_prompts.m_shown.empty());

  // Room again: written, and told so.
  QVERIFY(QDir(QString::fromStdString(second)).removeRecursively());
  QTRY_COMPARE_WITH_TIMEOUT(reports.size(), 2, 10000);
  QCOMPARE(reports[1][0].value<CheckpointReport>().recovered.size(), size_t{1});
  QCOMPARE(session.CheckpointTrouble(), std::string());
  QCOMPARE(pingsIn(second), 2);
  session.OnRunStop();
}

// A checkpoint still being written when the run ends is waited for: the
// files end with the stop, whatever the worker was doing.
void MonitorSessionTest::theEndingWritesAfterACheckpointUnderWay() {
  CMruList().Add("MRU Group", WriteGroup(2), MRU_GROUP_MAX);
  MonitorSession::Services services = Services();
  services.nCheckpointMs = 0;
  MonitorSession session(services);
  QVERIFY(session.OpenFirstGroup());
  for (int i = 0; i < 2; ++i) session.Group().m_targets[i].m_bEnabled = true;
  session.OnRunStop();
  Pass(session);
  QCOMPARE(session.CheckpointNow(), 2);
  QVERIFY(session.End());
  for (const char* name : {"127_0_0_1.qtf", "127_0_0_2.qtf"}) {
    auto t = std::make_unique<CTarget>(m_clock);
    QVERIFY(ReadTargetFromFile(m_folder->File(std::string("work/Targets/") + name), *t).status ==
            TargetFileStatus::ok);
    QCOMPARE(t->m_history[static_cast<size_t>(t->NewestIndex())].wEvent, uint16_t(EVENT_STOP));
  }
  // Nothing new since the ending wrote them: no checkpoint has anything to write.
  QCOMPARE(session.CheckpointNow(), 0);
}

void MonitorSessionTest::metricsStartTellsWhatBecameOfTheEndpoint_data() {
  QTest::addColumn<QString>("listen");
  QTest::addColumn<bool>("bListening");
  QTest::addColumn<QString>("error");    // in the answer's error, "" for none
  QTest::addColumn<QString>("warning");  // in the answer's warning, "" for none
  QTest::addColumn<bool>("bWildcard");   // listens on every interface: in a namespace of its own
  const QString open = "has no authentication";
  QTest::newRow("loopback") << "127.0.0.1:0" << true << ""
                            << "" << false;
  QTest::newRow("IPv6 loopback") << "[::1]:0" << true << ""
                                 << "" << false;
  QTest::newRow("every IPv4 interface") << "0.0.0.0:0" << true << "" << open << true;
  QTest::newRow("every interface") << "[::]:0" << true << "" << open << true;
  QTest::newRow("not an address") << "example.org:9464" << false << "is not ADDRESS:PORT"
                                  << "" << false;
  QTest::newRow("a port taken") << "busy" << false << "Could not listen for metrics on"
                                << "" << false;
}

// The endpoint's start asks nobody: what went wrong, and an endpoint that
// other machines reach without authentication, come back to the holder.
void MonitorSessionTest::metricsStartTellsWhatBecameOfTheEndpoint() {
  QFETCH(QString, listen);
  QFETCH(bool, bListening);
  QFETCH(QString, error);
  QFETCH(QString, warning);
  QFETCH(bool, bWildcard);
  std::unique_ptr<NetNamespace> ns;
  std::unique_ptr<ScopedNetNamespace> inside;
  if (bWildcard) {
    // No interface but loopback where it listens.
    std::string why;
    if (!CanCreateNamespaces(why)) QSKIP(why.c_str());
    ns = std::make_unique<NetNamespace>("listen");
    QVERIFY(ns->Ok());
    inside = std::make_unique<ScopedNetNamespace>(*ns);
    QVERIFY(inside->Ok());
  }
  QTcpServer busy;
  QVERIFY(busy.listen(QHostAddress::LocalHost, 0));
  MonitorSession::Services services = Services();
  services.strMetricsListen =
      listen == "busy" ? "127.0.0.1:" + std::to_string(busy.serverPort()) : listen.toStdString();
  MonitorSession session(services);
  const MonitorSession::MetricsStart start = session.StartMetrics();
  QVERIFY(m_prompts.m_shown.empty());
  QCOMPARE(start.bListening, bListening);
  QCOMPARE(session.Metrics().IsListening(), bListening);
  QCOMPARE(start.strError.empty(), error.isEmpty());
  QVERIFY2(QString::fromStdString(start.strError).contains(error), start.strError.c_str());
  QCOMPARE(start.strWarning.empty(), warning.isEmpty());
  QVERIFY2(QString::fromStdString(start.strWarning).contains(warning), start.strWarning.c_str());
}
