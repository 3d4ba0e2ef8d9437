// The desktop side of failures, offscreen: the Preferences dialog (values
// refused and stored, and their effect on the running window), the tray
// icon's picture and tooltip for each state, and the Status cell of a
// target in failure mode.

#include <sys/stat.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QSettings>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTreeView>
#include <QtTest>
#include <memory>

#include "engine/alerts/DesktopNotifier.h"
#include "engine/alerts/SoundPlayer.h"
#include "session/MetricsEndpoint.h"
#include "storage/Profile.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeFileChooser.h"
#include "tests/support/FakePrompts.h"
#include "tests/support/GuiTest.h"
#include "ui/dialogs/PreferencesDlg.h"
#include "ui/main/MainDlg.h"
#include "ui/main/TrayIcon.h"
#include "ui/target/TargetDlg.h"

namespace {

struct SilentSound final : ISoundPlayer {
  void PlayAsync(const std::string&) override {}
};
struct NoNotifier final : IDesktopNotifier {
  void Notify(const DesktopNotice&, std::function<void(uint32_t)>) override {}
  void SetActivationHandler(std::function<void(uint32_t)>) override {}
};

const QColor RED(0xc6, 0x28, 0x28);
const QColor GREEN(0x2e, 0x7d, 0x32);
const QColor GREY(0x75, 0x75, 0x75);

// A free TCP port on loopback.
int FreePort() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  return probe.serverPort();
}

}  // namespace

class DesktopAlertsTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<QTemporaryDir> m_dir;
  FakePrompts m_prompts;
  FakeFileChooser m_files;
  SilentSound m_sound;
  NoNotifier m_notifier;

  std::string Write(const char* name, const char* text, mode_t mode) {
    const QString path = m_dir->filePath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(text);
    file.close();
    chmod(path.toLocal8Bit().constData(), mode);
    return path.toStdString();
  }
  CMainDlg::Services Services() {
    CMainDlg::Services services;
    services.pPrompts = &m_prompts;
    services.pFiles = &m_files;
    services.pSound = &m_sound;
    services.pNotifier = &m_notifier;
    services.strBaseDir = m_dir->filePath("work").toStdString();
    return services;
  }
  template <typename T>
  static T* Child(QWidget* parent, const char* name) {
    return parent->findChild<T*>(name);
  }

 private slots:
  void init() {
    m_dir = std::make_unique<QTemporaryDir>();
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir->filePath("settings"));
    CProfile().WriteInt("Settings", "Skip Welcome", 1);
    m_prompts = FakePrompts();
    m_files = FakeFileChooser();
  }

  void preferencesRefuseBadValues_data() {
    QTest::addColumn<QString>("mailProgram");
    QTest::addColumn<QString>("webPage");
    QTest::addColumn<QString>("metrics");
    QTest::addColumn<QString>("message");
    const QString web = "https://www.example.com/";
    QTest::newRow("relative mail program") << "sendmail" << web << ""
                                           << "The mail program must be given by its full path";
    QTest::newRow("missing mail program") << "@/nothing" << web << ""
                                          << "does not exist.";
    QTest::newRow("mail program not executable") << "@/plain" << web << ""
                                                 << "is not an executable file.";
    QTest::newRow("mail program a folder") << "@" << web << ""
                                           << "is not an executable file.";
    QTest::newRow("ftp web page") << ""
                                  << "ftp://example.com/"
                                  << ""
                                  << "The web page address must be";
    QTest::newRow("file web page") << ""
                                   << "file:///etc/passwd"
                                   << ""
                                   << "The web page address must be";
    QTest::newRow("no web page") << ""
                                 << ""
                                 << ""
                                 << "The web page address must be";
    QTest::newRow("web page without host") << ""
                                           << "https://"
                                           << ""
                                           << "The web page address must be";
    QTest::newRow("metrics by name") << "" << web << "example.com:9464"
                                     << "The metrics address is not usable";
  }

  // A bad value gets a clear message, the dialog stays open and nothing is stored.
  void preferencesRefuseBadValues() {
    QFETCH(QString, mailProgram);
    QFETCH(QString, webPage);
    QFETCH(QString, metrics);
    QFETCH(QString, message);
    Write("plain", "#!/bin/sh\n", 0644);
    mailProgram.replace("@", m_dir->path());
    const Preferences before = ReadPreferences();
    CPreferencesDlg dlg(before, m_prompts, m_files);
    dlg.show();
    Child<QLineEdit>(&dlg, "mailProgramEdit")->setText(mailProgram);
    Child<QLineEdit>(&dlg, "webPageEdit")->setText(webPage);
    Child<QLineEdit>(&dlg, "metricsListenEdit")->setText(metrics);
    Child<QCheckBox>(&dlg, "trayIconCheckBox")->setChecked(false);
    Child<QPushButton>(&dlg, "okButton")->click();
    QCOMPARE(m_prompts.m_shown.size(), size_t(1));
    QVERIFY2(QString::fromStdString(m_prompts.m_shown[0].text).contains(message),
             m_prompts.m_shown[0].text.c_str());
    QCOMPARE(m_prompts.m_shown[0].caption, std::string("Preferences"));
    QCOMPARE(m_prompts.m_shown[0].icon, PromptIcon::warning);
    QVERIFY(dlg.isVisible());
    QVERIFY(ReadPreferences() == before);
  }

  // The properties dialog's Send Email box: enabled, or greyed with the reason.
  static void ExpectSendEmail(CMainDlg& w, bool bEnabled, const QString& why) {
    bool bSeen = false;
    const WhenShown<CTargetDlg> shown([&](CTargetDlg* dlg) {
      auto* box = Child<QAbstractButton>(dlg, "sendEmailCheckBox");
      QCOMPARE(box->isEnabled(), bEnabled);
      QVERIFY2(box->toolTip().contains(why), qPrintable(box->toolTip()));
      bSeen = true;
      dlg->reject();
    });
    w.OnAddTarget();
    QVERIFY(bSeen);
  }

  // What OK stores takes effect in the running window without a restart:
  // the mail program (found through Browse) and the properties dialog's
  // Send Email controls, notifications, the metrics endpoint on its new
  // address.
  void preferencesTakeEffectAtOnce() {
    const std::string plain = Write("plain", "#!/bin/sh\n", 0644);
    const std::string mailer = Write("mailer", "#!/bin/sh\ncat >/dev/null\n", 0755);
    CProfile().WriteString("Settings", "Mail Program", plain);
    CMainDlg w(Services());
    QVERIFY(!w.Session().MapiAvailable());
    QVERIFY(w.Session().NotificationsOn());
    QVERIFY(!w.Session().Metrics().IsListening());
    QAction* action = w.findChild<QAction*>("preferencesAction");
    QCOMPARE(action->shortcut(), QKeySequence("Ctrl+,"));
    QCOMPARE(action->parent()->objectName(), QString("settingsMenu"));
    QCOMPARE(w.menuBar()->actions()[2]->text(), QString("&Settings"));
    ExpectSendEmail(w, false,
                    "is not an executable file. Choose the mail program in Settings > Preferences.");
    if (QTest::currentTestFailed()) return;

    const int port = FreePort();
    bool bDone = false;
    m_files.m_paths.push_back(mailer);
    const WhenShown<CPreferencesDlg> shown([&](CPreferencesDlg* dlg) {
      auto* status = Child<QLabel>(dlg, "mailProgramStatusLabel");
      QVERIFY2(status->text().contains("is not an executable file"), qPrintable(status->text()));
      Child<QPushButton>(dlg, "browseMailProgramButton")->click();
      QCOMPARE(Child<QLineEdit>(dlg, "mailProgramEdit")->text(), QString::fromStdString(mailer));
      QCOMPARE(status->text(), QString::fromStdString("Found and executable: " + mailer + "."));
      Child<QCheckBox>(dlg, "notificationsCheckBox")->setChecked(false);
      Child<QLineEdit>(dlg, "metricsListenEdit")->setText("127.0.0.1:" + QString::number(port));
      Child<QPushButton>(dlg, "okButton")->click();
      bDone = true;
    });
    action->trigger();
    QVERIFY(bDone);
    QVERIFY2(m_prompts.m_shown.empty(), m_prompts.m_shown.empty() ? "" : m_prompts.m_shown[0].text.c_str());
    QVERIFY(w.Session().MapiAvailable());
    QCOMPARE(w.Session().MailProgram(), mailer);
    QVERIFY(!w.Session().NotificationsOn());
    QVERIFY(w.Session().Metrics().IsListening());
    ExpectSendEmail(w, true, "");
    if (QTest::currentTestFailed()) return;
    const Preferences stored = ReadPreferences();
    QCOMPARE(stored.strMailProgram, mailer);
    QVERIFY(!stored.bNotifications);
    QCOMPARE(stored.strMetricsListen, "127.0.0.1:" + std::to_string(port));

    // Cancel stores nothing and changes nothing.
    const WhenShown<CPreferencesDlg> cancelled([&](CPreferencesDlg* dlg) {
      Child<QLineEdit>(dlg, "mailProgramEdit")->setText(QString::fromStdString(plain));
      Child<QPushButton>(dlg, "cancelButton")->click();
    });
    action->trigger();
    QVERIFY(cancelled.Seen());
    QVERIFY(w.Session().MapiAvailable());
    QCOMPARE(ReadPreferences().strMailProgram, mailer);
  }

  void trayPictureAndTooltip_data() {
    QTest::addColumn<bool>("running");
    QTest::addColumn<QStringList>("failed");
    QTest::addColumn<QColor>("color");
    QTest::addColumn<QString>("tooltip");
    QTest::newRow("stopped") << false << QStringList() << GREY << "Quillmere: monitoring stopped";
    QTest::newRow("all well") << true << QStringList() << GREEN << "Quillmere: all 3 targets answer";
    QTest::newRow("one failed") << true << QStringList{"Barn"} << RED
                                << "Quillmere: 1 of 3 targets failed\nBarn";
    QTest::newRow("two failed") << true << QStringList{"Barn", "198.18.1.10"} << RED
                                << "Quillmere: 2 of 3 targets failed\nBarn\n198.18.1.10";
  }

  // The picture tells the state by colour and by its figure (the number of
  // failed targets); the tooltip names the failed targets.  Checked on the
  // functions the icon uses, as the offscreen platform has no tray.
  void trayPictureAndTooltip() {
    QFETCH(bool, running);
    QFETCH(QStringList, failed);
    QFETCH(QColor, color);
    QFETCH(QString, tooltip);
    TargetList targets;
    const char* names[] = {"Roof north", "Barn", ""};
    for (int i = 0; i < 4; ++i) {
      auto t = std::make_unique<CTarget>(StillClock());
      t->m_strDescription = i < 3 ? names[i] : "Disabled and failed";
      t->m_strIpAddress = "198.18.1." + std::to_string(2 + 4 * i);
      t->m_bEnabled = i < 3;
      t->m_bFailMode = i == 3 || failed.contains(QString::fromStdString(t->GetDisplayName()));
      targets.m_pTargets[static_cast<size_t>(i)] = std::move(t);
    }
    targets.m_nTargets = 4;
    const TrayState state = TrayStateOf(targets, running);
    QCOMPARE(state.failedNames, running ? failed : QStringList());
    QCOMPARE(TrayToolTip(state), tooltip);
    const QImage picture = TrayPicture(state).pixmap(64, 64).toImage();
    QCOMPARE(picture.pixelColor(10, 32), color);  // the disc, clear of the figure
    QCOMPARE(picture.pixelColor(1, 1).alpha(), 0);
    if (QString dir = qEnvironmentVariable("QUILLMERE_SCREENSHOT_DIR"); !dir.isEmpty()) {
      QDir().mkpath(dir);
      picture.save(dir + "/tray_" + QString(QTest::currentDataTag()).replace(' ', '_') + ".png");
    }
    // Each state has a picture of its own.
    for (const TrayState& other : {TrayState{false, 0, {}}, TrayState{true, 3, {}}, TrayState{true, 3, {"a"}},
                                   TrayState{true, 3, {"a", "b"}}}) {
      if (other.bRunning == state.bRunning && other.failedNames.size() == state.failedNames.size()) continue;
      QVERIFY(TrayPicture(other).pixmap(64, 64).toImage() != picture);
    }
  }

  // A target in failure mode has its Status cell drawn in red and white
  // (its text still FAIL), and its row tells since when it has failed; a
  // well target's cell and a stopped group's keep the list's colours.
  void statusCellOfAFailedTarget() {
    CMainDlg w(Services());
    for (int i = 0; i < 2; ++i) {
      auto t = std::make_unique<CTarget>(StillClock());
      t->m_strIpAddress = "127.0.0." + std::to_string(i + 1);
      t->m_strFileName = "127_0_0_" + std::to_string(i + 1) + ".qtf";
      t->m_bEnabled = true;
      t->m_nPingRate = 600;
      w.Session().Group().m_targets.m_pTargets[static_cast<size_t>(i)] = std::move(t);
    }
    w.Session().Group().m_targets.m_nTargets = 2;
    w.OnColumnClick(6);  // Status
    w.OnRunStop();
    CTarget& failing = w.Session().Group().m_targets[1];
    failing.m_bFailMode = true;
    failing.m_tFailModeSince = 1700000000;
    w.RefreshList();
    const ListRow well = Row(w, 0);
    const ListRow failed = Row(w, 1);
    QCOMPARE(failed.text(6), QString("FAIL"));
    QCOMPARE(well.text(6), QString("OK"));
    QCOMPARE(failed.background(6).color(), RED);
    QCOMPARE(failed.foreground(6).color(), QColor(Qt::white));
    QCOMPARE(well.background(6).style(), Qt::NoBrush);
    QCOMPARE(failed.background(1).style(), Qt::NoBrush);
    const QString since =
        "Failed since " + QDateTime::fromSecsSinceEpoch(1700000000).toString("yyyy-MM-dd hh:mm:ss");
    QCOMPARE(failed.toolTip(0), since);
    QCOMPARE(failed.toolTip(6), since);
    QCOMPARE(well.toolTip(0), QString());
    // With an e-mail outcome the row tells both, failure first.
    failing.m_lastMail = {1700000100, true, 0, ""};
    w.RefreshList();
    QCOMPARE(failed.toolTip(0),
             since + "\nLast email: sent " +
                 QDateTime::fromSecsSinceEpoch(1700000100).toString("yyyy-MM-dd hh:mm:ss"));
    if (QString dir = qEnvironmentVariable("QUILLMERE_SCREENSHOT_DIR"); !dir.isEmpty()) {
      QDir().mkpath(dir);
      w.show();
      QVERIFY(QTest::qWaitForWindowExposed(&w));
      w.grab().save(dir + "/offscreen_list_failed_target.png");
    }
    w.OnRunStop();
    QCOMPARE(failed.text(6), QString("---"));
    QCOMPARE(failed.background(6).style(), Qt::NoBrush);
  }
};

QTEST_MAIN(DesktopAlertsTest)
#include "desktop_alerts_test.moc"
