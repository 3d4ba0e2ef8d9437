// Beyond one machine, for real: two instances of the program without a
// display, each in a network namespace of its own and each watching hosts
// of its own in further namespaces, and a real Prometheus (Debian's
// package) in the test's namespace that scrapes both over their veth links
// and evaluates the shipped alerting rules (res/alerts.yml, with their
// delays shortened in a copy).  One host falls silent: Prometheus' HTTP API
// must show that host, and only it, in failure mode, with the labels that
// tell the instances and groups apart, and the rule must fire for it.

#include <signal.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrl>
#include <QtTest>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/E2eSupport.h"
#include "tests/e2e/ProgramRun.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/ScratchFolder.h"

namespace {

const char* const PROMETHEUS = "/usr/bin/prometheus";
constexpr int PROMETHEUS_PORT = 9090;  // on the test namespace's own loopback
constexpr int METRICS_PORT = 9464;

// An instance of the program, the link to it from the test's namespace, and
// the hosts it watches, each behind a link of its own.
struct InstanceSpec {
  const char* site;                                        // the label the scrape gives it
  const char* linkTest;                                    // the test's end of the link to the instance
  const char* linkInstance;                                // the instance's end, where it serves its metrics
  std::vector<std::pair<const char*, const char*>> hosts;  // the instance's end and the host's end
};

const InstanceSpec INSTANCES[] = {
    {"north",
     "198.18.50.1/30",
     "198.18.50.2/30",
     {{"198.18.51.1/30", "198.18.51.2/30"}, {"198.18.51.5/30", "198.18.51.6/30"}}},
    {"south", "198.18.50.5/30", "198.18.50.6/30", {{"198.18.52.1/30", "198.18.52.2/30"}}},
};
const char* const SILENCED = "198.18.51.2";  // the first host of the first instance

std::string AddressOf(const char* cidr) {
  const std::string text = cidr;
  return text.substr(0, text.find('/'));
}

// The answer of Prometheus' HTTP API at path, as JSON; empty when none came.
QJsonObject Api(const std::string& path) {
  const std::string response =
      HttpExchange("127.0.0.1", PROMETHEUS_PORT,
                   "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", 5000);
  return QJsonDocument::fromJson(QByteArray::fromStdString(HttpBody(response))).object();
}

// The series of an instant query.
QJsonArray Query(const QString& expression) {
  const QByteArray encoded = QUrl::toPercentEncoding(expression);
  return Api("/api/v1/query?query=" + encoded.toStdString())["data"].toObject()["result"].toArray();
}

bool WaitUntil(const std::function<bool()>& condition, int timeoutMs) {
  QElapsedTimer timer;
  timer.start();
  while (!condition()) {
    if (timer.elapsed() > timeoutMs) return false;
    QTest::qWait(250);
  }
  return true;
}

}  // namespace

class PrometheusTest : public QObject {
  Q_OBJECT

 private slots:
  void aSilencedHostFailsInPrometheusAndFiresItsRule();
};

