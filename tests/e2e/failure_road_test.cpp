// The road of one failure through the whole application: three hosts in
// network namespaces, the real properties dialog and message boxes, real
// pings, a real mail program delivering to a local SMTP server, the real
// sound player on a private sound server, the graph, and a restart that
// reopens the group from its files.  Only the display (offscreen) and the
// scheduler's clock are fake, so that minutes of monitoring pass in seconds;
// the pings and their one-second time-outs are real.

#include <QCheckBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeView>
#include <QtTest>
#include <array>
#include <memory>

#include "engine/alerts/SoundPlayer.h"
#include "storage/Profile.h"
#include "storage/TargetFile.h"
#include "tests/e2e/E2eSupport.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeFileChooser.h"
#include "tests/support/FakeSoundPlayer.h"
#include "tests/support/GuiTest.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/SmtpServer.h"
#include "tests/support/SoundServer.h"
#include "ui/graph/GraphPainter.h"
#include "ui/graph/GraphWindows.h"
#include "ui/main/MainDlg.h"
#include "ui/target/TargetDlg.h"

namespace {

constexpr int HOSTS = 3;
const char* const HOST_ADDRESSES[HOSTS] = {"198.18.1.2", "198.18.1.6", "198.18.1.10"};
const std::vector<std::pair<std::string, std::string>> LINK_ADDRESSES = {{"198.18.1.1/30", "198.18.1.2/30"},
                                                                         {"198.18.1.5/30", "198.18.1.6/30"},
                                                                         {"198.18.1.9/30", "198.18.1.10/30"}};
const char* const DESCRIPTIONS[HOSTS] = {"Roof north", "Barn", "Water tower"};
constexpr int FAILING = 1;  // the host that stops answering
constexpr int PING_RATE = 5;
constexpr int FAIL_PING_RATE = 30;
constexpr int BAD_PINGS_FOR_FAIL = 2;
constexpr int GOOD_PINGS_TO_RESUME = 2;
const char* const EMAIL = "noc@example.org";
constexpr int TONE_RATE = 11025;  // tells the alert's stream apart

// Stands in for the sound player only where no sound server can start.
// What a target held in memory before the application closed.
struct TargetCopy {
  uint32_t nTotalPings, nBadPings;
  int32_t nMinPing, nAvgPing, nMaxPing, nAvgAccum, nHistoryPos;
  bool bHistoryWrapped;
  std::array<HistoryEntry, HISTORY_SIZE> history;
};

std::unique_ptr<TargetCopy> CopyOf(const CTarget& t) {
  auto copy = std::make_unique<TargetCopy>();
  *copy = {t.m_nTotalPings, t.m_nBadPings,   t.m_nMinPing,        t.m_nAvgPing, t.m_nMaxPing,
           t.m_nAvgAccum,   t.m_nHistoryPos, t.m_bHistoryWrapped, t.m_history};
  return copy;
}

QImage RowImage(CMainDlg& w, int row) { return Row(w, row).icon(0).pixmap(55, 16).toImage(); }
QImage Picture(const char* resource) { return QIcon(resource).pixmap(55, 16).toImage(); }

}  // namespace

// Runs a step that checks on its own, and ends the test when it failed.
#define STEP(step)                          \
  do {                                      \
    step;                                   \
    if (QTest::currentTestFailed()) return; \
  } while (false)

class FailureRoadTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void theRoadOfOneFailure();
  void cleanupTestCase();

 private:
  CMainDlg::Services Services();
  void AddTargetThroughTheDialog(CMainDlg& w, int host);
  // Moves the scheduler's clock on by seconds and runs one pass.
  void Pass(CMainDlg& w, int seconds);
  void SetAnswering(bool bAnswering);
  bool AlertPlaying() const;
  // The alert sound has started (and, on the sound server, ended again).
  void ExpectAlertSound();
  void ExpectFailureEmail(const ReceivedMail& mail);
  void PressRstInProperties(CMainDlg& w);
  CGraphDlg* OpenGraphOf(CMainDlg& w, int row);

  // Declared in the order of building, so that the destructors (should
  // cleanupTestCase not run) take the network down after leaving it.
  std::unique_ptr<HostNetwork> m_network;             // the test's namespace and one per host
  std::unique_ptr<ScopedNetNamespace> m_inside;       // this thread inside the test's namespace
  std::unique_ptr<SmtpServer> m_smtp;                 // on the test's namespace's loopback
  std::unique_ptr<PrivateSoundServer> m_soundServer;  // null: m_recorder plays instead
  FakeSoundPlayer m_recorder;                         // the player where no sound server runs
  int m_nAlertsPlayed = 0;                            // alert sounds expected so far
  std::unique_ptr<ScratchFolder> m_folder;            // working, settings and mail folders
  std::string m_strBaseDir;                           // the application's working folder
  std::string m_strWav;                               // the alert's WAV file
  FakeClock m_clock;                                  // the scheduler's and the history's clock
  FakeFileChooser m_files;                            // answers the file dialogs
};

void FailureRoadTest::initTestCase() {
  std::string why;
  if (!CanCreateNamespaces(why)) QSKIP(why.c_str());
  if (!HasMsmtp()) QSKIP("msmtp is not installed (Debian package msmtp)");

  // The test's own namespace, with one veth pair to each host.
  m_network = std::make_unique<HostNetwork>("road", LINK_ADDRESSES);
  QVERIFY(m_network->Ok());
  // From here on this thread, and the servers and mail programs it starts,
  // live in the test's namespace: the application's pings happen there and
  // its mail program reaches the SMTP server on the namespace's loopback.
  m_inside = std::make_unique<ScopedNetNamespace>(m_network->Client());
  QVERIFY(m_inside->Ok());
  for (const char* host : HOST_ADDRESSES) QVERIFY2(WaitUntilAnswering(host), host);
  m_smtp = std::make_unique<SmtpServer>();
  if (!m_smtp->Start(why)) QSKIP(why.c_str());

  m_soundServer = std::make_unique<PrivateSoundServer>();
  if (!m_soundServer->Start(why)) {
    qWarning("No sound server (%s): a recording player stands in for the real one.", why.c_str());
    m_soundServer.reset();
  }

  m_folder = std::make_unique<ScratchFolder>("road");
  QVERIFY(!m_folder->Path().empty());
  m_strBaseDir = m_folder->File("work");
  QVERIFY(QDir().mkpath(QString::fromStdString(m_strBaseDir)));
  m_strWav = m_folder->Write("alert.wav", ToneWav(TONE_RATE, 0.5));
  UseSettingsFolder(m_folder->File("settings"));
  // The one setting the run needs: the mail program, here msmtp delivering
  // to the test's SMTP server.
  CProfile().WriteString("Settings", "Mail Program", WriteMsmtpMailProgram(*m_folder, m_smtp->Port()));
}

void FailureRoadTest::cleanupTestCase() {
  m_smtp.reset();
  m_soundServer.reset();
  m_inside.reset();
  m_network.reset();
  m_folder.reset();
}

CMainDlg::Services FailureRoadTest::Services() {
  CMainDlg::Services services;
  services.pFiles = &m_files;  // the file dialogs are scripted; everything else is real
  services.pClock = &m_clock;
  if (!m_soundServer) services.pSound = &m_recorder;
  services.strBaseDir = m_strBaseDir;
  return services;
}

void FailureRoadTest::AddTargetThroughTheDialog(CMainDlg& w, int host) {
  bool bFilled = false;
  WhenShown<CTargetDlg> hand([&](CTargetDlg* dlg) {
    const RejectOnExit guard(dlg);
    auto edit = [dlg](const char* name) { return dlg->findChild<QLineEdit*>(name); };
    auto button = [dlg](const char* name) { return dlg->findChild<QAbstractButton*>(name); };
    edit("descriptionEdit")->setText(DESCRIPTIONS[host]);
    QTest::keyClicks(edit("ipAddressEdit"), HOST_ADDRESSES[host]);
    edit("pingRateEdit")->setText(QString::number(PING_RATE));
    edit("maxReplyTimeEdit")->setText("1");
    edit("badPingsForFailEdit")->setText(QString::number(BAD_PINGS_FOR_FAIL));
    edit("goodPingsToResumeEdit")->setText(QString::number(GOOD_PINGS_TO_RESUME));
    edit("failPingRateEdit")->setText(QString::number(FAIL_PING_RATE));
    if (host == 0) {
      // The alerts, once: the next Add starts from this target's settings.
      button("playWavCheckBox")->click();
      m_files.m_paths.push_back(m_strWav);
      button("selectWavButton")->click();
      QVERIFY(button("sendEmailCheckBox")->isEnabled());
      button("sendEmailCheckBox")->click();
      edit("emailEdit")->setText(EMAIL);
    }
    QVERIFY(!button("okButton")->isEnabled());
    button("pingTestButton")->click();
    QTRY_VERIFY(button("okButton")->isEnabled());
    button("okButton")->click();
    bFilled = true;
  });
  ClickButton(w, "addTargetButton");
  QVERIFY(bFilled);
}

