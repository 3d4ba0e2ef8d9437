// Desktop notifications through a real session D-Bus: a private
// dbus-daemon, and a notification service of the test's own registered on
// it as org.freedesktop.Notifications that records every Notify call.
// Hosts in network namespaces stop and start answering for real; the
// scheduler's clock is fake, so that the 10 s grouping is exact.  The
// service keeps what is on its screen (Notify shows or replaces,
// CloseNotification takes away), so that the test sees what the user sees:
// no failure stays on the screen once what it told no longer holds.
//
// Run by ctest twice: "throughTheBus" with the private bus, and
// "withoutBus" with DBUS_SESSION_BUS_ADDRESS pointing at nothing.

#include <fcntl.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QTreeView>
#include <QtTest>
#include <algorithm>
#include <csignal>
#include <map>
#include <memory>
#include <vector>

#include "engine/alerts/SoundPlayer.h"
#include "storage/Profile.h"
#include "tests/e2e/E2eSupport.h"
#include "tests/e2e/NotificationService.h"
#include "tests/e2e/ProgramRun.h"
#include "tests/support/FakeClock.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/SmtpServer.h"
#include "ui/main/MainDlg.h"

namespace {

constexpr int HOSTS = 3;
const char* const HOST_ADDRESSES[HOSTS] = {"198.18.4.2", "198.18.4.6", "198.18.4.10"};
const std::vector<std::pair<std::string, std::string>> LINK_ADDRESSES = {{"198.18.4.1/30", "198.18.4.2/30"},
                                                                         {"198.18.4.5/30", "198.18.4.6/30"},
                                                                         {"198.18.4.9/30", "198.18.4.10/30"}};
const char* const DESCRIPTIONS[HOSTS] = {"Roof north", "Barn", "Water tower & tank"};
constexpr int PING_RATE = 5;

struct SilentSound final : ISoundPlayer {
  void PlayAsync(const std::string&) override {}
};

}  // namespace

class NotificationsTest : public QObject {
  Q_OBJECT

 private slots:
  void throughTheBus();
  void withoutBus();
  void failureNoticeGoesWithTheProgram();
  void cleanup();

 private:
  std::unique_ptr<CMainDlg> MakeWindow(const std::vector<std::string>& addresses);
  void Pass(CMainDlg& w, int seconds);
  // The calls since the last look; and checks that they are one
  // notification: a new one, then updates of it in place.
  std::vector<NotifyCall> NewCalls();
  static bool IsOneNotification(const std::vector<NotifyCall>& calls);

  std::unique_ptr<ScratchFolder> m_folder;
  std::unique_ptr<PrivateNotificationBus> m_bus;
  TestNotificationServer* m_server = nullptr;
  size_t m_nSeen = 0;
  FakeClock m_clock;
  SilentSound m_sound;
};

void NotificationsTest::cleanup() {
  m_server = nullptr;
  m_bus.reset();
  m_folder.reset();
}

std::unique_ptr<CMainDlg> NotificationsTest::MakeWindow(const std::vector<std::string>& addresses) {
  m_folder = m_folder ? std::move(m_folder) : std::make_unique<ScratchFolder>("notify");
  UseSettingsFolder(m_folder->File("settings"));
  CProfile().WriteInt("Settings", "Skip Welcome", 1);
  CProfile().WriteInt("Settings", "Tray Icon", 0);
  CMainDlg::Services services;
  services.pClock = &m_clock;
  services.pSound = &m_sound;
  services.strBaseDir = m_folder->File("work");
  QDir().mkpath(QString::fromStdString(services.strBaseDir));
  auto w = std::make_unique<CMainDlg>(services);
  for (size_t i = 0; i < addresses.size(); ++i) {
    auto t = std::make_unique<CTarget>(m_clock);
    t->m_strIpAddress = addresses[i];
    t->m_strDescription = i < HOSTS ? DESCRIPTIONS[i] : "";
    t->m_strFileName = std::to_string(i) + ".qtf";
    t->m_bEnabled = true;
    t->m_nPingRate = PING_RATE;
    t->m_nFailPingRate = PING_RATE;
    t->m_nMaxReplyTime = 1;
    t->m_nBadPingsForFail = 1;
    t->m_nGoodPingsToResume = 1;
    w->Session().Group().m_targets.m_pTargets[i] = std::move(t);
  }
  w->Session().Group().m_targets.m_nTargets = static_cast<int>(addresses.size());
  w->RefreshList();
  w->show();
  return w;
}

