/*
 * Drives the e-mail test dialog with simulated keys and clicks and checks what the user is told
 * and what the mail program receives. Most tests start a driver on a timer, then enter
 * RunEmailTest, which blocks while the dialog is open, so the driver's callback does the typing
 * and clicking from inside that nested event loop. Message boxes go to a fake prompt object, and
 * the checks read its list once the call returns. The mail program is a shell script in a scratch
 * folder, /bin/false, or msmtp talking to a local server. The driver must exist before the
 * blocking call, and whatever its callback captures must outlive that call.
 */
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <functional>
#include <memory>

#include "engine/target/TargetList.h"
#include "tests/support/ChildProcess.h"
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
  // The timer starts in the constructor but can fire only once an event loop runs, which is
  // normally the one inside the modal dialog. Construct the driver first and make the blocking
  // call afterwards.
  explicit EmailDialogDriver(std::function<void(CEmailTestDlg&)> action) : m_action(std::move(action)) {
    QObject::connect(&m_timer, &QTimer::timeout, [this] { Poll(); });
    m_timer.start(10);
  }
  bool Seen() const { return m_bSeen; }

 private:
  void Poll() {
    // At one poll every 10 ms, 2000 polls make the 20 seconds. The poll that passes the limit
    // still looks for the dialog once before the timer falls silent.
    if (++m_nPolls > 2000) m_timer.stop();
    for (QWidget* window : QApplication::topLevelWidgets()) {
      auto* dlg = qobject_cast<CEmailTestDlg*>(window);
      if (dlg == nullptr || !dlg->isVisible()) continue;
      // Stopped before the action runs, because simulated input and nested dialogs process events,
      // and a further timeout would start the action a second time.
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

// Finds a child widget by object name and type. A wrong name or type ends the whole run through
// qFatal, so callers can use the result without a null check. QVERIFY would not work here: on
// failure it does a bare return, which a function with a return value cannot have.
template <typename T>
T* Child(QWidget& parent, const char* name) {
  T* child = parent.findChild<T*>(name);
  if (child == nullptr) qFatal("no child %s", name);
  return child;
}

// Sends single key presses rather than setting the text, so the line edit handles them as it would
// a user's. The keys add to whatever the field already holds.
void Type(CEmailTestDlg& dlg, const char* address) {
  QTest::keyClicks(Child<QLineEdit>(dlg, "addressEdit"), address);
}

}  // namespace

// Qt Test finds the private slots by itself. A slot ending in _data fills a table for the slot of
// the same name, which then runs once per row, with init() before every run.
class EmailTestDlgTest : public QObject {
  Q_OBJECT

 private slots:
  void init();

  void unavailableMailShowsOnlyTheRefusal_data();
  void unavailableMailShowsOnlyTheRefusal();
  void nothingIsSentWithoutAnAddress_data();
  void nothingIsSentWithoutAnAddress();
  void dialogTextsMoreInfoAndF1();
  void testEmailReachesTheServerAndLeavesTheLatch();
  void failedSendsSayWhy_data();
  void failedSendsSayWhy();
  void aHangingMailProgramLeavesTheDialogAnswering();
  void closingTheDialogCancelsTheSend_data();
  void closingTheDialogCancelsTheSend();

 private:
  // The mail program's invocations, one line each; "" when it never ran.
  std::string Calls() const { return m_folder->Read("calls"); }
  // A look-up that always finds the program at path.
  static std::function<MailProgramChoice()> Finds(const std::string& path) {
    // The path is captured by value, so the look-up stays valid after the caller's string is gone.
    // The file is checked when the dialog code asks, not when the look-up is made.
    return [path] { return CheckMailProgram(path); };
  }

  std::unique_ptr<ScratchFolder> m_folder;
  std::string m_strRecorder;  // a mail program that only notes that it ran
  // Collects the boxes in m_shown, in the order they appeared, instead of putting them on screen.
  FakePrompts m_prompts;
  FakeClock m_clock;  // dates the test e-mails and their outcomes
};

// Gives every test function and every data row its own folder and an empty list of boxes, so that
// calls or boxes from one row cannot be counted in the next.
void EmailTestDlgTest::init() {
  m_folder = std::make_unique<ScratchFolder>("emailtest");
  QVERIFY(!m_folder->Path().empty());
  // The script appends its arguments as one line to "calls", then reads its input to the end, so
  // the sender can write the whole message without hitting a closed pipe.
  m_strRecorder = m_folder->Write(
      "sendmail", "#!/bin/sh\necho \"$@\" >> '" + m_folder->File("calls") + "'\ncat > /dev/null\n", 0755);
  m_prompts = FakePrompts();
}

void EmailTestDlgTest::unavailableMailShowsOnlyTheRefusal_data() {
  QTest::addColumn<QString>("program");  // "" for none, else a name in the scratch folder
  QTest::addColumn<QString>("text");     // the box's text, %1 the program's path
  QTest::newRow("no mail program") << ""
                                   << "Quillmere email alerts are not available\n"
                                      "because no mail program is installed on\n"
                                      "this computer.\n"
                                      "\n"
                                      "Suggest installing a sendmail-compatible mail program\n"
                                      "(such as msmtp, postfix or nullmailer) and naming it in the\n"
                                      "\"Mail Program\" setting (Settings > Preferences), or using\n"
                                      "Quillmere on a computer that has one.";
  QTest::newRow("setting names a missing file") << "missing"
                                                << "Quillmere email alerts are not available\n"
                                                   "because the mail program named in the\n"
                                                   "\"Mail Program\" setting,\n"
                                                   "%1,\n"
                                                   "does not exist.\n"
                                                   "\n"
                                                   "Suggest correcting the \"Mail Program\" setting\n"
                                                   "(Settings > Preferences), or clearing it to use this\n"
                                                   "computer's sendmail program.";
  QTest::newRow("setting names a file that is not executable")
      << "plain"
      << "Quillmere email alerts are not available\n"
         "because the mail program named in the\n"
         "\"Mail Program\" setting,\n"
         "%1,\n"
         "is not an executable program.\n"
         "\n"
         "Suggest correcting the \"Mail Program\" setting\n"
         "(Settings > Preferences), or clearing it to use this\n"
         "computer's sendmail program.";
}

void EmailTestDlgTest::unavailableMailShowsOnlyTheRefusal() {
  QFETCH(QString, program);
  QFETCH(QString, text);
  // Mode 0644 makes a file that exists but cannot be executed. It is written for every row but
  // named by just one; the "missing" file is never created.
  m_folder->Write("plain", "#!/bin/sh\nexit 0\n", 0644);
  const std::string path = program.isEmpty() ? "" : m_folder->File(program.toStdString());
  // No dialog is expected here. Should one open, it is dismissed at once, so the test fails on
  // Seen() below instead of hanging.
  EmailDialogDriver driver([](CEmailTestDlg& dlg) { dlg.reject(); });
  RunEmailTest(Finds(path), m_prompts, m_clock);
  QVERIFY(!driver.Seen());
  QCOMPARE(m_prompts.m_shown.size(), size_t{1});
  // The row without a program has no %1 in its text, and QString::arg would print a warning about
  // that, so the path is filled in only when there is one.
  const QString expected = path.empty() ? text : text.arg(QString::fromStdString(path));
  QCOMPARE(QString::fromStdString(m_prompts.m_shown[0].text), expected);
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
    // The ways of leaving the dialog start from a valid address, so that an empty field cannot be
    // the reason why nothing was sent.
    if (how != "send") Type(dlg, "someone@example.org");
    if (how == "cancel") QTest::mouseClick(Child<QPushButton>(dlg, "cancelButton"), Qt::LeftButton);
    if (how == "escape") QTest::keyClick(&dlg, Qt::Key_Escape);
    if (how == "close") dlg.close();
    // The driver acts once only, so after this refusal the dialog has to end by itself for
    // RunEmailTest to return.
    if (how == "send") QTest::mouseClick(Child<QPushButton>(dlg, "sendButton"), Qt::LeftButton);
  });
  RunEmailTest(Finds(m_strRecorder), m_prompts, m_clock);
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
  // Built and shown directly, without RunEmailTest, so it does not block and the test can work on
  // it line by line without a driver.
  CEmailTestDlg dlg(m_prompts, Finds(m_strRecorder), m_clock);
  dlg.show();
  QVERIFY(QTest::qWaitForWindowActive(&dlg));
  QCOMPARE(dlg.windowTitle(), "Email Test");
  QStringList labels;
  for (QLabel* label : dlg.findChildren<QLabel*>()) labels << label->text();
  // Checked before the indexing below: a failed QCOMPARE leaves the function, so labels[13] is
  // never read from a shorter list. The indexes follow the order in which the dialog's labels are
  // found, so adding or moving a label shifts them.
  QCOMPARE(labels.size(), 14);
  QCOMPARE(labels[0], "Some outgoing mail settings will simply queue the Quillmere");
  QCOMPARE(labels[7], "In order to realize full benefit of email alerts, the mail");
  QCOMPARE(labels[8], "program on this computer must be configured to send emails");
  QCOMPARE(labels[11], "of verifying proper settings of your email client.");
  QCOMPARE(labels[12], "Destination email address");
  QCOMPARE(labels[13], "");  // the busy indicator, empty until a send
  QVERIFY(Child<QPushButton>(dlg, "sendButton")->isDefault());
  QCOMPARE(Child<QPushButton>(dlg, "moreInfoButton")->text(), "More info...");
  QCOMPARE(Child<QLineEdit>(dlg, "addressEdit")->text(), "");

  const QString folder = qEnvironmentVariable("QUILLMERE_SCREENSHOT_DIR");
  // Saves a picture of the dialog only when the variable names a folder; an ordinary run writes
  // nothing.
  if (!folder.isEmpty()) {
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(dlg.grab().save(folder + "/email_test_dlg.png"));
  }

  // F1 must neither open a box nor close the dialog. Because the list is still empty after it, the
  // one box counted below comes from the button.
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

  // One clock serves the transport, the pinger, the target and the dialog context. These locals
  // are declared before the properties dialog, which is given pointers to them, and so are
  // destroyed after it.
  FakeClock clock;
  FakeIcmpTransport transport(clock);
  CPinger pinger(transport, clock);
  FakeFileChooser files;
  TargetList group;
  group.m_pTargets[0] = std::make_unique<CTarget>(clock);
  group.m_nTargets = 1;
  CTarget& target = group[0];
  target.m_strIpAddress = "127.0.0.1";
  target.m_strFileName = "127_0_0_1.qtf";
  target.m_strEmail = "alerts@example.org";
  target.m_bSendEmail = true;
  // Set beforehand, so that a test send which cleared the flag would show up in the checks at the
  // end.
  target.m_bEmailSent = true;
  TargetDlgContext context;
  context.pTargets = &group;
  context.pPinger = &pinger;
  context.pPrompts = &m_prompts;
  context.pFiles = &files;
  context.pClock = &clock;
  context.bMapiAvailable = true;
  context.lookUpMailProgram = Finds(mailProgram);
  CTargetDlg properties(target, context);
  properties.show();
  QVERIFY(QTest::qWaitForWindowActive(&properties));

  // The placeholder tells a dialog that never opened from one that opened with an empty address
  // field.
  QString addressWhenOpened = "(not shown)";
  EmailDialogDriver driver([&](CEmailTestDlg& dlg) {
    addressWhenOpened = Child<QLineEdit>(dlg, "addressEdit")->text();
    Type(dlg, "tester@example.org");
    QTest::keyClick(Child<QLineEdit>(dlg, "addressEdit"),
                    Qt::Key_Return);  // "Send test email" is the default
  });
  // The click returns only after the nested dialog has closed and the outcome box was recorded, so
  // the checks can follow directly.
  QTest::mouseClick(Child<QPushButton>(properties, "testEmailButton"), Qt::LeftButton);

  // The target has its own alert address, yet the dialog starts empty. The last check shows that
  // the typed address did not replace the target's.
  QCOMPARE(addressWhenOpened, "");
  QCOMPARE(m_prompts.m_shown.size(), size_t{1});
  QCOMPARE(m_prompts.m_shown[0].text,
           "The mail program accepted the test email to\n"
           "tester@example.org.\n"
           "\n"
           "If it does not arrive, check the settings of the mail program.");
  QCOMPARE(m_prompts.m_shown[0].caption, "Email Test");
  QVERIFY(m_prompts.m_shown[0].icon == PromptIcon::information);
  const std::vector<ReceivedMail> mails = server.Messages();
  QCOMPARE(mails.size(), size_t{1});
  QCOMPARE(mails[0].rcptTos, std::vector<std::string>{"tester@example.org"});
  QVERIFY2(mails[0].content.find("\r\nSubject: Quillmere Test Message\r\n") != std::string::npos,
           mails[0].content.c_str());
  // The blank line that ends the headers comes right before the text and nothing follows it, so
  // the body is exactly this one line.
  QVERIFY2(mails[0].content.ends_with(
               "\r\n\r\nThis is a test email message sent by Quillmere ... please ignore.\r\n"),
           mails[0].content.c_str());
  QVERIFY(target.m_bEmailSent);
  QVERIFY(Child<QPushButton>(properties, "rstButton")->isEnabled());
  QCOMPARE(target.m_strEmail, "alerts@example.org");
}

