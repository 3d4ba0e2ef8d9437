// The window's side of alerts that stay switched on, offscreen: what the
// list's Status cell and tooltip and the tray say of unreachable, flapping
// and held targets; the commands of the list's popup menu and the tray
// that acknowledge and mute; and the alert settings opened from the
// properties dialog (parent, proposal, maintenance window), which the
// properties dialog's Cancel puts back.

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimeEdit>
#include <QtTest>
#include <memory>

#include "engine/alerts/DesktopNotifier.h"
#include "engine/alerts/SoundPlayer.h"
#include "session/QtPingDriver.h"
#include "storage/Profile.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeFileChooser.h"
#include "tests/support/FakeIcmpTransport.h"
#include "tests/support/FakePrompts.h"
#include "tests/support/FakeSoundPlayer.h"
#include "tests/support/GuiTest.h"
#include "ui/main/MainDlg.h"
#include "ui/main/TrayIcon.h"
#include "ui/target/AlertSettingsDlg.h"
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
const QColor AMBER(0xff, 0xb3, 0x00);
const QColor GREY(0x75, 0x75, 0x75);

// The states a case gives the middle target of three.
enum class State {
  failed,
  unreachableBehindSwitch,
  unreachableBehindGateway,
  acknowledged,
  muted,
  inMaintenance,
  flapping,
  mutedWhileUp
};

}  // namespace

Q_DECLARE_METATYPE(State)

class AlertControlsTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<QTemporaryDir> m_dir;
  FakeClock m_clock;
  FakePrompts m_prompts;
  FakeFileChooser m_files;
  SilentSound m_sound;
  NoNotifier m_notifier;
  // The list's popup menu as a user meets it: what it offered enabled, and
  // the item chosen (by object name; nothing for "").
  QStringList m_enabledItems;
  QString m_strChoose;

  QAction* RunMenu(QMenu& menu) {
    m_enabledItems.clear();
    QAction* chosen = nullptr;
    for (QAction* action : menu.findChildren<QAction*>()) {
      if (action->isEnabled() && !action->objectName().isEmpty()) m_enabledItems << action->objectName();
      if (action->objectName() == m_strChoose && action->isEnabled()) chosen = action;
    }
    return chosen;
  }
  // Opens row's popup menu and chooses name there.
  void Choose(CMainDlg& w, int row, const char* name) {
    Select(w, row);
    m_strChoose = name;
    w.OnTargetMenu(QPoint(5, 5));
  }

  // A window over three targets, "switch", "ap1" and "ap2", running, with
  // the Status column shown.  The fake clock keeps the targets still.
  std::unique_ptr<CMainDlg> MakeWindow() {
    CMainDlg::Services services;
    services.pPrompts = &m_prompts;
    services.pFiles = &m_files;
    services.pSound = &m_sound;
    services.pNotifier = &m_notifier;
    services.pClock = &m_clock;
    services.strBaseDir = m_dir->filePath("work").toStdString();
    services.gatewayFor = [](const IpAddress&) { return std::optional<IpAddress>(); };
    services.menuRunner = [this](QMenu& menu, const QPoint&) { return RunMenu(menu); };
    auto w = std::make_unique<CMainDlg>(services);
    const char* names[] = {"switch", "ap1", "ap2"};
    for (int i = 0; i < 3; ++i) {
      auto t = std::make_unique<CTarget>(m_clock);
      t->m_strDescription = names[i];
      t->m_strIpAddress = "198.18.2." + std::to_string(i + 1);
      t->m_strFileName = std::string(names[i]) + ".qtf";
      t->m_bEnabled = true;
      t->m_nPingRate = 600;
      w->Session().Group().m_targets.m_pTargets[static_cast<size_t>(i)] = std::move(t);
    }
    w->Session().Group().m_targets.m_nTargets = 3;
    w->OnColumnClick(6);  // Status
    w->OnRunStop();
    return w;
  }
  static CTarget& TargetOf(CMainDlg& w, int i) { return w.Session().Group().m_targets[i]; }
  static QString Local(int64_t t, const char* format) {
    return QDateTime::fromSecsSinceEpoch(t).toString(format);
  }

 private slots:
  void init() {
    m_dir = std::make_unique<QTemporaryDir>();
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir->filePath("settings"));
    CProfile().WriteInt("Settings", "Skip Welcome", 1);
    m_prompts = FakePrompts();
    m_files = FakeFileChooser();
  }

  void theListAndTheTrayTellWhereTheAlertsStand_data();
  void theListAndTheTrayTellWhereTheAlertsStand();
  void theMenusAcknowledgeAndMute();
  void muteUntilATimeAsksForIt();
  void alertSettingsOfferTheParentsThatCloseNoCircle();
  void cancellingThePropertiesPutsTheAlertSettingsBack();
};

