/*
 * Drives the target dialog with mouse and keyboard events and compares three things: the texts in
 * its controls, the target it is bound to, and the message boxes it asked for. Each test fills in
 * m_new or the two-target group, calls Open(), and then works on m_dlg through the lookup helpers.
 * Pings go to a fake transport that runs on a fake clock, except in the one test that pings
 * loopback through a raw socket. The scheduler's part is played either by writing to the target
 * directly or by a real CScheduler on the same pinger. The dialog has to go before the targets,
 * which cleanup() sees to.
 */
#include <unistd.h>

#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "engine/monitor/Scheduler.h"
#include "engine/target/TargetList.h"
#include "session/QtPingDriver.h"
#include "storage/TargetFile.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeFailureMailer.h"
#include "tests/support/FakeFileChooser.h"
#include "tests/support/FakeIcmpTransport.h"
#include "tests/support/FakePrompts.h"
#include "tests/support/FakeSoundPlayer.h"
#include "tests/ui/quality_fixture.h"
#include "ui/dialogs/QuickTips.h"
#include "ui/platform/DateTimeText.h"
#include "ui/target/TargetDlg.h"

namespace {

// The scheduler wants a host to report to. These tests look at the dialog and the targets only, so
// the calls are dropped.
class QuietHost final : public IMonitorHost {
 public:
  void UpdateButtons() override {}
  void RefreshList() override {}
  void MonitoringChanged(bool) override {}
};

// Sets just the identity: address, host name and file name. Other fields keep the defaults of a
// new target, and the caller owns the result.
std::unique_ptr<CTarget> MakeTarget(const std::string& ip, const std::string& url, const std::string& file) {
  auto t = std::make_unique<CTarget>(StillClock());
  t->m_strIpAddress = ip;
  t->m_strUrl = url;
  t->m_strFileName = file;
  return t;
}

// The texts of the boxes in the order they were shown. As one list, a single comparison covers
// both the number of boxes and their wording.
QStringList Texts(const FakePrompts& prompts) {
  QStringList texts;
  for (const auto& shown : prompts.m_shown) texts << QString::fromStdString(shown.text);
  return texts;
}

}  // namespace

class TargetDlgTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void pingTestTakesTheAnsweringAddress_data();
  void pingTestTakesTheAnsweringAddress();
  void pingTestThatFindsNoNewTarget_data();
  void pingTestThatFindsNoNewTarget();
  void pingTestWithoutAddressOrUrl();
  void badNumberStopsAtItsControl_data();
  void badNumberStopsAtItsControl();
  void identityEditsDisableOk_data();
  void identityEditsDisableOk();
  void cancelPutsTheTargetBack_data();
  void cancelPutsTheTargetBack();
  void emailControlsFollowAvailability_data();
  void emailControlsFollowAvailability();
  void readoutsAndRst();
  void qualityReadoutsFollowTheWindow_data();
  void qualityReadoutsFollowTheWindow();
  void qualitySettingsAreShownAndTaken();
  void readoutsAreReadOnlyAndOutOfTheTabOrder();
  void logClearedShowsSecondsAndTheCentury_data();
  void logClearedShowsSecondsAndTheCentury();
  void clickedCheckBoxAndSettingAgree_data();
  void clickedCheckBoxAndSettingAgree();
  void storedTextsAreShownDecodedAndKeptByteForByte_data();
  void storedTextsAreShownDecodedAndKeptByteForByte();
  void loadTargetOfAValidFile_data();
  void loadTargetOfAValidFile();
  void loadTargetOfARefusedFile_data();
  void loadTargetOfARefusedFile();
  void statisticsFollowTheSchedulerForTheirTargetOnly();
  void monitoringGoesOnWhileThePingResultsBoxIsOpen();
  void f1ShowsTheQuickTips();
  void screenshots();

 private:
  // The group: A answers at 127.0.0.1; B was made from the name "ap.test".
  void MakeGroup();
  // Builds the context that each dialog is opened with; bMapi says whether e-mail counts as
  // available.
  TargetDlgContext Context(CPinger& pinger, bool bMapi = true);
  // Without a pinger of its own the dialog gets the fake one.
  CTargetDlg* Open(CTarget& target, bool bMapi = true, CPinger* pPinger = nullptr);
  template <typename T>
  T* Child(const char* name) const {
    // A misspelt or missing name ends the test program with that name, which is easier to trace
    // than a null pointer used later.
    T* child = m_dlg->findChild<T*>(name);
    if (child == nullptr) qFatal("no child %s", name);
    return child;
  }
  QLineEdit* Edit(const char* name) const { return Child<QLineEdit>(name); }
  QPushButton* Button(const char* name) const { return Child<QPushButton>(name); }
  // Sends a real click to the middle of the control, so it moves the focus, and a disabled control
  // ignores it, just as for the user.
  void Click(const char* name) const { QTest::mouseClick(Child<QWidget>(name), Qt::LeftButton); }
  // Presses Ping Test and waits for its ping to end (the dialog goes on
  // meanwhile; the event loop runs the ping engine).
  void PingTest() const {
    // If the dialog turns the input down, no ping is started and the wait below ends at once. That
    // makes the helper usable for tests of bad input as well.
    Click("pingTestButton");
    QTRY_VERIFY(!m_dlg->IsPingTestRunning());
  }
  // Root may open raw sockets; the test that needs one is skipped for other users.
  static bool HaveRawIcmp() { return geteuid() == 0; }
  static bool HaveIpv6Loopback() { return QFile::exists("/proc/sys/net/ipv6/conf/lo"); }

  FakeClock m_clock;
  std::unique_ptr<FakeIcmpTransport> m_transport;
  std::unique_ptr<CPinger> m_fakePinger;
  // Runs the fake pinger from the event loop, so a Ping Test comes to its end while the test
  // waits.
  std::unique_ptr<QtPingDriver> m_fakeDriver;
  FakePrompts m_prompts;
  FakeFileChooser m_files;
  FakeSoundPlayer m_sound;
  std::unique_ptr<TargetList> m_group;
  std::unique_ptr<CTarget> m_new;  // the main window's template target
  std::unique_ptr<QTemporaryDir> m_dir;
  // Declared last, so that it is also destroyed first if it is still there when the test object
  // goes: the dialog refers to the targets, the pinger and the fakes above.
  std::unique_ptr<CTargetDlg> m_dlg;
};

void TargetDlgTest::init() {
  // The pinger keeps using the transport and the driver the pinger, so they are built in this
  // order. cleanup() has already dropped the old pinger and driver, so nothing refers to the
  // transport that is replaced here.
  m_transport = std::make_unique<FakeIcmpTransport>(m_clock);
  m_fakePinger = std::make_unique<CPinger>(*m_transport, m_clock);
  m_fakeDriver = std::make_unique<QtPingDriver>(*m_fakePinger);
  m_prompts = FakePrompts();
  m_files = FakeFileChooser();
  m_sound = FakeSoundPlayer();
  m_group = std::make_unique<TargetList>();
  // Remade for each test, so one that leaves values in the template doesn't change the starting
  // point of the next.
  m_new = std::make_unique<CTarget>(m_clock);
  m_dir = std::make_unique<QTemporaryDir>();
  QVERIFY(m_dir->isValid());
}

void TargetDlgTest::cleanup() {
  m_dlg.reset();  // before the targets it is bound to
  // The driver before the pinger it works on.
  m_fakeDriver.reset();
  m_fakePinger.reset();
  m_group.reset();
  m_new.reset();
}

void TargetDlgTest::MakeGroup() {
  // Has no host name, so a Ping Test of this target goes to its address. The one below is asked by
  // its name, and the tests decide which address that name leads to.
  m_group->m_pTargets[0] = MakeTarget("127.0.0.1", "", "127_0_0_1.qtf");
  m_group->m_pTargets[1] = MakeTarget("127.0.0.2", "ap.test", "127_0_0_2.qtf");
  // The count is kept apart from the slots, so it has to be set to match what was filled in.
  m_group->m_nTargets = 2;
}

TargetDlgContext TargetDlgTest::Context(CPinger& pinger, bool bMapi) {
  TargetDlgContext c;
  // The context takes bare pointers to the fixture's members, which is why they have to live
  // longer than the dialog.
  c.pTargets = m_group.get();
  c.pPinger = &pinger;
  c.pPrompts = &m_prompts;
  c.pFiles = &m_files;
  c.pSound = &m_sound;
  c.pClock = &m_clock;
  c.bMapiAvailable = bMapi;
  c.strTargetsDir = m_dir->filePath("Targets/").toStdString();
  c.strWavDir = m_dir->filePath("WAV Files/").toStdString();
  // Looks for the mail program where there is none, so the result doesn't depend on what the test
  // machine has installed.
  c.lookUpMailProgram = [] { return CheckMailProgram("/nonexistent/sendmail"); };
  return c;
}