void FailureRoadTest::Pass(CMainDlg& w, int seconds) {
  m_clock.AdvanceMs(seconds * 1000);
  w.Session().MonitorTick();
  // The pass's pings end through the event loop, the silent ones after
  // their time-out.
  QTRY_VERIFY_WITH_TIMEOUT(w.Session().PingsInFlight() == 0, 5000);
}

void FailureRoadTest::SetAnswering(bool bAnswering) {
  QVERIFY(m_network->Host(FAILING).Sysctl("net.ipv4.icmp_echo_ignore_all", bAnswering ? "0" : "1"));
}

bool FailureRoadTest::AlertPlaying() const {
  for (const std::string& stream : m_soundServer->SinkInputs()) {
    if (stream.find(std::to_string(TONE_RATE) + "Hz") != std::string::npos) return true;
  }
  return false;
}

void FailureRoadTest::ExpectAlertSound() {
  ++m_nAlertsPlayed;
  if (!m_soundServer) {
    QCOMPARE(m_recorder.m_played.size(), size_t(m_nAlertsPlayed));
    QCOMPARE(m_recorder.m_played.back(), m_strWav);
    return;
  }
  QTRY_VERIFY_WITH_TIMEOUT(AlertPlaying(), 10000);
  QTRY_VERIFY_WITH_TIMEOUT(!AlertPlaying(), 10000);
}

void FailureRoadTest::ExpectFailureEmail(const ReceivedMail& mail) {
  QCOMPARE(mail.rcptTos, std::vector<std::string>{EMAIL});
  const std::string& text = mail.content;
  const std::string expectedTo = std::string("\r\nTo: ") + EMAIL + "\r\n";
  QVERIFY2(text.find(expectedTo) != std::string::npos, text.c_str());
  QVERIFY2(text.find("\r\nSubject: Quillmere Target Failure\r\n") != std::string::npos, text.c_str());
  const std::string body = std::string("\r\n\r\nIP Address:      ") + HOST_ADDRESSES[FAILING] +
                           "\r\nDescription:     " + DESCRIPTIONS[FAILING] +
                           "\r\nURL:             (not defined)\r\n";
  QVERIFY2(text.size() >= body.size() && text.compare(text.size() - body.size(), body.size(), body) == 0,
           text.c_str());
}

void FailureRoadTest::PressRstInProperties(CMainDlg& w) {
  bool bPressed = false;
  WhenShown<CTargetDlg> hand([&](CTargetDlg* dlg) {
    const RejectOnExit guard(dlg);
    // The monitoring timer goes on in the dialog's own event loop, and its
    // pass shows the new totals in the open dialog.
    auto* total = dlg->findChild<QLineEdit*>("totalPingsEdit");
    const QString before = total->text();
    m_clock.AdvanceMs(PING_RATE * 1000);
    QTRY_VERIFY_WITH_TIMEOUT(total->text() != before, 5000);
    QCOMPARE(total->text(), QString::number(w.Session().Targets()[FAILING].m_nTotalPings));
    auto* rst = dlg->findChild<QPushButton*>("rstButton");
    QVERIFY(rst->isEnabled());
    rst->click();
    QVERIFY(!rst->isEnabled());
    dlg->findChild<QPushButton*>("okButton")->click();
    bPressed = true;
  });
  Select(w, FAILING);
  ClickButton(w, "propertiesButton");
  QVERIFY(bPressed);
}

