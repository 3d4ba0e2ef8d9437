// The failure e-mail as the main window sends it: real mail programs named
// by the "Mail Program" setting in a private settings store, the scheduler
// on the fake clock and network, the real properties dialog, offscreen.

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
#include <QtTest>
#include <functional>
#include <memory>

#include "storage/Profile.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeFileChooser.h"
#include "tests/support/FakeIcmpTransport.h"
#include "tests/support/FakePrompts.h"
#include "tests/support/FakeSoundPlayer.h"
#include "tests/support/GuiTest.h"
#include "tests/support/ScratchFolder.h"
#include "ui/main/MainDlg.h"
#include "ui/target/TargetDlg.h"

namespace {

constexpr const char* HANG_REASON = "The mail program did not finish within 1 second and was stopped.";

}  // namespace

class FailureMailTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();
  void monitoringGoesOnWhileTheMailProgramHangs();
  void propertiesDialogFollowsTheMailProgramAndShowsTheLastOutcome();
  void closingWhileAnEmailIsUnderWayEndsItsProgram();

 private:
  // The main window with one target at 127.0.0.1 that fails on its first bad
  // ping and e-mails ops@example.org; monitoring is not started.  The mail
  // program has mailBoundMs for each e-mail.
  std::unique_ptr<CMainDlg> MakeWindow(int mailBoundMs = 1000);
  CTarget& Target(CMainDlg& w) { return w.Session().Group().m_targets[0]; }
  // One pass after the target's interval, its ping answered or not.
  void Pass(CMainDlg& w, bool bAnswered) {
    m_transport->m_outcomes.push_back(bAnswered ? FakeIcmpTransport::Outcome::Reply(3)
                                                : FakeIcmpTransport::Outcome::Silence());
    m_clock.AdvanceMs(5000);
    w.Session().MonitorTick();
    QTRY_VERIFY_WITH_TIMEOUT(w.Session().PingsInFlight() == 0, 5000);
  }
  // Names the mail program in the settings; returns its path.
  std::string UseMailProgram(const std::string& name, const std::string& script) {
    const std::string path = m_folder->Write(name, "#!/bin/sh\n" + script, 0755);
    CProfile().WriteString("Settings", "Mail Program", path);
    return path;
  }
  std::string HangingScript() const {
    return "cat > /dev/null\necho $$ > '" + m_folder->File("pid") + "'\nsleep 300 &\necho $! > '" +
           m_folder->File("sleeper") + "'\nwait\n";
  }

  std::unique_ptr<QTemporaryDir> m_settingsDir;
  std::unique_ptr<ScratchFolder> m_folder;
  FakeClock m_clock;
  std::unique_ptr<FakeIcmpTransport> m_transport;
  FakePrompts m_prompts;
  FakeFileChooser m_files;
  FakeSoundPlayer m_sound;
};

void FailureMailTest::init() {
  m_settingsDir = std::make_unique<QTemporaryDir>();
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_settingsDir->path());
  CProfile().WriteInt("Settings", "Skip Welcome", 1);
  m_folder = std::make_unique<ScratchFolder>("failuremail");
  QVERIFY(!m_folder->Path().empty());
  m_transport = std::make_unique<FakeIcmpTransport>(m_clock);
  m_prompts = FakePrompts();
}

void FailureMailTest::cleanup() {
  m_transport.reset();
  m_folder.reset();
  m_settingsDir.reset();
}

std::unique_ptr<CMainDlg> FailureMailTest::MakeWindow(int mailBoundMs) {
  CMainDlg::Services services;
  services.pPrompts = &m_prompts;
  services.pFiles = &m_files;
  services.pSound = &m_sound;
  services.pClock = &m_clock;
  services.pTransport = m_transport.get();
  services.strBaseDir = m_folder->File("work");
  services.nMailSendTimeoutMs = mailBoundMs;
  auto w = std::make_unique<CMainDlg>(services);
  auto target = std::make_unique<CTarget>(m_clock);
  target->m_strIpAddress = "127.0.0.1";
  target->m_strFileName = "127_0_0_1.qtf";
  target->m_bEnabled = true;
  target->m_nPingRate = 5;
  target->m_nFailPingRate = 5;
  target->m_nMaxReplyTime = 1;
  target->m_nBadPingsForFail = 1;
  target->m_nGoodPingsToResume = 1;
  target->m_bSendEmail = true;
  target->m_strEmail = "ops@example.org";
  w->Session().Group().m_targets.m_pTargets[0] = std::move(target);
  w->Session().Group().m_targets.m_nTargets = 1;
  w->RefreshList();
  w->show();
  return w;
}

