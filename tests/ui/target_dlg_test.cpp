#include <unistd.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "engine/monitor/Scheduler.h"
#include "engine/target/TargetList.h"
#include "storage/TargetFile.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeFailureMailer.h"
#include "tests/support/FakeFileChooser.h"
#include "tests/support/FakeIcmpTransport.h"
#include "tests/support/FakePrompts.h"
#include "ui/dialogs/QuickTips.h"
#include "ui/platform/QtPingDriver.h"
#include "ui/target/TargetDlg.h"

namespace {

class RecordingSound final : public ISoundPlayer {
 public:
  void PlayAsync(const std::string& path) override { m_played.push_back(path); }
  std::vector<std::string> m_played;
};

class QuietHost final : public IMonitorHost {
 public:
  void UpdateButtons() override {}
  void RefreshList() override {}
  void MonitoringChanged(bool) override {}
};

std::unique_ptr<CTarget> MakeTarget(const std::string& ip, const std::string& url, const std::string& file) {
  auto t = std::make_unique<CTarget>();
  t->m_strIpAddress = ip;
  t->m_strUrl = url;
  t->m_strFileName = file;
  return t;
}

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
  void loadTargetOfAValidFile_data();
  void loadTargetOfAValidFile();
  void loadTargetOfARefusedFile_data();
  void loadTargetOfARefusedFile();
  void statisticsFollowTheSchedulerForTheirTargetOnly();
  void f1ShowsTheQuickTips();
  void screenshots();

 private:
  // The group: A answers at 127.0.0.1; B was made from the name "ap.test".
  void MakeGroup();
  TargetDlgContext Context(CPinger& pinger, bool bMapi = true);
  CTargetDlg* Open(CTarget& target, bool bMapi = true, CPinger* pPinger = nullptr);
  template <typename T>
  T* Child(const char* name) const {
    T* child = m_dlg->findChild<T*>(name);
    if (child == nullptr) qFatal("no child %s", name);
    return child;
  }
  QLineEdit* Edit(const char* name) const { return Child<QLineEdit>(name); }
  QPushButton* Button(const char* name) const { return Child<QPushButton>(name); }
  void Click(const char* name) const { QTest::mouseClick(Child<QWidget>(name), Qt::LeftButton); }
  // Presses Ping Test and waits for its ping to end (the dialog goes on
  // meanwhile; the event loop runs the ping engine).
  void PingTest() const {
    Click("pingTestButton");
    QTRY_VERIFY(!m_dlg->IsPingTestRunning());
  }
  static bool HaveRawIcmp() { return geteuid() == 0; }

  FakeClock m_clock;
  std::unique_ptr<FakeIcmpTransport> m_transport;
  std::unique_ptr<CPinger> m_fakePinger;
  std::unique_ptr<QtPingDriver> m_fakeDriver;
  FakePrompts m_prompts;
  FakeFileChooser m_files;
  RecordingSound m_sound;
  std::unique_ptr<TargetList> m_group;
  std::unique_ptr<CTarget> m_new;  // the main window's template target
  std::unique_ptr<QTemporaryDir> m_dir;
  std::unique_ptr<CTargetDlg> m_dlg;
};

void TargetDlgTest::init() {
  m_transport = std::make_unique<FakeIcmpTransport>(m_clock);
  m_fakePinger = std::make_unique<CPinger>(*m_transport, m_clock);
  m_fakeDriver = std::make_unique<QtPingDriver>(*m_fakePinger);
  m_prompts = FakePrompts();
  m_files = FakeFileChooser();
  m_sound = RecordingSound();
  m_group = std::make_unique<TargetList>();
  m_new = std::make_unique<CTarget>();
  m_dir = std::make_unique<QTemporaryDir>();
  QVERIFY(m_dir->isValid());
}

void TargetDlgTest::cleanup() {
  m_dlg.reset();  // before the targets it is bound to
  m_fakeDriver.reset();
  m_fakePinger.reset();
  m_group.reset();
  m_new.reset();
}

void TargetDlgTest::MakeGroup() {
  m_group->m_pTargets[0] = MakeTarget("127.0.0.1", "", "127_0_0_1.qtf");
  m_group->m_pTargets[1] = MakeTarget("127.0.0.2", "ap.test", "127_0_0_2.qtf");
  m_group->m_nTargets = 2;
}

