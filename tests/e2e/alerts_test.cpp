// Alerts that stay switched on, over real sockets in network namespaces
// that the test builds and removes:
//
//   program 198.18.1.1          (its default route: the router)
//      |
//   router  198.18.1.254  198.18.2.254        forwards; no limit on its ICMP errors
//      |  the far link
//   switch  198.18.2.1  198.18.3.1  198.18.3.5  forwards to the access points
//      |                        |
//   ap1 198.18.3.2           ap2 198.18.3.6     both name the switch as their parent
//
// The program's session runs in its namespace (this thread enters it): real
// ICMP, the gateway read from that namespace's routing table, a private
// session D-Bus with a notification service of the test's own, and msmtp
// delivering to an SMTP server on the namespace's loopback.  The
// scheduler's clock is fake, so that each pass comes when the test says.
//
// When the router's far link goes down, the path probes name the router as
// the last hop, the access points are unreachable behind the switch, and
// one notice and one e-mail, the switch's, tell it; the access point that
// is still down when the switch answers again alerts then as failed.  When
// the router itself stops answering, everything is unreachable behind the
// gateway: one notice says so, and nothing sounds or mails.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>
#include <map>
#include <memory>
#include <vector>

#include "engine/export/MetricsText.h"
#include "session/MonitorSession.h"
#include "storage/Profile.h"
#include "tests/e2e/E2eSupport.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeSoundPlayer.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/SmtpServer.h"

namespace {

const char* const SERVICE = "org.freedesktop.Notifications";
const char* const PATH = "/org/freedesktop/Notifications";
const char* const ROUTER = "198.18.1.254";
constexpr int PING_RATE = 5;
constexpr int SWITCH = 0;
constexpr int AP1 = 1;
constexpr int AP2 = 2;
const char* const NAMES[3] = {"switch", "ap1", "ap2"};
const char* const ADDRESSES[3] = {"198.18.2.1", "198.18.3.2", "198.18.3.6"};

}  // namespace

// A notification service that answers every Notify (the replaced id, or a
// new one), records it and keeps what is on its screen.
class AlertNotificationServer : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  struct Call {
    uint nReplacesId;
    QString summary;
    QString body;
    QStringList actions;
    int nUrgency;
    uint nId;
  };
  std::vector<Call> m_calls;
  std::map<uint, Call> m_screen;

  // The failures on the screen (critical notifications).
  std::vector<Call> Failures() const {
    std::vector<Call> failures;
    for (const auto& [id, call] : m_screen) {
      if (call.nUrgency == 2) failures.push_back(call);
    }
    return failures;
  }

 public slots:
  uint Notify(const QString& appName, uint replacesId, const QString& icon, const QString& summary,
              const QString& body, const QStringList& actions, const QVariantMap& hints, int expireTimeout) {
    Q_UNUSED(appName);
    Q_UNUSED(icon);
    Q_UNUSED(expireTimeout);
    const uint id = replacesId != 0 ? replacesId : ++m_nLastId;
    m_calls.push_back({replacesId, summary, body, actions, hints.value("urgency").toInt(), id});
    m_screen[id] = m_calls.back();
    return id;
  }
  QStringList GetCapabilities() { return {"actions", "body"}; }
  void CloseNotification(uint id) { m_screen.erase(id); }

 private:
  uint m_nLastId = 300;
};

class AlertsTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void cleanupTestCase();
  void oneDeadLinkIsOneAlertAndTheParentFirstLetsTheChildAlert();
  void aDeadGatewayIsOneNoticeAndNothingElse();

 private:
  // The network: five namespaces, their links and routes.
  bool BuildNetwork();
  std::unique_ptr<MonitorSession> MakeSession();
  void Pass(MonitorSession& session, int seconds = PING_RATE);
  // The router's far link up or down; the router answering and forwarding or not.
  bool SetFarLink(bool bUp);
  bool SetRouterAlive(bool bAlive);
  bool SetAnswering(int host, bool bAnswering);
  // Everything up and answering, as the network was built.
  bool Heal();
  const NetNamespace& HostNamespace(int host) const {
    return host == SWITCH ? *m_switch : host == AP1 ? *m_ap1 : *m_ap2;
  }
  std::vector<AlertNotificationServer::Call> NewCalls();

  std::unique_ptr<ScratchFolder> m_folder;
  QProcess m_bus;
  std::unique_ptr<QDBusConnection> m_serverBus;
  std::unique_ptr<AlertNotificationServer> m_server;
  size_t m_nSeen = 0;
  std::unique_ptr<NetNamespace> m_program, m_router, m_switch, m_ap1, m_ap2;
  std::vector<std::unique_ptr<VethPair>> m_links;
  VethPair* m_pFarLink = nullptr;
  std::unique_ptr<ScopedNetNamespace> m_inside;
  std::unique_ptr<SmtpServer> m_smtp;
  FakeClock m_clock;
  FakeSoundPlayer m_sound;
};

