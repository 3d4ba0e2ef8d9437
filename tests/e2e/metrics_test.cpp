// The metrics endpoint of a monitoring session (the one the window holds,
// here without a window) while it monitors hosts in network namespaces with
// real pings: scrapes in both formats are checked
// against the targets, by promtool and by the Prometheus client's
// OpenMetrics parser; then malformed, oversized and slow requests are sent
// while monitoring goes on, and the endpoint and the pings carry on.  The
// scheduler's clock is fake so that passes come at once; pings, time-outs
// and connections are real.

#include <QTcpSocket>
#include <QtTest>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <sstream>

#include "session/MetricsEndpoint.h"
#include "session/MonitorSession.h"
#include "storage/FileIo.h"
#include "storage/GroupFile.h"
#include "storage/Profile.h"
#include "storage/TargetFile.h"
#include "tests/e2e/E2eSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakePrompts.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/ScratchFolder.h"

namespace {

constexpr int HOSTS = 2;
const char* const HOST_ADDRESSES[HOSTS] = {"198.18.2.2", "198.18.2.6"};
const std::vector<std::pair<std::string, std::string>> LINK_ADDRESSES = {{"198.18.2.1/30", "198.18.2.2/30"},
                                                                         {"198.18.2.5/30", "198.18.2.6/30"}};
// A description as only a file from elsewhere holds it: quotes, a backslash, a line break.
const char* const DESCRIPTIONS[HOSTS] = {"Roof \"north\" \\ mast\nlevel 2", "Barn"};
// The same as a label value, escaped by hand.
const char* const ESCAPED[HOSTS] = {"Roof \\\"north\\\" \\\\ mast\\nlevel 2", "Barn"};
constexpr int SILENT = 1;  // the host that does not answer
const char* const GROUP_FILE = "roof.qgf";
const char* const PROMTOOL = "/usr/bin/promtool";
const char* const PYTHON = "/usr/bin/python3";

// Samples of a Prometheus text: "name{labels}" -> value.
std::map<std::string, double> Samples(const std::string& text) {
  std::map<std::string, double> samples;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    const size_t space = line.rfind(' ');
    samples[line.substr(0, space)] = std::strtod(line.c_str() + space + 1, nullptr);
  }
  return samples;
}

bool SameValue(double a, double b) { return (std::isnan(a) && std::isnan(b)) || std::fabs(a - b) < 1e-9; }

// Connections of the abuse phase, on the test's event loop.
struct RawClient {
  explicit RawClient(int port, const QByteArray& bytes) {
    socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
    socket.waitForConnected(2000);
    socket.write(bytes);
    socket.flush();
  }
  QTcpSocket socket;
};

}  // namespace

class MetricsTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void scrapesMatchTheTargetsAndSurviveAbuse();
  void cleanupTestCase();

 private:
  // One pass; its pings end through the event loop, the silent ones after
  // their time-out.
  void Pass(MonitorSession& session) {
    m_clock.AdvanceMs(5000);
    session.MonitorTick();
    QTRY_VERIFY_WITH_TIMEOUT(session.PingsInFlight() == 0, 5000);
  }
  std::string Scrape(int port, const std::string& accept = "") {
    const std::string request = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                                (accept.empty() ? "" : "Accept: " + accept + "\r\n") + "\r\n";
    return HttpExchange("127.0.0.1", port, request);
  }
  void CheckAgainstTargets(const std::string& text, const MonitorSession& session);
  // Writes the two hosts' target files and a group file listing them under
  // base; returns the group file's path.
  std::string WriteGroup(const std::string& base);
  void CheckFormats(const std::string& prometheus, const std::string& openMetrics);

  std::unique_ptr<HostNetwork> m_network;        // the test's namespace and one per host
  std::unique_ptr<ScopedNetNamespace> m_inside;  // this thread inside the test's namespace
  std::unique_ptr<ScratchFolder> m_folder;
  FakeClock m_clock;
};