TargetDlgContext TargetDlgTest::Context(CPinger& pinger, bool bMapi) {
  TargetDlgContext c;
  c.pTargets = m_group.get();
  c.pPinger = &pinger;
  c.pPrompts = &m_prompts;
  c.pFiles = &m_files;
  c.pSound = &m_sound;
  c.bMapiAvailable = bMapi;
  c.strTargetsDir = m_dir->filePath("Targets/").toStdString();
  c.strWavDir = m_dir->filePath("WAV Files/").toStdString();
  c.lookUpMailProgram = [] { return CheckMailProgram("/nonexistent/sendmail"); };
  return c;
}

CTargetDlg* TargetDlgTest::Open(CTarget& target, bool bMapi, CPinger* pPinger) {
  m_dlg = std::make_unique<CTargetDlg>(target, Context(pPinger ? *pPinger : *m_fakePinger, bMapi));
  m_dlg->show();
  if (!QTest::qWaitForWindowActive(m_dlg.get())) qWarning("dialog not active");
  return m_dlg.get();
}

// Real pings on loopback: the address that answers becomes the target's.
void TargetDlgTest::pingTestTakesTheAnsweringAddress_data() {
  QTest::addColumn<QString>("ip");
  QTest::addColumn<QString>("url");
  QTest::addColumn<QString>("answering");
  QTest::newRow("host name only") << ""
                                  << "localhost"
                                  << "127.0.0.1";
  QTest::newRow("host name wins over the typed address") << "127.0.0.9"
                                                         << "localhost"
                                                         << "127.0.0.1";
  QTest::newRow("address only") << "127.0.0.7"
                                << ""
                                << "127.0.0.7";
}

void TargetDlgTest::pingTestTakesTheAnsweringAddress() {
  if (!HaveRawIcmp()) QSKIP("real pings need a raw ICMP socket (run as root)");
  QFETCH(QString, ip);
  QFETCH(QString, url);
  QFETCH(QString, answering);
  CPinger pinger;
  QtPingDriver driver(pinger);
  Open(*m_new, true, &pinger);
  Edit("ipAddressEdit")->setText(ip);
  Edit("urlEdit")->setText(url);
  PingTest();

  QCOMPARE(Texts(m_prompts), QStringList{"Ping Successful"});
  QCOMPARE(m_prompts.m_shown[0].caption, "Ping Results");
  QString file = answering;
  file.replace('.', '_').append(".qtf");
  QCOMPARE(Edit("ipAddressEdit")->text(), answering);
  QCOMPARE(Edit("fileNameEdit")->text(), file);
  QCOMPARE(QString::fromStdString(m_new->m_strIpAddress), answering);
  QCOMPARE(QString::fromStdString(m_new->m_strFileName), file);
  QCOMPARE(QString::fromStdString(m_new->m_strUrl), url);
  QVERIFY(Button("okButton")->isEnabled());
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
  QTest::newRow("edit: answer from itself") << 0 << ""
                                            << "" << QStringList{"Ping Successful"} << true << "127.0.0.1"
                                            << "127_0_0_1.qtf";
  QTest::newRow("edit: answer from a new address")
      << 1 << "ap.test"
      << "127.0.0.3" << QStringList{"Ping Successful"} << true << "127.0.0.3"
      << "127_0_0_3.qtf";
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
  m_transport->m_names = {"ap.test"};
  if (nameAnswersFrom.isEmpty() && !url.isEmpty()) {
    m_transport->m_bAutoEcho = false;
  } else if (!nameAnswersFrom.isEmpty()) {
    m_transport->m_resolvedAddr = FakeIcmpTransport::Addr(qPrintable(nameAnswersFrom));
  }
  CTarget& target = editIndex < 0 ? *m_new : (*m_group)[editIndex];
  Open(target);
  if (editIndex < 0) Edit("urlEdit")->setText(url);
  PingTest();

  QCOMPARE(Texts(m_prompts), boxes);
  QCOMPARE(m_prompts.m_shown[0].caption, "Ping Results");
  if (boxes.size() > 1) QCOMPARE(m_prompts.m_shown[1].caption, "Duplicate Target");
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
  QVERIFY(m_transport->m_log.empty());
  QVERIFY(Edit("ipAddressEdit")->hasFocus());
}