bool AlertsTest::BuildNetwork() {
  m_program = std::make_unique<NetNamespace>("program");
  m_router = std::make_unique<NetNamespace>("router");
  m_switch = std::make_unique<NetNamespace>("switch");
  m_ap1 = std::make_unique<NetNamespace>("ap1");
  m_ap2 = std::make_unique<NetNamespace>("ap2");
  m_links.push_back(std::make_unique<VethPair>(*m_program, "198.18.1.1/24", *m_router, "198.18.1.254/24"));
  m_links.push_back(std::make_unique<VethPair>(*m_router, "198.18.2.254/24", *m_switch, "198.18.2.1/24"));
  m_pFarLink = m_links.back().get();
  m_links.push_back(std::make_unique<VethPair>(*m_switch, "198.18.3.1/30", *m_ap1, "198.18.3.2/30"));
  m_links.push_back(std::make_unique<VethPair>(*m_switch, "198.18.3.5/30", *m_ap2, "198.18.3.6/30"));
  for (const auto& link : m_links)
    if (!link->Ok()) return false;
  bool bOk = m_program->Exec("ip route add default via 198.18.1.254") == 0 &&
             m_router->Exec("ip route add 198.18.3.0/24 via 198.18.2.1") == 0 &&
             m_switch->Exec("ip route add default via 198.18.2.254") == 0 &&
             m_ap1->Exec("ip route add default via 198.18.3.1") == 0 &&
             m_ap2->Exec("ip route add default via 198.18.3.5") == 0;
  // Every request of the probes gets its answer from the routers.
  for (const NetNamespace* router : {m_router.get(), m_switch.get()}) {
    bOk = bOk && router->Sysctl("net.ipv4.ip_forward", "1") && router->Sysctl("net.ipv4.icmp_ratelimit", "0");
    router->Sysctl("net.ipv4.icmp_msgs_burst", "10000");
    router->Sysctl("net.ipv4.icmp_msgs_per_sec", "100000");
  }
  return bOk;
}

void AlertsTest::initTestCase() {
  std::string why;
  if (!CanCreateNamespaces(why)) QSKIP(why.c_str());
  if (!HasMsmtp()) QSKIP("msmtp is not installed (Debian package msmtp)");
  if (QStandardPaths::findExecutable("dbus-daemon").isEmpty()) QSKIP("dbus-daemon is missing (package dbus)");
  m_folder = std::make_unique<ScratchFolder>("alerts");
  QVERIFY(!m_folder->Path().empty());

  // A private session bus and the test's notification service on it.
  const QString socket = QString::fromStdString(m_folder->File("bus"));
  m_bus.start("dbus-daemon",
              {"--session", "--nofork", "--nopidfile", "--print-address=1", "--address=unix:path=" + socket});
  QVERIFY(m_bus.waitForStarted(5000));
  QTRY_VERIFY_WITH_TIMEOUT(m_bus.canReadLine(), 10000);
  const QByteArray address = m_bus.readLine().trimmed();
  qputenv("DBUS_SESSION_BUS_ADDRESS", address);
  m_serverBus = std::make_unique<QDBusConnection>(
      QDBusConnection::connectToBus(QString::fromLatin1(address), "alertNotifications"));
  QVERIFY2(m_serverBus->isConnected(), qPrintable(m_serverBus->lastError().message()));
  m_server = std::make_unique<AlertNotificationServer>();
  QVERIFY(m_serverBus->registerObject(PATH, m_server.get(), QDBusConnection::ExportAllSlots));
  QVERIFY(m_serverBus->registerService(SERVICE));

  QVERIFY(BuildNetwork());
  // From here on this thread, and what it starts, lives in the program's
  // namespace: its pings, its routing table and its SMTP server.
  m_inside = std::make_unique<ScopedNetNamespace>(*m_program);
  QVERIFY(m_inside->Ok());
  for (const char* host : ADDRESSES) QVERIFY2(WaitUntilAnswering(host), host);
  m_smtp = std::make_unique<SmtpServer>();
  if (!m_smtp->Start(why)) QSKIP(why.c_str());
  UseSettingsFolder(m_folder->File("settings"));
  CProfile().WriteString("Settings", "Mail Program", WriteMsmtpMailProgram(*m_folder, m_smtp->Port()));
}