// Replaces the dialog of an earlier call. The new one is fully built before the old one is
// destroyed, so for a moment both exist.
CTargetDlg* TargetDlgTest::Open(CTarget& target, bool bMapi, CPinger* pPinger) {
  m_dlg = std::make_unique<CTargetDlg>(target, Context(pPinger ? *pPinger : *m_fakePinger, bMapi));
  m_dlg->show();
  // Focus checks and key events need an active window. If it doesn't become active, only a warning
  // is logged, and the focus checks that follow will tell.
  if (!QTest::qWaitForWindowActive(m_dlg.get())) qWarning("dialog not active");
  return m_dlg.get();
}

// Real pings on loopback: the address that answers becomes the target's.
void TargetDlgTest::pingTestTakesTheAnsweringAddress_data() {
  QTest::addColumn<QString>("ip");
  QTest::addColumn<QString>("url");
  QTest::addColumn<QString>("answering");
  QTest::addColumn<QString>("file");
  QTest::newRow("host name only") << ""
                                  << "localhost"
                                  << "127.0.0.1"
                                  << "127_0_0_1.qtf";
  QTest::newRow("host name wins over the typed address") << "127.0.0.9"
                                                         << "localhost"
                                                         << "127.0.0.1"
                                                         << "127_0_0_1.qtf";
  QTest::newRow("address only") << "127.0.0.7"
                                << ""
                                << "127.0.0.7"
                                << "127_0_0_7.qtf";
  // IPv6: the address as the system writes it, the colons of the file name
  // replaced.
  QTest::newRow("IPv6 loopback") << "0:0::1"
                                 << ""
                                 << "::1"
                                 << "--1.qtf";
}

void TargetDlgTest::pingTestTakesTheAnsweringAddress() {
  // The fake transport can't show that real replies are read properly, so this test uses the
  // system's own ICMP.
  if (!HaveRawIcmp()) QSKIP("real pings need a raw ICMP socket (run as root)");
  QFETCH(QString, ip);
  QFETCH(QString, url);
  QFETCH(QString, answering);
  QFETCH(QString, file);
  if (answering.contains(':') && !HaveIpv6Loopback()) QSKIP("this system has no IPv6 loopback");
  CPinger pinger;
  QtPingDriver driver(pinger);
  // Opened in add mode with the real pinger in place of the fake one.
  Open(*m_new, true, &pinger);
  Edit("ipAddressEdit")->setText(ip);
  Edit("urlEdit")->setText(url);
  PingTest();

  QCOMPARE(Texts(m_prompts), QStringList{"Ping Successful"});
  QCOMPARE(m_prompts.m_shown[0].caption, "Ping Results");
  // The answer has to reach both the edits and the target itself, since a successful Ping Test
  // writes the new identity at once and not only on OK.
  QCOMPARE(Edit("ipAddressEdit")->text(), answering);
  QCOMPARE(Edit("fileNameEdit")->text(), file);
  QCOMPARE(QString::fromStdString(m_new->m_strIpAddress), answering);
  QCOMPARE(QString::fromStdString(m_new->m_strFileName), file);
  // The host name stays as it was typed; only the address and the file name follow the answer.
  QCOMPARE(QString::fromStdString(m_new->m_strUrl), url);
  QVERIFY(Button("okButton")->isEnabled());
  // The focus moves to OK, so that Enter takes the tested target.
  QVERIFY(Button("okButton")->hasFocus());
}

void TargetDlgTest::pingTestThatFindsNoNewTarget_data() {
  QTest::addColumn<int>("editIndex");  // -1: add a new target
  QTest::addColumn<QString>("url");
  QTest::addColumn<QString>("nameAnswersFrom");  // "": no answer at all
  QTest::addColumn<QStringList>("boxes");
  QTest::addColumn<bool>("okAfter");
  QTest::addColumn<QString>("ipAfter");
  QTest::addColumn<QString>("fileAfter");
  const QString dup = "127.0.0.1 is already in the list";
  QTest::newRow("add: answer from a target of the group")
      << -1 << "ap.test"
      << "127.0.0.1" << QStringList{"Ping Successful", dup} << false << ""
      << "";
  QTest::newRow("edit: answer from another target")
      << 1 << "ap.test"
      << "127.0.0.1" << QStringList{"Ping Successful", dup} << false << "127.0.0.2"
      << "127_0_0_2.qtf";
  // A target being edited is no duplicate of itself, so an answer from its own address is fine.
  QTest::newRow("edit: answer from itself") << 0 << ""
                                            << "" << QStringList{"Ping Successful"} << true << "127.0.0.1"
                                            << "127_0_0_1.qtf";
  QTest::newRow("edit: answer from a new address")
      << 1 << "ap.test"
      << "127.0.0.3" << QStringList{"Ping Successful"} << true << "127.0.0.3"
      << "127_0_0_3.qtf";
  // Without an answer nothing is known about the identity, so the target is left alone and OK is
  // off.
  QTest::newRow("edit: no answer") << 1 << "ap.test"
                                   << "" << QStringList{"Timeout"} << false << "127.0.0.2"
                                   << "127_0_0_2.qtf";
}

void TargetDlgTest::pingTestThatFindsNoNewTarget() {
  QFETCH(int, editIndex);
  QFETCH(QString, url);
  QFETCH(QString, nameAnswersFrom);
  QFETCH(QStringList, boxes);
  QFETCH(bool, okAfter);
  QFETCH(QString, ipAfter);
  QFETCH(QString, fileAfter);
  MakeGroup();
  // The names that the fake transport can resolve.
  m_transport->m_names = {"ap.test"};
  // An empty answer means silence only in rows that ask by name. The row without a name leaves the
  // automatic echo on, as its target has to answer from its own address.
  if (nameAnswersFrom.isEmpty() && !url.isEmpty()) {
    m_transport->m_bAutoEcho = false;
  } else if (!nameAnswersFrom.isEmpty()) {
    m_transport->m_resolvedAddr = FakeIcmpTransport::Addr(qPrintable(nameAnswersFrom));
  }
  CTarget& target = editIndex < 0 ? *m_new : (*m_group)[editIndex];
  Open(target);
  // While editing, the name is already in the target, and its edit is disabled for the user.
  if (editIndex < 0) Edit("urlEdit")->setText(url);
  PingTest();

  QCOMPARE(Texts(m_prompts), boxes);
  QCOMPARE(m_prompts.m_shown[0].caption, "Ping Results");
  if (boxes.size() > 1) QCOMPARE(m_prompts.m_shown[1].caption, "Duplicate Target");
  // All of these are plain notices, a duplicate or a time-out included.
  for (const auto& shown : m_prompts.m_shown) QVERIFY(shown.icon == PromptIcon::none);
  QCOMPARE(Button("okButton")->isEnabled(), okAfter);
  QCOMPARE(QString::fromStdString(target.m_strIpAddress), ipAfter);
  QCOMPARE(QString::fromStdString(target.m_strFileName), fileAfter);
}

void TargetDlgTest::pingTestWithoutAddressOrUrl() {
  Open(*m_new);
  PingTest();
  QCOMPARE(Texts(m_prompts), QStringList{"Please specify an IP address and/or a URL"});
  QCOMPARE(m_prompts.m_shown[0].caption, "Incomplete Data");
  // The input is checked before the engine is asked, so the transport saw nothing.
  QVERIFY(m_transport->m_log.empty());
  QVERIFY(Edit("ipAddressEdit")->hasFocus());
}