void TargetDlgTest::badNumberStopsAtItsControl_data() {
  QTest::addColumn<QStringList>("typed");  // "edit=text" pairs
  QTest::addColumn<QString>("message");
  QTest::addColumn<QString>("focus");
  QTest::addColumn<bool>("viaOk");  // edit mode and OK, else add mode and Ping Test
  QTest::newRow("ping size 1025") << QStringList{"pingSizeEdit=1025"}
                                  << "Please enter an integer between 8 and 1024."
                                  << "pingSizeEdit" << false;
  QTest::newRow("ping size 1025 on OK")
      << QStringList{"pingSizeEdit=1025"} << "Please enter an integer between 8 and 1024."
      << "pingSizeEdit" << true;
  QTest::newRow("ping rate not a number") << QStringList{"pingRateEdit=ten"} << "Please enter an integer."
                                          << "pingRateEdit" << false;
  QTest::newRow("fail ping rate with a fraction")
      << QStringList{"failPingRateEdit=7.5"} << "Please enter an integer."
      << "failPingRateEdit" << true;
  QTest::newRow("empty good pings") << QStringList{"goodPingsToResumeEdit="} << "Please enter an integer."
                                    << "goodPingsToResumeEdit" << true;
  QTest::newRow("huge max reply time")
      << QStringList{"maxReplyTimeEdit=99999999999999999999"} << "Please enter an integer between 1 and 10."
      << "maxReplyTimeEdit" << false;
  QTest::newRow("first bad one in exchange order")
      << QStringList{"badPingsForFailEdit=0", "pingRateEdit=4", "ttlEdit=101"}
      << "Please enter an integer between 5 and 600."
      << "pingRateEdit" << true;
}