void AlertsTest::cleanupTestCase() {
  m_smtp.reset();
  m_inside.reset();
  m_links.clear();
  m_ap2.reset();
  m_ap1.reset();
  m_switch.reset();
  m_router.reset();
  m_program.reset();
  if (m_serverBus) {
    m_serverBus->unregisterService(SERVICE);
    QDBusConnection::disconnectFromBus("alertNotifications");
    m_serverBus.reset();
  }
  m_server.reset();
  if (m_bus.state() != QProcess::NotRunning) {
    m_bus.kill();
    m_bus.waitForFinished(5000);
  }
  m_folder.reset();
}

std::unique_ptr<MonitorSession> AlertsTest::MakeSession() {
  MonitorSession::Services services;
  services.pClock = &m_clock;
  services.pSound = &m_sound;
  services.strBaseDir = m_folder->File("work");
  QDir().mkpath(QString::fromStdString(services.strBaseDir));
  auto session = std::make_unique<MonitorSession>(services);
  TargetList& targets = session->Group().m_targets;
  for (int i = 0; i < 3; ++i) {
    auto t = std::make_unique<CTarget>(m_clock);
    t->m_strDescription = NAMES[i];
    t->m_strIpAddress = ADDRESSES[i];
    t->m_strFileName = std::string(NAMES[i]) + ".qtf";
    t->m_side.strParentFile = i == SWITCH ? "" : "switch.qtf";
    t->m_bEnabled = true;
    t->m_nPingRate = t->m_nFailPingRate = PING_RATE;
    t->m_nMaxReplyTime = 1;
    t->m_nBadPingsForFail = 1;
    t->m_nGoodPingsToResume = 1;
    t->m_bPlayWav = true;
    t->m_strWavFile = std::string("/sounds/") + NAMES[i] + ".wav";
    t->m_bSendEmail = true;
    t->m_strEmail = std::string(NAMES[i]) + "@example.org";
    targets.m_pTargets[static_cast<size_t>(i)] = std::move(t);
  }
  targets.m_nTargets = 3;
  return session;
}

void AlertsTest::Pass(MonitorSession& session, int seconds) {
  m_clock.AdvanceMs(seconds * 1000);
  session.MonitorTick();
  // The pass's pings, the path probes and the parent pings end through the
  // event loop, the silent ones at their bounds.
  QTRY_VERIFY_WITH_TIMEOUT(session.PingsInFlight() == 0, 10000);
  // The service's answers and the updates that waited for them.
  QTest::qWait(300);
}

bool AlertsTest::SetFarLink(bool bUp) {
  // Cut at the switch's end, as a cable pulled there: the router keeps its
  // route, and what it forwards on is lost without a word.
  return m_switch->Exec("ip link set " + m_pFarLink->DeviceB() + (bUp ? " up" : " down")) == 0 &&
         (!bUp || m_switch->Exec("ip route replace default via 198.18.2.254") == 0);
}

bool AlertsTest::SetRouterAlive(bool bAlive) {
  return m_router->Sysctl("net.ipv4.ip_forward", bAlive ? "1" : "0") &&
         m_router->Sysctl("net.ipv4.icmp_echo_ignore_all", bAlive ? "0" : "1");
}

bool AlertsTest::SetAnswering(int host, bool bAnswering) {
  return HostNamespace(host).Sysctl("net.ipv4.icmp_echo_ignore_all", bAnswering ? "0" : "1");
}

bool AlertsTest::Heal() {
  bool bOk = SetFarLink(true) && SetRouterAlive(true);
  for (int i = 0; i < 3; ++i) bOk = bOk && SetAnswering(i, true);
  for (const char* host : ADDRESSES) bOk = bOk && WaitUntilAnswering(host);
  return bOk;
}