// The pass that raises the e-mail returns while the mail program still runs;
// the window's event loop goes on (its timers fire, the list repaints) until
// the bound kills the program, and the failed outcome reaches the row's
// tooltip with the latch clear.  A program named in the setting afterwards is
// used at the next failure without a restart.
void FailureMailTest::monitoringGoesOnWhileTheMailProgramHangs() {
  UseMailProgram("hangs", HangingScript());
  auto w = MakeWindow();
  QVERIFY(QTest::qWaitForWindowExposed(w.get()));
  CTarget& t = Target(*w);
  w->OnRunStop();
  Pass(*w, false);
  QVERIFY(t.m_bFailMode);
  QVERIFY(t.m_bEmailPending);
  // The row tells since when the target has failed, its quality window
  // (the one ping, lost), then how its e-mail goes.
  const QString since =
      "Failed since " + QDateTime::fromSecsSinceEpoch(m_clock.WallSeconds()).toString("yyyy-MM-dd hh:mm:ss");
  QCOMPARE(t.m_tFailModeSince, m_clock.WallSeconds());
  QCOMPARE(Row(*w, 0).toolTip(0), since +
                                      "\nLink quality: judged from 5 pings on, 1 so far"
                                      "\nLoss: 100.0 % (1 of 1 echo requests)"
                                      "\nLast email: being sent");

  int nTicks = 0;
  int nPaints = 0;
  QWidget* viewport = w->findChild<QTreeView*>("targetList")->viewport();
  struct PaintCounter : QObject {
    int* pPaints = nullptr;
    CTarget* pTarget = nullptr;
    bool eventFilter(QObject* watched, QEvent* event) override {
      if (event->type() == QEvent::Paint && pTarget->m_bEmailPending) ++*pPaints;
      return QObject::eventFilter(watched, event);
    }
  } counter;
  counter.pPaints = &nPaints;
  counter.pTarget = &t;
  viewport->installEventFilter(&counter);
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    if (!t.m_bEmailPending) return;
    ++nTicks;
    viewport->update();
  });
  ticker.start(10);
  QTRY_VERIFY_WITH_TIMEOUT(!t.m_bEmailPending, 20000);
  viewport->removeEventFilter(&counter);
  QVERIFY2(nTicks >= 5, qPrintable(QString::number(nTicks)));
  QVERIFY(nPaints >= 1);
  QVERIFY(WaitUntilProcessEnds(std::atoi(m_folder->Read("sleeper").c_str())));

  QVERIFY(!t.m_bEmailSent);
  QVERIFY(!t.m_lastMail.bSent);
  QCOMPARE(t.m_lastMail.nExitStatus, -1);
  QCOMPARE(t.m_lastMail.tTime, m_clock.WallSeconds());
  const QString failed = Row(*w, 0).toolTip(0);
  QVERIFY2(failed.startsWith(since + "\nLink quality: ") && failed.contains("\nLast email: failed ") &&
               failed.endsWith(QString("\n") + HANG_REASON),
           qPrintable(failed));
  QCOMPARE(Row(*w, 0).toolTip(3), failed);

  // Another program named while the window runs takes the next e-mail.
  const std::string recorder = UseMailProgram("records", "cat > '" + m_folder->File("message") + "'\n");
  Pass(*w, true);
  QVERIFY(!t.m_bFailMode);
  Pass(*w, false);
  QVERIFY(t.m_bFailMode);
  QTRY_VERIFY_WITH_TIMEOUT(!t.m_bEmailPending, 20000);
  QVERIFY(t.m_bEmailSent);
  QVERIFY(m_folder->Read("message").find("Subject: Quillmere Target Failure\n") != std::string::npos);
  QVERIFY2(Row(*w, 0).toolTip(0).startsWith("Failed since ") &&
               Row(*w, 0).toolTip(0).contains("\nLast email: sent "),
           qPrintable(Row(*w, 0).toolTip(0)));
  QCOMPARE(w->Session().MailProgram(), recorder);
}