void TargetDlgTest::badNumberStopsAtItsControl() {
  QFETCH(QStringList, typed);
  QFETCH(QString, message);
  QFETCH(QString, focus);
  QFETCH(bool, viaOk);
  MakeGroup();
  CTarget& target = viaOk ? (*m_group)[0] : *m_new;
  Open(target);
  if (!viaOk) Edit("urlEdit")->setText("ap.test");
  for (const QString& pair : typed) {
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
  QCOMPARE(QApplication::focusWidget(), Edit(qPrintable(focus)));
  QVERIFY(m_transport->m_log.empty());  // no ping was sent
  QVERIFY(m_dlg->isVisible());
  QCOMPARE(m_dlg->result(), 0);
}

void TargetDlgTest::identityEditsDisableOk_data() {
  QTest::addColumn<bool>("editMode");
  QTest::addColumn<QString>("clicked");
  QTest::addColumn<bool>("disables");
  QTest::newRow("edit: description") << true << "descriptionEdit" << false;
  QTest::newRow("edit: ping rate") << true << "pingRateEdit" << false;
  QTest::newRow("edit: e-mail") << true << "emailEdit" << false;
  QTest::newRow("edit: TTL") << true << "ttlEdit" << true;
  QTest::newRow("edit: max reply time") << true << "maxReplyTimeEdit" << true;
  QTest::newRow("add: IP address") << false << "ipAddressEdit" << true;
  QTest::newRow("add: URL") << false << "urlEdit" << true;
}

void TargetDlgTest::identityEditsDisableOk() {
  QFETCH(bool, editMode);
  QFETCH(QString, clicked);
  QFETCH(bool, disables);
  MakeGroup();
  m_transport->m_names = {"ap.test"};
  m_transport->m_resolvedAddr = FakeIcmpTransport::Addr(editMode ? "127.0.0.2" : "127.0.0.6");
  CTarget& target = editMode ? (*m_group)[1] : *m_new;
  target.m_bSendEmail = true;
  Open(target);
  QCOMPARE(m_dlg->windowTitle(), editMode ? "Target Properties" : "Add Target");
  QCOMPARE(Edit("ipAddressEdit")->isEnabled(), !editMode);
  QCOMPARE(Edit("urlEdit")->isEnabled(), !editMode);
  QCOMPARE(Button("loadTargetButton")->isVisible(), !editMode);
  QCOMPARE(Button("okButton")->isEnabled(), editMode);
  QCOMPARE(target.m_bEditMode, editMode);
  QCOMPARE(target.m_bAddMode, !editMode);
  if (!editMode) {
    Edit("urlEdit")->setText("ap.test");
    PingTest();
    QVERIFY(Button("okButton")->isEnabled());
  }
  target.m_bSpecsFromFile = true;

  Click(qPrintable(clicked));
  QVERIFY(Edit(qPrintable(clicked))->hasFocus());
  QCOMPARE(Button("okButton")->isEnabled(), !disables);
  QCOMPARE(target.m_bSpecsFromFile, !disables);
  if (disables) {
    QTest::keyClick(Edit(qPrintable(clicked)), Qt::Key_Return);
    QVERIFY(m_dlg->isVisible());
    QCOMPARE(m_dlg->result(), 0);
    PingTest();
    QVERIFY(Button("okButton")->isEnabled());
    Click("descriptionEdit");
  }
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  QVERIFY(!m_dlg->isVisible());
  QCOMPARE(m_dlg->result(), int(QDialog::Accepted));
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
  m_transport->m_resolvedAddr = FakeIcmpTransport::Addr("127.0.0.5");
  CTarget& target = (*m_group)[1];
  target.m_strDescription = "Mast";
  target.m_nPingRate = 10;
  target.m_bEmailSent = true;
  Open(target);

  Edit("descriptionEdit")->setText("Mast, north side");
  Edit("pingRateEdit")->setText("60");
  Click("playWavCheckBox");
  QCOMPARE(target.m_nPingRate, 60);  // the click took every value
  QVERIFY(target.m_bPlayWav);
  QVERIFY(Button("selectWavButton")->isEnabled());
  Click("selectWavButton");  // the file dialog is cancelled
  QVERIFY(m_sound.m_played.empty());
  const std::string wav = m_dir->filePath("alarm.wav").toStdString();
  m_files.m_paths = {wav};
  Click("selectWavButton");
  QCOMPARE(m_files.m_requests.back().initialName, m_dir->filePath("WAV Files/*.wav").toStdString());
  QCOMPARE(m_files.m_requests.back().defaultExtension, "wav");
  QCOMPARE(m_sound.m_played, std::vector<std::string>{wav});
  Click("maxReplyTimeEdit");
  PingTest();
  QCOMPARE(target.m_strIpAddress, "127.0.0.5");
  QCOMPARE(target.m_strFileName, "127_0_0_5.qtf");
  Click("rstButton");
  // Meanwhile the scheduler pings the target.
  target.m_nTotalPings = 7;
  target.RecordEvent(EVENT_GOOD_PING, 3);

  if (how == "cancel") Click("cancelButton");
  if (how == "escape") QTest::keyClick(m_dlg.get(), Qt::Key_Escape);
  if (how == "close") m_dlg->close();
  if (how == "ok") Click("okButton");
  QVERIFY(!m_dlg->isVisible());
  QVERIFY(target.m_pStatisticsView == nullptr);
  QVERIFY(!target.m_bEmailSent);  // Rst is done at once
  QCOMPARE(target.m_nTotalPings, 7u);
  QCOMPARE(target.m_nHistoryPos, 1);
  if (how == "ok") {
    QCOMPARE(target.m_strDescription, "Mast, north side");
    QCOMPARE(target.m_nPingRate, 60);
    QCOMPARE(target.m_strWavFile, wav);
    QCOMPARE(target.m_strIpAddress, "127.0.0.5");
    QCOMPARE(target.m_strFileName, "127_0_0_5.qtf");
    return;
  }
  QCOMPARE(m_dlg->result(), int(QDialog::Rejected));
  QCOMPARE(target.m_strDescription, "Mast");
  QCOMPARE(target.m_nPingRate, 10);
  QVERIFY(!target.m_bPlayWav);
  QCOMPARE(target.m_strWavFile, "");
  QCOMPARE(target.m_strIpAddress, "127.0.0.2");
  QCOMPARE(target.m_strUrl, "ap.test");
  QCOMPARE(target.m_strFileName, "127_0_0_2.qtf");
  QCOMPARE(target.m_testReply.dwReplyAddr, 0u);
}

void TargetDlgTest::emailControlsFollowAvailability_data() {
  QTest::addColumn<bool>("mapi");
  QTest::addColumn<bool>("sendEmail");
  QTest::newRow("no mail, send on") << false << true;
  QTest::newRow("no mail, send off") << false << false;
  QTest::newRow("mail, send on") << true << true;
  QTest::newRow("mail, send off") << true << false;
}

void TargetDlgTest::emailControlsFollowAvailability() {
  QFETCH(bool, mapi);
  QFETCH(bool, sendEmail);
  m_new->m_bSendEmail = sendEmail;
  Open(*m_new, mapi);
  QCOMPARE(Child<QCheckBox>("sendEmailCheckBox")->isEnabled(), mapi);
  QCOMPARE(Child<QCheckBox>("sendEmailCheckBox")->isChecked(), sendEmail);
  QCOMPARE(Edit("emailEdit")->isEnabled(), mapi && sendEmail);
  QVERIFY(Button("testEmailButton")->isEnabled());
  if (mapi) {
    Click("sendEmailCheckBox");
    QCOMPARE(m_new->m_bSendEmail, !sendEmail);
    QCOMPARE(Edit("emailEdit")->isEnabled(), !sendEmail);
  }
}

void TargetDlgTest::readoutsAndRst() {
  m_new->m_timeLogCleared = OleDateTime{OleDateTime::valid, 45000.5};  // 2023-03-15 12:00
  Open(*m_new);
  QCOMPARE(Edit("minPingEdit")->text(), "32768");
  QCOMPARE(Edit("totalPingsEdit")->text(), "0");
  QCOMPARE(Edit("stabilityEdit")->text(), "---");
  QCOMPARE(Edit("logClearedEdit")->text(),
           QLocale().toString(QDateTime(QDate(2023, 3, 15), QTime(12, 0), Qt::UTC), QLocale::ShortFormat));
  QVERIFY(!Button("rstButton")->isEnabled());

  m_new->m_bEmailSent = true;  // a failure e-mail goes out while the dialog is open
  m_new->RefreshStatistics();
  QVERIFY(Button("rstButton")->isEnabled());
  Click("rstButton");
  QVERIFY(!Button("rstButton")->isEnabled());
  QVERIFY(!m_new->m_bEmailSent);
}

void TargetDlgTest::loadTargetOfAValidFile_data() {
  QTest::addColumn<bool>("ok");
  QTest::newRow("OK keeps what was loaded") << true;
  QTest::newRow("Cancel puts the template back") << false;
}

void TargetDlgTest::loadTargetOfAValidFile() {
  QFETCH(bool, ok);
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
  stored.m_bEnabled = true;
  stored.m_savedViews[0] = {1700000000, 1700003600};
  stored.RecordEvent(EVENT_GOOD_PING, 2);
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
  QCOMPARE(Edit("fileNameEdit")->text(), "127_0_0_4.qtf");
  QCOMPARE(Edit("pingRateEdit")->text(), "45");
  QCOMPARE(Edit("failPingRateEdit")->text(), "120");
  QCOMPARE(Edit("emailEdit")->text(), "noc@example.org");
  QCOMPARE(Edit("totalPingsEdit")->text(), "9");
  QVERIFY(Child<QCheckBox>("playWavCheckBox")->isChecked());
  QVERIFY(Button("selectWavButton")->isEnabled());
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
    return;
  }
  QCOMPARE(m_new->m_strFileName, "");
  QCOMPARE(m_new->m_strDescription, "");
  QCOMPARE(m_new->m_nPingRate, 10);
  QCOMPARE(m_new->m_strWavFile, "");
  QCOMPARE(m_new->m_nTotalPings, 0u);
  QCOMPARE(m_new->m_nHistoryPos, 0);
  QVERIFY(!m_new->m_bEnabled);
  QCOMPARE(m_new->m_savedViews[0].tLeft, 0);
  QVERIFY(!m_new->m_bSpecsFromFile);
}

