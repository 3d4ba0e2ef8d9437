// Two poor links, for real, in network namespaces: one host drops about
// 40 % of the echo requests it receives (an nftables rule with numgen
// random), the other sits behind a wire that holds every frame 300 ms each
// way (vde_switch and wirefilter in a namespace between).  The window
// watches both with its real scheduler, ping engine, notices on a private
// session bus and metrics endpoint; only the scheduler's clock is fake, so
// that a pass every 5 s of its time comes as soon as the last one's pings
// have ended, and a one-minute quality window fills in seconds.  Both links
// reach a poor level and say so in the list, the tray, a desktop notice and
// the metrics, and neither is taken for a failure.

#include <unistd.h>

#include <QStandardPaths>
#include <QTcpServer>
#include <QtTest>
#include <cmath>
#include <memory>
#include <sstream>
#include <string>

#include "engine/alerts/SoundPlayer.h"
#include "engine/ping/Pinger.h"
#include "session/MetricsEndpoint.h"
#include "storage/Profile.h"
#include "tests/e2e/E2eSupport.h"
#include "tests/e2e/NotificationService.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FakeClock.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/ScratchFolder.h"
#include "ui/main/MainDlg.h"
#include "ui/main/TrayIcon.h"

namespace {

const char* const LOSSY = "198.18.7.2";
const char* const SLOW = "198.18.7.6";
constexpr int PING_RATE = 5;
constexpr int WINDOW_S = 60;
constexpr int WIRE_DELAY_MS = 300;  // each way
constexpr int MAX_PASSES = 40;

struct SilentSound final : ISoundPlayer {
  void PlayAsync(const std::string&) override {}
};

// The programs the links are made of, with their packages.
std::string MissingTool() {
  const struct {
    const char* program;
    const char* package;
  } tools[] = {{"nft", "nftables"}, {"vde_switch", "vde-switch"}, {"wirefilter", "vde2"}};
  for (const auto& tool : tools) {
    if (QStandardPaths::findExecutable(tool.program, {"/usr/sbin", "/usr/bin", "/sbin", "/bin"}).isEmpty())
      return std::string(tool.program) + " is missing (package " + tool.package + ")";
  }
  return {};
}

// The test's namespace, a lossy host on a veth of its own, and a slow host
// joined to the test's namespace through a wire namespace: a bridge on
// each side, each with a tap device, and between the taps a vde hub and
// wirefilter, which delays what passes in both directions.
class PoorLinks {
 public:
  explicit PoorLinks(const std::string& sockets) {
    const std::string stem = "qq" + std::to_string(getpid());
    const std::string c = stem + "c", w1 = stem + "w", w2 = stem + "x", s = stem + "s";
    auto run = [this](const std::vector<std::string>& argv) {
      if (m_bOk && RunProgram(argv) != 0) {
        m_bOk = false;
        for (const std::string& a : argv) m_strProblem += a + " ";
      }
    };
    m_bOk = m_client.Ok() && m_lossy.Ok() && m_wire.Ok() && m_slow.Ok() && m_lossyLink.Ok();
    const std::string wire = m_wire.Name();
    run({"ip", "link", "add", c, "netns", m_client.Name(), "type", "veth", "peer", "name", w1, "netns",
         wire});
    run({"ip", "link", "add", s, "netns", m_slow.Name(), "type", "veth", "peer", "name", w2, "netns", wire});
    run({"ip", "-n", m_client.Name(), "addr", "add", "198.18.7.5/30", "dev", c});
    run({"ip", "-n", m_slow.Name(), "addr", "add", std::string(SLOW) + "/30", "dev", s});
    run({"ip", "-n", m_client.Name(), "link", "set", c, "up"});
    run({"ip", "-n", m_slow.Name(), "link", "set", s, "up"});
    for (const char* side : {"a", "b"}) {
      const std::string bridge = std::string("br") + side;
      const std::string tap = std::string("tap") + side;
      run({"ip", "-n", wire, "link", "add", bridge, "type", "bridge"});
      run({"ip", "-n", wire, "tuntap", "add", "dev", tap, "mode", "tap"});
      run({"ip", "-n", wire, "link", "set", tap, "master", bridge});
      run({"ip", "-n", wire, "link", "set", std::string(side) == "a" ? w1 : w2, "master", bridge});
      for (const std::string& device : {bridge, tap, std::string(side) == "a" ? w1 : w2})
        run({"ip", "-n", wire, "link", "set", device, "up"});
    }
    // The hub and the filter run inside the wire's namespace, which kills
    // them when it goes.
    const std::string hub = sockets + "/hub";
    if (m_bOk && m_wire.Exec("vde_switch --daemon --hub --tap tapa --sock '" + hub +
                             "' </dev/null >/dev/null 2>&1") != 0) {
      m_bOk = false;
      m_strProblem = "vde_switch did not start";
    }
    if (m_bOk && m_wire.Exec("setsid -f sh -c \"sleep infinity | wirefilter -v '" + hub + "':tap://tapb -d " +
                             std::to_string(WIRE_DELAY_MS) + "\" </dev/null >/dev/null 2>&1") != 0) {
      m_bOk = false;
      m_strProblem = "wirefilter did not start";
    }
    // The lossy host drops echo requests at random.
    if (m_bOk &&
        m_lossy.Exec("nft add table inet qmloss && "
                     "nft add chain inet qmloss input '{ type filter hook input priority 0; }' && "
                     "nft add rule inet qmloss input icmp type echo-request numgen random mod 100 '<' "
                     "40 drop") != 0) {
      m_bOk = false;
      m_strProblem = "the nftables rule was refused";
    }
  }