// Every failure is reported after the send, with the mail program's exit
// status and first error line, or the reason nothing was run.
void EmailTestDlgTest::failedSendsSayWhy_data() {
  QTest::addColumn<QString>("program");  // "false", "msmtp-closed" or "msmtp-server"
  QTest::addColumn<QString>("address");
  QTest::addColumn<QString>("reason");  // the end of the box's text
  QTest::newRow("/bin/false") << "false"
                              << "tester@example.org"
                              << "Exit status 1.";
  // Uses /bin/false on purpose: had the program been run in spite of the address, the reason would
  // read "Exit status 1." instead.
  QTest::newRow("unsafe address")
      << "false"
      << "-oQ/tmp/queue"
      << "The address \"-oQ/tmp/queue\" is refused: an address must not be empty, "
         "hold a line break or begin with '-'.";
  // The text stops before the port number, which differs from run to run; the test therefore
  // compares only the start of the reason.
  QTest::newRow("msmtp cannot reach its server")
      << "msmtp-closed"
      << "tester@example.org"
      << "Exit status 75: msmtp: cannot connect to 127.0.0.1, port ";
  QTest::newRow("the server refuses the address")
      << "msmtp-server"
      << "refused@example.org"
      << "Exit status 65: msmtp: recipient address refused@example.org not accepted by the server";
}