void TargetDlgTest::loadTargetOfARefusedFile_data() {
  QTest::addColumn<QByteArray>("content");  // empty: the file is gone
  QTest::addColumn<QString>("message");     // %1 stands for the path
  QTest::newRow("not a target file") << QByteArray("\x14Quillmere Group File\x64\0\0\0", 25)
                                     << "%1\n\nIs not an Quillmere target file.";
  QTest::newRow("file gone") << QByteArray() << "Could not open file:  %1";
}

void TargetDlgTest::loadTargetOfARefusedFile() {
  QFETCH(QByteArray, content);
  QFETCH(QString, message);
  const QString path = m_dir->filePath("refused.qtf");
  if (!content.isEmpty()) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
  }
  m_new->m_nPingRate = 77;
  m_new->m_bSpecsFromFile = false;
  m_files.m_paths = {path.toStdString()};
  Open(*m_new);
  Click("loadTargetButton");

  QCOMPARE(Texts(m_prompts), QStringList{message.arg(path)});
  QCOMPARE(m_prompts.m_shown[0].caption, "FILE ERROR");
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
  RecordingSound sound;
  QuietHost host;
  FakeFailureMailer mailer;
  CScheduler scheduler(*m_group, *m_fakePinger, m_clock, sound, mailer, host);
  CTargetDlg other((*m_group)[0], Context(*m_fakePinger));
  other.show();
  Open((*m_group)[1]);
  Edit("pingRateEdit")->setText("10");  // typed, not yet taken
  scheduler.m_nDialogTarget = 1;
  scheduler.OnRunStop();
  m_transport->m_echoDelayNs = 7000000;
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
  QCOMPARE(Edit("pingRateEdit")->text(), "10");
  QCOMPARE(other.findChild<QLineEdit*>("totalPingsEdit")->text(), "0");
  QCOMPARE(other.findChild<QLineEdit*>("minPingEdit")->text(), "32768");

  QTest::mouseClick(other.findChild<QPushButton*>("okButton"), Qt::LeftButton);
  QCOMPARE(other.result(), int(QDialog::Accepted));
  QCOMPARE((*m_group)[0].m_nTotalPings, 3u);
  QCOMPARE((*m_group)[0].m_nMinPing, 7);
}