void TargetDlgTest::badNumberStopsAtItsControl_data() {
  QTest::addColumn<QStringList>("typed");  // "edit=text" pairs
  QTest::addColumn<QString>("message");
  QTest::addColumn<QString>("focus");
  QTest::addColumn<bool>("viaOk");  // edit mode and OK, else add mode and Ping Test
  // One above the upper limit. The same value is tried with Ping Test here and with OK in the next
  // row, as both read the numbers through the same checks.
  QTest::newRow("ping size 1025") << QStringList{"pingSizeEdit=1025"}
                                  << "Please enter an integer between 8 and 1024."
                                  << "pingSizeEdit" << false;
  QTest::newRow("ping size 1025 on OK")
      << QStringList{"pingSizeEdit=1025"} << "Please enter an integer between 8 and 1024."
      << "pingSizeEdit" << true;
  QTest::newRow("ping rate not a number") << QStringList{"pingRateEdit=ten"} << "Please enter an integer."
                                          << "pingRateEdit" << false;
  // A fraction isn't cut down to 7; it counts as no integer at all.
  QTest::newRow("fail ping rate with a fraction")
      << QStringList{"failPingRateEdit=7.5"} << "Please enter an integer."
      << "failPingRateEdit" << true;
  // An empty edit is an error as well and doesn't stand for 0 or for the old value.
  QTest::newRow("empty good pings") << QStringList{"goodPingsToResumeEdit="} << "Please enter an integer."
                                    << "goodPingsToResumeEdit" << true;
  // Twenty nines don't fit into an int. They are still digits, so the message names the range and
  // doesn't say that this is no integer.
  QTest::newRow("huge max reply time")
      << QStringList{"maxReplyTimeEdit=99999999999999999999"} << "Please enter an integer between 1 and 10."
      << "maxReplyTimeEdit" << false;
  // One below the lower limit of 60 seconds.
  QTest::newRow("quality window below a minute")
      << QStringList{"qualityWindowEdit=59"} << "Please enter an integer between 60 and 3600."
      << "qualityWindowEdit" << true;
  // The loss limits end at 99 percent, so a limit of 100 is refused.
  QTest::newRow("warning loss of every packet")
      << QStringList{"warnLossEdit=100"} << "Please enter an integer between 0 and 99."
      << "warnLossEdit" << true;
  QTest::newRow("critical round trip past ten seconds")
      << QStringList{"critRttEdit=10001"} << "Please enter an integer between 0 and 10000."
      << "critRttEdit" << false;
  QTest::newRow("negative jitter") << QStringList{"warnJitterEdit=-1"}
                                   << "Please enter an integer between 0 and 10000."
                                   << "warnJitterEdit" << true;
  QTest::newRow("six retries") << QStringList{"retriesEdit=6"} << "Please enter an integer between 0 and 5."
                               << "retriesEdit" << true;
  QTest::newRow("retries not a number") << QStringList{"retriesEdit=two"} << "Please enter an integer."
                                        << "retriesEdit" << false;
  // Both values are out of range, 9 of at most 5 and 101 of at most 100. Only one box comes, for
  // the good pings, although the retries were typed first.
  QTest::newRow("the stored settings before the quality settings")
      << QStringList{"retriesEdit=9", "goodPingsToResumeEdit=101"}
      << "Please enter an integer between 1 and 100."
      << "goodPingsToResumeEdit" << true;
  // All three are bad, and the ping rate is named: what counts is the order in which the dialog
  // reads its edits, not the order of typing. 4 is one below its limit of 5.
  QTest::newRow("first bad one in exchange order")
      << QStringList{"badPingsForFailEdit=0", "pingRateEdit=4", "failPingRateEdit=601"}
      << "Please enter an integer between 5 and 600."
      << "pingRateEdit" << true;
}

void TargetDlgTest::badNumberStopsAtItsControl() {
  QFETCH(QStringList, typed);
  QFETCH(QString, message);
  QFETCH(QString, focus);
  QFETCH(bool, viaOk);
  MakeGroup();
  // OK can be pressed only with a target that is already complete, so those rows edit one of the
  // group. The others add a new one.
  CTarget& target = viaOk ? (*m_group)[0] : *m_new;
  Open(target);
  // Gives the Ping Test something to ask, so that the bad number is the only thing that can stop
  // it.
  if (!viaOk) Edit("urlEdit")->setText("ap.test");
  for (const QString& pair : typed) {
    // split() keeps empty parts, so "goodPingsToResumeEdit=" gives an empty second part and clears
    // the edit.
    const QStringList parts = pair.split('=');
    Edit(qPrintable(parts[0]))->setText(parts[1]);
  }
  if (viaOk) {
    Click("okButton");
  } else {
    PingTest();
  }

  QCOMPARE(Texts(m_prompts), QStringList{message});
  QCOMPARE(m_prompts.m_shown[0].caption, "Quillmere");
  QVERIFY(m_prompts.m_shown[0].icon == PromptIcon::warning);
  // The user is put straight into the edit that has to be mended.
  QCOMPARE(QApplication::focusWidget(), Edit(qPrintable(focus)));
  QVERIFY(m_transport->m_log.empty());  // no ping was sent
  QVERIFY(m_dlg->isVisible());
  // The dialog hasn't been finished in either way: it stays open with what was typed.
  QCOMPARE(m_dlg->result(), 0);
}

// Mended: only a changed identity needs a new Ping Test.  Passing through
// the TTL or maximum reply time edit (clicking or tabbing into it) leaves OK
// as it was, so that an edit of a target whose host is down is not lost.
void TargetDlgTest::identityEditsDisableOk_data() {
  QTest::addColumn<bool>("editMode");
  QTest::addColumn<QString>("edit");
  QTest::addColumn<QString>("typed");  // "": only passed through
  QTest::addColumn<bool>("disables");
  // The description doesn't tell which host is pinged, and neither do the ping rate and the e-mail
  // address in the next rows, so OK stays on.
  QTest::newRow("edit: description changed") << true << "descriptionEdit"
                                             << "Mast" << false;
  QTest::newRow("edit: ping rate changed") << true << "pingRateEdit"
                                           << "60" << false;
  QTest::newRow("edit: e-mail changed") << true << "emailEdit"
                                        << "noc@example.org" << false;
  QTest::newRow("edit: TTL passed through") << true << "ttlEdit"
                                            << "" << false;
  // Compared as a number: " 020" is the 20 that was there before, in spite of the blank and the
  // zero.
  QTest::newRow("edit: TTL typed as it was") << true << "ttlEdit"
                                             << " 020" << false;
  QTest::newRow("edit: TTL changed") << true << "ttlEdit"
                                     << "30" << true;
  // A text that isn't a number can't equal the old value, so it counts as a change.
  QTest::newRow("edit: TTL not a number") << true << "ttlEdit"
                                          << "3o" << true;
  QTest::newRow("edit: max reply time passed through") << true << "maxReplyTimeEdit"
                                                       << "" << false;
  QTest::newRow("edit: max reply time changed") << true << "maxReplyTimeEdit"
                                                << "2" << true;
  QTest::newRow("add: IP address passed through") << false << "ipAddressEdit"
                                                  << "" << false;
  QTest::newRow("add: IP address changed") << false << "ipAddressEdit"
                                           << "127.0.0.7" << true;
  QTest::newRow("add: URL passed through") << false << "urlEdit"
                                           << "" << false;
  QTest::newRow("add: URL changed") << false << "urlEdit"
                                    << "ap2.test" << true;
}

void TargetDlgTest::identityEditsDisableOk() {
  QFETCH(bool, editMode);
  QFETCH(QString, edit);
  QFETCH(QString, typed);
  QFETCH(bool, disables);
  MakeGroup();
  m_transport->m_names = {"ap.test", "ap2.test"};
  m_transport->m_resolvedAddr = FakeIcmpTransport::Addr(editMode ? "127.0.0.2" : "127.0.0.6");
  CTarget& target = editMode ? (*m_group)[1] : *m_new;
  // The e-mail edit is enabled only while e-mail is switched on, and one of the rows types into
  // it.
  target.m_bSendEmail = true;
  target.m_bSpecsFromFile = true;  // carried over from an earlier Add
  Open(target);
  QCOMPARE(m_dlg->windowTitle(), editMode ? "Target Properties" : "Add Target");
  QCOMPARE(Edit("ipAddressEdit")->isEnabled(), !editMode);
  QCOMPARE(Edit("urlEdit")->isEnabled(), !editMode);
  QCOMPARE(Button("loadTargetButton")->isVisible(), !editMode);
  // A target of the group has been tested before, so OK is on from the start; a new one has to
  // earn it through a Ping Test or a loaded file.
  QCOMPARE(Button("okButton")->isEnabled(), editMode);
  QCOMPARE(target.m_bEditMode, editMode);
  QCOMPARE(target.m_bAddMode, !editMode);
  if (!editMode) {
    // Load Target makes OK available for the identity of the file.
    const std::unique_ptr<CTarget> stored = MakeTarget("127.0.0.6", "ap.test", "127_0_0_6.qtf");
    const std::string path = m_dir->filePath("127_0_0_6.qtf").toStdString();
    std::string error;
    QVERIFY(WriteTargetFile(path, *stored, error));
    m_files.m_paths = {path};
    Click("loadTargetButton");
    QVERIFY(Button("okButton")->isEnabled());
    // From here on both modes start alike, with OK enabled and the flag set, so the same steps can
    // follow for each.
    QVERIFY(target.m_bSpecsFromFile);
  }

  // Into the edit and out again with Tab, typing on the way.
  QLineEdit* field = Edit(qPrintable(edit));
  // Kept so that the old text can be typed back in later.
  const QString before = field->text();
  Click(qPrintable(edit));
  QVERIFY(field->hasFocus());
  // Just clicking into the edit changes nothing.
  QVERIFY(Button("okButton")->isEnabled());
  if (!typed.isEmpty()) {
    field->selectAll();
    QTest::keyClicks(field, typed);
  }
  // Leaving the edit is tested too, because that is where passing through must not count as a
  // change.
  QTest::keyClick(field, Qt::Key_Tab);
  QVERIFY(!field->hasFocus());
  QCOMPARE(Button("okButton")->isEnabled(), !disables);
  // The flag goes with OK: once the identity is changed, the target no longer has the
  // specifications from its file.
  QCOMPARE(target.m_bSpecsFromFile, !disables);
  if (disables) {
    // Enter is OK, which does nothing while disabled.
    QTest::keyClick(field, Qt::Key_Return);
    QVERIFY(m_dlg->isVisible());
    QCOMPARE(m_dlg->result(), 0);
    // Typing the value back makes OK available again; a Ping Test of the
    // changed value does too.
    field->selectAll();
    QTest::keyClicks(field, before);
    QVERIFY(Button("okButton")->isEnabled());
    field->selectAll();
    QTest::keyClicks(field, typed);
    // Typing the changed value again turns OK off a second time: the comparison is with the
    // identity last accepted, however often the edit is changed.
    QVERIFY(!Button("okButton")->isEnabled());
    // "3o" can't be pinged, as the number check would stop the Ping Test. That row gets its old
    // value back instead, so that each row ends with OK enabled.
    if (edit != "ttlEdit" || typed == "30") {
      PingTest();
      QVERIFY(Button("okButton")->isEnabled());
    } else {
      field->selectAll();
      QTest::keyClicks(field, before);
    }
  }
  // Enter in an edit acts as OK now that it is enabled, in contrast to the disabled case above.
  Click("descriptionEdit");
  QTest::keyClick(Edit("descriptionEdit"), Qt::Key_Return);
  QVERIFY(!m_dlg->isVisible());
  QCOMPARE(m_dlg->result(), int(QDialog::Accepted));
  if (edit == "ttlEdit" && typed == "30") QCOMPARE(target.m_nTtl, 30);
}