void EmailTestDlgTest::failedSendsSayWhy() {
  QFETCH(QString, program);
  QFETCH(QString, address);
  QFETCH(QString, reason);
  // Started only for the "msmtp-server" row. In the other rows it stays idle, and the final check
  // that it received no message holds there as well.
  SmtpServer server;
  std::string path = "/bin/false";
  if (program.startsWith("msmtp")) {
    if (!HasMsmtp()) QSKIP("msmtp is not installed (Debian package msmtp)");
    std::string whyNot;
    if (program == "msmtp-server" && !server.Start(whyNot)) QSKIP(whyNot.c_str());
    path = WriteMsmtpMailProgram(*m_folder, program == "msmtp-server" ? server.Port() : ClosedLoopbackPort());
  }
  EmailDialogDriver driver([&](CEmailTestDlg& dlg) {
    Type(dlg, address.toUtf8().constData());
    QTest::mouseClick(Child<QPushButton>(dlg, "sendButton"), Qt::LeftButton);
  });
  RunEmailTest(Finds(path), m_prompts, m_clock);
  QVERIFY(driver.Seen());
  QCOMPARE(m_prompts.m_shown.size(), size_t{1});
  const QString text = QString::fromStdString(m_prompts.m_shown[0].text);
  const QString opening = "The test email to\n" + address + "\ncould not be sent.\n\n";
  QVERIFY2(text.startsWith(opening), qPrintable(text));
  QVERIFY2(text.mid(opening.size()).startsWith(reason), qPrintable(text));
  // The opening alone holds four line breaks: one after "to", one after the address and two after
  // "sent.". A fifth would mean that the reason runs over more than one line.
  QCOMPARE(text.count('\n'), 4);  // only the first line of what the program said
  QCOMPARE(m_prompts.m_shown[0].caption, "Email Test");
  QVERIFY(m_prompts.m_shown[0].icon == PromptIcon::warning);
  QVERIFY(server.Messages().empty());
}