void TargetDlgTest::f1ShowsTheQuickTips() {
  Open(*m_new);
  QTest::keyClick(Edit("descriptionEdit"), Qt::Key_F1);
  QCOMPARE(m_prompts.m_shown.size(), size_t{1});
  const auto& box = m_prompts.m_shown[0];
  QCOMPARE(box.caption, "Quick Tips");
  QVERIFY(box.icon == PromptIcon::none);
  QVERIFY(box.buttons == PromptButtons::ok);
  QCOMPARE(QString::fromStdString(box.text), QString::fromStdString(TargetDialogQuickTips()));
  QVERIFY(box.text.starts_with(std::string(QUICK_TIPS_OPENING) + "\n\n"));
  for (const QString& line : QString::fromStdString(box.text).split('\n'))
    QVERIFY2(line.size() <= 92, qPrintable(line));
  QVERIFY(box.text.find("mail program") != std::string::npos);
  QVERIFY(box.text.find("MAPI") == std::string::npos);
  QVERIFY(m_dlg->isVisible());
}

void TargetDlgTest::screenshots() {
  const QString folder = qEnvironmentVariable("QUILLMERE_SCREENSHOT_DIR");
  if (folder.isEmpty()) QSKIP("QUILLMERE_SCREENSHOT_DIR is not set");
  QVERIFY(QDir().mkpath(folder));
  Open(*m_new);
  QVERIFY(m_dlg->grab().save(folder + "/target_dlg_add.png"));

  MakeGroup();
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
  t.m_bEmailSent = true;
  Open(t);
  QVERIFY(m_dlg->grab().save(folder + "/target_dlg_edit.png"));
  qInfo("screenshots: %s/target_dlg_{add,edit}.png", qPrintable(folder));
}

QTEST_MAIN(TargetDlgTest)
#include "target_dlg_test.moc"