void AlertControlsTest::theListAndTheTrayTellWhereTheAlertsStand_data() {
  QTest::addColumn<State>("state");
  QTest::addColumn<QString>("status");
  QTest::addColumn<QColor>("background");
  QTest::addColumn<QString>("tip");   // a line the row's tooltip holds
  QTest::addColumn<QString>("tray");  // a line the tray's tooltip holds
  const int64_t until = 1700000000 + 3600;
  QTest::newRow("failed") << State::failed << "FAIL" << RED << "Failed since"
                          << "ap1";
  QTest::newRow("unreachable behind the switch")
      << State::unreachableBehindSwitch << "Unreachable" << AMBER
      << "Unreachable behind switch, 198.18.2.1 (it does not answer either)"
      << "ap1 (unreachable)";
  QTest::newRow("unreachable behind the gateway") << State::unreachableBehindGateway << "Unreachable" << AMBER
                                                  << "Unreachable behind the gateway 198.18.1.254"
                                                  << "ap1 (unreachable)";
  QTest::newRow("acknowledged") << State::acknowledged << "FAIL (ack)" << GREY
                                << "Acknowledged: alerts held until it answers again"
                                << "ap1 (ack)";
  QTest::newRow("muted") << State::muted << "FAIL (muted)" << GREY
                         << "Muted until " + Local(until, "yyyy-MM-dd hh:mm") << "ap1 (muted)";
  QTest::newRow("in maintenance") << State::inMaintenance << "FAIL (maint.)" << GREY
                                  << "In its maintenance window until " + Local(until, "yyyy-MM-dd hh:mm")
                                  << "ap1 (maint.)";
  QTest::newRow("flapping") << State::flapping << "FAIL (flapping)" << GREY << "Flapping: "
                            << "ap1 (flapping)";
  QTest::newRow("muted while up") << State::mutedWhileUp << "OK (muted)" << QColor() << "Muted until "
                                  << "ap1: muted";
}