// Mended: Cancel, Escape and the close box put back all that the dialog
// changed, though Ping Test and the check boxes wrote it into the target.
void TargetDlgTest::cancelPutsTheTargetBack_data() {
  QTest::addColumn<QString>("how");
  QTest::newRow("Cancel button") << "cancel";
  QTest::newRow("Escape") << "escape";
  QTest::newRow("close box") << "close";
  QTest::newRow("OK keeps the changes") << "ok";
}

void TargetDlgTest::cancelPutsTheTargetBack() {
  QFETCH(QString, how);
  MakeGroup();
  m_transport->m_names = {"ap.test"};
  // An address that no target of the group has, so the Ping Test succeeds and gives the target a
  // new identity, which Cancel then has to take back.
  m_transport->m_resolvedAddr = FakeIcmpTransport::Addr("127.0.0.5");
  CTarget& target = (*m_group)[1];
  target.m_strDescription = "Mast";
  target.m_nPingRate = 10;
  // Needed for the click on Rst below, as the button is enabled only after a failure e-mail has
  // gone out.
  target.m_bEmailSent = true;
  Open(target);

  Edit("descriptionEdit")->setText("Mast, north side");
  Edit("pingRateEdit")->setText("60");
  Edit("qualityWindowEdit")->setText("120");
  Edit("critLossEdit")->setText("40");
  Edit("retriesEdit")->setText("2");
  // A click on a check box takes over the other fields as well, so the target has changed long
  // before OK. That is why Cancel needs the old values.
  Click("playWavCheckBox");
  QCOMPARE(target.m_nPingRate, 60);  // the click took every value
  QCOMPARE(target.m_side.nQualityWindowS, 120);
  QCOMPARE(target.m_side.nRetries, 2);
  Click("emailOnCriticalCheckBox");
  QVERIFY(target.m_side.bEmailOnCritical);
  QVERIFY(target.m_bPlayWav);
  QVERIFY(Button("selectWavButton")->isEnabled());
  Click("selectWavButton");  // the file dialog is cancelled
  // Without a chosen file nothing is played and the dialog goes on.
  QVERIFY(m_sound.m_played.empty());
  // The file itself is never made. It is enough that its path is handed on, as the sound player is
  // a fake.
  const std::string wav = m_dir->filePath("alarm.wav").toStdString();
  m_files.m_paths = {wav};
  Click("selectWavButton");
  QCOMPARE(m_files.m_requests.back().initialName, m_dir->filePath("WAV Files/*.wav").toStdString());
  QCOMPARE(m_files.m_requests.back().defaultExtension, "wav");
  // The chosen sound is played once, so the user hears what was picked.
  QCOMPARE(m_sound.m_played, std::vector<std::string>{wav});
  Click("maxReplyTimeEdit");
  PingTest();
  // Ping Test has written the new identity into the target already, before the dialog is closed.
  QCOMPARE(target.m_strIpAddress, "127.0.0.5");
  QCOMPARE(target.m_strFileName, "127_0_0_5.qtf");
  Click("rstButton");
  // Meanwhile the scheduler pings the target.
  target.m_nTotalPings = 7;
  // These writes come from outside the dialog while it is open. Putting the target back must not
  // be done by copying the whole old state over it, or the pings counted meanwhile would be lost.
  target.RecordEvent(EVENT_GOOD_PING, 3);
  target.m_side.nPacketsSent = 9;
  target.m_side.nMinRttUs = 2950;

  if (how == "cancel") Click("cancelButton");
  if (how == "escape") QTest::keyClick(m_dlg.get(), Qt::Key_Escape);
  if (how == "close") m_dlg->close();
  if (how == "ok") Click("okButton");
  QVERIFY(!m_dlg->isVisible());
  // The dialog takes itself off the target when it closes. The pointer would otherwise lead a
  // later refresh to a dialog that has gone.
  QVERIFY(target.m_pStatisticsView == nullptr);
  QVERIFY(!target.m_bEmailSent);  // Rst is done at once
  QCOMPARE(target.m_nTotalPings, 7u);
  // One event was recorded, so the history stands at 1, after Cancel as well as after OK.
  QCOMPARE(target.m_nHistoryPos, 1);
  // The records beside the target file are the scheduler's, whatever the dialog ends with.
  QCOMPARE(target.m_side.nPacketsSent, uint64_t{9});
  QCOMPARE(target.m_side.nMinRttUs, 2950u);
  if (how == "ok") {
    QCOMPARE(target.m_strDescription, "Mast, north side");
    QCOMPARE(target.m_nPingRate, 60);
    QCOMPARE(target.m_side.nQualityWindowS, 120);
    QCOMPARE(target.m_side.nCritLossPercent, 40);
    QCOMPARE(target.m_side.nRetries, 2);
    QVERIFY(target.m_side.bEmailOnCritical);
    QCOMPARE(target.m_strWavFile, wav);
    QCOMPARE(target.m_strIpAddress, "127.0.0.5");
    QCOMPARE(target.m_strFileName, "127_0_0_5.qtf");
    // The rest checks the three ways of leaving without taking the changes.
    return;
  }
  QCOMPARE(m_dlg->result(), int(QDialog::Rejected));
  QCOMPARE(target.m_strDescription, "Mast");
  QCOMPARE(target.m_nPingRate, 10);
  // 300 seconds, 60 percent and no retries are the defaults of a new target, which this one had
  // when the dialog was opened.
  QCOMPARE(target.m_side.nQualityWindowS, 300);
  QCOMPARE(target.m_side.nCritLossPercent, 60);
  QCOMPARE(target.m_side.nRetries, 0);
  QVERIFY(!target.m_side.bEmailOnCritical);
  QVERIFY(!target.m_bPlayWav);
  // Even the sound file that was chosen and played is forgotten.
  QCOMPARE(target.m_strWavFile, "");
  QCOMPARE(target.m_strIpAddress, "127.0.0.2");
  QCOMPARE(target.m_strUrl, "ap.test");
  QCOMPARE(target.m_strFileName, "127_0_0_2.qtf");
  // The reply of the Ping Test goes as well, so the target doesn't keep an answer from an address
  // it no longer has.
  QCOMPARE(target.m_testReply.dwReplyAddr, 0u);
}

// The e-mail address serves the failure e-mail and the e-mail on critical
// quality: its edit is enabled while e-mail can be sent and either is on.
void TargetDlgTest::emailControlsFollowAvailability_data() {
  QTest::addColumn<bool>("mapi");
  QTest::addColumn<bool>("sendEmail");
  QTest::addColumn<bool>("onCritical");
  // Without mail the check boxes are disabled but still show what is stored, so the setting of a
  // file from another machine isn't lost to sight.
  QTest::newRow("no mail, send on") << false << true << false;
  QTest::newRow("no mail, send off") << false << false << false;
  QTest::newRow("no mail, on critical") << false << false << true;
  QTest::newRow("mail, send on") << true << true << false;
  QTest::newRow("mail, send off") << true << false << false;
  QTest::newRow("mail, on critical only") << true << false << true;
  QTest::newRow("mail, both") << true << true << true;
}