// A mail server that accepts the connection and never answers: while msmtp
// waits, the dialog shows that it is busy and goes on answering (a timer
// fires, it repaints); at the bound msmtp is killed and the failure shown.
void EmailTestDlgTest::aHangingMailProgramLeavesTheDialogAnswering() {
  if (!HasMsmtp()) QSKIP("msmtp is not installed (Debian package msmtp)");
  SilentListener silent;
  QVERIFY(silent.Port() != 0);
  const std::string path = WriteMsmtpMailProgram(*m_folder, silent.Port());

  // Filled in by the ticker and the paint counter during the blocking call and read after it
  // returns.
  struct WhileSending {
    int nTicks = 0;
    int nPaints = 0;
    bool bBusyShown = false;
  } seen;
  // Becomes null when the dialog is destroyed, so the ticker and the event filter can test it
  // instead of using a dangling pointer.
  QPointer<CEmailTestDlg> shown;
  // Counts the paints of the dialog while the send is under way.
  struct PaintCounter : QObject {
    WhileSending* pSeen = nullptr;
    QPointer<CEmailTestDlg>* pDlg = nullptr;
    bool eventFilter(QObject* watched, QEvent* event) override {
      if (event->type() == QEvent::Paint && *pDlg && (*pDlg)->IsSending()) ++pSeen->nPaints;
      // Passes the event on, since returning true would swallow it and keep the dialog from
      // painting.
      return QObject::eventFilter(watched, event);
    }
  } painter;
  painter.pSeen = &seen;
  painter.pDlg = &shown;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    if (!shown || !shown->IsSending()) return;
    ++seen.nTicks;
    // Remembers a success: one tick that finds the status text, the disabled button and the busy
    // cursor together is enough, and later ticks cannot undo it.
    seen.bBusyShown =
        seen.bBusyShown ||
        (Child<QLabel>(*shown, "statusLabel")->text() == "Sending the test email..." &&
         !Child<QPushButton>(*shown, "sendButton")->isEnabled() && shown->cursor().shape() == Qt::BusyCursor);
    // Asks for a repaint on every tick. The paint arrives only if the dialog's event loop keeps
    // running, which is what the paint count proves.
    shown->update();
  });
  ticker.start(10);
  EmailDialogDriver driver([&](CEmailTestDlg& dlg) {
    shown = &dlg;
    dlg.installEventFilter(&painter);
    Type(dlg, "tester@example.org");
    QTest::mouseClick(Child<QPushButton>(dlg, "sendButton"), Qt::LeftButton);
  });
  // The last argument bounds the send in milliseconds; 1000 matches the "1 second" in the expected
  // text.
  RunEmailTest(Finds(path), m_prompts, m_clock, nullptr, 1000);

  QVERIFY(driver.Seen());
  // A 10 ms ticker could fire about 100 times within the one-second bound. Asking for just 5
  // leaves room for a slow machine, while a blocked event loop would still give none.
  QVERIFY2(seen.nTicks >= 5, qPrintable(QString::number(seen.nTicks)));
  QVERIFY(seen.nPaints >= 1);
  QVERIFY(seen.bBusyShown);
  QCOMPARE(m_prompts.m_shown.size(), size_t{1});
  QCOMPARE(m_prompts.m_shown[0].text,
           "The test email to\ntester@example.org\ncould not be sent.\n\n"
           "The mail program did not finish within 1 second and was stopped.");
}