// Each state shows in the Status cell (with its colour), the row's tooltip
// and the tray's tooltip; the other rows keep theirs.
void AlertControlsTest::theListAndTheTrayTellWhereTheAlertsStand() {
  QFETCH(State, state);
  QFETCH(QString, status);
  QFETCH(QColor, background);
  QFETCH(QString, tip);
  QFETCH(QString, tray);
  auto w = MakeWindow();
  CTarget& ap1 = TargetOf(*w, 1);
  const int64_t until = 1700000000 + 3600;
  ap1.m_bFailMode = state != State::mutedWhileUp;
  ap1.m_tFailModeSince = 1700000000;
  ap1.m_alert.eStatus = ap1.m_bFailMode ? AlertStatus::failed : AlertStatus::normal;
  switch (state) {
    case State::failed: break;
    case State::unreachableBehindSwitch:
      ap1.m_alert.eStatus = AlertStatus::unreachable;
      ap1.m_alert.nBehindTarget = TargetOf(*w, 0).m_nId;
      break;
    case State::unreachableBehindGateway:
      ap1.m_alert.eStatus = AlertStatus::unreachable;
      ap1.m_alert.behindGateway = FakeIcmpTransport::Ip("198.18.1.254");
      break;
    case State::acknowledged:
      ap1.m_side.bAcknowledged = true;
      ap1.m_alert.suppression.nReasons = SUPPRESSED_ACKNOWLEDGED;
      break;
    case State::muted:
    case State::mutedWhileUp:
      ap1.m_alert.suppression.nReasons = SUPPRESSED_MUTED;
      ap1.m_alert.suppression.tMutedUntil = until;
      break;
    case State::inMaintenance:
      ap1.m_alert.suppression.nReasons = SUPPRESSED_MAINTENANCE;
      ap1.m_alert.suppression.tMaintenanceUntil = until;
      break;
    case State::flapping: {
      ap1.m_alert.flap.Start(0, false, 60);
      for (uint32_t i = 1; i <= 21; ++i) ap1.m_alert.flap.Observe(i * 60000, i % 2 == 1);
      QVERIFY(ap1.m_alert.flap.IsFlapping());
      break;
    }
  }
  w->RefreshList();
  const ListRow row = Row(*w, 1);
  QCOMPARE(row.text(6), status);
  if (background.isValid()) {
    QCOMPARE(row.background(6).color(), background);
  } else {
    QCOMPARE(row.background(6).style(), Qt::NoBrush);
  }
  QVERIFY2(row.toolTip(0).contains(tip), qPrintable(row.toolTip(0)));
  QCOMPARE(Row(*w, 0).text(6), QString("OK"));
  QCOMPARE(Row(*w, 0).toolTip(0), QString());
  const QString trayTip = TrayToolTip(TrayStateOf(w->Session().Targets(), true));
  QVERIFY2(trayTip.split('\n').contains(tray), qPrintable(trayTip));
}

// The list's popup menu and the tray's menu: Acknowledge only while failed
// and not acknowledged yet, the mute lengths from the clock of the session,
// Unmute only while muted; the tray's act on every target.
void AlertControlsTest::theMenusAcknowledgeAndMute() {
  auto w = MakeWindow();
  CTarget& ap1 = TargetOf(*w, 1);
  Choose(*w, 1, "");
  QVERIFY(m_enabledItems.contains("mute15Action"));
  QVERIFY2(!m_enabledItems.contains("acknowledgeAction"), "it answers: nothing to acknowledge");
  QVERIFY2(!m_enabledItems.contains("unmuteAction"), "not muted");

  ap1.m_bFailMode = true;
  ap1.m_alert.eStatus = AlertStatus::failed;
  Choose(*w, 1, "acknowledgeAction");
  QVERIFY(ap1.m_side.bAcknowledged);
  QCOMPARE(Row(*w, 1).text(6), QString("FAIL (ack)"));
  Choose(*w, 1, "");
  QVERIFY2(!m_enabledItems.contains("acknowledgeAction"), "acknowledged already");

  struct Length {
    const char* name;
    int64_t nSeconds;
  };
  for (const Length& length :
       {Length{"mute15Action", 15 * 60}, Length{"mute60Action", 3600}, Length{"mute480Action", 8 * 3600}}) {
    Choose(*w, 1, length.name);
    QCOMPARE(ap1.m_side.tMutedUntil, static_cast<uint64_t>(m_clock.WallSeconds() + length.nSeconds));
  }
  QVERIFY(Row(*w, 1).text(6).contains("muted"));
  Choose(*w, 1, "unmuteAction");
  QCOMPARE(ap1.m_side.tMutedUntil, uint64_t{0});
  QVERIFY(!Row(*w, 1).text(6).contains("muted"));
  QCOMPARE(TargetOf(*w, 0).m_side.tMutedUntil, uint64_t{0});  // only the selected target

  // The tray: before its Quit, for every target.
  QMenu* trayMenu = w->Tray().Menu();
  const QList<QAction*> actions = trayMenu->actions();
  QVERIFY(actions.indexOf(trayMenu->findChild<QAction*>("acknowledgeAllAction")) <
          actions.indexOf(trayMenu->findChild<QAction*>("trayQuitAction")));
  CTarget& ap2 = TargetOf(*w, 2);
  ap2.m_bFailMode = true;
  ap1.m_side.bAcknowledged = false;
  emit trayMenu->aboutToShow();
  trayMenu->findChild<QAction*>("acknowledgeAllAction")->trigger();
  QVERIFY(ap1.m_side.bAcknowledged && ap2.m_side.bAcknowledged);
  QVERIFY2(!TargetOf(*w, 0).m_side.bAcknowledged, "it answers: nothing to acknowledge");
  trayMenu->findChild<QAction*>("muteAll60Action")->trigger();
  for (int i = 0; i < 3; ++i)
    QCOMPARE(TargetOf(*w, i).m_side.tMutedUntil, static_cast<uint64_t>(m_clock.WallSeconds() + 3600));
  emit trayMenu->aboutToShow();
  trayMenu->findChild<QAction*>("unmuteAllAction")->trigger();
  for (int i = 0; i < 3; ++i) QCOMPARE(TargetOf(*w, i).m_side.tMutedUntil, uint64_t{0});
}