CGraphDlg* FailureRoadTest::OpenGraphOf(CMainDlg& w, int row) {
  // The average line: it draws the whole milliseconds that the target file
  // keeps, so the graph before closing and after reading the files back is
  // the same picture.
  w.Session().Group().m_targets[row].m_side.bGraphBand = false;
  Select(w, row);
  ClickButton(w, "graphButton");
  CGraphDlg* dlg = GraphOf(w.Session().Targets()[row]);
  if (dlg == nullptr || !QTest::qWaitForWindowExposed(dlg)) return nullptr;
  dlg->Canvas()->repaint();
  return dlg;
}

void FailureRoadTest::theRoadOfOneFailure() {
  MessageBoxAnswerer answerer;
  const std::string groupPath = m_strBaseDir + "/Groups/road.qgf";
  auto w = std::make_unique<CMainDlg>(Services());
  w->show();
  QVERIFY(QTest::qWaitForWindowExposed(w.get()));
  QCOMPARE(w->Session().Targets().m_nTargets, 0);
  QVERIFY(w->Session().MapiAvailable());

  // Three targets through the properties dialog: address typed, Ping Test
  // (its result box answered), OK.
  for (int host = 0; host < HOSTS; ++host) {
    STEP(AddTargetThroughTheDialog(*w, host));
  }
  QCOMPARE(answerer.Count("Ping Results"), HOSTS);
  for (const MessageBoxAnswerer::Seen& seen : answerer.m_seen)
    QCOMPARE(seen.text, std::string("Ping Successful"));
  QCOMPARE(w->Session().Targets().m_nTargets, HOSTS);
  for (int i = 0; i < HOSTS; ++i) {
    const CTarget& t = w->Session().Targets()[i];
    QCOMPARE(t.m_strIpAddress, std::string(HOST_ADDRESSES[i]));
    QVERIFY(QFile::exists(QString::fromStdString(m_strBaseDir + "/Targets/" + t.m_strFileName)));
    QVERIFY(t.m_bPlayWav && t.m_bSendEmail && t.m_strEmail == EMAIL && t.m_strWavFile == m_strWav);
    QCOMPARE(t.m_nMaxReplyTime, 1);
  }
  QCOMPARE(w->Session().Targets()[FAILING].m_strFileName, std::string("198_18_1_6.qtf"));
  if (m_soundServer) QTRY_VERIFY_WITH_TIMEOUT(!AlertPlaying(), 10000);  // the dialog's preview

  m_files.m_paths.push_back(groupPath);
  ClickButton(*w, "saveGroupButton");
  QCOMPARE(w->windowTitle(), QString("Quillmere V1.21,   road"));

  // Enable all (header of column 0), show Status (column 6), Run.
  emit List(*w)->header()->sectionClicked(0);
  emit List(*w)->header()->sectionClicked(6);
  ClickButton(*w, "runButton");
  QVERIFY(w->Session().IsRunning() && w->Session().IsMonitorTimerActive());
  CTarget& failing = w->Session().Targets()[FAILING];
  CTarget& steady = w->Session().Targets()[0];

  Pass(*w, PING_RATE);
  for (int i = 0; i < HOSTS; ++i) {
    QCOMPARE(w->Session().Targets()[i].m_nTotalPings, 1u);
    QCOMPARE(w->Session().Targets()[i].m_nBadPings, 0u);
    QCOMPARE(Cell(*w, i, 6), QString("OK"));
  }

  // The host stops answering: failure mode on the second bad ping, with the
  // sound, one e-mail, the "R" and FAIL in its row.
  STEP(SetAnswering(false));
  Pass(*w, PING_RATE);
  QCOMPARE(failing.m_nBadPings, 1u);
  QVERIFY(!failing.m_bFailMode);
  QCOMPARE(Cell(*w, FAILING, 6), QString("OK"));
  Pass(*w, PING_RATE);
  QVERIFY(failing.m_bFailMode);
  STEP(ExpectAlertSound());
  // The mail program works off the event loop; its outcome comes back through it.
  QTRY_VERIFY_WITH_TIMEOUT(!failing.m_bEmailPending, 30000);
  QCOMPARE(m_smtp->Messages().size(), size_t(1));
  STEP(ExpectFailureEmail(m_smtp->Messages()[0]));
  QVERIFY(failing.m_bEmailSent);
  QVERIFY(failing.m_lastMail.bSent);
  QVERIFY(Row(*w, FAILING).toolTip(0).startsWith("Failed since "));
  QVERIFY(Row(*w, FAILING).toolTip(0).contains("\nLast email: sent "));
  QCOMPARE(Cell(*w, FAILING, 6), QString("FAIL"));
  QCOMPARE(Cell(*w, 0, 6), QString("OK"));
  QCOMPARE(RowImage(*w, FAILING), Picture(":/row_enabled_sent.svg"));
  QCOMPARE(RowImage(*w, 0), Picture(":/row_enabled.svg"));
  QCOMPARE(failing.m_history[static_cast<size_t>(failing.NewestIndex())].wValue, uint16_t(PING_TIMEOUT));

  // In failure mode it is pinged at the failure-mode rate; the others go on
  // at theirs.
  const uint32_t nPingsAtFailure = failing.m_nTotalPings;
  const uint32_t nSteadyPings = steady.m_nTotalPings;
  for (int s = PING_RATE; s < FAIL_PING_RATE; s += PING_RATE) Pass(*w, PING_RATE);
  QCOMPARE(failing.m_nTotalPings, nPingsAtFailure);
  QCOMPARE(steady.m_nTotalPings, nSteadyPings + FAIL_PING_RATE / PING_RATE - 1);
  Pass(*w, PING_RATE);
  QCOMPARE(failing.m_nTotalPings, nPingsAtFailure + 1);
  QCOMPARE(m_smtp->Messages().size(), size_t(1));

  // It answers again: back to normal after its consecutive good pings
  // (the first one after the failure-mode interval); the latch stays.
  STEP(SetAnswering(true));
  auto recover = [&] {
    for (int s = 0; s < FAIL_PING_RATE; s += PING_RATE) Pass(*w, PING_RATE);
    QVERIFY(failing.m_bFailMode);
    QCOMPARE(failing.m_nGoodRun, 1);
    Pass(*w, PING_RATE);
    QVERIFY(!failing.m_bFailMode);
    QCOMPARE(Cell(*w, FAILING, 6), QString("OK"));
  };
  STEP(recover());
  QCOMPARE(RowImage(*w, FAILING), Picture(":/row_enabled_sent.svg"));

  // A second failure plays the sound again but sends no e-mail.
  STEP(SetAnswering(false));
  Pass(*w, PING_RATE);
  Pass(*w, PING_RATE);
  QVERIFY(failing.m_bFailMode);
  STEP(ExpectAlertSound());
  QCOMPARE(m_smtp->Messages().size(), size_t(1));

  // Rst in its properties dialog re-arms the e-mail for the next failure.
  STEP(SetAnswering(true));
  STEP(recover());
  STEP(PressRstInProperties(*w));
  QVERIFY(!failing.m_bEmailSent);
  QCOMPARE(RowImage(*w, FAILING), Picture(":/row_enabled.svg"));
  STEP(SetAnswering(false));
  Pass(*w, PING_RATE);
  Pass(*w, PING_RATE);
  QVERIFY(failing.m_bFailMode);
  STEP(ExpectAlertSound());
  QTRY_VERIFY_WITH_TIMEOUT(!failing.m_bEmailPending, 30000);
  QCOMPARE(m_smtp->Messages().size(), size_t(2));
  STEP(ExpectFailureEmail(m_smtp->Messages()[1]));

  // The graph: the last slices hold the bad pings, the event bar shows Run.
  CGraphDlg* graph = OpenGraphOf(*w, FAILING);
  QVERIFY(graph != nullptr);
  const QImage before = graph->GraphImage().copy();
  const int width = before.width();
  const int height = before.height();
  const QColor bad = ColorOf(graph->Colors()[GC_BAD_PING]);
  const QColor run = ColorOf(graph->Colors()[GC_RUN]);
  auto badBarAt = [&](const QImage& image, int x) {
    return image.pixelColor(x, height - EVENT_BAR_HEIGHT - 10) == bad;
  };
  int nBadColumns = 0;
  for (int x = width - width / 10; x < width; ++x) nBadColumns += badBarAt(before, x) ? 1 : 0;
  QVERIFY2(nBadColumns > 0, "no bad-ping bar in the last tenth of the graph");
  bool bRunShown = false;
  for (int x = 0; x < width && !bRunShown; ++x) bRunShown = before.pixelColor(x, height - 5) == run;
  QVERIFY2(bRunShown, "the event bar shows no Run");
  const GraphViewModel viewBefore = graph->View();

  // Close: a stop event, and every target file written.
  std::vector<std::unique_ptr<TargetCopy>> inMemory;
  for (int i = 0; i < HOSTS; ++i) inMemory.push_back(CopyOf(w->Session().Targets()[i]));
  const int32_t tClose = m_clock.WallSeconds();
  const size_t nBoxes = answerer.m_seen.size();
  QVERIFY(w->close());
  QCOMPARE(answerer.m_seen.size(), nBoxes);  // no question, no warning
  w.reset();

  // Start again: the group reopens with the same statistics and history,
  // and the stop event behind it.
  w = std::make_unique<CMainDlg>(Services());
  w->show();
  QVERIFY(QTest::qWaitForWindowExposed(w.get()));
  QCOMPARE(w->windowTitle(), QString("Quillmere V1.21, road.qgf"));
  QCOMPARE(w->Session().Targets().m_nTargets, HOSTS);
  for (int i = 0; i < HOSTS; ++i) {
    const CTarget& t = w->Session().Targets()[i];
    const TargetCopy& m = *inMemory[static_cast<size_t>(i)];
    QCOMPARE(t.m_nTotalPings, m.nTotalPings);
    QCOMPARE(t.m_nBadPings, m.nBadPings);
    QCOMPARE(t.m_nMinPing, m.nMinPing);
    QCOMPARE(t.m_nAvgPing, m.nAvgPing);
    QCOMPARE(t.m_nMaxPing, m.nMaxPing);
    QCOMPARE(t.m_nAvgAccum, m.nAvgAccum);
    QCOMPARE(t.m_nHistoryPos, m.nHistoryPos + 1);
    QCOMPARE(t.m_bHistoryWrapped, m.bHistoryWrapped);
    for (int e = 0; e < HISTORY_SIZE; ++e) {
      const HistoryEntry& got = t.m_history[static_cast<size_t>(e)];
      const HistoryEntry want =
          e == m.nHistoryPos ? HistoryEntry{EVENT_STOP, tClose, 0} : m.history[static_cast<size_t>(e)];
      if (got.wEvent != want.wEvent || got.tTime != want.tTime || got.wValue != want.wValue) {
        QFAIL(qPrintable(QString("target %1, entry %2: %3/%4/%5, expected %6/%7/%8")
                             .arg(i)
                             .arg(e)
                             .arg(got.wEvent)
                             .arg(got.tTime)
                             .arg(got.wValue)
                             .arg(want.wEvent)
                             .arg(want.tTime)
                             .arg(want.wValue)));
      }
    }
  }
  QCOMPARE(RowImage(*w, FAILING), Picture(":/row_enabled.svg"));  // the latch is not stored

  // The graph opens on the same view and draws the same pings.
  graph = OpenGraphOf(*w, FAILING);
  QVERIFY(graph != nullptr);
  QCOMPARE(graph->View().m_tLeft, viewBefore.m_tLeft);
  QCOMPARE(graph->View().m_tRight, viewBefore.m_tRight);
  QCOMPARE(graph->View().m_nSpan, viewBefore.m_nSpan);
  const QImage after = graph->GraphImage();
  QCOMPARE(after.size(), before.size());
  QCOMPARE(after.copy(0, 0, width, height - EVENT_BAR_HEIGHT),
           before.copy(0, 0, width, height - EVENT_BAR_HEIGHT));
  QVERIFY(w->close());
  QVERIFY2(answerer.Count("TARGET FILE ERROR(s)") == 0, answerer.Describe().c_str());
}

QTEST_MAIN(FailureRoadTest)
#include "failure_road_test.moc"