void TargetDlgTest::emailControlsFollowAvailability() {
  QFETCH(bool, mapi);
  QFETCH(bool, sendEmail);
  QFETCH(bool, onCritical);
  m_new->m_bSendEmail = sendEmail;
  m_new->m_side.bEmailOnCritical = onCritical;
  Open(*m_new, mapi);
  auto* critical = Child<QCheckBox>("emailOnCriticalCheckBox");
  QCOMPARE(Child<QCheckBox>("sendEmailCheckBox")->isEnabled(), mapi);
  QCOMPARE(Child<QCheckBox>("sendEmailCheckBox")->isChecked(), sendEmail);
  QCOMPARE(critical->isEnabled(), mapi);
  QCOMPARE(critical->isChecked(), onCritical);
  // Both conditions count: e-mail has to be available, and at least one of its two uses has to be
  // on.
  QCOMPARE(Edit("emailEdit")->isEnabled(), mapi && (sendEmail || onCritical));
  // The test button stays enabled even without mail.
  QVERIFY(Button("testEmailButton")->isEnabled());
  if (mapi) {
    Click("sendEmailCheckBox");
    QCOMPARE(m_new->m_bSendEmail, !sendEmail);
    // Only the first setting has been toggled here. In the row "mail, both", sending is now off,
    // but the mail on critical quality keeps the edit enabled.
    QCOMPARE(Edit("emailEdit")->isEnabled(), !sendEmail || onCritical);
    Click("emailOnCriticalCheckBox");
    QCOMPARE(m_new->m_side.bEmailOnCritical, !onCritical);
    // Now both are toggled. "mail, both" ends with both off and the edit disabled, while "mail,
    // send off" ends with both on and the edit enabled.
    QCOMPARE(Edit("emailEdit")->isEnabled(), !sendEmail || !onCritical);
  }
}

void TargetDlgTest::readoutsAndRst() {
  m_new->m_timeLogCleared = OleDateTime{OleDateTime::valid, 45000.5};  // 2023-03-15 12:00
  Open(*m_new);
  // A new target starts with a minimum of 32768, so that any real round trip is lower, and the
  // readout shows that number as it is.
  QCOMPARE(Edit("minPingEdit")->text(), "32768");
  QCOMPARE(Edit("totalPingsEdit")->text(), "0");
  // No share can be worked out from zero pings, so dashes stand there in place of a percentage.
  QCOMPARE(Edit("stabilityEdit")->text(), "---");
  QCOMPARE(Edit("logClearedEdit")->text(),
           DateTimeText(QDateTime(QDate(2023, 3, 15), QTime(12, 0), Qt::UTC)));
  // There is nothing to reset until a failure e-mail has been sent.
  QVERIFY(!Button("rstButton")->isEnabled());

  m_new->m_bEmailSent = true;  // a failure e-mail goes out while the dialog is open
  // Setting the flag alone doesn't reach the dialog; the refresh is what makes it look at the
  // target again.
  m_new->RefreshStatistics();
  QVERIFY(Button("rstButton")->isEnabled());
  Click("rstButton");
  QVERIFY(!Button("rstButton")->isEnabled());
  // Rst works on the target at once and doesn't wait for OK.
  QVERIFY(!m_new->m_bEmailSent);
}

// The statistics and link quality readouts look read-only (the window's colour behind
// the text) and Tab passes them by; a click still reaches them for copying.
// The quality window's figures and the round trips to the microsecond, as
// the scheduler leaves them after a ping (RefreshStatistics): the readouts
// in whole ms keep their texts beside them.
void TargetDlgTest::qualityReadoutsFollowTheWindow_data() {
  QTest::addColumn<int>("pings");
  QTest::addColumn<int>("lost");
  QTest::addColumn<int>("rttUs");
  QTest::addColumn<int>("jitterUs");  // added to every second round trip
  // Figures under one millisecond are shown with three decimals, so 45 microseconds read 0.045 ms.
  // From one millisecond on a single decimal is left, so 640000 microseconds read 640.0 ms.
  QTest::addColumn<QStringList>(
      "shown");  // level, loss, lost, mean, median, 95th percentile, jitter, deviation
  // With no pings there is nothing to divide by, so each figure is shown as dashes instead of a
  // zero.
  QTest::newRow("empty window") << 0 << 0 << 0 << 0
                                << QStringList{"---", "---", "---", "---", "---", "---", "---", "---"};
  // Two pings are enough for the figures but not for a verdict on the level.
  QTest::newRow("not yet judged") << 2 << 0 << 45 << 0
                                  << QStringList{"Not yet",  "0.0 %",    "0 of 2",   "0.045 ms",
                                                 "0.045 ms", "0.045 ms", "0.000 ms", "0.000 ms"};
  // The round trips alternate between 45 and 55 microseconds, three of each. The mean is 50 and
  // each lies 5 from it, which gives the deviation; each differs from the next by 10, which gives
  // the jitter. The median of the six is 45, the lower of the two middle values.
  QTest::newRow("a LAN in microseconds")
      << 6 << 0 << 45 << 10
      << QStringList{"OK", "0.0 %", "0 of 6", "0.050 ms", "0.045 ms", "0.055 ms", "0.010 ms", "0.005 ms"};
  // Seven answered: 3, 4, 3, 4, 3, 4, 3 ms; mean 3.43, deviation 0.495.
  QTest::newRow("warning by loss") << 10 << 3 << 3000 << 1000
                                   << QStringList{"Warning", "30.0 %", "3 of 10", "3.4 ms",
                                                  "3.0 ms",  "4.0 ms", "1.0 ms",  "0.495 ms"};
  // Nothing is lost and nothing varies, so the round trip of 640 ms alone makes the level critical
  // under the default limits.
  QTest::newRow("critical by round trip")
      << 5 << 0 << 640000 << 0 << QStringList{"Critical", "0.0 %",    "0 of 5",   "640.0 ms",
                                              "640.0 ms", "640.0 ms", "0.000 ms", "0.000 ms"};
}

void TargetDlgTest::qualityReadoutsFollowTheWindow() {
  QFETCH(int, pings);
  QFETCH(int, lost);
  QFETCH(int, rttUs);
  QFETCH(int, jitterUs);
  QFETCH(QStringList, shown);
  MakeGroup();
  CTarget& target = (*m_group)[0];
  Open(target);
  // Checked before any figures are fed in, so that the texts compared below can't have been there
  // from the start.
  for (const char* name : {"minRttUsEdit", "avgRttUsEdit", "maxRttUsEdit", "qualityLevelEdit", "meanRttEdit"})
    QCOMPARE(Edit(name)->text(), QString("---"));
  // The scheduler pings meanwhile.
  FeedQuality(target, pings, lost, static_cast<uint32_t>(rttUs), static_cast<uint32_t>(jitterUs));
  // The whole milliseconds and the microseconds are separate fields of the target. 42 microseconds
  // round down to a minimum of 0 ms, and the finer readout beside it still shows 0.042.
  target.m_nMinPing = 0;
  target.m_nAvgPing = 4;
  target.m_nMaxPing = 318;
  target.m_side.nMinRttUs = 42;
  target.m_side.nMaxRttUs = 318450;
  // The average is worked out from sum and count: 12630 microseconds over 3 pings is 4210, shown
  // as 4.210.
  target.m_side.nRttUsSum = 4210 * 3;
  target.m_side.nRttUsCount = 3;
  // Only this call brings the new figures into the dialog, as it does after a ping of the
  // scheduler.
  target.RefreshStatistics();
  const char* const names[] = {"qualityLevelEdit", "lossEdit",   "packetsLostEdit", "meanRttEdit",
                               "medianRttEdit",    "p95RttEdit", "jitterEdit",      "mdevEdit"};
  QStringList texts;
  for (const char* name : names) texts << Edit(name)->text();
  QCOMPARE(texts, shown);
  QCOMPARE(Edit("minPingEdit")->text(), QString("0"));
  QCOMPARE(Edit("minRttUsEdit")->text(), QString("0.042"));
  QCOMPARE(Edit("avgPingEdit")->text(), QString("4"));
  QCOMPARE(Edit("avgRttUsEdit")->text(), QString("4.210"));
  QCOMPARE(Edit("maxPingEdit")->text(), QString("318"));
  QCOMPARE(Edit("maxRttUsEdit")->text(), QString("318.450"));
}

// The quality settings show what the target holds and OK takes what was typed.
void TargetDlgTest::qualitySettingsAreShownAndTaken() {
  MakeGroup();
  CTarget& target = (*m_group)[0];
  // A reference into the target, so after OK the same name shows what the dialog has written.
  TargetSide& side = target.m_side;
  // Back to the defaults first, so that the test depends only on the values set here.
  side = {};
  side.nQualityWindowS = 900;
  side.nWarnRttMs = 150;
  // 0 is a valid limit and has to be shown as 0, not as an empty edit.
  side.nCritRttMs = 0;
  side.nWarnLossPercent = 5;
  side.nCritLossPercent = 50;
  side.nWarnJitterMs = 20;
  side.nCritJitterMs = 80;
  side.nRetries = 3;
  Open(target);
  const std::pair<const char*, QString> fields[] = {
      {"qualityWindowEdit", "900"}, {"warnRttEdit", "150"},   {"critRttEdit", "0"},     {"warnLossEdit", "5"},
      {"critLossEdit", "50"},       {"warnJitterEdit", "20"}, {"critJitterEdit", "80"}, {"retriesEdit", "3"}};
  for (const auto& [name, text] : fields) QCOMPARE(Edit(name)->text(), text);
  QVERIFY(!Child<QCheckBox>("emailOnCriticalCheckBox")->isChecked());
  // Values at the ends of their ranges have to be accepted: 3600, 10000, 99 and 5 are the highest
  // allowed, and the zeros are the lowest.
  const std::pair<const char*, const char*> typed[] = {
      {"qualityWindowEdit", "3600"}, {"warnRttEdit", "0"},    {"critRttEdit", "10000"}, {"warnLossEdit", "0"},
      {"critLossEdit", "99"},        {"warnJitterEdit", "1"}, {"critJitterEdit", "2"},  {"retriesEdit", "5"}};
  for (const auto& [name, text] : typed) Edit(name)->setText(text);
  Click("okButton");
  QCOMPARE(m_dlg->result(), int(QDialog::Accepted));
  // No box means that none of the limits was refused.
  QVERIFY(m_prompts.m_shown.empty());
  QCOMPARE(side.nQualityWindowS, 3600);
  QCOMPARE(side.nWarnRttMs, 0);
  QCOMPARE(side.nCritRttMs, 10000);
  QCOMPARE(side.nWarnLossPercent, 0);
  QCOMPARE(side.nCritLossPercent, 99);
  QCOMPARE(side.nWarnJitterMs, 1);
  QCOMPARE(side.nCritJitterMs, 2);
  QCOMPARE(side.nRetries, 5);
}