// "Until..." asks for a time ahead, and a cancelled question mutes nothing.
void AlertControlsTest::muteUntilATimeAsksForIt() {
  auto w = MakeWindow();
  CTarget& ap1 = TargetOf(*w, 1);
  const int64_t tUntil = m_clock.WallSeconds() + 5 * 3600 + 60 * 7;
  {
    WhenShown<QDialog> answer([&](QDialog* dlg) {
      RejectOnExit guard(dlg);
      QCOMPARE(dlg->objectName(), QString("muteUntilDialog"));
      auto* edit = dlg->findChild<QDateTimeEdit*>("muteUntilEdit");
      QVERIFY(edit != nullptr);
      QCOMPARE(edit->dateTime().toSecsSinceEpoch(), m_clock.WallSeconds() + 3600);  // an hour ahead, offered
      edit->setDateTime(QDateTime::fromSecsSinceEpoch(tUntil));
      dlg->accept();
    });
    Choose(*w, 1, "muteUntilAction");
    QVERIFY(answer.Seen());
  }
  QCOMPARE(ap1.m_side.tMutedUntil, static_cast<uint64_t>(tUntil));
  ap1.m_side.tMutedUntil = 0;
  {
    WhenShown<QDialog> cancel([](QDialog* dlg) { dlg->reject(); });
    Choose(*w, 1, "muteUntilAction");
    QVERIFY(cancel.Seen());
  }
  QCOMPARE(ap1.m_side.tMutedUntil, uint64_t{0});
}

