// The window goes on while pings wait: a pass over hosts that never answer,
// and a Ping Test of one, leave the event loop running (a timer keeps
// firing, the list repaints), and closing the properties dialog drops its
// Ping Test.  Real pings to hosts in a network namespace; only the display
// (offscreen) and the scheduler's clock are fake.

#include <QEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeView>
#include <QtTest>
#include <memory>
#include <string>

#include "engine/target/Target.h"
#include "storage/FileIo.h"
#include "storage/GroupFile.h"
#include "storage/Profile.h"
#include "storage/TargetFile.h"
#include "tests/e2e/E2eSupport.h"
#include "tests/support/FakeClock.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/ScratchFolder.h"
#include "ui/main/MainDlg.h"
#include "ui/target/TargetDlg.h"

namespace {

constexpr int SILENT_HOSTS = 8;
constexpr int REPLY_TIME_S = 2;

std::string SilentAddress(int i) { return "198.18.7." + std::to_string(10 + i); }

// Counts what the event loop does while it runs: timer firings, and paints
// of a widget that the same timer asks to repaint.
class LoopWatch : public QObject {
 public:
  explicit LoopWatch(QWidget* painted) : m_painted(painted) {
    painted->installEventFilter(this);
    m_timer.callOnTimeout([this] {
      ++m_nTicks;
      m_painted->update();
    });
    m_timer.start(10);
  }
  int Ticks() const { return m_nTicks; }
  int Paints() const { return m_nPaints; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == m_painted && event->type() == QEvent::Paint) ++m_nPaints;
    return false;
  }

 private:
  QWidget* m_painted;
  QTimer m_timer;
  int m_nTicks = 0;
  int m_nPaints = 0;
};

}  // namespace

class ResponsiveTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void cleanupTestCase();
  void aPassOverSilentHostsLeavesTheWindowRunning();
  void pingTestOfASilentHostLeavesTheDialogRunningAndClosingDropsIt();

 private:
  CMainDlg::Services Services() {
    CMainDlg::Services services;
    services.pClock = &m_clock;
    services.strBaseDir = m_strBaseDir;
    return services;
  }

  std::unique_ptr<NetNamespace> m_client, m_silent;
  std::unique_ptr<VethPair> m_link;
  std::unique_ptr<ScopedNetNamespace> m_inside;
  std::unique_ptr<ScratchFolder> m_folder;
  std::string m_strBaseDir;
  FakeClock m_clock;
};

void ResponsiveTest::initTestCase() {
  std::string why;
  if (!CanCreateNamespaces(why)) QSKIP(why.c_str());
  m_client = std::make_unique<NetNamespace>("resp");
  m_silent = std::make_unique<NetNamespace>("silent");
  QVERIFY(m_client->Ok() && m_silent->Ok());
  m_link = std::make_unique<VethPair>(*m_client, "198.18.7.1/24", *m_silent, SilentAddress(0) + "/24");
  QVERIFY(m_link->Ok());
  for (int i = 1; i < SILENT_HOSTS; ++i)
    QCOMPARE(m_silent->Exec("ip addr add " + SilentAddress(i) + "/24 dev " + m_link->DeviceB()), 0);
  m_inside = std::make_unique<ScopedNetNamespace>(*m_client);
  QVERIFY(m_inside->Ok());
  for (int i = 0; i < SILENT_HOSTS; ++i) QVERIFY(WaitUntilAnswering(SilentAddress(i)));
  QVERIFY(m_silent->Sysctl("net.ipv4.icmp_echo_ignore_all", "1"));

  m_folder = std::make_unique<ScratchFolder>("responsive");
  m_strBaseDir = m_folder->File("work");
  for (const char* sub : {"/Groups", "/Targets"})
    QVERIFY(QDir().mkpath(QString::fromStdString(m_strBaseDir + sub)));
  UseSettingsFolder(m_folder->File("settings"));
  CProfile().WriteInt("Settings", "Skip Welcome", 1);
  std::vector<std::string> names;
  for (int i = 0; i < SILENT_HOSTS; ++i) {
    CTarget t{m_clock};
    t.m_strIpAddress = SilentAddress(i);
    t.m_strFileName = "silent" + std::to_string(i) + ".qtf";
    t.m_bEnabled = true;
    t.m_nMaxReplyTime = REPLY_TIME_S;
    std::string error;
    QVERIFY2(WriteTargetFile(m_strBaseDir + "/Targets/" + t.m_strFileName, t, error), error.c_str());
    names.push_back(t.m_strFileName);
  }
  const std::string group = m_strBaseDir + "/Groups/silent.qgf";
  std::string error;
  QVERIFY2(SaveFileAtomically(group, EncodeGroupFile("Quillmere Group File", names), error), error.c_str());
  CMruList().Add("MRU Group", group, MRU_GROUP_MAX);
}

