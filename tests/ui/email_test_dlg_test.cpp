#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <functional>
#include <memory>

#include "engine/target/TargetList.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeFileChooser.h"
#include "tests/support/FakeIcmpTransport.h"
#include "tests/support/FakePrompts.h"
#include "tests/support/SmtpServer.h"
#include "ui/target/EmailTestDlg.h"
#include "ui/target/TargetDlg.h"

namespace {

// Calls action with the e-mail test dialog as soon as one is shown (it runs
// modally, so the test cannot reach it otherwise).  Gives up after 20 s so
// that a dialog that never comes cannot hold the test.
class EmailDialogDriver {
 public:
  explicit EmailDialogDriver(std::function<void(CEmailTestDlg&)> action) : m_action(std::move(action)) {
    QObject::connect(&m_timer, &QTimer::timeout, [this] { Poll(); });
    m_timer.start(10);
  }
  bool Seen() const { return m_bSeen; }

 private:
  void Poll() {
    if (++m_nPolls > 2000) m_timer.stop();
    for (QWidget* window : QApplication::topLevelWidgets()) {
      auto* dlg = qobject_cast<CEmailTestDlg*>(window);
      if (dlg == nullptr || !dlg->isVisible()) continue;
      m_timer.stop();
      m_bSeen = true;
      m_action(*dlg);
      return;
    }
  }

  std::function<void(CEmailTestDlg&)> m_action;
  QTimer m_timer;
  int m_nPolls = 0;
  bool m_bSeen = false;
};

template <typename T>
T* Child(QWidget& parent, const char* name) {
  T* child = parent.findChild<T*>(name);
  if (child == nullptr) qFatal("no child %s", name);
  return child;
}

void Type(CEmailTestDlg& dlg, const char* address) {
  QTest::keyClicks(Child<QLineEdit>(dlg, "addressEdit"), address);
}

}  // namespace

class EmailTestDlgTest : public QObject {
  Q_OBJECT

 private slots:
  void init();

  void unavailableMailShowsOnlyTheRefusal();
  void nothingIsSentWithoutAnAddress_data();
  void nothingIsSentWithoutAnAddress();
  void dialogTextsMoreInfoAndF1();
  void testEmailReachesTheServerAndLeavesTheLatch();

 private:
  // The mail program's invocations, one line each; "" when it never ran.
  std::string Calls() const { return m_folder->Read("calls"); }

  std::unique_ptr<ScratchFolder> m_folder;
  std::string m_strRecorder;  // a mail program that only notes that it ran
  FakePrompts m_prompts;
};

void EmailTestDlgTest::init() {
  m_folder = std::make_unique<ScratchFolder>("emailtest");
  QVERIFY(!m_folder->Path().empty());
  m_strRecorder = m_folder->Write(
      "sendmail", "#!/bin/sh\necho \"$@\" >> '" + m_folder->File("calls") + "'\ncat > /dev/null\n", 0755);
  m_prompts = FakePrompts();
}

void EmailTestDlgTest::unavailableMailShowsOnlyTheRefusal() {
  EmailDialogDriver driver([](CEmailTestDlg& dlg) { dlg.reject(); });
  RunEmailTest(false, m_strRecorder, m_prompts);
  QVERIFY(!driver.Seen());
  QCOMPARE(m_prompts.m_shown.size(), size_t{1});
  QCOMPARE(m_prompts.m_shown[0].text,
           "Quillmere email alerts are not available\n"
           "because no mail program is installed on\n"
           "this computer.\n"
           "\n"
           "Suggest installing a sendmail-compatible mail program\n"
           "(such as msmtp, postfix or nullmailer) and naming it in the\n"
           "\"Mail Program\" setting, or using Quillmere on a computer\n"
           "that has one.");
  QCOMPARE(m_prompts.m_shown[0].caption, "CAN'T COMPLY");
  QVERIFY(m_prompts.m_shown[0].icon == PromptIcon::warning);
  QCOMPARE(Calls(), "");
}

void EmailTestDlgTest::nothingIsSentWithoutAnAddress_data() {
  QTest::addColumn<QString>("how");
  QTest::addColumn<QStringList>("boxes");
  QTest::newRow("Cancel") << "cancel" << QStringList{};
  QTest::newRow("Escape") << "escape" << QStringList{};
  QTest::newRow("close box") << "close" << QStringList{};
  QTest::newRow("send with an empty address") << "send" << QStringList{"No email address specified."};
}

void EmailTestDlgTest::nothingIsSentWithoutAnAddress() {
  QFETCH(QString, how);
  QFETCH(QStringList, boxes);
  EmailDialogDriver driver([&](CEmailTestDlg& dlg) {
    if (how != "send") Type(dlg, "someone@example.org");
    if (how == "cancel") QTest::mouseClick(Child<QPushButton>(dlg, "cancelButton"), Qt::LeftButton);
    if (how == "escape") QTest::keyClick(&dlg, Qt::Key_Escape);
    if (how == "close") dlg.close();
    if (how == "send") QTest::mouseClick(Child<QPushButton>(dlg, "sendButton"), Qt::LeftButton);
  });
  RunEmailTest(true, m_strRecorder, m_prompts);
  QVERIFY(driver.Seen());
  QStringList shown;
  for (const auto& box : m_prompts.m_shown) {
    shown << QString::fromStdString(box.text);
    QCOMPARE(box.caption, "CAN'T COMPLY");
    QVERIFY(box.icon == PromptIcon::warning);
  }
  QCOMPARE(shown, boxes);
  QCOMPARE(Calls(), "");
}