void PrometheusTest::aSilencedHostFailsInPrometheusAndFiresItsRule() {
  std::string why;
  if (!CanCreateNamespaces(why)) QSKIP(why.c_str());
  if (access(PROMETHEUS, X_OK) != 0) QSKIP("prometheus is not installed (package prometheus)");
  ScratchFolder folder("prometheus");
  NetNamespace test("prom");
  QVERIFY(test.Ok());

  // The namespaces and links, and the group of each instance.
  std::vector<std::unique_ptr<NetNamespace>> namespaces;
  std::vector<std::unique_ptr<VethPair>> links;
  std::vector<const NetNamespace*> instanceNs;
  std::vector<const NetNamespace*> silencedHost;
  for (size_t i = 0; i < std::size(INSTANCES); ++i) {
    const InstanceSpec& spec = INSTANCES[i];
    namespaces.push_back(std::make_unique<NetNamespace>(std::string("inst") + spec.site));
    const NetNamespace& instance = *namespaces.back();
    QVERIFY(instance.Ok());
    instanceNs.push_back(&instance);
    links.push_back(std::make_unique<VethPair>(test, spec.linkTest, instance, spec.linkInstance));
    QVERIFY(links.back()->Ok());
    std::vector<TargetSpec> targets;
    for (const auto& [instanceEnd, hostEnd] : spec.hosts) {
      namespaces.push_back(std::make_unique<NetNamespace>("host"));
      QVERIFY(namespaces.back()->Ok());
      links.push_back(std::make_unique<VethPair>(instance, instanceEnd, *namespaces.back(), hostEnd));
      QVERIFY(links.back()->Ok());
      const std::string address = AddressOf(hostEnd);
      if (address == SILENCED) silencedHost.push_back(namespaces.back().get());
      targets.emplace_back(address.c_str());
    }
    const std::string base = folder.File(spec.site);
    WriteGroupOfTargets(base, targets);
    WriteSettings(base + "/config");
  }
  QCOMPARE(silencedHost.size(), size_t{1});

  // The instances, each in its namespace, serving its metrics on its link.
  std::vector<std::unique_ptr<ProgramRun>> instances;
  for (size_t i = 0; i < std::size(INSTANCES); ++i) {
    const std::string base = folder.File(INSTANCES[i].site);
    ProgramRun::Setup setup;
    setup.strWorkDir = base;
    setup.strConfigDir = base + "/config";
    setup.arguments = {"--headless", "Groups/group.qgf", "--metrics-listen",
                       AddressOf(INSTANCES[i].linkInstance) + ":" + std::to_string(METRICS_PORT)};
    setup.pNamespace = instanceNs[i];
    instances.push_back(std::make_unique<ProgramRun>());
    QVERIFY(instances.back()->Start(setup, base + "/stderr"));
  }

  // Prometheus with the shipped rules, their delays shortened.
  QFile shipped(QUILLMERE_SOURCE_DIR "/res/alerts.yml");
  QVERIFY(shipped.open(QIODevice::ReadOnly));
  QString rules = QString::fromUtf8(shipped.readAll());
  rules.replace(QRegularExpression("for: *[0-9]+m"), "for: 2s");
  folder.Write("rules.yml", rules.toStdString());
  std::string config =
      "global:\n"
      "  scrape_interval: 1s\n"
      "  evaluation_interval: 1s\n"
      "rule_files: [\"" +
      folder.File("rules.yml") +
      "\"]\n"
      "scrape_configs:\n"
      "  - job_name: quillmere\n"
      "    static_configs:\n";
  for (const InstanceSpec& spec : INSTANCES) {
    config += "      - targets: [\"" + AddressOf(spec.linkInstance) + ":" + std::to_string(METRICS_PORT) +
              "\"]\n        labels: {site: " + spec.site + "}\n";
  }
  folder.Write("prometheus.yml", config);
  ProgramRun prometheus;
  ProgramRun::Setup setup;
  setup.strProgram = PROMETHEUS;
  setup.strWorkDir = folder.Path();
  setup.strConfigDir = folder.File("prometheus-config");
  setup.arguments = {"--config.file=" + folder.File("prometheus.yml"),
                     "--storage.tsdb.path=" + folder.File("tsdb"),
                     "--web.listen-address=127.0.0.1:" + std::to_string(PROMETHEUS_PORT)};
  setup.pNamespace = &test;
  QVERIFY(prometheus.Start(setup, folder.File("prometheus.log")));

  ScopedNetNamespace inside(test);
  QVERIFY(inside.Ok());
  const auto context = [&] {
    std::string text = "prometheus:\n" + prometheus.Errors();
    for (size_t i = 0; i < instances.size(); ++i)
      text += std::string("\n") + INSTANCES[i].site + ":\n" + instances[i]->Errors();
    return text;
  };
  // Both instances scraped, every host answering.
  QVERIFY2(WaitUntil([] { return Query("up{job=\"quillmere\"} == 1").size() == 2; }, 40000),
           context().c_str());
  QVERIFY2(WaitUntil([] { return Query("quillmere_target_up{job=\"quillmere\"} == 1").size() == 3; }, 40000),
           context().c_str());
  QVERIFY(Query("quillmere_target_failure_mode{job=\"quillmere\"} == 1").isEmpty());

  QVERIFY(silencedHost[0]->Sysctl("net.ipv4.icmp_echo_ignore_all", "1"));
  QJsonArray failed;
  QVERIFY2(WaitUntil(
               [&] {
                 failed = Query("quillmere_target_failure_mode{job=\"quillmere\"} == 1");
                 return !failed.isEmpty();
               },
               40000),
           context().c_str());
  QCOMPARE(failed.size(), 1);
  const QJsonObject labels = failed[0].toObject()["metric"].toObject();
  QCOMPARE(labels["address"].toString(), QString(SILENCED));
  QCOMPARE(labels["instance"].toString(),
           QString::fromStdString(AddressOf(INSTANCES[0].linkInstance) + ":" + std::to_string(METRICS_PORT)));
  QCOMPARE(labels["site"].toString(), QString("north"));
  QCOMPARE(labels["group"].toString(), QString("group.qgf"));
  // The other hosts still answer.
  QCOMPARE(Query("quillmere_target_up{job=\"quillmere\"} == 1").size(), 2);

  // The shipped rule fires for that host alone.
  QJsonArray firing;
  QVERIFY2(
      WaitUntil(
          [&] {
            firing = QJsonArray();
            for (const QJsonValue& alert : Api("/api/v1/alerts")["data"].toObject()["alerts"].toArray()) {
              const QJsonObject a = alert.toObject();
              if (a["state"].toString() == "firing" &&
                  a["labels"].toObject()["alertname"].toString() == "QuillmereTargetFailed")
                firing.push_back(a);
            }
            return !firing.isEmpty();
          },
          40000),
      context().c_str());
  QCOMPARE(firing.size(), 1);
  QCOMPARE(firing[0].toObject()["labels"].toObject()["address"].toString(), QString(SILENCED));
  QCOMPARE(firing[0].toObject()["labels"].toObject()["severity"].toString(), QString("critical"));

  for (auto& instance : instances) QVERIFY(instance->Signal(SIGTERM));
  for (auto& instance : instances) QCOMPARE(instance->WaitForExit(30000), 0);
  QVERIFY(prometheus.Signal(SIGTERM));
  prometheus.WaitForExit(30000);
  for (auto& instance : instances) QVERIFY2(SanitizerReport(instance->Errors()).empty(), context().c_str());
}

QTEST_GUILESS_MAIN(PrometheusTest)
#include "prometheus_test.moc"