  bool Ok() const { return m_bOk; }
  const std::string& Problem() const { return m_strProblem; }
  const NetNamespace& Client() const { return m_client; }

 private:
  // The wire and the hosts go before the test's namespace.
  NetNamespace m_client{"qclient"};
  NetNamespace m_lossy{"qlossy"};
  NetNamespace m_wire{"qwire"};
  NetNamespace m_slow{"qslow"};
  VethPair m_lossyLink{m_client, "198.18.7.1/30", m_lossy, std::string(LOSSY) + "/30"};
  bool m_bOk = false;
  std::string m_strProblem;
};

// Pings ip until it answers within replyMs, for up to ten seconds.
bool AnswersWithin(const std::string& ip, int replyMs) {
  CPinger pinger;
  for (int i = 0; i < 10; ++i) {
    PingReply reply;
    if (pinger.Ping(ip, reply, 20, replyMs, 8) == PING_SUCCESSFUL) return true;
  }
  return false;
}

// A free TCP port on this namespace's loopback.
int FreePort() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  return probe.serverPort();
}

// The value of a metric's sample for the target of this address; NaN when
// there is none.
double Sample(const std::string& text, const std::string& metric, const std::string& address) {
  std::istringstream in(text);
  const std::string head = metric + "{address=\"" + address + "\"";
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(head, 0) == 0) return std::strtod(line.c_str() + line.rfind(' ') + 1, nullptr);
  }
  return NAN;
}

}  // namespace

class QualityRoadTest : public QObject {
  Q_OBJECT

 private slots:
  void poorLinksShowWhereTheUserLooks();

 private:
  FakeClock m_clock;
  SilentSound m_sound;
};