std::vector<AlertNotificationServer::Call> AlertsTest::NewCalls() {
  std::vector<AlertNotificationServer::Call> calls(m_server->m_calls.begin() + static_cast<long>(m_nSeen),
                                                   m_server->m_calls.end());
  m_nSeen = m_server->m_calls.size();
  return calls;
}

void AlertsTest::oneDeadLinkIsOneAlertAndTheParentFirstLetsTheChildAlert() {
  QVERIFY(Heal());
  auto session = MakeSession();
  const TargetList& targets = session->Targets();
  session->OnRunStop();
  Pass(*session);
  for (int i = 0; i < 3; ++i) QVERIFY2(!targets[i].m_bFailMode, NAMES[i]);
  NewCalls();

  // The far link goes down: everything behind the router falls silent.
  QVERIFY(SetFarLink(false));
  Pass(*session);
  QCOMPARE(targets[SWITCH].m_alert.eStatus, AlertStatus::failed);
  for (int i : {AP1, AP2}) {
    QCOMPARE(targets[i].m_alert.eStatus, AlertStatus::unreachable);
    QCOMPARE(targets[i].m_alert.nBehindTarget, targets[SWITCH].m_nId);
  }
  // Every path ends at the router, which says it has no route on.
  for (int i = 0; i < 3; ++i) {
    const PathSummary& path = targets[i].m_alert.path;
    QVERIFY2(path.bProbed, NAMES[i]);
    QCOMPARE(path.nLastHop, 1);
    QCOMPARE(QString::fromStdString(path.lastHopAddr.ToString()), QString(ROUTER));
    QCOMPARE(QString::fromStdString(path.strText), QString("no answer beyond 198.18.1.254, hop 1"));
  }

  // One alert: the switch's sound, notice and e-mail, naming the access points.
  QCOMPARE(m_sound.m_played, std::vector<std::string>{"/sounds/switch.wav"});
  QTRY_COMPARE_WITH_TIMEOUT(m_smtp->Messages().size(), size_t(1), 15000);
  const ReceivedMail mail = m_smtp->Messages()[0];
  QCOMPARE(mail.rcptTos, std::vector<std::string>{"switch@example.org"});
  for (const char* line :
       {"\r\nPath:            no answer beyond 198.18.1.254, hop 1\r\n",
        "\r\nUnreachable:     ap1, 198.18.3.2\r\n", "\r\nUnreachable:     ap2, 198.18.3.6\r\n"})
    QVERIFY2(mail.content.find(line) != std::string::npos, mail.content.c_str());
  std::vector<AlertNotificationServer::Call> failures = m_server->Failures();
  QCOMPARE(failures.size(), size_t(1));
  const AlertNotificationServer::Call notice = failures[0];
  QCOMPARE(notice.summary, QString("switch, 198.18.2.1 failed, 2 unreachable behind it"));
  QVERIFY2(notice.body.startsWith("Failed at ") &&
               notice.body.endsWith("\nPath: no answer beyond 198.18.1.254, hop 1.\n"
                                    "  unreachable behind it: ap1, 198.18.3.2\n"
                                    "  unreachable behind it: ap2, 198.18.3.6"),
           qPrintable(notice.body));
  QVERIFY(notice.actions.contains("acknowledge") && notice.actions.contains("mute-1h"));

  // The metrics tell the same.
  const std::string metrics = RenderMetrics(targets, {"1.21", true, "alerts.qgf"}, MetricsFormat::prometheus);
  for (int i = 0; i < 3; ++i) {
    const std::string labels = std::string("address=\"") + ADDRESSES[i] + "\",description=\"" + NAMES[i] +
                               "\",file=\"" + NAMES[i] + ".qtf\",group=\"alerts.qgf\"";
    QVERIFY2(metrics.find("quillmere_target_unreachable{" + labels + "} " + (i == SWITCH ? "0" : "1")) !=
                 std::string::npos,
             metrics.c_str());
    QVERIFY2(metrics.find("quillmere_target_last_hop_info{" + labels +
                          ",hop=\"1\",hop_address=\"198.18.1.254\"} 1") != std::string::npos,
             metrics.c_str());
  }

  // Still down: nothing more, however often the access points ask their parent.
  for (int i = 0; i < 2; ++i) Pass(*session);
  QCOMPARE(m_sound.m_played.size(), size_t(1));
  QCOMPARE(m_smtp->Messages().size(), size_t(1));
  QCOMPARE(m_server->Failures().size(), size_t(1));

  // The link comes back, but ap1 stays down: the switch and ap2 answer
  // again, and ap1, whose parent answers now, alerts then as failed.
  QVERIFY(SetAnswering(AP1, false));
  QVERIFY(SetFarLink(true));
  QVERIFY(WaitUntilAnswering(ADDRESSES[SWITCH]));
  Pass(*session);
  QVERIFY(!targets[SWITCH].m_bFailMode);
  QVERIFY(!targets[AP2].m_bFailMode);
  QCOMPARE(targets[AP1].m_alert.eStatus, AlertStatus::failed);
  QCOMPARE(m_sound.m_played, (std::vector<std::string>{"/sounds/switch.wav", "/sounds/ap1.wav"}));
  QTRY_COMPARE_WITH_TIMEOUT(m_smtp->Messages().size(), size_t(2), 15000);
  QCOMPARE(m_smtp->Messages()[1].rcptTos, std::vector<std::string>{"ap1@example.org"});
  failures = m_server->Failures();
  QCOMPARE(failures.size(), size_t(1));
  QCOMPARE(failures[0].summary, QString("ap1, 198.18.3.2 failed"));

  // Its notice's Acknowledge holds it until it answers again.
  QVERIFY(m_serverBus->send(QDBusMessage::createSignal(PATH, SERVICE, "ActionInvoked")
                            << failures[0].nId << QString("acknowledge")));
  QTRY_VERIFY(targets[AP1].m_side.bAcknowledged);
  QVERIFY(!targets[SWITCH].m_side.bAcknowledged);
  QVERIFY(SetAnswering(AP1, true));
  Pass(*session);
  QVERIFY(!targets[AP1].m_bFailMode);
  QVERIFY(!targets[AP1].m_side.bAcknowledged);
  QCOMPARE(m_server->Failures().size(), size_t(0));
  session->OnRunStop();
}