void EmailTestDlgTest::closingTheDialogCancelsTheSend_data() {
  QTest::addColumn<QString>("how");
  QTest::newRow("Cancel") << "cancel";
  QTest::newRow("Escape") << "escape";
  QTest::newRow("close box") << "close";
}

// Closing the dialog while the program works kills the program with what it
// started, and shows nothing.
void EmailTestDlgTest::closingTheDialogCancelsTheSend() {
  QFETCH(QString, how);
  // The script reads the whole message, notes its own process id, starts a sleeping child, notes
  // that id too, and waits. The "sleeper" file comes last, so once it exists both processes have
  // been started.
  const std::string path =
      m_folder->Write("hangs",
                      "#!/bin/sh\ncat > /dev/null\necho $$ > '" + m_folder->File("pid") +
                          "'\nsleep 300 &\necho $! > '" + m_folder->File("sleeper") + "'\nwait\n",
                      0755);
  QPointer<CEmailTestDlg> shown;
  QTimer closer;
  QObject::connect(&closer, &QTimer::timeout, [&] {
    // Closing any earlier would test something else: the send must be under way and the script
    // must already have its child, or there would be no second process to kill.
    if (!shown || !shown->IsSending() || !m_folder->Exists("sleeper")) return;
    // Stopped first, because the simulated input below can process events and let this handler run
    // again.
    closer.stop();
    if (how == "cancel") QTest::mouseClick(Child<QPushButton>(*shown, "cancelButton"), Qt::LeftButton);
    if (how == "escape") QTest::keyClick(shown.data(), Qt::Key_Escape);
    if (how == "close") shown->close();
  });
  closer.start(10);
  EmailDialogDriver driver([&](CEmailTestDlg& dlg) {
    shown = &dlg;
    Type(dlg, "tester@example.org");
    QTest::mouseClick(Child<QPushButton>(dlg, "sendButton"), Qt::LeftButton);
  });
  // An hour's bound: only the close can end it within the test's time limit.
  RunEmailTest(Finds(path), m_prompts, m_clock, nullptr, 3600 * 1000);
  QVERIFY(driver.Seen());
  QVERIFY(m_prompts.m_shown.empty());
  // Both processes are checked, because killing the shell alone would leave its child sleeping for
  // up to 300 seconds.
  QVERIFY(WaitUntilProcessEnds(std::atoi(m_folder->Read("pid").c_str())));
  QVERIFY(WaitUntilProcessEnds(std::atoi(m_folder->Read("sleeper").c_str())));
}

// Supplies main() with a QApplication, which widgets need. The .moc file is included because the
// Q_OBJECT class is defined in this source file rather than in a header.
QTEST_MAIN(EmailTestDlgTest)
#include "email_test_dlg_test.moc"
