// The desktop side of failures, offscreen: the Preferences dialog (values
// refused and stored, and their effect on the running window), the tray
// icon's picture and tooltip for each state, and the Status cell of a
// target in failure mode.

#include <sys/stat.h>

#include <QAccessible>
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
#include <cmath>
#include <memory>

#include "engine/alerts/DesktopNotifier.h"
#include "engine/alerts/SoundPlayer.h"
#include "session/MetricsEndpoint.h"
#include "storage/Profile.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeFileChooser.h"
#include "tests/support/FakePrompts.h"
#include "tests/support/GuiTest.h"
#include "tests/ui/quality_fixture.h"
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
const QColor AMBER(0xff, 0xd5, 0x4f);
const QColor ORANGE(0xfb, 0x8c, 0x00);

// The contrast ratio of two colours as the accessibility guidelines
// reckon it: 1 for equal colours, 21 for black and white.
double Contrast(const QColor& a, const QColor& b) {
  auto luminance = [](const QColor& c) {
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
  };
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The figure of a tray picture without its colours: which pixels of the
// disc differ from the disc's own colour.
QImage Figure(const QImage& picture) {
  QImage figure(picture.size(), QImage::Format_Mono);
  const QRgb disc = picture.pixel(10, 32);
  for (int y = 0; y < picture.height(); ++y) {
    for (int x = 0; x < picture.width(); ++x) figure.setPixel(x, y, picture.pixel(x, y) == disc ? 0 : 1);
  }
  return figure;
}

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
    QTest::addColumn<QStringList>("critical");  // round trips of 600 ms
    QTest::addColumn<QStringList>("warning");   // round trips of 250 ms
    QTest::addColumn<QColor>("color");
    QTest::addColumn<QString>("tooltip");
    const QStringList none;
    QTest::newRow("stopped") << false << none << none << none << GREY << "Quillmere: monitoring stopped";
    QTest::newRow("stopped with a poor link")
        << false << none << QStringList{"Barn"} << none << GREY << "Quillmere: monitoring stopped";
    QTest::newRow("all well") << true << none << none << none << GREEN << "Quillmere: all 3 targets answer";
    QTest::newRow("one failed") << true << QStringList{"Barn"} << none << none << RED
                                << "Quillmere: 1 of 3 targets failed\nBarn";
    QTest::newRow("two failed") << true << QStringList{"Barn", "198.18.1.10"} << none << none << RED
                                << "Quillmere: 2 of 3 targets failed\nBarn\n198.18.1.10";
    QTest::newRow("a link at warning")
        << true << none << none << QStringList{"Barn"} << AMBER
        << "Quillmere: all 3 targets answer, 1 of them poorly\nBarn: Warning 250.0 ms";
    QTest::newRow("critical wins over warning")
        << true << none << QStringList{"Barn"} << QStringList{"Roof north"} << ORANGE
        << "Quillmere: all 3 targets answer, 2 of them poorly\nBarn: Critical 600.0 ms\n"
           "Roof north: Warning 250.0 ms";
    QTest::newRow("failed wins over critical")
        << true << QStringList{"Barn"} << QStringList{"Roof north"} << none << RED
        << "Quillmere: 1 of 3 targets failed\nBarn\nRoof north: Critical 600.0 ms";
  }

  // The picture tells the state by colour and by its figure (a bar, a tick,
  // "!" or "!!", the number of failed targets); the tooltip names the failed
  // targets and the poor links.  The disabled fourth target is failed and
  // critical, and counts nowhere.  Checked on the functions the icon uses,
  // as the offscreen platform has no tray.
  void trayPictureAndTooltip() {
    QFETCH(bool, running);
    QFETCH(QStringList, failed);
    QFETCH(QStringList, critical);
    QFETCH(QStringList, warning);
    QFETCH(QColor, color);
    QFETCH(QString, tooltip);
    TargetList targets;
    const char* names[] = {"Roof north", "Barn", ""};
    for (int i = 0; i < 4; ++i) {
      auto t = std::make_unique<CTarget>(StillClock());
      t->m_strDescription = i < 3 ? names[i] : "Disabled and failed";
      t->m_strIpAddress = "198.18.1." + std::to_string(2 + 4 * i);
      t->m_bEnabled = i < 3;
      const QString name = QString::fromStdString(t->GetDisplayName());
      t->m_bFailMode = i == 3 || failed.contains(name);
      if (i == 3 || critical.contains(name)) QCOMPARE(FeedQuality(*t, 5, 0, 600000), QualityLevel::critical);
      if (warning.contains(name)) QCOMPARE(FeedQuality(*t, 5, 0, 250000), QualityLevel::warning);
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
    // Each state has a picture of its own, apart from its colour too: the
    // figures differ, so that the picture reads without telling the colours
    // apart.
    TrayState one, two, poor, bad;
    one.bRunning = two.bRunning = poor.bRunning = bad.bRunning = true;
    one.nMonitored = two.nMonitored = poor.nMonitored = bad.nMonitored = 3;
    one.failedNames = {"a"};
    two.failedNames = {"a", "b"};
    poor.poorLinks = {"a: Warning"};
    bad.poorLinks = {"a: Critical"};
    bad.nCritical = 1;
    TrayState well;
    well.bRunning = true;
    well.nMonitored = 3;
    for (const TrayState& other : {TrayState{}, well, one, two, poor, bad}) {
      if (other.Worst() == state.Worst() && other.failedNames.size() == state.failedNames.size()) continue;
      const QImage otherPicture = TrayPicture(other).pixmap(64, 64).toImage();
      QVERIFY(otherPicture != picture);
      QVERIFY2(Figure(otherPicture) != Figure(picture), qPrintable(QString(QTest::currentDataTag())));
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

  // The row's tooltip: since when it failed, the quality window's figures,
  // and how its last failure e-mail and its last e-mail on critical quality
  // went, in that order.
  void rowTooltipTellsTheWindowAndBothEmails() {
    CMainDlg w(Services());
    auto owned = std::make_unique<CTarget>(StillClock());
    CTarget& t = *owned;
    t.m_strIpAddress = "127.0.0.1";
    t.m_strFileName = "127_0_0_1.qtf";
    t.m_bEnabled = true;
    t.m_nPingRate = 600;
    w.Session().Group().m_targets.m_pTargets[0] = std::move(owned);
    w.Session().Group().m_targets.m_nTargets = 1;
    QCOMPARE(FeedQuality(t, 3, 0, 40000), QualityLevel::ok);
    w.RefreshList();
    QCOMPARE(Row(w, 0).toolTip(0),
             QString("Link quality: judged from 5 pings on, 3 so far\n"
                     "Loss: 0.0 % (0 of 3 echo requests)\n"
                     "Round trip: mean 40.0 ms, median 40.0 ms, 95th percentile 40.0 ms\n"
                     "Jitter: 0.000 ms, standard deviation 0.000 ms"));
    // Seven more, the last three lost, two of them 30 ms slower: a warning by loss; round
    // trips 40 ms five times and 70 ms twice, jitter 15 ms over six pairs.
    QCOMPARE(FeedQuality(t, 7, 3, 40000, 30000, 1010000), QualityLevel::warning);
    w.OnRunStop();
    t.m_bFailMode = true;
    t.m_tFailModeSince = 1700000000;
    t.m_lastMail = {1700000100, true, 0, ""};
    t.m_lastQualityMail = {1700000200, false, 75, "msmtp: cannot connect to 127.0.0.1"};
    w.RefreshList();
    auto at = [](int32_t seconds) {
      return QDateTime::fromSecsSinceEpoch(seconds).toString("yyyy-MM-dd hh:mm:ss");
    };
    const QString expected = "Failed since " + at(1700000000) +
                             "\nLink quality over the last 300 s: Warning"
                             "\nLoss: 30.0 % (3 of 10 echo requests)"
                             "\nRound trip: mean 48.6 ms, median 40.0 ms, 95th percentile 70.0 ms"
                             "\nJitter: 15.0 ms, standard deviation 13.6 ms"
                             "\nLast email: sent " +
                             at(1700000100) + "\nCritical quality email: failed " + at(1700000200) +
                             "\nExit status 75: msmtp: cannot connect to 127.0.0.1";
    QCOMPARE(Row(w, 0).toolTip(0), expected);
    QCOMPARE(Row(w, 0).toolTip(6), expected);
    t.m_bQualityMailPending = true;
    w.RefreshList();
    QVERIFY(Row(w, 0).toolTip(0).endsWith("\nCritical quality email: being sent"));
    w.OnRunStop();
  }

  // The last column's cell of each state in each of its modes: a state that
  // has a colour says so in words as well (the figure and the word in
  // Stability, the word in Status, the level and the figure that decides it
  // in Quality), and so does what assistive tools read.
  void lastCellTellsTheStateInEveryMode_data() {
    QTest::addColumn<QString>("state");
    QTest::addColumn<int>("mode");  // 0 Stability, 1 Status, 2 Quality
    QTest::addColumn<QString>("text");
    QTest::addColumn<QColor>("background");  // invalid: the list's own
    QTest::addColumn<QString>("name");       // column 0's accessible name
    QTest::addColumn<QString>("cellName");   // the last cell's, where it is not its text
    const QColor none;
    const QString since = QDateTime::fromSecsSinceEpoch(1700000000).toString("yyyy-MM-dd hh:mm:ss");
    // Status is the failure-mode machine's word: a poor link that answers is
    // OK there, and its cell keeps the list's colours.
    struct State {
      const char* state;
      const char* texts[3];
      QColor background;
      bool bColouredInStatus;
      const char* word;  // how the Stability cell is read
      QString name;
    };
    const State states[] = {
        {"stopped", {"57.1 %", "---", "---"}, none, false, "", "Enabled, not monitored"},
        {"disabled", {"57.1 %", "---", "---"}, none, false, "", "Disabled, not monitored"},
        {"ok", {"57.1 %", "OK", "OK 1.0 ms"}, none, false, "", "Enabled, answers"},
        {"warning",
         {"! 57.1 %", "OK", "Warning 250.0 ms"},
         AMBER,
         false,
         "Warning",
         "Enabled, link quality warning, 250.0 ms"},
        {"critical",
         {"!! 57.1 %", "OK", "Critical 60.0 % loss"},
         ORANGE,
         false,
         "Critical",
         "Enabled, link quality critical, 60.0 % loss"},
        {"failed",
         {"\u2715 57.1 %", "FAIL", "FAIL"},
         RED,
         true,
         "FAIL",
         "Enabled, email sent, failed since " + since},
    };
    const char* const modes[] = {"Stability", "Status", "Quality"};
    for (const State& st : states) {
      for (int mode = 0; mode < 3; ++mode) {
        const QColor background = mode != 1 || st.bColouredInStatus ? st.background : none;
        // The Stability figure's mark is read as the state's word.
        const QString cellName =
            mode == 0 && *st.word != '\0' ? QString("57.1 %, ") + st.word : QString(st.texts[mode]);
        QTest::addRow("%s, %s", st.state, modes[mode])
            << st.state << mode << st.texts[mode] << background << st.name << cellName;
      }
    }
  }

  void lastCellTellsTheStateInEveryMode() {
    QFETCH(QString, state);
    QFETCH(int, mode);
    QFETCH(QString, text);
    QFETCH(QColor, background);
    QFETCH(QString, name);
    QFETCH(QString, cellName);
    CMainDlg w(Services());
    auto owned = std::make_unique<CTarget>(StillClock());
    CTarget& t = *owned;
    t.m_strIpAddress = "127.0.0.1";
    t.m_strFileName = "127_0_0_1.qtf";
    t.m_bEnabled = state != "disabled";
    t.m_nPingRate = 600;
    t.m_nTotalPings = 7;
    t.m_nBadPings = 3;
    w.Session().Group().m_targets.m_pTargets[0] = std::move(owned);
    w.Session().Group().m_targets.m_nTargets = 1;
    if (state == "ok") QCOMPARE(FeedQuality(t, 5, 0, 1000), QualityLevel::ok);
    if (state == "warning" || state == "stopped" || state == "disabled")
      QCOMPARE(FeedQuality(t, 5, 0, 250000), QualityLevel::warning);
    if (state == "critical" || state == "failed")
      QCOMPARE(FeedQuality(t, 10, 6, 1000), QualityLevel::critical);
    for (int i = 0; i < mode; ++i) w.OnColumnClick(6);
    QCOMPARE(HeaderText(w, 6), QString(mode == 0 ? "Stability" : mode == 1 ? "Status" : "Quality"));
    if (state != "stopped") w.OnRunStop();
    if (state == "failed") {  // Run starts every target out of failure mode
      t.m_bFailMode = true;
      t.m_tFailModeSince = 1700000000;
      t.m_bEmailSent = true;
    }
    w.RefreshList();
    const ListRow row = Row(w, 0);
    QCOMPARE(row.text(6), text);
    if (background.isValid()) {
      QCOMPARE(row.background(6).color(), background);
      // Readable on any palette: the cell sets both colours, far enough apart.
      QVERIFY2(Contrast(row.background(6).color(), row.foreground(6).color()) >= 4.5, qPrintable(state));
      QCOMPARE(row.foreground(6).color(), state == "failed" ? QColor(Qt::white) : QColor(0x21, 0x21, 0x21));
    } else {
      QCOMPARE(row.background(6).style(), Qt::NoBrush);
      QCOMPARE(row.foreground(6).style(), Qt::NoBrush);
    }
    for (int column : {0, 1, 5}) QCOMPARE(row.background(column).style(), Qt::NoBrush);
    const QAbstractItemModel& model = *List(w)->model();
    QCOMPARE(model.data(model.index(0, 0), Qt::AccessibleTextRole).toString(), name);
    // Every cell tells the state to a tool that reads one cell.
    const QString sentence = name.section(", ", t.m_bEmailSent ? 2 : 1);
    for (int column = 0; column < 7; ++column) {
      QCOMPARE(model.data(model.index(0, column), Qt::AccessibleDescriptionRole).toString(),
               sentence.left(1).toUpper() + sentence.mid(1));
    }
    // What an assistive tool is handed: the cells' names.
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(List(w));
    QVERIFY(list != nullptr && list->tableInterface() != nullptr);
    QAccessibleInterface* first = list->tableInterface()->cellAt(0, 0);
    QVERIFY(first != nullptr);
    QCOMPARE(first->text(QAccessible::Name), name);
    QAccessibleInterface* last = list->tableInterface()->cellAt(0, 6);
    QVERIFY(last != nullptr);
    QCOMPARE(last->text(QAccessible::Name), cellName);
    if (state != "stopped") w.OnRunStop();
  }
};

QTEST_MAIN(DesktopAlertsTest)
#include "desktop_alerts_test.moc"