void NotificationsTest::Pass(CMainDlg& w, int seconds) {
  m_clock.AdvanceMs(seconds * 1000);
  w.Session().MonitorTick();
  QTRY_VERIFY_WITH_TIMEOUT(w.Session().PingsInFlight() == 0, 5000);
  // The service's answers and the updates that waited for them.
  QTest::qWait(300);
}

std::vector<NotifyCall> NotificationsTest::NewCalls() {
  std::vector<NotifyCall> calls(m_server->m_calls.begin() + static_cast<long>(m_nSeen),
                                m_server->m_calls.end());
  m_nSeen = m_server->m_calls.size();
  return calls;
}

bool NotificationsTest::IsOneNotification(const std::vector<NotifyCall>& calls) {
  if (calls.empty() || calls[0].nReplacesId != 0) return false;
  for (size_t i = 1; i < calls.size(); ++i) {
    if (calls[i].nReplacesId != calls[0].nAnsweredId) return false;
  }
  return true;
}

// One notification per failure, one for targets failing together, the
// "all targets" case, the recovery, and the click that brings the window.
void NotificationsTest::throughTheBus() {
  std::string why;
  if (!CanCreateNamespaces(why)) QSKIP(why.c_str());
  m_folder = std::make_unique<ScratchFolder>("notify");
  m_bus = std::make_unique<PrivateNotificationBus>(m_folder->File("bus"));
  if (m_bus->Problem().find("missing") != std::string::npos) QSKIP(m_bus->Problem().c_str());
  QVERIFY2(m_bus->Problem().empty(), m_bus->Problem().c_str());
  m_server = &m_bus->Server();
  QDBusConnection serverBus = m_bus->Connection();

  HostNetwork network("notify", LINK_ADDRESSES);
  QVERIFY(network.Ok());
  ScopedNetNamespace inside(network.Client());
  QVERIFY(inside.Ok());
  for (const char* host : HOST_ADDRESSES) QVERIFY2(WaitUntilAnswering(host), host);
  auto answering = [&](int host, bool bAnswering) {
    return network.Host(static_cast<size_t>(host))
        .Sysctl("net.ipv4.icmp_echo_ignore_all", bAnswering ? "0" : "1");
  };

  MessageBoxAnswerer answerer;
  auto w = MakeWindow({HOST_ADDRESSES[0], HOST_ADDRESSES[1], HOST_ADDRESSES[2]});
  QVERIFY(QTest::qWaitForWindowExposed(w.get()));
  w->OnRunStop();
  Pass(*w, PING_RATE);
  QVERIFY(m_server->m_calls.empty());

  // One target fails: one notification, naming it, until dismissed.
  QVERIFY(answering(1, false));
  Pass(*w, PING_RATE);
  QVERIFY(w->Session().Targets()[1].m_bFailMode);
  std::vector<NotifyCall> calls = NewCalls();
  QCOMPARE(calls.size(), size_t(1));
  const NotifyCall barn = calls[0];
  QCOMPARE(barn.appName, QString("Quillmere"));
  QCOMPARE(barn.nReplacesId, 0u);
  // The summary says what happened, without the program's name, which the
  // service shows beside it; the body when, and what follows.
  QCOMPARE(barn.summary, QString("Barn, 198.18.4.6 failed"));
  // The host is on the link and ignores echoes: nothing answers the path probe.
  QVERIFY2(barn.body.startsWith("Failed at ") &&
               barn.body.endsWith(" after a bad ping; now pinged every 5 s until it answers again.\n"
                                  "Path: no answer from any hop."),
           qPrintable(barn.body));
  QCOMPARE(barn.category, QString("network.error"));
  QCOMPARE(barn.nExpireMs, 0);
  QCOMPARE(barn.nUrgency, 2);
  QVERIFY(barn.actions.contains("default"));

  // Two more fail in the same pass, well after the first: one notification
  // that names both (Barn failed outside their window, and longer ago than
  // any target needs to be declared failed, so not "all").
  QVERIFY(answering(0, false));
  QVERIFY(answering(2, false));
  Pass(*w, 11);
  calls = NewCalls();
  QVERIFY(IsOneNotification(calls));
  QCOMPARE(calls.back().summary, QString("Two targets failed"));
  QCOMPARE(calls.back().category, QString("network.error"));
  QVERIFY2(calls.back().body.contains("Roof north, 198.18.4.2: failed at ") &&
               calls.back().body.contains("Water tower &amp; tank, 198.18.4.10: failed at "),
           qPrintable(calls.back().body));

  QCOMPARE(m_server->Failures().size(), size_t(2));

  // All answer again: one recovery notification, which expires, and no
  // failure stays on the screen.
  for (int host = 0; host < HOSTS; ++host) QVERIFY(answering(host, true));
  Pass(*w, PING_RATE);
  calls = NewCalls();
  QCOMPARE(calls.back().summary, QString("Three targets answer again"));
  QCOMPARE(calls.back().category, QString("network"));
  QVERIFY(calls.back().nExpireMs > 0);
  QCOMPARE(calls.back().nUrgency, 1);
  QCOMPARE(m_server->Failures().size(), size_t(0));
  QCOMPARE(m_server->m_screen.size(), size_t(1));

  // Every target stops answering together: it is likely this computer.
  for (int host = 0; host < HOSTS; ++host) QVERIFY(answering(host, false));
  Pass(*w, 11);
  calls = NewCalls();
  QVERIFY(IsOneNotification(calls));
  QCOMPARE(calls.back().summary, QString("All targets stopped answering"));
  QVERIFY2(calls.back().body.startsWith("All three enabled targets failed ") &&
               calls.back().body.endsWith("\nThis computer's own network may be down."),
           qPrintable(calls.back().body));

  const std::vector<NotifyCall> failures = m_server->Failures();
  QCOMPARE(failures.size(), size_t(1));
  const NotifyCall all = failures.front();
  QCOMPARE(all.summary, QString("All targets stopped answering"));

  // Clicking the notification shows the window with the first target it
  // names selected; a click on another program's notification does nothing.
  Row(*w, 2).setSelected(true);
  QCOMPARE(w->m_nSelected, 2);
  w->showMinimized();
  QTRY_VERIFY(w->isMinimized());
  auto click = [&](uint id) {
    QVERIFY(serverBus.send(QDBusMessage::createSignal(PrivateNotificationBus::PATH,
                                                      PrivateNotificationBus::SERVICE, "ActionInvoked")
                           << id << QString("default")));
  };
  click(7);
  // Nor does a click on ours sent by another program on the bus, which is
  // not the notification service.
  QDBusConnection intruder =
      QDBusConnection::connectToBus(QString::fromLocal8Bit(qgetenv("DBUS_SESSION_BUS_ADDRESS")), "intruder");
  QVERIFY(intruder.isConnected());
  QVERIFY(intruder.send(QDBusMessage::createSignal(PrivateNotificationBus::PATH,
                                                   PrivateNotificationBus::SERVICE, "ActionInvoked")
                        << all.nAnsweredId << QString("default")));
  QTest::qWait(300);
  QDBusConnection::disconnectFromBus("intruder");
  QCOMPARE(w->m_nSelected, 2);
  QVERIFY(w->isMinimized());
  click(all.nAnsweredId);
  QTRY_COMPARE(w->m_nSelected, 0);
  QTRY_VERIFY(!w->isMinimized() && w->isVisible());
  QTRY_VERIFY(w->isActiveWindow());

  // Stop: no failure holds any longer, and none stays on the screen.
  w->OnRunStop();
  QTRY_VERIFY(!m_server->m_closed.empty() && m_server->m_closed.back() == all.nAnsweredId);
  QVERIFY(m_server->Failures().empty());

  // Targets at different rates, silenced at once (this computer's link
  // going down): each is declared failed after its own rate times its bad
  // count, the slowest half a minute after the fastest.  Their single
  // notices give way to one that says all stopped answering.
  const int rates[HOSTS] = {5, 20, 10};
  for (int host = 0; host < HOSTS; ++host) {
    CTarget& t = w->Session().Group().m_targets[host];
    t.m_nPingRate = t.m_nFailPingRate = rates[host];
    t.m_nBadPingsForFail = 2;
    QVERIFY(answering(host, false));
  }
  w->OnRunStop();
  std::vector<uint> singles;  // the single notices shown on the way
  for (int second = 0; second < 60 && !w->Session().Targets()[1].m_bFailMode; second += PING_RATE) {
    Pass(*w, PING_RATE);
    for (const NotifyCall& call : NewCalls()) {
      if (call.nReplacesId == 0) singles.push_back(call.nAnsweredId);
    }
  }
  QVERIFY(w->Session().Targets()[1].m_bFailMode);
  QCOMPARE(singles.size(), size_t(2));  // the target at 5 s, then the one at 10 s
  const std::vector<NotifyCall> outage = m_server->Failures();
  QCOMPARE(outage.size(), size_t(1));
  QCOMPARE(outage.front().summary, QString("All targets stopped answering"));
  QVERIFY2(outage.front().body.startsWith("All three enabled targets failed between "),
           qPrintable(outage.front().body));

  // One answers again: the failure shown names the two still failing.
  QVERIFY(answering(0, true));
  Pass(*w, PING_RATE * 2);
  QTRY_COMPARE(m_server->Failures().size(), size_t(1));
  QCOMPARE(m_server->Failures().front().summary, QString("Two targets failed"));

  w->OnRunStop();
  QTRY_VERIFY(m_server->Failures().empty());
  w->close();
  w.reset();
}