void ResponsiveTest::cleanupTestCase() {
  m_inside.reset();
  m_link.reset();
  m_silent.reset();
  m_client.reset();
}

void ResponsiveTest::aPassOverSilentHostsLeavesTheWindowRunning() {
  MessageBoxAnswerer answerer;
  CMainDlg w(Services());
  w.show();
  QVERIFY(QTest::qWaitForWindowExposed(&w));
  QCOMPARE(w.Session().Targets().m_nTargets, SILENT_HOSTS);
  ClickButton(w, "runButton");
  m_clock.AdvanceMs(10000);
  w.Session().MonitorTick();
  // The pass has returned; its pings are still out.
  QCOMPARE(w.Session().PingsInFlight(), size_t(SILENT_HOSTS));
  LoopWatch watch(w.findChild<QTreeView*>("targetList")->viewport());
  QTRY_VERIFY_WITH_TIMEOUT(w.Session().PingsInFlight() == 0, 3 * REPLY_TIME_S * 1000);
  // Eight silent hosts took one reply time together, and meanwhile the
  // loop went on: a 10 ms timer fired many times and the list repainted.
  QVERIFY2(watch.Ticks() >= 20, qPrintable(QString::number(watch.Ticks())));
  QVERIFY2(watch.Paints() >= 5, qPrintable(QString::number(watch.Paints())));
  for (int i = 0; i < SILENT_HOSTS; ++i) {
    QCOMPARE(w.Session().Targets()[i].m_nBadPings, 1u);
    QCOMPARE(w.Session()
                 .Targets()[i]
                 .m_history[static_cast<size_t>(w.Session().Targets()[i].NewestIndex())]
                 .wValue,
             uint16_t(PING_TIMEOUT));
  }
  ClickButton(w, "runButton");
  QVERIFY(w.close());
}

void ResponsiveTest::pingTestOfASilentHostLeavesTheDialogRunningAndClosingDropsIt() {
  MessageBoxAnswerer answerer;
  CMainDlg w(Services());
  w.show();
  QVERIFY(QTest::qWaitForWindowExposed(&w));
  bool bChecked = false;
  WhenShown<CTargetDlg> hand([&](CTargetDlg* dlg) {
    dlg->findChild<QLineEdit*>("ipAddressEdit")->setText(QString::fromStdString(SilentAddress(3)));
    dlg->findChild<QLineEdit*>("maxReplyTimeEdit")->setText("3");
    dlg->findChild<QPushButton*>("pingTestButton")->click();
    QVERIFY(dlg->IsPingTestRunning());
    QVERIFY(!dlg->findChild<QPushButton*>("pingTestButton")->isEnabled());
    QCOMPARE(dlg->cursor().shape(), Qt::BusyCursor);
    LoopWatch watch(dlg);
    QTest::qWait(500);
    QVERIFY(dlg->IsPingTestRunning());
    QVERIFY2(watch.Ticks() >= 10 && watch.Paints() >= 3, "the dialog did not go on while the ping waited");
    QCOMPARE(w.Session().PingsInFlight(), size_t(1));
    dlg->reject();  // as the close box does
    bChecked = true;
  });
  ClickButton(w, "addTargetButton");
  QVERIFY(bChecked);
  QCOMPARE(w.Session().PingsInFlight(), size_t(0));  // closing the dialog dropped its ping
  QTest::qWait(100);
  QVERIFY2(answerer.m_seen.empty(), answerer.Describe().c_str());
  QVERIFY(w.close());
}

QTEST_MAIN(ResponsiveTest)
#include "responsive_test.moc"