// The properties dialog's Send Email controls follow the mail program as it
// is when the dialog opens, the e-mail test looks it up when pressed, and
// the dialog shows how the last e-mail went.
void FailureMailTest::propertiesDialogFollowsTheMailProgramAndShowsTheLastOutcome() {
  CProfile().WriteString("Settings", "Mail Program", m_folder->File("missing"));
  auto w = MakeWindow();
  QVERIFY(!w->Session().MapiAvailable());
  CTarget& t = Target(*w);
  t.m_lastMail = {m_clock.WallSeconds(), false, 75,
                  "msmtp: cannot connect to 127.0.0.1, port 1: Connection refused"};
  Row(*w, 0).setSelected(true);

  // Installed while the window runs: the next opening offers e-mail.
  const std::string program = UseMailProgram("sendmail", "cat > /dev/null\n");
  bool bChecked = false;
  {
    WhenShown<CTargetDlg> hand([&](CTargetDlg* dlg) {
      const RejectOnExit guard(dlg);
      QVERIFY(dlg->findChild<QCheckBox*>("sendEmailCheckBox")->isEnabled());
      auto* last = dlg->findChild<QLabel*>("lastMailLabel");
      QVERIFY2(last->text().startsWith("Last email: failed "), qPrintable(last->text()));
      QVERIFY2(last->toolTip().endsWith(
                   "\nExit status 75: msmtp: cannot connect to 127.0.0.1, port 1: Connection refused"),
               qPrintable(last->toolTip()));
      // An outcome that arrives while the dialog is open shows at once.
      t.m_lastMail = {m_clock.WallSeconds(), true, 0, ""};
      t.RefreshStatistics();
      QVERIFY2(last->text().startsWith("Last email: sent "), qPrintable(last->text()));
      // Gone again before Test Email is pressed: the test says so.
      QVERIFY(QFile::remove(QString::fromStdString(program)));
      dlg->findChild<QPushButton*>("testEmailButton")->click();
      QCOMPARE(m_prompts.m_shown.size(), size_t{1});
      QCOMPARE(m_prompts.m_shown[0].caption, "CAN'T COMPLY");
      QVERIFY(m_prompts.m_shown[0].text.find(program + ",\ndoes not exist.") != std::string::npos);
      bChecked = true;
    });
    w->OnProperties();
    QVERIFY(hand.Seen());
  }
  QVERIFY(bChecked);

  // And the opening after that no longer offers it.
  bool bDisabled = false;
  WhenShown<CTargetDlg> hand([&](CTargetDlg* dlg) {
    bDisabled = !dlg->findChild<QCheckBox*>("sendEmailCheckBox")->isEnabled();
    dlg->reject();
  });
  w->OnProperties();
  QVERIFY(hand.Seen());
  QVERIFY(bDisabled);
  QVERIFY(!w->Session().MapiAvailable());
}

// Closing the window while a failure e-mail is with the mail program does
// not wait for its bound (an hour here, so that a close that waited would
// outlast the test's time limit): the program and what it started are killed.
void FailureMailTest::closingWhileAnEmailIsUnderWayEndsItsProgram() {
  UseMailProgram("hangs", HangingScript());
  auto w = MakeWindow(3600 * 1000);
  w->OnRunStop();
  Pass(*w, false);
  QVERIFY(Target(*w).m_bEmailPending);
  QTRY_VERIFY_WITH_TIMEOUT(m_folder->Exists("sleeper"), 20000);
  QVERIFY(w->close());
  w.reset();
  QVERIFY(WaitUntilProcessEnds(std::atoi(m_folder->Read("pid").c_str())));
  QVERIFY(WaitUntilProcessEnds(std::atoi(m_folder->Read("sleeper").c_str())));
  QTest::qWait(50);  // any outcome still queued would arrive now, at a window that is gone
}

QTEST_MAIN(FailureMailTest)
#include "failure_mail_test.moc"