void MetricsTest::initTestCase() {
  std::string why;
  if (!CanCreateNamespaces(why)) QSKIP(why.c_str());
  m_network = std::make_unique<HostNetwork>("metrics", LINK_ADDRESSES);
  QVERIFY(m_network->Ok());
  // The application, its pings and its endpoint live in the test's namespace;
  // so do the scrapes, which come from threads started here.
  m_inside = std::make_unique<ScopedNetNamespace>(m_network->Client());
  QVERIFY(m_inside->Ok());
  for (const char* host : HOST_ADDRESSES) QVERIFY2(WaitUntilAnswering(host), host);
  QVERIFY(m_network->Host(SILENT).Sysctl("net.ipv4.icmp_echo_ignore_all", "1"));
  m_folder = std::make_unique<ScratchFolder>("metrics");
  UseSettingsFolder(m_folder->File("settings"));
  CProfile().WriteInt("Settings", "Skip Welcome", 1);
}

void MetricsTest::cleanupTestCase() {
  m_inside.reset();
  m_network.reset();
  m_folder.reset();
}

std::string MetricsTest::WriteGroup(const std::string& base) {
  for (const char* sub : {"/Groups", "/Targets"}) QDir().mkpath(QString::fromStdString(base + sub));
  std::vector<std::string> names;
  for (int i = 0; i < HOSTS; ++i) {
    CTarget t(m_clock);
    t.m_strIpAddress = HOST_ADDRESSES[i];
    t.m_strFileName = "198_18_2_" + std::to_string(i == 0 ? 2 : 6) + ".qtf";
    t.m_strDescription = DESCRIPTIONS[i];
    t.m_nPingRate = 5;
    t.m_nMaxReplyTime = 1;
    t.m_nBadPingsForFail = 2;
    t.m_bEnabled = true;
    std::string error;
    if (!WriteTargetFile(base + "/Targets/" + t.m_strFileName, t, error)) qFatal("%s", error.c_str());
    names.push_back(t.m_strFileName);
  }
  const std::string path = base + "/Groups/" + GROUP_FILE;
  std::string error;
  if (!SaveFileAtomically(path, EncodeGroupFile("Quillmere Group File", names), error))
    qFatal("%s", error.c_str());
  return path;
}