void QualityRoadTest::poorLinksShowWhereTheUserLooks() {
  std::string why;
  if (!CanCreateNamespaces(why)) QSKIP(why.c_str());
  if (const std::string missing = MissingTool(); !missing.empty()) QSKIP(missing.c_str());
  ScratchFolder folder("quality");
  PrivateNotificationBus bus(folder.File("bus"));
  if (bus.Problem().find("missing") != std::string::npos) QSKIP(bus.Problem().c_str());
  QVERIFY2(bus.Problem().empty(), bus.Problem().c_str());
  const TestNotificationServer& server = bus.Server();
  PoorLinks links(folder.Path());
  QVERIFY2(links.Ok(), links.Problem().c_str());
  ScopedNetNamespace inside(links.Client());
  QVERIFY(inside.Ok());
  QVERIFY2(AnswersWithin(SLOW, 4 * WIRE_DELAY_MS + 1000), SLOW);
  QVERIFY2(WaitUntilAnswering(LOSSY), LOSSY);

  UseSettingsFolder(folder.File("settings"));
  CProfile().WriteInt("Settings", "Skip Welcome", 1);
  CProfile().WriteInt("Settings", "Tray Icon", 0);
  const int port = FreePort();
  CMainDlg::Services services;
  services.pClock = &m_clock;
  services.pSound = &m_sound;
  services.strBaseDir = folder.File("work");
  services.strMetricsListen = "127.0.0.1:" + std::to_string(port);
  QDir().mkpath(QString::fromStdString(services.strBaseDir));
  MessageBoxAnswerer answerer;
  CMainDlg w(services);
  const char* const names[] = {"Lossy", "Slow"};
  const char* const addresses[] = {LOSSY, SLOW};
  TargetList& targets = w.Session().Group().m_targets;
  for (int i = 0; i < 2; ++i) {
    auto t = std::make_unique<CTarget>(m_clock);
    t->m_strIpAddress = addresses[i];
    t->m_strDescription = names[i];
    t->m_strFileName = std::to_string(i) + ".qtf";
    t->m_bEnabled = true;
    t->m_nPingRate = PING_RATE;
    t->m_nMaxReplyTime = 2;
    t->m_side.nQualityWindowS = WINDOW_S;
    // A lost echo is asked again twice at once: a bad ping is rare, the loss
    // is counted all the same.
    t->m_side.nRetries = i == 0 ? 2 : 0;
    targets.m_pTargets[static_cast<size_t>(i)] = std::move(t);
  }
  targets.m_nTargets = 2;
  const CTarget& lossy = targets[0];
  const CTarget& slow = targets[1];
  w.RefreshList();
  w.show();
  QVERIFY(QTest::qWaitForWindowExposed(&w));
  QVERIFY(w.Session().Metrics().IsListening());
  w.OnRunStop();
  int passes = 0;
  for (; passes < MAX_PASSES; ++passes) {
    if (lossy.m_quality.Level() != QualityLevel::ok && slow.m_quality.Level() == QualityLevel::critical)
      break;
    m_clock.AdvanceMs(PING_RATE * 1000);
    w.Session().MonitorTick();
    QTRY_VERIFY_WITH_TIMEOUT(w.Session().PingsInFlight() == 0, 10000);
  }
  QVERIFY2(passes < MAX_PASSES, qPrintable(QString("after %1 passes: loss %2, mean %3 us")
                                               .arg(passes)
                                               .arg(lossy.m_quality.LossRatio())
                                               .arg(slow.m_quality.MeanRttUs())));
  // Poor, not down: the burst kept lost echoes from counting as bad pings,
  // and the loss counts every echo request, the burst's too.
  QVERIFY(!lossy.m_bFailMode && !slow.m_bFailMode);
  QVERIFY(lossy.m_side.nPacketsSent > lossy.m_nTotalPings);
  QVERIFY(lossy.m_quality.LossRatio() > 0);
  // Both ways held, less what the kernel's time stamps may differ by.
  QVERIFY2(slow.m_side.nMinRttUs >= 2 * WIRE_DELAY_MS * 990,
           qPrintable(QString::number(slow.m_side.nMinRttUs)));
  const QString lossyLevel = lossy.m_quality.Level() == QualityLevel::critical ? "Critical" : "Warning";

  // The list: a mark before the Stability figure, the level and its figure
  // in the Quality mode, and the state for assistive tools.
  w.RefreshList();
  QVERIFY2(Cell(w, 0, 6).startsWith("!"), qPrintable(Cell(w, 0, 6)));
  QVERIFY2(Cell(w, 1, 6).startsWith("!! "), qPrintable(Cell(w, 1, 6)));
  w.OnColumnClick(6);
  w.OnColumnClick(6);
  QCOMPARE(HeaderText(w, 6), QString("Quality"));
  const QString lossyCell = Cell(w, 0, 6);
  const QString slowCell = Cell(w, 1, 6);
  QVERIFY2(lossyCell.startsWith(lossyLevel + " ") && lossyCell.endsWith(" % loss"), qPrintable(lossyCell));
  QVERIFY2(slowCell.startsWith("Critical ") && slowCell.endsWith(" ms"), qPrintable(slowCell));
  QVERIFY2(slowCell.section(' ', 1, 1).toDouble() >= 500, qPrintable(slowCell));
  const QAbstractItemModel& model = *List(w)->model();
  QVERIFY(model.data(model.index(1, 0), Qt::AccessibleTextRole).toString().contains("link quality critical"));
  QVERIFY(Row(w, 1).toolTip(0).contains("Link quality over the last 60 s: Critical"));

  // The tray: critical wins, and its tooltip names both links.
  const TrayState& tray = w.Tray().State();
  QCOMPARE(tray.Worst(), TargetStatus::critical);
  QCOMPARE(tray.poorLinks.size(), 2);
  const QString tip = TrayToolTip(tray);
  QVERIFY2(tip.startsWith("Quillmere: all 2 targets answer, 2 of them poorly\n") &&
               tip.contains("Slow: " + slowCell) && tip.contains("Lossy: " + lossyCell),
           qPrintable(tip));

  // The desktop: each change of level was told, in notices of their own
  // kind, and none is a failure.
  // An update that waited for the service's id of its notice comes later.
  auto told = [&](const QString& name, const QString& level) {
    for (const NotifyCall& call : server.m_calls) {
      const QString text = call.summary + "\n" + call.body;
      if (text.contains(name) && text.contains(level, Qt::CaseInsensitive)) return true;
    }
    return false;
  };
  QTRY_VERIFY(told("Slow, " + QString(SLOW), "critical") && told("Lossy, " + QString(LOSSY), lossyLevel));
  for (const NotifyCall& call : server.m_calls) {
    QCOMPARE(call.category, QString("network"));
    QCOMPARE(call.nUrgency, 1);
    QVERIFY(call.nExpireMs > 0);
  }

  // The metrics: the loss and the level of each, as the targets hold them.
  const std::string scrape =
      HttpBody(HttpExchange("127.0.0.1", port, "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  for (const CTarget* t : {&lossy, &slow}) {
    const double ratio = Sample(scrape, "quillmere_target_loss_ratio", t->m_strIpAddress);
    QVERIFY2(std::fabs(ratio - t->m_quality.LossRatio()) < 1e-9, scrape.c_str());
    QCOMPARE(Sample(scrape, "quillmere_target_quality_level", t->m_strIpAddress),
             static_cast<double>(t->m_quality.Level()));
  }
  QCOMPARE(Sample(scrape, "quillmere_target_quality_level", SLOW), 2.0);
  QVERIFY(Sample(scrape, "quillmere_target_quality_level", LOSSY) >= 1.0);
  w.OnRunStop();
  w.close();
}

QTEST_MAIN(QualityRoadTest)
#include "quality_road_test.moc"