void AlertsTest::aDeadGatewayIsOneNoticeAndNothingElse() {
  QVERIFY(Heal());
  auto session = MakeSession();
  const TargetList& targets = session->Targets();
  const size_t nPlayed = m_sound.m_played.size();
  const size_t nMails = m_smtp->Messages().size();
  session->OnRunStop();
  Pass(*session);
  NewCalls();

  QVERIFY(SetRouterAlive(false));
  Pass(*session);
  QCOMPARE(targets[SWITCH].m_alert.eStatus, AlertStatus::unreachable);
  QCOMPARE(QString::fromStdString(targets[SWITCH].m_alert.behindGateway.ToString()), QString(ROUTER));
  for (int i : {AP1, AP2}) QCOMPARE(targets[i].m_alert.nBehindTarget, targets[SWITCH].m_nId);
  for (int i = 0; i < 3; ++i)
    QCOMPARE(QString::fromStdString(targets[i].m_alert.path.strText), QString("no answer from any hop"));
  const std::vector<AlertNotificationServer::Call> failures = m_server->Failures();
  QCOMPARE(failures.size(), size_t(1));
  QCOMPARE(failures[0].summary, QString("The gateway 198.18.1.254 does not answer"));
  QVERIFY2(failures[0].body.startsWith("switch, 198.18.2.1: unreachable since ") &&
               failures[0].body.endsWith("\n  unreachable behind it: ap1, 198.18.3.2\n"
                                         "  unreachable behind it: ap2, 198.18.3.6\n"
                                         "This computer's own network may be down."),
           qPrintable(failures[0].body));
  QCOMPARE(m_sound.m_played.size(), nPlayed);
  QTest::qWait(500);
  QCOMPARE(m_smtp->Messages().size(), nMails);

  QVERIFY(SetRouterAlive(true));
  QVERIFY(WaitUntilAnswering(ADDRESSES[SWITCH]));
  Pass(*session);
  for (int i = 0; i < 3; ++i) QVERIFY2(!targets[i].m_bFailMode, NAMES[i]);
  QCOMPARE(m_server->Failures().size(), size_t(0));
  QCOMPARE(m_sound.m_played.size(), nPlayed);
  session->OnRunStop();
}

QTEST_MAIN(AlertsTest)
#include "alerts_test.moc"