void MetricsTest::CheckAgainstTargets(const std::string& text, const MonitorSession& session) {
  const std::map<std::string, double> samples = Samples(text);
  QCOMPARE(samples.at("quillmere_build_info{version=\"1.21\"}"), 1.0);
  QCOMPARE(samples.at("quillmere_monitoring_running"), session.IsRunning() ? 1.0 : 0.0);
  for (int i = 0; i < HOSTS; ++i) {
    const CTarget& t = session.Targets()[i];
    const std::string labelList = std::string("address=\"") + HOST_ADDRESSES[i] + "\",description=\"" +
                                  ESCAPED[i] + "\",file=\"" + t.m_strFileName + "\",group=\"" + GROUP_FILE +
                                  "\"";
    const std::string labels = "{" + labelList + "}";
    const bool bGood = t.m_nTotalPings > t.m_nBadPings;
    const struct {
      const char* name;
      double value;
    } expected[] = {
        {"quillmere_target_up", t.m_nLastRttUs >= 0 ? 1.0 : 0.0},
        {"quillmere_target_enabled", 1.0},
        {"quillmere_target_failure_mode", t.m_bFailMode ? 1.0 : 0.0},
        {"quillmere_target_last_rtt_seconds", t.m_nLastRttUs >= 0 ? t.m_nLastRttUs / 1e6 : NAN},
        {"quillmere_target_pings_total", static_cast<double>(t.m_nTotalPings)},
        {"quillmere_target_bad_pings_total", static_cast<double>(t.m_nBadPings)},
        {"quillmere_target_min_rtt_seconds", bGood ? t.m_nMinPing / 1e3 : NAN},
        {"quillmere_target_avg_rtt_seconds", bGood ? t.m_nAvgPing / 1e3 : NAN},
        {"quillmere_target_max_rtt_seconds", bGood ? t.m_nMaxPing / 1e3 : NAN},
        {"quillmere_target_packets_sent_total", static_cast<double>(t.m_side.nPacketsSent)},
        {"quillmere_target_packets_lost_total", static_cast<double>(t.m_side.nPacketsLost)},
        {"quillmere_target_loss_ratio", t.m_quality.LossRatio()},
        {"quillmere_target_quality_level", static_cast<double>(t.m_quality.Level())},
        {"quillmere_target_rtt_seconds_sum", static_cast<double>(t.m_rttHistogram.nSumUs) / 1e6},
        {"quillmere_target_rtt_seconds_count", static_cast<double>(t.m_rttHistogram.nCount)},
    };
    for (const auto& e : expected) {
      const std::string key = e.name + labels;
      QVERIFY2(samples.count(key) == 1, (key + "\nmissing from\n" + text).c_str());
      QVERIFY2(SameValue(samples.at(key), e.value),
               (key + " = " + std::to_string(samples.at(key)) + ", target says " + std::to_string(e.value))
                   .c_str());
    }
    // Every good ping is in the histogram, each in the buckets at or above its round trip.
    QCOMPARE(t.m_rttHistogram.nCount, uint64_t(t.m_nTotalPings - t.m_nBadPings));
    for (size_t b = 0; b <= RTT_BUCKET_BOUNDS_US.size(); ++b) {
      const bool bInf = b == RTT_BUCKET_BOUNDS_US.size();
      char le[32];
      std::snprintf(le, sizeof le, "%g", bInf ? 0.0 : RTT_BUCKET_BOUNDS_US[b] / 1e6);
      const std::string key =
          "quillmere_target_rtt_seconds_bucket{" + labelList + ",le=\"" + (bInf ? "+Inf" : le) + "\"}";
      QVERIFY2(samples.count(key) == 1, (key + "\nmissing from\n" + text).c_str());
      QCOMPARE(samples.at(key),
               static_cast<double>(bInf ? t.m_rttHistogram.nCount : t.m_rttHistogram.AtOrBelow(b)));
    }
  }
  // Nothing but these: 2 program samples, and per target 13 single samples
  // and a histogram of 16 buckets, a sum and a count.
  QCOMPARE(samples.size(), size_t(2 + (13 + 18) * HOSTS));
}

void MetricsTest::CheckFormats(const std::string& prometheus, const std::string& openMetrics) {
  if (access(PROMTOOL, X_OK) != 0) QSKIP("promtool is not installed (Debian package prometheus)");
  if (access(PYTHON, X_OK) != 0) QSKIP("python3 is not installed");
  const std::string promFile = m_folder->Write("metrics.prom", prometheus);
  std::string output;
  QCOMPARE(
      RunProgram({"/bin/sh", "-c", std::string(PROMTOOL) + " check metrics < '" + promFile + "'"}, &output),
      0);
  QVERIFY2(output.find("error") == std::string::npos, output.c_str());
  // The OpenMetrics text must parse, and hold the same samples as the
  // Prometheus text.
  const std::string omFile = m_folder->Write("metrics.om", openMetrics);
  output.clear();
  const std::string script = std::string(QUILLMERE_SOURCE_DIR) + "/tests/e2e/check_openmetrics.py";
  QVERIFY2(RunProgram({PYTHON, script, omFile}, &output) == 0, output.c_str());
  std::map<std::string, double> parsed;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) {
    const size_t tab = line.find('\t');
    const size_t tab2 = line.find('\t', tab + 1);
    parsed[line.substr(0, tab)] = std::strtod(line.c_str() + tab2 + 1, nullptr);
    if (line.find("_total\t") != std::string::npos)
      QVERIFY2(line.find("\tcounter\t") != std::string::npos, line.c_str());
  }
  const std::map<std::string, double> samples = Samples(prometheus);
  QCOMPARE(parsed.size(), samples.size());
  for (const auto& [key, value] : samples) {
    QVERIFY2(parsed.count(key) == 1, (key + " not in the OpenMetrics text").c_str());
    QVERIFY2(SameValue(parsed.at(key), value), key.c_str());
  }
}