void TargetDlgTest::readoutsAreReadOnlyAndOutOfTheTabOrder() {
  MakeGroup();
  Open((*m_group)[0]);
  // The readouts from the file name on down to the quality figures. An edit added to the dialog
  // for display only belongs in this list too.
  const char* const readouts[] = {"fileNameEdit",  "logClearedEdit",  "totalPingsEdit", "badPingsEdit",
                                  "stabilityEdit", "minPingEdit",     "avgPingEdit",    "maxPingEdit",
                                  "minRttUsEdit",  "avgRttUsEdit",    "maxRttUsEdit",   "qualityLevelEdit",
                                  "lossEdit",      "packetsLostEdit", "meanRttEdit",    "medianRttEdit",
                                  "p95RttEdit",    "jitterEdit",      "mdevEdit"};
  for (const char* name : readouts) {
    QLineEdit* e = Edit(name);
    QVERIFY2(e->isReadOnly(), name);
    // The focus policy is a set of flags: the one for Tab has to be missing while the one for
    // clicks, checked next, has to be there, or the text couldn't be marked and copied.
    QVERIFY2(!(e->focusPolicy() & Qt::TabFocus), name);
    QVERIFY2(e->focusPolicy() & Qt::ClickFocus, name);
    // The contrast is checked below with an editable field, whose background must differ from the
    // window; otherwise this would also pass in a style that paints everything alike.
    QCOMPARE(e->palette().color(QPalette::Base), e->palette().color(QPalette::Window));
  }
  QVERIFY(Edit("descriptionEdit")->palette().color(QPalette::Base) !=
          Edit("descriptionEdit")->palette().color(QPalette::Window));
  // Round the whole Tab order: every stop is an editable control or a button.
  Edit("descriptionEdit")->setFocus();
  QStringList stops;
  // When the order comes to its end, Tab goes on from the start, so extra steps only add names
  // that are in the list already.
  for (int i = 0; i < 40; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    stops << QApplication::focusWidget()->objectName();
  }
  for (const char* name : readouts) QVERIFY2(!stops.contains(name), qPrintable(stops.join(' ')));
  // Makes sure that the walk got anywhere at all: with the focus stuck in one place, the check for
  // absent readouts would pass as well.
  QVERIFY(stops.contains("pingRateEdit") && stops.contains("okButton") && stops.contains("testEmailButton"));
  for (const char* name : {"qualityWindowEdit", "warnRttEdit", "critJitterEdit", "retriesEdit"})
    QVERIFY2(stops.contains(name), name);
}

// Mended: the date keeps its seconds and its century, in the locale's order.
void TargetDlgTest::logClearedShowsSecondsAndTheCentury_data() {
  QTest::addColumn<QLocale>("locale");
  QTest::addColumn<QString>("shown");
  // The same moment in three locales. Each row has the four-digit year and the seconds, which a
  // locale's short date and time may leave out.
  QTest::newRow("American English") << QLocale(QLocale::English, QLocale::UnitedStates)
                                    << "12/22/2026 4:23:05 AM";
  QTest::newRow("German") << QLocale(QLocale::German, QLocale::Germany) << "22.12.2026 04:23:05";
  QTest::newRow("British English") << QLocale(QLocale::English, QLocale::UnitedKingdom)
                                   << "22/12/2026 04:23:05";
}

void TargetDlgTest::logClearedShowsSecondsAndTheCentury() {
  QFETCH(QLocale, locale);
  QFETCH(QString, shown);
  // A default-built QLocale is a copy of the current default, kept so that it can be put back.
  const QLocale before;
  QLocale::setDefault(locale);
  // 2026-12-22 04:23:05 as an OLE date: days since 1899-12-30 and the time as a fraction.
  const double days = QDate(1899, 12, 30).daysTo(QDate(2026, 12, 22));
  // The time of day as a share of the day's 86400 seconds: 4:23:05 is 14400 + 1380 + 5 = 15785
  // seconds, about 0.1827 of a day.
  m_new->m_timeLogCleared = OleDateTime{OleDateTime::valid, days + (4 * 3600 + 23 * 60 + 5) / 86400.0};
  Open(*m_new);
  const QString text = Edit("logClearedEdit")->text();
  // Put back before the comparison, as a failing QCOMPARE leaves the function at once and the
  // later tests would run in the wrong locale.
  QLocale::setDefault(before);
  QCOMPARE(text, shown);
}

// Mended: a check box clicked while another field holds a bad number still
// takes its own state, so the box, the setting and what it enables agree.
void TargetDlgTest::clickedCheckBoxAndSettingAgree_data() {
  QTest::addColumn<QString>("box");
  QTest::addColumn<QString>("badField");
  QTest::newRow("Play WAV, bad ping size before it") << "playWavCheckBox"
                                                     << "pingSizeEdit";
  QTest::newRow("Play WAV, bad good-ping count") << "playWavCheckBox"
                                                 << "goodPingsToResumeEdit";
  QTest::newRow("Send Email, bad fail ping rate") << "sendEmailCheckBox"
                                                  << "failPingRateEdit";
}

void TargetDlgTest::clickedCheckBoxAndSettingAgree() {
  QFETCH(QString, box);
  QFETCH(QString, badField);
  MakeGroup();
  CTarget& target = (*m_group)[0];
  Open(target);
  const bool bWav = box == "playWavCheckBox";
  // The control that the check box switches on and off. The cast gives both branches of the
  // condition one common type.
  QWidget* dependent = bWav ? static_cast<QWidget*>(Button("selectWavButton")) : Edit("emailEdit");
  QVERIFY(!dependent->isEnabled());
  // 0 is out of range for each of the fields in the rows, so each click runs into an error.
  Edit(qPrintable(badField))->setText("0");
  // Clicks twice, on and then off again. The bad number is reported each time, so there is one box
  // after the first click and two after the second.
  for (bool bOn : {true, false}) {
    Click(qPrintable(box));
    QCOMPARE(Texts(m_prompts).size(), bOn ? 1 : 2);
    // The focus goes to the bad field although the click was on the check box.
    QCOMPARE(QApplication::focusWidget(), Edit(qPrintable(badField)));
    QCOMPARE(Child<QCheckBox>(qPrintable(box))->isChecked(), bOn);
    // The point of the test: the error in the other field must not keep the box's own state from
    // reaching the target.
    QCOMPARE(bWav ? target.m_bPlayWav : target.m_bSendEmail, bOn);
    QCOMPARE(dependent->isEnabled(), bOn);
  }
}

// Mended: texts that files from other systems hold in Windows-1252 are shown
// decoded, and written back byte for byte unless the user changed them; a
// text longer than a line edit's default limit is shown and kept whole.
void TargetDlgTest::storedTextsAreShownDecodedAndKeptByteForByte_data() {
  QTest::addColumn<QByteArray>("description");  // as stored
  QTest::addColumn<QString>("shown");           // what the edit shows ("" for a long text)
  QTest::addColumn<QString>("typed");           // typed at the end, "" for none
  QTest::addColumn<QByteArray>("stored");       // the description as written back
  // E9 is é in Windows-1252. On its own at the end of the text it isn't valid UTF-8, which is how
  // the two encodings can be told apart.
  const QByteArray cafe("Caf\xE9");
  const QByteArray utf8("Caf\xC3\xA9");
  // Longer than the 32767 characters a QLineEdit takes by default, so without a higher limit the
  // text would be cut off when shown and lost on OK.
  const QByteArray longText = QByteArray(60000, 'x');
  QTest::newRow("Windows-1252, untouched") << cafe << QString::fromUtf8("Café") << "" << cafe;
  // Once edited, the whole text is written as UTF-8: the é becomes the two bytes C3 A9, and the
  // typed character follows.
  QTest::newRow("Windows-1252, edited") << cafe << QString::fromUtf8("Café") << "!" << utf8 + "!";
  // A text that is UTF-8 already must not be decoded as Windows-1252, which would show two
  // characters in place of the é.
  QTest::newRow("UTF-8, untouched") << utf8 << QString::fromUtf8("Café") << "" << utf8;
  QTest::newRow("60,000 bytes, untouched") << longText << ""
                                           << "" << longText;
  QTest::newRow("60,000 bytes, edited") << longText << ""
                                        << "y" << longText + "y";
}