// Without a session bus the program starts, monitors and alerts as ever,
// shows nothing, and says so once on standard error.
void NotificationsTest::withoutBus() {
  const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
  if (!address.startsWith("unix:path=/nonexistent"))
    QSKIP("run with DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus (ctest does)");
  std::string why;
  if (!CanCreateNamespaces(why)) QSKIP(why.c_str());
  NetNamespace host("nobus");
  QVERIFY(host.Ok());
  ScopedNetNamespace inside(host);
  QVERIFY(inside.Ok());

  m_folder = std::make_unique<ScratchFolder>("nobus");
  const std::string errors = m_folder->File("stderr");
  fflush(stderr);
  const int saved = dup(2);
  const int file = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  QVERIFY(saved >= 0 && file >= 0);
  dup2(file, 2);
  close(file);
  {
    MessageBoxAnswerer answerer;
    auto w = MakeWindow({"127.0.0.1"});
    const CTarget& t = w->Session().Targets()[0];
    w->OnRunStop();
    Pass(*w, PING_RATE);
    const bool bAnswered = t.m_nTotalPings == 1 && t.m_nBadPings == 0;
    host.Sysctl("net.ipv4.icmp_echo_ignore_all", "1");
    Pass(*w, PING_RATE);
    const bool bFailed = t.m_bFailMode;
    host.Sysctl("net.ipv4.icmp_echo_ignore_all", "0");
    Pass(*w, PING_RATE);
    const bool bRecovered = !t.m_bFailMode && t.m_nTotalPings == 3;
    w->OnRunStop();
    w->close();
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    QVERIFY(bAnswered && bFailed && bRecovered);
    QVERIFY2(answerer.m_seen.empty(), answerer.Describe().c_str());
  }
  const QString said = QString::fromStdString(m_folder->Read("stderr"));
  const QStringList lines = said.split('\n', Qt::SkipEmptyParts).filter("desktop notifications");
  QCOMPARE(lines.size(), 1);
  QVERIFY2(lines[0].startsWith("quillmere: desktop notifications are not shown: there is no session D-Bus"),
           qPrintable(said));
}

