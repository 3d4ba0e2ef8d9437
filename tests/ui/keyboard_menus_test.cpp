// The keyboard and popup-menu paths of the main window and the graph, with
// real key events on the offscreen platform: Space and Enter on the list's
// focused row, Shift+F10 and the Menu key for the popup menus, the list's
// popup menu and the Targets menu.  The popup menus are read instead of
// shown; the properties dialog, file dialogs and message boxes are
// scripted; the group's files are real, in a temporary folder.

#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDate>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTreeView>
#include <QtTest>
#include <memory>
#include <vector>

#include "storage/Profile.h"
#include "tests/support/FakeFileChooser.h"
#include "tests/support/FakePrompts.h"
#include "tests/support/FakeSoundPlayer.h"
#include "tests/support/GuiTest.h"
#include "tests/ui/graph_fixture.h"
#include "ui/graph/GraphDlg.h"
#include "ui/main/MainDlg.h"

using Flags = QList<bool>;

namespace {

// The screen point where a keyboard request opens the list's menu for row.
QPoint MenuPointOfRow(QTreeView* list, int row) {
  const QRect rect = list->visualRect(list->model()->index(row, 0));
  return list->viewport()->mapToGlobal(QPoint(rect.left() + 5, rect.bottom()));
}

// The items of a menu read by the spy that were enabled, in its order.
QStringList EnabledItems(const MenuSpy& spy) {
  QStringList items;
  for (auto it = spy.m_enabled.cbegin(); it != spy.m_enabled.cend(); ++it)
    if (it.value()) items << it.key();
  return items;
}

}  // namespace

class KeyboardMenusTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<QTemporaryDir> m_settingsDir;
  std::unique_ptr<QTemporaryDir> m_workDir;
  FakePrompts m_prompts;
  FakeFileChooser m_files;
  FakeSoundPlayer m_sound;
  MenuSpy m_menu;
  std::vector<std::string> m_edited;  // file names of the targets whose properties were shown
  int m_nNextHost = 1;

  CMainDlg::Services Services() {
    CMainDlg::Services services;
    services.pPrompts = &m_prompts;
    services.pFiles = &m_files;
    services.pSound = &m_sound;
    services.strBaseDir = m_workDir->path().toStdString();
    services.runTargetDialog = [this](CTarget& target) {
      if (!target.m_strFileName.empty()) {
        m_edited.push_back(target.m_strFileName);
        return false;  // Cancel
      }
      const int n = m_nNextHost++;
      target.m_strIpAddress = "127.0.0." + std::to_string(n);
      target.m_strFileName = "127_0_0_" + std::to_string(n) + ".qtf";
      return true;
    };
    services.menuRunner = [this](QMenu& menu, const QPoint& at) { return m_menu.Run(menu, at); };
    return services;
  }

  // A shown, active window with three targets: the first enabled with a
  // history, the other two disabled without one.
  std::unique_ptr<CMainDlg> Window(int nTargets = 3) {
    auto w = std::make_unique<CMainDlg>(Services());
    for (int i = 0; i < nTargets; ++i) w->OnAddTarget();
    if (nTargets > 0) {
      CTarget& first = w->Session().Group().m_targets[0];
      first.m_bEnabled = true;
      first.RecordEvent(EVENT_RUN, 0);
      first.RecordEvent(EVENT_GOOD_PING, 12);
    }
    w->RefreshList();
    w->show();
    if (!QTest::qWaitForWindowActive(w.get())) qWarning("main window not active");
    return w;
  }

  static Flags EnabledFlags(CMainDlg& w) {
    Flags flags;
    for (int i = 0; i < w.Session().Targets().m_nTargets; ++i) flags << w.Session().Targets()[i].m_bEnabled;
    return flags;
  }
  static int Events(CMainDlg& w) {
    int n = 0;
    for (int i = 0; i < w.Session().Targets().m_nTargets; ++i) n += w.Session().Targets()[i].m_nHistoryPos;
    return n;
  }
  static void FocusRow(CMainDlg& w, int row) {
    List(w)->setFocus();
    List(w)->setCurrentIndex(List(w)->model()->index(row, 0));
  }
  // A right click at the middle of row (or below the rows for -1), as the
  // viewport receives it.
  static void RightClick(CMainDlg& w, int row) {
    QWidget* viewport = List(w)->viewport();
    const QPoint at = row >= 0 ? List(w)->visualRect(List(w)->model()->index(row, 1)).center()
                               : QPoint(20, viewport->height() - 5);
    QContextMenuEvent click(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
    QApplication::sendEvent(viewport, &click);
  }

 private slots:
  void init() {
    m_settingsDir = std::make_unique<QTemporaryDir>();
    m_workDir = std::make_unique<QTemporaryDir>();
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_settingsDir->path());
    CProfile().WriteInt("Settings", "Skip Welcome", 1);
    m_prompts = FakePrompts();
    m_files = FakeFileChooser();
    m_menu = MenuSpy();
    m_edited.clear();
    m_nNextHost = 1;
  }

  void keysOnTheList_data() {
    QTest::addColumn<QString>("focus");  // "list", or a button's object name
    QTest::addColumn<int>("row");        // the list's focused row
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<Flags>("enabled");  // the targets' flags afterwards (before: true, false, false)
    QTest::addColumn<int>("events");     // events recorded by the key
    QTest::addColumn<int>("dialogs");    // properties dialogs shown
    QTest::addColumn<int>("menus");      // popup menus shown
    QTest::addColumn<int>("targets");    // targets in the group afterwards
    QTest::addColumn<bool>("selected");  // the focused row is still selected
    const int none = Qt::NoModifier;
    QTest::newRow("Space enables a disabled target")
        << "list" << 1 << int(Qt::Key_Space) << none << Flags{true, true, false} << 1 << 0 << 0 << 3 << true;
    QTest::newRow("Space disables an enabled target")
        << "list" << 0 << int(Qt::Key_Space) << none << Flags{false, false, false} << 1 << 0 << 0 << 3
        << true;
    QTest::newRow("Enter opens its properties") << "list" << 2 << int(Qt::Key_Return) << none
                                                << Flags{true, false, false} << 0 << 1 << 0 << 3 << true;
    QTest::newRow("Enter of the keypad opens its properties")
        << "list" << 1 << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << Flags{true, false, false} << 0 << 1
        << 0 << 3 << true;
    QTest::newRow("Shift+F10 opens its popup menu")
        << "list" << 1 << int(Qt::Key_F10) << int(Qt::ShiftModifier) << Flags{true, false, false} << 0 << 0
        << 1 << 3 << true;
    QTest::newRow("Ctrl+Space does not toggle")
        << "list" << 1 << int(Qt::Key_Space) << int(Qt::ControlModifier) << Flags{true, false, false} << 0
        << 0 << 0 << 3 << false;
    QTest::newRow("F10 alone opens nothing")
        << "list" << 1 << int(Qt::Key_F10) << none << Flags{true, false, false} << 0 << 0 << 0 << 3 << true;
    // The buttons keep their own Space and Enter.
    QTest::newRow("Space on Properties presses it") << "propertiesButton" << 1 << int(Qt::Key_Space) << none
                                                    << Flags{true, false, false} << 0 << 1 << 0 << 3 << true;
    QTest::newRow("Enter on Add Target presses it")
        << "addTargetButton" << 1 << int(Qt::Key_Return) << none << Flags{true, false, false, false} << 0 << 0
        << 0 << 4 << true;
    QTest::newRow("Shift+F10 on a button opens no menu")
        << "removeButton" << 1 << int(Qt::Key_F10) << int(Qt::ShiftModifier) << Flags{true, false, false} << 0
        << 0 << 0 << 3 << true;
  }

  // Mended: Space and Enter on a row did nothing, and only the Menu key
  // (which many laptops lack) could have asked for a popup menu.
  void keysOnTheList() {
    QFETCH(QString, focus);
    QFETCH(int, row);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(Flags, enabled);
    QFETCH(int, events);
    QFETCH(int, dialogs);
    QFETCH(int, menus);
    QFETCH(int, targets);
    QFETCH(bool, selected);
    auto w = Window();
    FocusRow(*w, row);
    QCOMPARE(w->m_nSelected, row);
    QWidget* target = List(*w);
    if (focus != "list") {
      target = Button(*w, focus.toLatin1().constData());
      target->setFocus();
    }
    QVERIFY(target->hasFocus());
    const int before = Events(*w);
    QTest::keyClick(target, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(EnabledFlags(*w), enabled);
    QCOMPARE(Events(*w) - before, events);
    QCOMPARE(int(m_edited.size()), dialogs);
    if (dialogs > 0) QCOMPARE(m_edited[0], "127_0_0_" + std::to_string(row + 1) + ".qtf");
    QCOMPARE(m_menu.m_nShown, menus);
    QCOMPARE(w->Session().Targets().m_nTargets, targets);
    if (events > 0) {
      const CTarget& t = w->Session().Targets()[row];
      QCOMPARE(t.m_history[static_cast<size_t>(t.m_nHistoryPos - 1)].wEvent,
               uint16_t(t.m_bEnabled ? EVENT_ENABLED : EVENT_DISABLED));
    }
    if (menus > 0) {
      QCOMPARE(m_menu.m_at, MenuPointOfRow(List(*w), row));
      QVERIFY(m_menu.Enabled("&Enable\tSpace"));
    }
    // The row stays selected; Ctrl+Space is the list's own, which deselects.
    QCOMPARE(w->m_nSelected, selected ? row : -1);
  }

  // A Space held down toggles the target once: the repeats that follow
  // add nothing to its history.
  void aHeldSpaceTogglesOnce() {
    auto w = Window();
    FocusRow(*w, 1);
    const int before = Events(*w);
    QTest::keyPress(List(*w), Qt::Key_Space);
    for (int i = 0; i < 5; ++i) {
      QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ", true);
      QApplication::sendEvent(List(*w), &repeat);
    }
    QTest::keyRelease(List(*w), Qt::Key_Space);
    QCOMPARE(EnabledFlags(*w), Flags({true, true, false}));
    QCOMPARE(Events(*w) - before, 1);
  }

  void menuKeyAndShiftF10OpenTheSameMenu_data() {
    QTest::addColumn<int>("row");  // the focused row, -1 none
    QTest::newRow("at the focused row") << 2;
    QTest::newRow("no row focused") << -1;
  }

  // The Menu key reaches the list as the platform's keyboard request;
  // Shift+F10 sends the same one.  Both open the menu just below the
  // focused row, or at the list's corner.
  void menuKeyAndShiftF10OpenTheSameMenu() {
    QFETCH(int, row);
    auto w = Window();
    List(*w)->setFocus();
    if (row >= 0) FocusRow(*w, row);
    // A list that takes the focus focuses its first row: none, here.
    if (row < 0) List(*w)->setCurrentIndex(QModelIndex());
    const QPoint expected =
        row >= 0 ? MenuPointOfRow(List(*w), row) : List(*w)->viewport()->mapToGlobal(QPoint(5, 5));
    QContextMenuEvent menuKey(QContextMenuEvent::Keyboard, QPoint(3, 3), List(*w)->mapToGlobal(QPoint(3, 3)));
    QApplication::sendEvent(List(*w), &menuKey);
    QCOMPARE(m_menu.m_nShown, 1);
    QCOMPARE(m_menu.m_at, expected);
    const QMap<QString, bool> viaMenuKey = m_menu.m_enabled;
    QTest::keyClick(List(*w), Qt::Key_F10, Qt::ShiftModifier);
    QCOMPARE(m_menu.m_nShown, 2);
    QCOMPARE(m_menu.m_at, expected);
    QCOMPARE(m_menu.m_enabled, viaMenuKey);
    QCOMPARE(viaMenuKey.value("&Properties...\tEnter"), row >= 0);
  }

  void popupMenuOffersWhatApplies_data() {
    QTest::addColumn<int>("targets");
    QTest::addColumn<int>("row");  // the row clicked, -1 beside the rows
    QTest::addColumn<QStringList>("enabled");
    QTest::newRow("an enabled target with a history")
        << 3 << 0
        << QStringList{
               "&Clear History...", "&Disable\tSpace",           "&Graph...",  "&Properties...\tEnter",
               "Disable A&ll",      "E&xport History as CSV...", "Enable &All"};
    QTest::newRow("a disabled target without a history")
        << 3 << 1
        << QStringList{"&Clear History...", "&Enable\tSpace", "&Properties...\tEnter", "Disable A&ll",
                       "Enable &All"};
    QTest::newRow("beside the rows") << 3 << -1 << QStringList{"Disable A&ll", "Enable &All"};
    QTest::newRow("an empty group") << 0 << -1 << QStringList{};
  }

  // A right click selects the row under the pointer and opens the menu
  // there; its items follow the target as the buttons do.
  void popupMenuOffersWhatApplies() {
    QFETCH(int, targets);
    QFETCH(int, row);
    QFETCH(QStringList, enabled);
    auto w = Window(targets);
    if (targets > 0) FocusRow(*w, 2);
    RightClick(*w, row);
    QCOMPARE(m_menu.m_nShown, 1);
    QCOMPARE(EnabledItems(m_menu), enabled);
    QCOMPARE(m_menu.m_enabled.size(), 7);
    QCOMPARE(w->m_nSelected, row);
    QCOMPARE(Button(*w, "propertiesButton")->isEnabled(), row >= 0);
    if (row >= 0) {
      const QPoint middle = List(*w)->visualRect(List(*w)->model()->index(row, 1)).center();
      QCOMPARE(m_menu.m_at, List(*w)->viewport()->mapToGlobal(middle));
    }
  }

  void popupItemsDoWhatTheirButtonsDo_data() {
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("item");
    QTest::addColumn<Flags>("enabled");   // afterwards (before: true, false, false)
    QTest::addColumn<int>("events");      // events recorded
    QTest::addColumn<int>("dialogs");     // properties dialogs
    QTest::addColumn<QString>("prompt");  // the one message box shown, "" none
    QTest::addColumn<int>("saveDialogs");
    QTest::addColumn<bool>("graph");  // the target's graph window is open
    QTest::newRow("Enable") << 1 << "&Enable\tSpace" << Flags{true, true, false} << 1 << 0 << "" << 0
                            << false;
    QTest::newRow("Disable") << 0 << "&Disable\tSpace" << Flags{false, false, false} << 1 << 0 << "" << 0
                             << false;
    QTest::newRow("Properties") << 1 << "&Properties...\tEnter" << Flags{true, false, false} << 0 << 1 << ""
                                << 0 << false;
    QTest::newRow("Graph") << 0 << "&Graph..." << Flags{true, false, false} << 0 << 0 << "" << 0 << true;
    QTest::newRow("Clear History") << 0 << "&Clear History..." << Flags{true, false, false} << -2 << 0
                                   << "Clear all data logged for this target?" << 0 << false;
    QTest::newRow("Export History") << 0 << "E&xport History as CSV..." << Flags{true, false, false} << 0 << 0
                                    << "" << 1 << false;
    QTest::newRow("Enable All") << 1 << "Enable &All" << Flags{true, true, true} << 3 << 0 << "" << 0
                                << false;
    QTest::newRow("Disable All") << 1 << "Disable A&ll" << Flags{false, false, false} << 3 << 0 << "" << 0
                                 << false;
  }

  void popupItemsDoWhatTheirButtonsDo() {
    QFETCH(int, row);
    QFETCH(QString, item);
    QFETCH(Flags, enabled);
    QFETCH(int, events);
    QFETCH(int, dialogs);
    QFETCH(QString, prompt);
    QFETCH(int, saveDialogs);
    QFETCH(bool, graph);
    auto w = Window();
    const int before = Events(*w);
    m_menu.m_choose = item;
    RightClick(*w, row);
    QCOMPARE(m_menu.m_nShown, 1);
    QCOMPARE(EnabledFlags(*w), enabled);
    QCOMPARE(Events(*w) - before, events);  // Clear History takes the first target's two
    QCOMPARE(int(m_edited.size()), dialogs);
    QCOMPARE(m_prompts.m_shown.size(), size_t(prompt.isEmpty() ? 0 : 1));
    if (!prompt.isEmpty()) QCOMPARE(QString::fromStdString(m_prompts.m_shown[0].text), prompt);
    QCOMPARE(int(m_files.m_requests.size()), saveDialogs);
    if (saveDialogs > 0) {
      const QString offered = QString::fromStdString(m_files.m_requests[0].initialName);
      QVERIFY2(offered.endsWith("/127_0_0_1_" + QDate::currentDate().toString(Qt::ISODate) + ".csv"),
               qPrintable(offered));
    }
    CTarget& t = w->Session().Group().m_targets[row];
    QCOMPARE(GraphOf(t) != nullptr, graph);
    t.CloseGraph();
  }

  // Enable All and Disable All, from the Targets menu or the popup, do
  // what a click on the "Disabled" header does, and the next header click
  // does the other.
  void enableAllFromTheMenusAndTheHeader_data() {
    QTest::addColumn<QString>("how");  // the Targets menu's action, or the popup's item
    QTest::addColumn<bool>("all");     // what every target is afterwards
    QTest::newRow("Targets > Enable All Targets") << "enableAllAction" << true;
    QTest::newRow("Targets > Disable All Targets") << "disableAllAction" << false;
    QTest::newRow("popup Enable All") << "Enable &All" << true;
    QTest::newRow("popup Disable All") << "Disable A&ll" << false;
  }

  void enableAllFromTheMenusAndTheHeader() {
    QFETCH(QString, how);
    QFETCH(bool, all);
    auto w = Window();
    if (how.endsWith("Action")) {
      QAction* action = w->findChild<QAction*>(how);
      QVERIFY(action);
      QCOMPARE(action->parent()->objectName(), QString("targetsMenu"));
      QVERIFY(action->isEnabled());
      action->trigger();
    } else {
      m_menu.m_choose = how;
      RightClick(*w, 1);
    }
    QCOMPARE(EnabledFlags(*w), Flags(3, all));
    for (int i = 0; i < 3; ++i) {
      const CTarget& t = w->Session().Targets()[i];
      QCOMPARE(t.m_history[static_cast<size_t>(t.m_nHistoryPos - 1)].wEvent,
               uint16_t(all ? EVENT_ENABLED : EVENT_DISABLED));
    }
    emit List(*w)->header()->sectionClicked(0);
    QCOMPARE(EnabledFlags(*w), Flags(3, !all));
  }

  void targetsMenuIsGreyedForAnEmptyGroup() {
    auto w = Window(0);
    for (const char* name : {"enableAllAction", "disableAllAction"})
      QVERIFY(!w->findChild<QAction*>(name)->isEnabled());
    w->OnAddTarget();
    for (const char* name : {"enableAllAction", "disableAllAction"})
      QVERIFY(w->findChild<QAction*>(name)->isEnabled());
  }

  void graphShiftF10_data() {
    QTest::addColumn<QString>("focus");  // the graph control that has the focus
    QTest::newRow("the mouse readout") << "mouseEdit";
    QTest::newRow("the left readout") << "leftEdit";
    QTest::newRow("the Track button") << "trackButton";
    QTest::newRow("the colour list") << "colorList";
  }

  // Mended: Shift+F10 did not open the graph's popup menu, only the Menu
  // key did.  It opens it where the Menu key does, at the corner of the
  // graph, whichever control has the focus.
  void graphShiftF10() {
    QFETCH(QString, focus);
    std::unique_ptr<CTarget> target = TargetWithHistory(StillClock(), T0, T0 + HOUR);
    FakeGraphHost host;
    GraphSeams seams;
    seams.pPrompts = &m_prompts;
    seams.menuRunner = [this](QMenu& menu, const QPoint& at) { return m_menu.Run(menu, at); };
    CGraphDlg* dlg = OpenGraph(*target, true, host, seams);  // running: the Track button takes the focus
    dlg->resize(600, 300);
    QVERIFY(QTest::qWaitForWindowActive(dlg));
    auto* control = dlg->findChild<QWidget*>(focus);
    QVERIFY(control);
    control->setFocus();
    QVERIFY(control->hasFocus());
    QTest::keyClick(control, Qt::Key_F10, Qt::ShiftModifier);
    QCOMPARE(m_menu.m_nShown, 1);
    QCOMPARE(m_menu.m_at, dlg->Canvas()->mapToGlobal(QPoint(5, 5)));
    QVERIFY(m_menu.Enabled("View All"));
    // The Menu key's request to the same control opens the same menu.
    const QPoint at = control->rect().center();
    QContextMenuEvent menuKey(QContextMenuEvent::Keyboard, at, control->mapToGlobal(at));
    QApplication::sendEvent(control, &menuKey);
    QCOMPARE(m_menu.m_nShown, 2);
    QCOMPARE(m_menu.m_at, dlg->Canvas()->mapToGlobal(QPoint(5, 5)));
    target->CloseGraph();
  }
};

QTEST_MAIN(KeyboardMenusTest)
#include "keyboard_menus_test.moc"
