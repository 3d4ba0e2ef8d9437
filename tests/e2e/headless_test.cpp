// The program without a display (--headless), for real: a host in a network
// namespace that stops answering and answers again, the failure e-mail
// through a real mail program to a local SMTP server, and the log on
// standard error at each detail, as the journal takes it (priority
// prefixes, when standard error is the journal's stream) and as plain
// lines; and, without the raw-socket capability, the fall-back to ICMP
// datagram sockets where ping_group_range allows them.  No display, no
// platform and no session bus is in the program's environment.

#include <signal.h>
#include <sys/stat.h>

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QStringList>
#include <QtTest>
#include <memory>
#include <string>
#include <vector>

#include "engine/ping/Pinger.h"
#include "tests/e2e/E2eSupport.h"
#include "tests/e2e/ProgramRun.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/SmtpServer.h"

namespace {

const char* const HOST = "198.18.40.2";
const std::vector<std::pair<std::string, std::string>> LINKS = {{"198.18.40.1/30", "198.18.40.2/30"}};
const char* const FILE_NAME = "198_18_40_2.qtf";
const char* const EMAIL = "noc@example.org";

enum class Detail { quiet, normal, verbose };

struct LogCase {
  const char* name;
  Detail detail;
  bool bJournal;  // standard error is the journal's stream
};

const LogCase LOG_CASES[] = {
    {"normal, plain lines", Detail::normal, false},
    {"normal, journal", Detail::normal, true},
    {"quiet, journal", Detail::quiet, true},
    {"verbose, plain lines", Detail::verbose, false},
};

// The lines a run must log at the normal detail, in order, each as
// priority and the start of its text ("" for any further text).
struct Line {
  int nPriority;
  std::string strStart;
};

std::vector<Line> ExpectedLines(Detail detail) {
  const std::string name = std::string("host ") + HOST + " (" + HOST + ")";
  const std::vector<Line> all = {
      {5, "started: monitoring 1 enabled target of 1 target in "},
      {4, name + " has failed: 1 bad ping, the last: " + CPinger::GetResultText(PING_TIMEOUT)},
      {5, "the failure e-mail about " + name + " to " + EMAIL + " was sent"},
      {5, name + " answers again after "},
      {5, "ending on SIGTERM"},
      {5, "ended: 1 target file written"},
  };
  std::vector<Line> shown;
  for (const Line& line : all)
    if (detail != Detail::quiet || line.nPriority <= 4) shown.push_back(line);
  return shown;
}

// A line as the journal or a terminal shows it: "<4>text", or
// "quillmere: warning: text".
std::string Written(bool bJournal, const Line& line) {
  if (bJournal) return "<" + std::to_string(line.nPriority) + ">" + line.strStart;
  const char* level = line.nPriority == 3 ? "error: " : line.nPriority == 4 ? "warning: " : "";
  return std::string("quillmere: ") + level + line.strStart;
}

// The verbose line of an event recorded ("quillmere: host H (H): good ping, ...").
bool IsEventLine(const std::string& line) {
  return line.rfind(std::string("quillmere: host ") + HOST + " (" + HOST + "): ", 0) == 0;
}

}  // namespace

class HeadlessTest : public QObject {
  Q_OBJECT

 private slots:
  void logsTheEventsThatMatter();
  void fallsBackToDatagramSockets_data();
  void fallsBackToDatagramSockets();
};