// The real program, ended by SIGTERM while a failure is on the screen: the
// notice is closed before the program is gone, not left behind for a host
// that nobody watches any more.
void NotificationsTest::failureNoticeGoesWithTheProgram() {
  std::string why;
  if (!CanCreateNamespaces(why)) QSKIP(why.c_str());
  m_folder = std::make_unique<ScratchFolder>("notify-end");
  m_bus = std::make_unique<PrivateNotificationBus>(m_folder->File("bus"));
  if (!m_bus->Problem().empty()) QSKIP(m_bus->Problem().c_str());
  m_server = &m_bus->Server();
  // A host that does not answer: the program's own loopback in a namespace
  // that ignores echo requests.
  NetNamespace net("notify-end");
  QVERIFY(net.Ok());
  QVERIFY(net.Sysctl("net.ipv4.icmp_echo_ignore_all", "1"));
  const std::string base = m_folder->File("work");
  WriteGroupOfTargets(base, {"127.0.0.1"});
  WriteSettings(base + "/config");
  ProgramRun program;
  ProgramRun::Setup setup;
  setup.strWorkDir = base;
  setup.strConfigDir = base + "/config";
  setup.arguments = {"Groups/group.qgf", "--run"};
  setup.environment = {{"QT_QPA_PLATFORM", "offscreen"},
                       {"DBUS_SESSION_BUS_ADDRESS", qgetenv("DBUS_SESSION_BUS_ADDRESS").toStdString()}};
  setup.pNamespace = &net;
  QVERIFY(program.Start(setup, base + "/stderr"));
  QTRY_VERIFY2_WITH_TIMEOUT(!m_server->Failures().empty(), program.Errors().c_str(), 30000);
  const uint nFailure = m_server->Failures().front().nAnsweredId;
  QVERIFY(program.Signal(SIGTERM));
  QCOMPARE(program.WaitForExit(30000), 0);
  // What the program sent before it went has reached the service.
  QTRY_VERIFY_WITH_TIMEOUT(m_server->m_screen.count(nFailure) == 0, 5000);
  QCOMPARE(std::count(m_server->m_closed.begin(), m_server->m_closed.end(), nFailure), 1);
  QVERIFY(m_server->Failures().empty());
}

QTEST_MAIN(NotificationsTest)
#include "notifications_test.moc"