// The parent: the gateway or a target that is not reached through this one;
// the path's proposal is offered and taken with Use; the maintenance
// window's days, start and length go into the side record on OK.
void AlertControlsTest::alertSettingsOfferTheParentsThatCloseNoCircle() {
  auto w = MakeWindow();
  TargetList& targets = w->Session().Group().m_targets;
  CTarget& ap1 = targets[1];
  targets[2].m_side.strParentFile = "ap1.qtf";  // ap2 is reached through ap1
  // The paths of ap1 and ap2 both end beyond the switch.
  for (int i : {1, 2}) {
    PathSummary& path = targets[i].m_alert.path;
    path.bProbed = true;
    path.strText = "no answer beyond 198.18.2.1, hop 2";
    for (const char* hop : {"198.18.1.254", "198.18.2.1"}) {
      PathHop h;
      h.nHop = static_cast<int>(path.result.hops.size()) + 1;
      h.eAnswer = HopAnswer::timeExceeded;
      h.from = FakeIcmpTransport::Ip(hop);
      path.result.hops.push_back(h);
    }
    path.result.hops.push_back(PathHop{3, HopAnswer::silent, {}, 0, PING_TIMEOUT, 0, 0});
    path.result.nPathLength = 3;
  }
  CAlertSettingsDlg dlg(ap1, targets, w.get());
  auto* parent = dlg.findChild<QComboBox*>("parentCombo");
  QStringList items;
  for (int i = 0; i < parent->count(); ++i) items << parent->itemText(i);
  QCOMPARE(items, (QStringList{"The gateway of its route", "switch, 198.18.2.1"}));
  QCOMPARE(parent->currentIndex(), 0);
  QVERIFY2(dlg.findChild<QLabel*>("proposalLabel")->text().contains("switch, 198.18.2.1 (hop 2)"),
           qPrintable(dlg.findChild<QLabel*>("proposalLabel")->text()));
  QVERIFY(dlg.findChild<QLabel*>("pathLabel")->text().contains("no answer beyond 198.18.2.1, hop 2"));
  dlg.findChild<QPushButton*>("useProposalButton")->click();
  QCOMPARE(parent->currentData().toString(), QString("switch.qtf"));

  dlg.findChild<QCheckBox*>("maintenanceCheckBox")->setChecked(true);
  for (int d : {5, 6})
    dlg.findChild<QCheckBox*>(qPrintable(QString("maintenanceDay%1").arg(d)))->setChecked(true);
  dlg.findChild<QTimeEdit*>("maintenanceStartEdit")->setTime(QTime(23, 30));
  dlg.findChild<QSpinBox*>("maintenanceMinutesSpin")->setValue(150);
  dlg.accept();
  QCOMPARE(ap1.m_side.strParentFile, std::string("switch.qtf"));
  QCOMPARE(ap1.m_side.nMaintenanceDays, 0x60);  // Saturday and Sunday
  QCOMPARE(ap1.m_side.nMaintenanceStartMinute, 23 * 60 + 30);
  QCOMPARE(ap1.m_side.nMaintenanceMinutes, 150);

  // Switched off, the window holds no day; a parent not in the group stays.
  targets[2].m_side.strParentFile = "gone.qtf";
  CAlertSettingsDlg again(targets[2], targets, w.get());
  auto* again2 = again.findChild<QComboBox*>("parentCombo");
  QCOMPARE(again2->currentText(), QString("gone.qtf (not in this group)"));
  again.accept();
  QCOMPARE(targets[2].m_side.strParentFile, std::string("gone.qtf"));
  QCOMPARE(targets[2].m_side.nMaintenanceDays, 0);
}

// Through the properties dialog: its Cancel puts the alert settings back,
// its OK keeps them.
void AlertControlsTest::cancellingThePropertiesPutsTheAlertSettingsBack() {
  auto w = MakeWindow();
  TargetList& targets = w->Session().Group().m_targets;
  FakeIcmpTransport transport(m_clock);
  CPinger pinger(transport, m_clock);
  FakeSoundPlayer sound;
  for (const bool bOk : {false, true}) {
    TargetDlgContext context;
    context.pTargets = &targets;
    context.pPinger = &pinger;
    context.pPrompts = &m_prompts;
    context.pFiles = &m_files;
    context.pSound = &sound;
    context.pClock = &m_clock;
    context.lookUpMailProgram = [] { return CheckMailProgram("/nonexistent/sendmail"); };
    CTargetDlg properties(targets[1], context);
    properties.show();
    {
      WhenShown<CAlertSettingsDlg> settings([](CAlertSettingsDlg* dlg) {
        RejectOnExit guard(dlg);
        auto* parent = dlg->findChild<QComboBox*>("parentCombo");
        parent->setCurrentIndex(parent->findData(QString("switch.qtf")));
        dlg->findChild<QCheckBox*>("maintenanceCheckBox")->setChecked(true);
        dlg->findChild<QCheckBox*>("maintenanceDay0")->setChecked(true);
        dlg->accept();
      });
      properties.findChild<QPushButton*>("alertSettingsButton")->click();
      QVERIFY(settings.Seen());
    }
    QCOMPARE(targets[1].m_side.strParentFile, std::string("switch.qtf"));
    if (bOk) {
      properties.accept();
      QCOMPARE(targets[1].m_side.strParentFile, std::string("switch.qtf"));
      QCOMPARE(targets[1].m_side.nMaintenanceDays, 1);
    } else {
      properties.reject();
      QCOMPARE(targets[1].m_side.strParentFile, std::string());
      QCOMPARE(targets[1].m_side.nMaintenanceDays, 0);
    }
  }
}

QTEST_MAIN(AlertControlsTest)
#include "alert_controls_test.moc"