void HeadlessTest::logsTheEventsThatMatter() {
  std::string why;
  if (!CanCreateNamespaces(why)) QSKIP(why.c_str());
  if (!HasMsmtp()) QSKIP("msmtp is not installed (package msmtp)");
  HostNetwork network("headless", LINKS);
  QVERIFY(network.Ok());
  ScopedNetNamespace inside(network.Client());
  QVERIFY(inside.Ok());
  QVERIFY(WaitUntilAnswering(HOST));
  SmtpServer smtp;
  if (!smtp.Start(why)) QSKIP(why.c_str());
  ScratchFolder folder("headless");
  const std::string mailProgram = WriteMsmtpMailProgram(folder, smtp.Port());

  struct Run {
    const LogCase* pCase;
    std::string strBase;
    int nPort;
    ProgramRun program;
  };
  std::vector<std::unique_ptr<Run>> runs;
  for (const LogCase& c : LOG_CASES) {
    auto run = std::make_unique<Run>();
    run->pCase = &c;
    run->strBase = folder.File("run" + std::to_string(runs.size()));
    TargetSpec target(HOST);
    target.strEmail = EMAIL;
    WriteGroupOfTargets(run->strBase, {target});
    WriteSettings(run->strBase + "/config", {{"Mail Program", mailProgram}});
    // The test's namespace is its own: these ports are free in it.
    run->nPort = 9464 + static_cast<int>(runs.size());
    ProgramRun::Setup setup;
    setup.strWorkDir = run->strBase;
    setup.strConfigDir = run->strBase + "/config";
    setup.arguments = {"--headless", "Groups/group.qgf", "--metrics-listen",
                       "127.0.0.1:" + std::to_string(run->nPort)};
    if (c.detail == Detail::quiet) setup.arguments.push_back("--quiet");
    if (c.detail == Detail::verbose) setup.arguments.push_back("--verbose");
    const std::string errors = run->strBase + "/stderr";
    if (c.bJournal) {
      // The stream the service manager would name: the file standard error goes to.
      WriteBytes(errors, "");
      struct stat st {};
      QCOMPARE(stat(errors.c_str(), &st), 0);
      setup.environment["JOURNAL_STREAM"] = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    }
    QVERIFY(run->program.Start(setup, errors));
    runs.push_back(std::move(run));
  }

  // Waits until every program's endpoint shows value for metric.
  const auto waitForAll = [&](const char* metric, double value) {
    QElapsedTimer timer;
    timer.start();
    for (;;) {
      bool bAll = true;
      for (const auto& run : runs) {
        if (TargetSample(ScrapeMetrics("127.0.0.1", run->nPort), metric, FILE_NAME) < value) bAll = false;
      }
      if (bAll) return true;
      if (timer.elapsed() > 40000) return false;
      QTest::qWait(200);
    }
  };
  QVERIFY2(waitForAll("quillmere_target_pings_total", 1), runs[0]->program.Errors().c_str());
  QVERIFY(network.Host(0).Sysctl("net.ipv4.icmp_echo_ignore_all", "1"));
  QVERIFY2(waitForAll("quillmere_target_failure_mode", 1), runs[0]->program.Errors().c_str());
  QTRY_COMPARE_WITH_TIMEOUT(smtp.Messages().size(), runs.size(), 30000);
  QVERIFY(network.Host(0).Sysctl("net.ipv4.icmp_echo_ignore_all", "0"));
  QVERIFY2(waitForAll("quillmere_target_up", 1), runs[0]->program.Errors().c_str());
  for (const auto& run : runs) QVERIFY(run->program.Signal(SIGTERM));

  for (const auto& run : runs) {
    const LogCase& c = *run->pCase;
    const int nStatus = run->program.WaitForExit(30000);
    const std::string errors = run->program.Errors();
    const std::string context = std::string(c.name) + ":\n" + errors;
    QVERIFY2(nStatus == 0, context.c_str());
    QVERIFY2(SanitizerReport(errors).empty(), context.c_str());
    // The lines of the program, events apart, are exactly the expected ones.
    std::vector<std::string> lines, events;
    for (const QString& line : QString::fromStdString(errors).split('\n', Qt::SkipEmptyParts)) {
      (IsEventLine(line.toStdString()) ? events : lines).push_back(line.toStdString());
    }
    const std::vector<Line> expected = ExpectedLines(c.detail);
    QVERIFY2(lines.size() == expected.size(), context.c_str());
    for (size_t i = 0; i < expected.size(); ++i) {
      const std::string start = Written(c.bJournal, expected[i]);
      QVERIFY2(lines[i].rfind(start, 0) == 0,
               (context + "line " + std::to_string(i) + " should start " + start).c_str());
    }
    if (c.detail == Detail::verbose) {
      // Every event of this run that the file holds was told, in order.
      const std::unique_ptr<CTarget> t = ReadBackTarget(run->strBase + "/Targets/" + FILE_NAME);
      QVERIFY(t != nullptr);
      const std::vector<int> held = EventsOf(*t);
      const size_t nBefore = held.size() - events.size();
      QVERIFY2(held.size() >= events.size() && held[nBefore] == EVENT_RUN, context.c_str());
      const std::string prefix = std::string("quillmere: host ") + HOST + " (" + HOST + "): ";
      for (size_t i = 0; i < events.size(); ++i) {
        const int event = held[nBefore + i];
        const char* word = event == EVENT_RUN         ? "run"
                           : event == EVENT_STOP      ? "stop"
                           : event == EVENT_GOOD_PING ? "good ping, "
                                                      : "bad ping, ";
        QVERIFY2(events[i].rfind(prefix + word, 0) == 0, (context + "event " + std::to_string(i)).c_str());
      }
      QVERIFY2(t->m_nBadPings >= 1 && t->m_nTotalPings > t->m_nBadPings, context.c_str());
    } else {
      QVERIFY2(events.empty(), context.c_str());
    }
  }
}