void EmailTestDlgTest::dialogTextsMoreInfoAndF1() {
  CEmailTestDlg dlg(m_prompts);
  dlg.show();
  QVERIFY(QTest::qWaitForWindowActive(&dlg));
  QCOMPARE(dlg.windowTitle(), "Email Test");
  QStringList labels;
  for (QLabel* label : dlg.findChildren<QLabel*>()) labels << label->text();
  QCOMPARE(labels.size(), 13);
  QCOMPARE(labels[0], "Some outgoing mail settings will simply queue the Quillmere");
  QCOMPARE(labels[7], "In order to realize full benefit of email alerts, the mail");
  QCOMPARE(labels[8], "program on this computer must be configured to send emails");
  QCOMPARE(labels[11], "of verifying proper settings of your email client.");
  QCOMPARE(labels[12], "Destination email address");
  QVERIFY(Child<QPushButton>(dlg, "sendButton")->isDefault());
  QCOMPARE(Child<QPushButton>(dlg, "moreInfoButton")->text(), "More info...");
  QCOMPARE(Child<QLineEdit>(dlg, "addressEdit")->text(), "");

  const QString folder = qEnvironmentVariable("QUILLMERE_SCREENSHOT_DIR");
  if (!folder.isEmpty()) {
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(dlg.grab().save(folder + "/email_test_dlg.png"));
  }

  QTest::keyClick(&dlg, Qt::Key_F1);
  QVERIFY(m_prompts.m_shown.empty());
  QVERIFY(dlg.isVisible());
  QTest::mouseClick(Child<QPushButton>(dlg, "moreInfoButton"), Qt::LeftButton);
  QCOMPARE(m_prompts.m_shown.size(), size_t{1});
  const auto& box = m_prompts.m_shown[0];
  QCOMPARE(box.caption, "Email Test, (more info)");
  QVERIFY(box.icon == PromptIcon::none);
  QVERIFY(box.text.starts_with("If, for example, you use msmtp for your mail program\n"));
  QVERIFY(box.text.find("Outlook") == std::string::npos);
  QVERIFY(dlg.isVisible());
}

// Through the properties dialog's "Test Email" button, to a real mail program
// and a local SMTP server.
void EmailTestDlgTest::testEmailReachesTheServerAndLeavesTheLatch() {
  if (!HasMsmtp()) QSKIP("msmtp is not installed (Debian package msmtp)");
  SmtpServer server;
  std::string whyNot;
  if (!server.Start(whyNot)) QSKIP(whyNot.c_str());
  const std::string mailProgram = WriteMsmtpMailProgram(*m_folder, server.Port());

  FakeClock clock;
  FakeIcmpTransport transport(clock);
  CPinger pinger(transport, clock);
  FakeFileChooser files;
  TargetList group;
  group.m_pTargets[0] = std::make_unique<CTarget>();
  group.m_nTargets = 1;
  CTarget& target = group[0];
  target.m_strIpAddress = "127.0.0.1";
  target.m_strFileName = "127_0_0_1.qtf";
  target.m_strEmail = "alerts@example.org";
  target.m_bSendEmail = true;
  target.m_bEmailSent = true;
  TargetDlgContext context;
  context.pTargets = &group;
  context.pPinger = &pinger;
  context.pPrompts = &m_prompts;
  context.pFiles = &files;
  context.bMapiAvailable = true;
  context.strMailProgram = mailProgram;
  CTargetDlg properties(target, context);
  properties.show();
  QVERIFY(QTest::qWaitForWindowActive(&properties));

  QString addressWhenOpened = "(not shown)";
  EmailDialogDriver driver([&](CEmailTestDlg& dlg) {
    addressWhenOpened = Child<QLineEdit>(dlg, "addressEdit")->text();
    Type(dlg, "tester@example.org");
    QTest::keyClick(Child<QLineEdit>(dlg, "addressEdit"),
                    Qt::Key_Return);  // "Send test email" is the default
  });
  QTest::mouseClick(Child<QPushButton>(properties, "testEmailButton"), Qt::LeftButton);

  QCOMPARE(addressWhenOpened, "");
  QVERIFY(m_prompts.m_shown.empty());
  const std::vector<ReceivedMail> mails = server.Messages();
  QCOMPARE(mails.size(), size_t{1});
  QCOMPARE(mails[0].rcptTos, std::vector<std::string>{"tester@example.org"});
  QVERIFY2(mails[0].content.find("\r\nSubject: Quillmere Test Message\r\n") != std::string::npos,
           mails[0].content.c_str());
  QVERIFY2(mails[0].content.ends_with(
               "\r\n\r\nThis is a test email message sent by Quillmere ... please ignore.\r\n"),
           mails[0].content.c_str());
  QVERIFY(target.m_bEmailSent);
  QVERIFY(Child<QPushButton>(properties, "rstButton")->isEnabled());
  QCOMPARE(target.m_strEmail, "alerts@example.org");
}

QTEST_MAIN(EmailTestDlgTest)
#include "email_test_dlg_test.moc"