void MetricsTest::scrapesMatchTheTargetsAndSurviveAbuse() {
  FakePrompts prompts;
  MonitorSession::Services services;
  services.pPrompts = &prompts;
  services.pClock = &m_clock;
  services.strBaseDir = m_folder->File("work");
  services.strMetricsListen = "127.0.0.1:0";
  services.strGroupFile = WriteGroup(services.strBaseDir);
  auto w = std::make_unique<MonitorSession>(services);
  QVERIFY(w->OpenFirstGroup());
  w->StartMetrics();
  QCOMPARE(w->Targets().m_nTargets, HOSTS);
  QVERIFY(w->Metrics().IsListening());
  QCOMPARE(prompts.Texts(), std::vector<std::string>{});
  const int port = w->Metrics().BoundAddress().nPort;

  // Before monitoring: nothing known yet.
  CheckAgainstTargets(HttpBody(Scrape(port)), *w);
  if (QTest::currentTestFailed()) return;

  w->OnRunStop();
  for (int i = 0; i < 4; ++i) Pass(*w);
  QVERIFY(w->Targets()[0].m_nLastRttUs >= 0);
  QVERIFY(w->Targets()[SILENT].m_bFailMode);
  const std::string response = Scrape(port);
  QVERIFY2(response.find("Content-Type: text/plain; version=0.0.4; charset=utf-8\r\n") != std::string::npos,
           response.c_str());
  const std::string prometheus = HttpBody(response);
  CheckAgainstTargets(prometheus, *w);
  if (QTest::currentTestFailed()) return;
  const std::string openMetrics = HttpBody(
      Scrape(port,
             "application/openmetrics-text;version=1.0.0,application/openmetrics-text;version=0.0.1;q=0.75,"
             "text/plain;version=0.0.4;q=0.5,*/*;q=0.1"));
  CheckFormats(prometheus, openMetrics);
  if (QTest::currentTestFailed()) return;

  // Abuse while monitoring goes on: garbage, a request far too large, one
  // that stops half-way, and one that never ends its headers.
  const uint32_t pingsBefore = w->Targets()[0].m_nTotalPings;
  std::vector<std::unique_ptr<RawClient>> abusers;
  static const char GARBAGE[] = "\x00\x01\x02 NOT HTTP\r\n\r\n";  // the NUL byte needs an explicit length
  abusers.push_back(std::make_unique<RawClient>(port, QByteArray(GARBAGE, sizeof GARBAGE - 1)));
  abusers.push_back(std::make_unique<RawClient>(
      port, "GET /metrics HTTP/1.1\r\nX-Pad: " + QByteArray(64 * 1024, 'x') + "\r\n\r\n"));
  abusers.push_back(std::make_unique<RawClient>(port, QByteArray("GET /metr")));
  abusers.push_back(std::make_unique<RawClient>(port, QByteArray("GET /metrics HTTP/1.1\r\nX-Slow: 1\r\n")));
  for (int i = 0; i < 3; ++i) {
    Pass(*w);
    CheckAgainstTargets(HttpBody(Scrape(port)), *w);
    if (QTest::currentTestFailed()) return;
  }
  QCOMPARE(w->Targets()[0].m_nTotalPings, pingsBefore + 3);
  // Each abuser is dropped without an answer, the slow ones after the time limit.
  for (const auto& abuser : abusers) {
    QTRY_VERIFY_WITH_TIMEOUT(abuser->socket.state() == QAbstractSocket::UnconnectedState, 20000);
    QCOMPARE(abuser->socket.readAll(), QByteArray());
  }
  Pass(*w);
  CheckAgainstTargets(HttpBody(Scrape(port)), *w);
  QCOMPARE(w->Targets()[0].m_nTotalPings, pingsBefore + 4);
  w->OnRunStop();
  QVERIFY(w->End());
  w->ReleaseGroup();
}

QTEST_MAIN(MetricsTest)
#include "metrics_test.moc"