void HeadlessTest::fallsBackToDatagramSockets_data() {
  QTest::addColumn<QString>("pingGroupRange");
  QTest::addColumn<bool>("bAnswers");
  QTest::newRow("datagram sockets allowed to group 0") << "0 0" << true;
  QTest::newRow("datagram sockets allowed to nobody") << "1 0" << false;
}

// Without cap_net_raw the program cannot open a raw socket and pings over an
// ICMP datagram socket, which ping_group_range of its namespace governs.
void HeadlessTest::fallsBackToDatagramSockets() {
  QFETCH(QString, pingGroupRange);
  QFETCH(bool, bAnswers);
  std::string why;
  if (!CanCreateNamespaces(why)) QSKIP(why.c_str());
  if (access("/usr/bin/setpriv", X_OK) != 0) QSKIP("setpriv is missing (package util-linux)");
  NetNamespace ns("dgram");
  QVERIFY(ns.Ok());
  QVERIFY(ns.Sysctl("net.ipv4.ping_group_range", pingGroupRange.toStdString()));
  ScratchFolder folder("dgram");
  const std::string base = folder.File("work");
  WriteGroupOfTargets(base, {"127.0.0.1"});
  WriteSettings(base + "/config");
  ProgramRun program;
  ProgramRun::Setup setup;
  setup.strWorkDir = base;
  setup.strConfigDir = base + "/config";
  setup.arguments = {"--headless", "Groups/group.qgf", "--verbose"};
  setup.prefix = {"/usr/bin/setpriv", "--inh-caps=-net_raw", "--bounding-set=-net_raw"};
  setup.pNamespace = &ns;
  QVERIFY(program.Start(setup, folder.File("stderr")));
  const std::string told =
      bAnswers ? "127.0.0.1): good ping, "
               : std::string("127.0.0.1): bad ping, ") + CPinger::GetResultText(PING_NO_SOCKET);
  QVERIFY2(program.WaitForErrors(told, 30000), program.Errors().c_str());
  QVERIFY(program.Signal(SIGTERM));
  QCOMPARE(program.WaitForExit(30000), 0);
  QVERIFY2(SanitizerReport(program.Errors()).empty(), program.Errors().c_str());
  const std::unique_ptr<CTarget> t = ReadBackTarget(base + "/Targets/127_0_0_1.qtf");
  QVERIFY(t != nullptr);
  QVERIFY(t->m_nTotalPings >= 1);
  if (bAnswers) {
    QCOMPARE(t->m_nBadPings, 0u);
  } else {
    QCOMPARE(t->m_nBadPings, t->m_nTotalPings);
    QCOMPARE(t->m_history[static_cast<size_t>(t->NewestIndex()) - 1].wValue, uint16_t(PING_NO_SOCKET));
  }
}

QTEST_GUILESS_MAIN(HeadlessTest)
#include "headless_test.moc"