void TargetDlgTest::storedTextsAreShownDecodedAndKeptByteForByte() {
  QFETCH(QByteArray, description);
  QFETCH(QString, shown);
  QFETCH(QString, typed);
  QFETCH(QByteArray, stored);
  // A target file as another system wrote it: description, URL and e-mail
  // address in Windows-1252.
  const std::string path = m_dir->filePath("127_0_0_1.qtf").toStdString();
  {
    // The host name and the e-mail address hold Windows-1252 bytes in each row, whatever the
    // description has.
    const std::unique_ptr<CTarget> original = MakeTarget("127.0.0.1", "h\xF4te.example.org", "127_0_0_1.qtf");
    original->m_strDescription = description.toStdString();
    original->m_strEmail = "r\xE9seau@example.org";
    std::string error;
    QVERIFY2(WriteTargetFile(path, *original, error), error.c_str());
  }
  QFile file(QString::fromStdString(path));
  QVERIFY(file.open(QIODevice::ReadOnly));
  // The file as it was before the dialog, for the comparison at the end.
  const QByteArray bytesBefore = file.readAll();
  file.close();
  // Read into a fresh target, so its texts come from the file alone.
  m_group->m_pTargets[0] = std::make_unique<CTarget>(m_clock);
  m_group->m_nTargets = 1;
  CTarget& target = (*m_group)[0];
  QVERIFY(ReadTargetFromFile(path, target).status == TargetFileStatus::ok);

  Open(target);
  if (!shown.isEmpty()) QCOMPARE(Edit("descriptionEdit")->text(), shown);
  // For the long text only the length is compared; the text is plain ASCII, so bytes and
  // characters are equal in number.
  QCOMPARE(Edit("descriptionEdit")->text().size(), shown.isEmpty() ? description.size() : shown.size());
  QCOMPARE(Edit("urlEdit")->text(), QString::fromUtf8("hôte.example.org"));
  QCOMPARE(Edit("emailEdit")->text(), QString::fromUtf8("réseau@example.org"));
  if (!typed.isEmpty()) {
    Edit("descriptionEdit")->setFocus();
    // Moves the cursor to the end without marking anything, so the typed character is added and
    // doesn't replace the text.
    Edit("descriptionEdit")->end(false);
    QTest::keyClicks(Edit("descriptionEdit"), typed);
  }
  // Ping Test and the check boxes take every value too, as OK does.
  Click("playWavCheckBox");
  Click("okButton");
  QCOMPARE(m_dlg->result(), int(QDialog::Accepted));
  QCOMPARE(QByteArray::fromStdString(target.m_strDescription), stored);
  // The edits showed these decoded, but as the user didn't touch them, the target still has the
  // original single bytes and not their UTF-8 form.
  QCOMPARE(target.m_strUrl, "h\xF4te.example.org");
  QCOMPARE(target.m_strEmail, "r\xE9seau@example.org");
  std::string error;
  target.m_bPlayWav = false;  // as it was, so that only the description may differ
  QVERIFY2(WriteTargetFile(path, target, error), error.c_str());
  QVERIFY(file.open(QIODevice::ReadOnly));
  const QByteArray bytesAfter = file.readAll();
  // Only an untouched description promises an identical file. For the edited rows the stored text
  // was compared above.
  if (typed.isEmpty()) QCOMPARE(bytesAfter, bytesBefore);
}

void TargetDlgTest::loadTargetOfAValidFile_data() {
  QTest::addColumn<bool>("ok");
  QTest::newRow("OK keeps what was loaded") << true;
  QTest::newRow("Cancel puts the template back") << false;
}

void TargetDlgTest::loadTargetOfAValidFile() {
  QFETCH(bool, ok);
  // Each setting that is given here differs from the default of a new target, so a field that the
  // load misses shows up in the checks below.
  const std::unique_ptr<CTarget> owner = MakeTarget("127.0.0.4", "tower.test", "127_0_0_4.qtf");
  CTarget& stored = *owner;
  stored.m_strDescription = "Tower";
  stored.m_nPingRate = 45;
  stored.m_nPingSize = 64;
  stored.m_nTtl = 30;
  stored.m_nMaxReplyTime = 2;
  stored.m_nFailPingRate = 120;
  stored.m_nBadPingsForFail = 3;
  stored.m_nGoodPingsToResume = 5;
  stored.m_bPlayWav = true;
  stored.m_strWavFile = "/srv/sounds/tower.wav";
  stored.m_bSendEmail = true;
  stored.m_strEmail = "noc@example.org";
  stored.m_nTotalPings = 9;
  stored.m_nBadPings = 1;
  stored.m_nMinPing = 2;
  stored.m_nAvgPing = 20;
  stored.m_bEnabled = true;
  stored.m_savedViews[0] = {1700000000, 1700003600};
  stored.RecordEvent(EVENT_GOOD_PING, 2);
  // The file is called tower.qtf, unlike the name stored in it, to show below which of the two the
  // dialog takes.
  const std::string path = m_dir->filePath("tower.qtf").toStdString();
  std::string error;
  QVERIFY(WriteTargetFile(path, stored, error));
  m_files.m_paths = {path};
  Open(*m_new);
  Click("loadTargetButton");

  QVERIFY(m_prompts.m_shown.empty());
  QCOMPARE(m_files.m_requests[0].initialName, m_dir->filePath("Targets/*.qtf").toStdString());
  QCOMPARE(m_files.m_requests[0].defaultExtension, "qtf");
  QCOMPARE(Edit("descriptionEdit")->text(), "Tower");
  QCOMPARE(Edit("ipAddressEdit")->text(), "127.0.0.4");
  QCOMPARE(Edit("urlEdit")->text(), "tower.test");
  // The name comes from the target in the file, not from the path that was opened.
  QCOMPARE(Edit("fileNameEdit")->text(), "127_0_0_4.qtf");
  QCOMPARE(Edit("pingRateEdit")->text(), "45");
  QCOMPARE(Edit("failPingRateEdit")->text(), "120");
  QCOMPARE(Edit("emailEdit")->text(), "noc@example.org");
  QCOMPARE(Edit("totalPingsEdit")->text(), "9");
  QVERIFY(Child<QCheckBox>("playWavCheckBox")->isChecked());
  // The loaded setting also switches the controls that depend on it, as a click on the box would.
  QVERIFY(Button("selectWavButton")->isEnabled());
  // A stored target has been tested before, so no new Ping Test is asked for.
  QVERIFY(Button("okButton")->isEnabled());
  QVERIFY(Button("okButton")->hasFocus());
  QVERIFY(m_new->m_bSpecsFromFile);

  Click(ok ? "okButton" : "cancelButton");
  if (ok) {
    QCOMPARE(m_new->m_strFileName, "127_0_0_4.qtf");
    QCOMPARE(m_new->m_strWavFile, "/srv/sounds/tower.wav");
    QCOMPARE(m_new->m_nGoodPingsToResume, 5);
    QVERIFY(m_new->m_bEnabled);
    QVERIFY(m_new->m_bSpecsFromFile);
    // The sum is rebuilt from the average: 9 pings with 1 bad leave 8 good ones at 20 ms each,
    // which makes 160.
    QCOMPARE(m_new->m_nGoodRttSumMs, uint64_t{20 * 8});
    return;
  }
  // Cancel has to take back all that the load brought in, including the counters, the history and
  // the saved view, or the next new target would start with the data of this one.
  QCOMPARE(m_new->m_strFileName, "");
  QCOMPARE(m_new->m_strDescription, "");
  QCOMPARE(m_new->m_nPingRate, 10);
  QCOMPARE(m_new->m_strWavFile, "");
  QCOMPARE(m_new->m_nTotalPings, 0u);
  QCOMPARE(m_new->m_nGoodRttSumMs, uint64_t{0});
  QCOMPARE(m_new->m_nHistoryPos, 0);
  QVERIFY(!m_new->m_bEnabled);
  QCOMPARE(m_new->m_savedViews[0].tLeft, 0);
  QVERIFY(!m_new->m_bSpecsFromFile);
}

void TargetDlgTest::loadTargetOfARefusedFile_data() {
  QTest::addColumn<QByteArray>("content");  // empty: the file is gone
  QTest::addColumn<QString>("message");     // %1 stands for the path
  // The length is passed along because the text has zero bytes in it, and a plain C string would
  // end at the first of them.
  QTest::newRow("not a target file") << QByteArray("\x14Quillmere Group File\x64\0\0\0", 25)
                                     << "%1\n\nIs not an Quillmere target file.";
  QTest::newRow("file gone") << QByteArray() << "Could not open file:  %1";
}

void TargetDlgTest::loadTargetOfARefusedFile() {
  QFETCH(QByteArray, content);
  QFETCH(QString, message);
  const QString path = m_dir->filePath("refused.qtf");
  // For the row with the missing file nothing is written, so the path leads nowhere.
  if (!content.isEmpty()) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
  }
  // Differs from the default of 10, so it shows whether a refused load has left the template as it
  // was or has reset it.
  m_new->m_nPingRate = 77;
  m_new->m_bSpecsFromFile = false;
  m_files.m_paths = {path.toStdString()};
  Open(*m_new);
  Click("loadTargetButton");

  QCOMPARE(Texts(m_prompts), QStringList{message.arg(path)});
  QCOMPARE(m_prompts.m_shown[0].caption, "FILE ERROR");
  // A failed load gives no identity, so OK stays off as for any new target that hasn't been
  // tested.
  QVERIFY(!Button("okButton")->isEnabled());
  QVERIFY(!m_new->m_bSpecsFromFile);
  QCOMPARE(m_new->m_nPingRate, 77);
  QCOMPARE(Edit("pingRateEdit")->text(), "77");
  QCOMPARE(m_new->m_strFileName, "");
}

// Two dialogs are open at once (the test is not modal): the scheduler's
// refresh reaches only the one of its dialog target, and OK reads no
// statistics back.
void TargetDlgTest::statisticsFollowTheSchedulerForTheirTargetOnly() {
  MakeGroup();
  for (int i = 0; i < 2; ++i) (*m_group)[i].m_bEnabled = true;
  FakeSoundPlayer sound;
  QuietHost host;
  FakeFailureMailer mailer;
  NoAlertNotices notices;
  // Runs on the same pinger as the dialogs, so monitoring and Ping Test share one engine here as
  // well.
  CScheduler scheduler(*m_group, *m_fakePinger, m_clock, sound, mailer, notices, host);
  // Bound to the other target and never named to the scheduler, so its readouts must stay as they
  // were when it was opened.
  CTargetDlg other((*m_group)[0], Context(*m_fakePinger));
  other.show();
  Open((*m_group)[1]);
  Edit("pingRateEdit")->setText("10");  // typed, not yet taken
  // Tells the scheduler whose dialog is to be refreshed, by the index in the group.
  scheduler.m_nDialogTarget = 1;
  scheduler.OnRunStop();
  // Each echo takes 7,000,000 ns, which is why minimum, average and maximum all read 7.
  m_transport->m_echoDelayNs = 7000000;
  // Each pass moves the clock on by ten seconds, the default ping rate, so both targets are pinged
  // once per pass. RunUntilIdle() lets the replies come in before the next one.
  for (int pass = 0; pass < 3; ++pass) {
    m_clock.AdvanceMs(10000);
    scheduler.MonitorTick();
    m_fakePinger->RunUntilIdle();
  }
  QCOMPARE((*m_group)[1].m_nTotalPings, 3u);
  QCOMPARE(Edit("totalPingsEdit")->text(), "3");
  QCOMPARE(Edit("badPingsEdit")->text(), "0");
  QCOMPARE(Edit("stabilityEdit")->text(), "100 %");
  QCOMPARE(Edit("minPingEdit")->text(), "7");
  QCOMPARE(Edit("avgPingEdit")->text(), "7");
  QCOMPARE(Edit("maxPingEdit")->text(), "7");
  // The refresh touches only the readouts and leaves the edits alone, so typing isn't overwritten
  // by a ping that comes in meanwhile.
  QCOMPARE(Edit("pingRateEdit")->text(), "10");
  // The target of this dialog has been pinged three times too, but its readouts still show the
  // state of a new target.
  QCOMPARE(other.findChild<QLineEdit*>("totalPingsEdit")->text(), "0");
  QCOMPARE(other.findChild<QLineEdit*>("minPingEdit")->text(), "32768");

  QTest::mouseClick(other.findChild<QPushButton*>("okButton"), Qt::LeftButton);
  QCOMPARE(other.result(), int(QDialog::Accepted));
  // OK writes the edits back but not the readouts. If it did, the old 0 and 32768 on display would
  // replace what the scheduler has counted.
  QCOMPARE((*m_group)[0].m_nTotalPings, 3u);
  QCOMPARE((*m_group)[0].m_nMinPing, 7);
}

// The user leaves the Ping Results box open while the group is monitored:
// the time-out of a silent target that comes meanwhile is applied at once,
// not when the box is closed, and the box is shown once the engine has
// handed the Ping Test's outcome over.
void TargetDlgTest::monitoringGoesOnWhileThePingResultsBoxIsOpen() {
  MakeGroup();
  CTarget& silent = (*m_group)[0];
  silent.m_bEnabled = true;
  // An address that only this target uses, so its silence doesn't touch the Ping Test of the other
  // one.
  silent.m_strIpAddress = "198.18.0.7";
  silent.m_nMaxReplyTime = 1;
  m_transport->m_outcomesFor[FakeIcmpTransport::Addr("198.18.0.7")] = {FakeIcmpTransport::Outcome::Silence()};
  FakeSoundPlayer sound;
  QuietHost host;
  FakeFailureMailer mailer;
  NoAlertNotices notices;
  CScheduler scheduler(*m_group, *m_fakePinger, m_clock, sound, mailer, notices, host);
  scheduler.OnRunStop();

  // Set only from within the box, which is what tells a time-out applied in time from one that
  // came after closing it.
  bool bAppliedWhileShown = false;
  m_prompts.m_whileShown = [&](const FakePrompts::Shown& box) {
    // Other boxes aren't what is being tested, so they are passed over.
    if (box.caption != "Ping Results") return;
    // The user reads the box; the event loop goes on meanwhile, and with it
    // the monitoring timer's passes.
    m_clock.AdvanceMs(10000);
    scheduler.MonitorTick();
    // Measures real time and limits the wait to five seconds: if the time-out never comes, the
    // test fails instead of hanging.
    QElapsedTimer waited;
    waited.start();
    while (silent.m_nBadPings == 0 && waited.elapsed() < 5000) QCoreApplication::processEvents();
    bAppliedWhileShown = silent.m_nBadPings == 1;
  };
  Open((*m_group)[1]);
  Edit("urlEdit")->clear();
  PingTest();
  QCOMPARE(Texts(m_prompts).front(), QString("Ping Successful"));
  QVERIFY2(bAppliedWhileShown, "the silent target's time-out waited for the box");
  // Only one ping was sent to the silent target, so the one time-out has been counted once.
  QCOMPARE(silent.m_nTotalPings, 1u);
}

void TargetDlgTest::f1ShowsTheQuickTips() {
  Open(*m_new);
  // The key goes to an edit and not to the dialog, as it would for a user who is typing.
  QTest::keyClick(Edit("descriptionEdit"), Qt::Key_F1);
  QCOMPARE(m_prompts.m_shown.size(), size_t{1});
  const auto& box = m_prompts.m_shown[0];
  QCOMPARE(box.caption, "Quick Tips");
  QVERIFY(box.icon == PromptIcon::none);
  QVERIFY(box.buttons == PromptButtons::ok);
  QCOMPARE(QString::fromStdString(box.text), QString::fromStdString(TargetDialogQuickTips()));
  QVERIFY(box.text.starts_with(std::string(QUICK_TIPS_OPENING) + "\n\n"));
  // A message box doesn't have to wrap its lines, so the text must bring lines of a fitting
  // length, at most 92 characters.
  for (const QString& line : QString::fromStdString(box.text).split('\n'))
    QVERIFY2(line.size() <= 92, qPrintable(line));
  QVERIFY(box.text.find("mail program") != std::string::npos);
  // The help has to speak of the mail program; the older term must not turn up in front of the
  // user.
  QVERIFY(box.text.find("MAPI") == std::string::npos);
  QVERIFY(m_dlg->isVisible());
}

void TargetDlgTest::screenshots() {
  const QString folder = qEnvironmentVariable("QUILLMERE_SCREENSHOT_DIR");
  // Makes pictures for a person to look at, so it runs only when a folder for them is named.
  if (folder.isEmpty()) QSKIP("QUILLMERE_SCREENSHOT_DIR is not set");
  QVERIFY(QDir().mkpath(folder));
  Open(*m_new);
  QVERIFY(m_dlg->grab().save(folder + "/target_dlg_add.png"));

  MakeGroup();
  // The figures are set before the dialog is opened, so it shows them from the start and no
  // refresh is needed.
  CTarget& t = (*m_group)[1];
  t.m_strDescription = "Roof access point, north";
  t.m_nTotalPings = 12873;
  t.m_nBadPings = 41;
  t.m_nMinPing = 2;
  t.m_nAvgPing = 4;
  t.m_nMaxPing = 318;
  t.m_bPlayWav = true;
  t.m_bSendEmail = true;
  t.m_strEmail = "noc@example.org";
  // Brings the dialog up with Rst enabled.
  t.m_bEmailSent = true;
  Open(t);
  QVERIFY(m_dlg->grab().save(folder + "/target_dlg_edit.png"));
  qInfo("screenshots: %s/target_dlg_{add,edit}.png", qPrintable(folder));
}

QTEST_MAIN(TargetDlgTest)
#include "target_dlg_test.moc"
