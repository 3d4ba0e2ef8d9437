/*
 * Drives the graph window through its context menu, colour list, buttons, mouse and keyboard, and
 * checks the effect on the view, the target, the settings store, the host and the painted image.
 * Open hands the window a menu spy, a scripted colour dialog and fake prompts, so no popup or
 * dialog waits for a user. RequestMenu leaves the item states in the spy, and Choose also picks an
 * item. init renews the fakes, the store and the target before each test, and cleanup ends the
 * target and with it the window. Stored colours have to be set before Open.
 */
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QtTest>
#include <cmath>

#include "tests/support/FakePrompts.h"
#include "tests/ui/graph_fixture.h"
#include "ui/dialogs/QuickTips.h"
#include "ui/graph/GraphMenu.h"
#include "ui/graph/GraphPainter.h"

class GraphMenuTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void menuOpensAtThePointerOrAtTheCornerForTheKeyboard();
  void trackingGreysUndoAndRecall();
  void undoZoomWorksOnceAndIsThenGreyed();
  void saveViewBAndRecallIt();
  void clearHistoryGreysTheRecallItems();
  void yAxisScales();
  void roundTripBandIsAViewSettingOfTheTarget();
  void bandReadoutAndScalesFollowItsAxis();
  void freshStoreGetsTheNineDefaultColours();
  void storedColoursAreUsed();
  void choosingBlueForBadPingStoresAndDrawsIt();
  void cancelledColourDialogStillWritesAllNine();
  void f1ShowsTheQuickTips();
  void exportAsksTheHostForTheVisibleRangeOrAll();

 private:
  // The caller does not delete the returned window; it goes when the target is reset or closes its
  // graph, and a pointer kept past that is stale.
  CGraphDlg* Open(CTarget& target, bool bRunning = false);
  // Sends a context-menu request to w and answers the menu spy's findings.
  void RequestMenu(QWidget* w, QContextMenuEvent::Reason reason, QPoint at = QPoint(40, 60));
  // item is the path the spy builds: submenu and item text joined by a slash, with any tab in the
  // text kept. The spy picks a greyed item as well, so Choose does not prove that an item is
  // enabled. The name is cleared afterwards so that a later plain RequestMenu picks nothing.
  void Choose(CGraphDlg* dlg, const QString& item) {
    m_menu.m_choose = item;
    RequestMenu(dlg->Canvas(), QContextMenuEvent::Mouse);
    m_menu.m_choose.clear();
  }
  static int StoredColor(const char* name) {
    return PrivateSettings::Store().value(QString("Graph Colors/") + name, -1).toInt();
  }

  PrivateSettings m_settings;
  FakeGraphHost m_host;
  MenuSpy m_menu;
  FakeColorChooser m_colors;
  FakePrompts m_prompts;
  std::unique_ptr<CTarget> m_target;
};

void GraphMenuTest::init() {
  PrivateSettings::Clear();
  m_host = FakeGraphHost();
  m_menu = MenuSpy();
  m_colors = FakeColorChooser();
  m_prompts = FakePrompts();
  m_target = TargetWithHistory(StillClock(), T0, T0 + HOUR);
}

void GraphMenuTest::cleanup() {
  m_target.reset();
  // Runs pending deleteLater deletions at once; the event loop might otherwise get to them only
  // during the next test, after init has replaced the fakes.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

CGraphDlg* GraphMenuTest::Open(CTarget& target, bool bRunning) {
  GraphSeams seams;
  seams.pPrompts = &m_prompts;
  seams.pColorChooser = &m_colors;
  seams.menuRunner = [this](QMenu& menu, const QPoint& at) { return m_menu.Run(menu, at); };
  CGraphDlg* dlg = OpenGraph(target, bRunning, m_host, seams);
  // A fixed size, because the tests use fixed canvas points such as column 300.
  dlg->resize(600, 300);
  // Only a warning: QVERIFY returns without a value and so cannot be used in a function that
  // returns one.
  if (!QTest::qWaitForWindowExposed(dlg)) qWarning("graph window not exposed");
  return dlg;
}

void GraphMenuTest::RequestMenu(QWidget* w, QContextMenuEvent::Reason reason, QPoint at) {
  QContextMenuEvent request(reason, at, w->mapToGlobal(at));
  QApplication::sendEvent(w, &request);
}

void GraphMenuTest::menuOpensAtThePointerOrAtTheCornerForTheKeyboard() {
  CGraphDlg* dlg = Open(*m_target);
  RequestMenu(dlg->Canvas(), QContextMenuEvent::Mouse, QPoint(200, 150));
  QCOMPARE(m_menu.m_at, dlg->Canvas()->mapToGlobal(QPoint(200, 150)));
  // QMap gives its keys sorted, so this is alphabetical order and not the order in the menu.
  QCOMPARE(m_menu.m_enabled.keys(),
           QStringList({"Export History as CSV/All History...", "Export History as CSV/Visible Range...",
                        "Recall View/A", "Recall View/B", "Recall View/C", "Recall View/D", "Round-Trip Band",
                        "Save View/A", "Save View/B", "Save View/C", "Save View/D", "Synchronize",
                        "Undo Zoom", "View All", "Y-Axis\t1x", "Y-Axis\t2x"}));

  // The menu key goes to the focused readout, which leaves it to the graph.
  auto* mouseEdit = dlg->findChild<QLineEdit*>("mouseEdit");
  RequestMenu(mouseEdit, QContextMenuEvent::Keyboard, QPoint(3, 3));
  // Two runs for two requests: the key opened the menu once, and not both for the readout and for
  // the graph.
  QCOMPARE(m_menu.m_nShown, 2);
  QCOMPARE(m_menu.m_at, dlg->Canvas()->mapToGlobal(QPoint(5, 5)));
}

void GraphMenuTest::trackingGreysUndoAndRecall() {
  CGraphDlg* dlg = Open(*m_target, true);
  // Fills A so that its Recall item is enabled before tracking starts; otherwise finding it greyed
  // later would prove nothing. B stays empty and is greyed both times.
  dlg->SaveView(0);
  Choose(dlg, "View All");  // sets an undo view
  RequestMenu(dlg->Canvas(), QContextMenuEvent::Mouse);
  QVERIFY(m_menu.Enabled("Undo Zoom"));
  QVERIFY(m_menu.Enabled("Recall View/A"));
  QVERIFY(!m_menu.Enabled("Recall View/B"));

  dlg->findChild<QPushButton*>("trackButton")->click();
  QVERIFY(dlg->IsTracking());
  RequestMenu(dlg->Canvas(), QContextMenuEvent::Mouse);
  for (const char* item : {"Undo Zoom", "Recall View/A", "Recall View/B"})
    QVERIFY2(!m_menu.Enabled(item), item);
  for (const char* item : {"View All", "Save View/C", "Y-Axis\t1x", "Y-Axis\t2x", "Synchronize"}) {
    QVERIFY2(m_menu.Enabled(item), item);
  }
  // View All and Save View work while tracking.
  Choose(dlg, "Save View/C");
  QCOMPARE(m_target->m_savedViews[2].tRight, T0 + HOUR);
}

void GraphMenuTest::undoZoomWorksOnceAndIsThenGreyed() {
  CGraphDlg* dlg = Open(*m_target);
  QWidget* canvas = dlg->Canvas();
  RequestMenu(canvas, QContextMenuEvent::Mouse);
  QVERIFY(!m_menu.Enabled("Undo Zoom"));

  QTest::mousePress(canvas, Qt::LeftButton, {}, QPoint(100, 150));
  QTest::mouseMove(canvas, QPoint(200, 150));
  QTest::mouseRelease(canvas, Qt::LeftButton, {}, QPoint(200, 150));
  const qint64 zoomedLeft = dlg->View().m_tLeft;
  // Makes sure the drag did zoom, or the undo below would pass without doing anything.
  QVERIFY(zoomedLeft > T0);
  Choose(dlg, "Undo Zoom");
  QCOMPARE(dlg->View().m_tLeft, qint64{T0});
  QCOMPARE(dlg->View().m_tRight, qint64{T0 + HOUR});

  RequestMenu(canvas, QContextMenuEvent::Mouse);
  QVERIFY(!m_menu.Enabled("Undo Zoom"));
  // Moves off the full view, where a second undo would go unnoticed. The command is sent directly
  // because the menu item is greyed, and TakeView must not itself set an undo view.
  dlg->TakeView(T0 + 10, T0 + 20);
  dlg->OnCommand(ID_UNDO_ZOOM);  // a second undo does nothing
  QCOMPARE(dlg->View().m_tLeft, qint64{T0 + 10});
}

void GraphMenuTest::saveViewBAndRecallIt() {
  CGraphDlg* dlg = Open(*m_target);
  dlg->TakeView(T0 + 600, T0 + 900);
  Choose(dlg, "Save View/B");
  QCOMPARE(m_target->m_savedViews[1].tLeft, T0 + 600);
  QCOMPARE(m_target->m_savedViews[1].tRight, T0 + 900);

  dlg->findChild<QScrollBar*>("scrollBar")->triggerAction(QAbstractSlider::SliderPageStepAdd);
  const qint64 scrolledLeft = dlg->View().m_tLeft;
  const qint64 scrolledRight = dlg->View().m_tRight;
  // A page step moves the view by 270 s, nine tenths of its 300 s span.
  QCOMPARE(scrolledRight, qint64{T0 + 900 + 270});

  RequestMenu(dlg->Canvas(), QContextMenuEvent::Mouse);
  QVERIFY(m_menu.Enabled("Recall View/B"));
  QVERIFY(!m_menu.Enabled("Recall View/A") && !m_menu.Enabled("Recall View/C") &&
          !m_menu.Enabled("Recall View/D"));
  Choose(dlg, "Recall View/B");
  QCOMPARE(dlg->View().m_tLeft, qint64{T0 + 600});
  QCOMPARE(dlg->View().m_tRight, qint64{T0 + 900});
  QCOMPARE(dlg->View().m_tUndoLeft, scrolledLeft);
  QCOMPARE(dlg->View().m_tUndoRight, scrolledRight);
  QCOMPARE(dlg->findChild<QLineEdit*>("leftEdit")->text(), CGraphDlg::FormatTime(T0 + 600));
}

void GraphMenuTest::clearHistoryGreysTheRecallItems() {
  CGraphDlg* dlg = Open(*m_target);
  for (const char* item : {"Save View/A", "Save View/B", "Save View/C", "Save View/D"}) Choose(dlg, item);
  // This also parts the target from its window, so dlg must not be used until Open returns a new
  // one.
  m_target->ClearHistory();
  QVERIFY(!m_target->m_pGraphDlg);
  m_target->m_history[0] = {EVENT_RUN, T0 + 2 * HOUR, 0};
  m_target->m_nHistoryPos = 1;

  dlg = Open(*m_target);
  RequestMenu(dlg->Canvas(), QContextMenuEvent::Mouse);
  for (const char* item : {"Recall View/A", "Recall View/B", "Recall View/C", "Recall View/D"}) {
    QVERIFY2(!m_menu.Enabled(item), item);
  }
  const qint64 left = dlg->View().m_tLeft;
  dlg->RecallView(0);  // an empty view recalls nothing
  QCOMPARE(dlg->View().m_tLeft, left);
  // A left edge of 0 stands for no undo view, so the empty recall has not set one either.
  QCOMPARE(dlg->View().m_tUndoLeft, qint64{0});
}

void GraphMenuTest::yAxisScales() {
  // The average line's fixed scales (the band's axis scales itself).
  auto target = TargetWithHistory(StillClock(), T0, T0 + 100, 1);
  target->m_side.bGraphBand = false;
  CGraphDlg* dlg = Open(*target);
  QCOMPARE(dlg->View().m_nYDivisor, 2);
  QWidget* canvas = dlg->Canvas();
  // 120 pixels up is 100 above the event bar; at 2 ms a pixel that reads 200 mS, and at 2x, with 1
  // ms a pixel, 100 mS.
  QTest::mouseMove(canvas, QPoint(10, canvas->height() - 120));
  QCOMPARE(dlg->findChild<QLineEdit*>("msEdit")->text(), QString("200 mS"));
  // 20 ms pings: 10 pixels at 1x, 20 at 2x.
  auto barTop = [&] {
    canvas->repaint();
    const QImage& image = dlg->GraphImage();
    const QRgb yellow = ColorOf(dlg->Colors()[GC_GOOD_PING]).rgb();
    // Climbs from the event bar while the pixel above is yellow. The + 1 counts the starting row,
    // so a height of 10 means nine yellow rows found above it.
    int y = image.height() - EVENT_BAR_HEIGHT;
    while (y > 0 && image.pixel(300, y - 1) == yellow) --y;
    return image.height() - EVENT_BAR_HEIGHT - y + 1;
  };
  QCOMPARE(barTop(), 10);
  Choose(dlg, "Y-Axis\t2x");
  QCOMPARE(dlg->View().m_nYDivisor, 1);
  QCOMPARE(barTop(), 20);
  // One column over from the last move, so that the pointer really moves and the readout is worked
  // out anew.
  QTest::mouseMove(canvas, QPoint(11, canvas->height() - 120));
  QCOMPARE(dlg->findChild<QLineEdit*>("msEdit")->text(), QString("100 mS"));
  Choose(dlg, "Y-Axis\t1x");
  QCOMPARE(dlg->View().m_nYDivisor, 2);
}

void GraphMenuTest::roundTripBandIsAViewSettingOfTheTarget() {
  QVERIFY(m_target->m_side.bGraphBand);  // on for a new target
  CGraphDlg* dlg = Open(*m_target);
  auto painted = [&dlg] {
    dlg->Canvas()->repaint();
    return dlg->GraphImage();
  };
  auto paintedAs = [&](bool bBand) {
    // QImage's comparison includes size and format, so both have to match those of the window's
    // own image.
    QImage image(dlg->Canvas()->size(), QImage::Format_RGB32);
    PaintGraph(image, *m_target, {dlg->View().m_tLeft, dlg->View().m_nSpan, dlg->View().m_nYDivisor, bBand},
               dlg->Colors());
    return image;
  };
  QCOMPARE(painted(), paintedAs(true));
  QVERIFY(dlg->Overlay().bBand);
  RequestMenu(dlg->Canvas(), QContextMenuEvent::Mouse);
  QCOMPARE(m_menu.m_checked, (QMap<QString, bool>{{"Round-Trip Band", true}}));
  QVERIFY(m_menu.Enabled("Round-Trip Band"));

  // Off: the average line, as painted without the band, and the target keeps it.
  Choose(dlg, "Round-Trip Band");
  QVERIFY(!m_target->m_side.bGraphBand);
  QCOMPARE(painted(), paintedAs(false));
  QVERIFY(!dlg->Overlay().bBand);
  RequestMenu(dlg->Canvas(), QContextMenuEvent::Mouse);
  // The default of true makes a missing item fail.
  QCOMPARE(m_menu.m_checked.value("Round-Trip Band", true), false);

  // A graph opened again shows what its target kept; on again while tracking.
  m_target->CloseGraph();
  dlg = Open(*m_target, true);
  QCOMPARE(painted(), paintedAs(false));
  dlg->findChild<QPushButton*>("trackButton")->click();
  RequestMenu(dlg->Canvas(), QContextMenuEvent::Mouse);
  QVERIFY(m_menu.Enabled("Round-Trip Band"));
  Choose(dlg, "Round-Trip Band");
  QVERIFY(m_target->m_side.bGraphBand);
  QVERIFY(dlg->IsTracking());
  QCOMPARE(painted(), paintedAs(true));
}

void GraphMenuTest::bandReadoutAndScalesFollowItsAxis() {
  // A LAN target: 300 to 500 us, whole milliseconds of 0.
  auto target = TargetWithHistory(StillClock(), T0, T0 + 100, 1);
  // Starts at 1 to leave the Run entry alone. With wValue at 0, the 600 µs axis expected below can
  // come only from m_historyUs.
  for (int i = 1; i < target->m_nHistoryPos; ++i) {
    target->m_history[static_cast<size_t>(i)].wValue = 0;
    target->m_historyUs[static_cast<size_t>(i)] = static_cast<uint32_t>(300 + 2 * i);
  }
  CGraphDlg* dlg = Open(*target);
  QWidget* canvas = dlg->Canvas();
  canvas->repaint();
  const GraphAxis axis = dlg->Overlay().axis;
  QCOMPARE(AxisLabel(axis, axis.nFullScaleUs), QString::fromUtf8("600 µs"));
  auto readout = [&](int y) {
    QTest::mouseMove(canvas, QPoint(10 + y % 7, y));
    return dlg->findChild<QLineEdit*>("msEdit")->text();
  };
  // "N µs", N within a row of us.
  auto reads = [](const QString& text, double us, const GraphAxis& scale) {
    // The readout stands for a whole row, so it may be off by what one row is worth: 3 µs if 600
    // µs were spread over 200 rows.
    const double perRow = double(scale.nFullScaleUs) / (scale.nBaseY - scale.nTopY);
    return text.endsWith(QString::fromUtf8(" µs")) && std::abs(text.chopped(3).toDouble() - us) <= perRow;
  };
  QVERIFY(reads(readout(axis.YOf(300)), 300, axis));
  // Five pixels from the bottom lies in the event bar, which has no round-trip time to read.
  QCOMPARE(readout(canvas->height() - 5), QString("---"));

  // 2x: the axis halves, and the readout of the same row with it.
  const int y = axis.YOf(200);
  QVERIFY(reads(readout(y), 200, axis));
  Choose(dlg, "Y-Axis\t2x");
  canvas->repaint();
  QCOMPARE(dlg->Overlay().axis.nFullScaleUs, 300u);
  // Read without moving the mouse, so the window has to refresh it: a third of the way up was 200
  // of 600 µs and is now 100 of 300.
  QVERIFY(reads(dlg->findChild<QLineEdit*>("msEdit")->text(), 100, dlg->Overlay().axis));

  // The average line reads its fixed milliseconds again.
  Choose(dlg, "Round-Trip Band");
  canvas->repaint();
  QCOMPARE(readout(canvas->height() - EVENT_BAR_HEIGHT - 100), QString("100 mS"));
}

void GraphMenuTest::freshStoreGetsTheNineDefaultColours() {
  CGraphDlg* dlg = Open(*m_target);
  // Keys of the store, in the order of the colour indexes. The texts in the list differ, such as
  // BadPing for Bad Ping, and the two must not be mixed.
  const QStringList names{"Default Sub",   "Good Ping", "Bad Ping",   "Ctrl Enabled", "Ctrl Run",
                          "Ctrl Disabled", "Ctrl Stop", "Background", "Grid"};
  // Red is in the lowest byte, then green, then blue: 65535 is 0x00FFFF, yellow, and 255 is red.
  const QList<int> values{0, 65535, 16711935, 40960, 65280, 160, 255, 8421504, 4210752};
  for (int i = 0; i < names.size(); ++i) {
    QCOMPARE(StoredColor(qPrintable(names[i])), values[i]);
    QCOMPARE(static_cast<int>(dlg->Colors()[static_cast<size_t>(i)]), values[i]);
  }
  auto* list = dlg->findChild<QComboBox*>("colorList");
  QStringList items;
  for (int i = 0; i < list->count(); ++i) items << list->itemText(i);
  QCOMPARE(items, QStringList({"Event Bar", "Good Ping", "BadPing", "Enable", "Run", "Disable", "Stop",
                               "Background", "Grid"}));
}

void GraphMenuTest::storedColoursAreUsed() {
  PrivateSettings::Store().setValue("Graph Colors/Good Ping", 255);
  CGraphDlg* dlg = Open(*m_target);
  QCOMPARE(dlg->Colors()[GC_GOOD_PING], 255u);
  QCOMPARE(StoredColor("Bad Ping"), 16711935);
}

void GraphMenuTest::choosingBlueForBadPingStoresAndDrawsIt() {
  auto target = TargetWithHistory(StillClock(), T0, T0 + 100, 1);
  for (int i = 1; i < target->m_nHistoryPos; ++i)
    target->m_history[static_cast<size_t>(i)].wEvent = EVENT_BAD_PING;
  CGraphDlg* dlg = Open(*target);
  auto* list = dlg->findChild<QComboBox*>("colorList");
  // Queued before the signal, because an empty script counts as a cancel.
  m_colors.m_answers.push_back(0xFF0000u);
  list->setCurrentIndex(GC_BAD_PING);
  // setCurrentIndex does not emit activated, which Qt sends for a user's choice, so the test emits
  // it.
  emit list->activated(GC_BAD_PING);

  QCOMPARE(m_colors.m_initials, std::vector<uint32_t>{0xFF00FFu});
  QCOMPARE(StoredColor("Bad Ping"), 16711680);
  QCOMPARE(dlg->Colors()[GC_BAD_PING], 0xFF0000u);
  QCOMPARE(list->currentIndex(), static_cast<int>(GC_BAD_PING));
  QCOMPARE(dlg->focusWidget(), dlg->findChild<QLineEdit*>("mouseEdit"));
  dlg->Canvas()->repaint();
  const QImage& image = dlg->GraphImage();
  QCOMPARE(QColor(image.pixel(300, image.height() - EVENT_BAR_HEIGHT - 10)), QColor(0, 0, 255));
}

void GraphMenuTest::cancelledColourDialogStillWritesAllNine() {
  CGraphDlg* dlg = Open(*m_target);
  // Removed after Open has filled the store, so that finding it again shows the cancelled dialog
  // wrote it.
  PrivateSettings::Store().remove("Graph Colors/Grid");
  const GraphColors before = dlg->Colors();
  auto* list = dlg->findChild<QComboBox*>("colorList");
  m_colors.m_answers.push_back(std::nullopt);
  list->setCurrentIndex(GC_RUN);
  emit list->activated(GC_RUN);
  QCOMPARE(m_colors.m_initials.size(), size_t{1});
  QCOMPARE(dlg->Colors(), before);
  QCOMPARE(StoredColor("Grid"), 4210752);
  QCOMPARE(list->currentIndex(), static_cast<int>(GC_RUN));
}

void GraphMenuTest::f1ShowsTheQuickTips() {
  CGraphDlg* dlg = Open(*m_target);
  // Open waits only for exposure; this waits until the window is active too, the state in which a
  // user's key press would reach it.
  QVERIFY(QTest::qWaitForWindowActive(dlg));
  QTest::keyClick(dlg->findChild<QLineEdit*>("mouseEdit"), Qt::Key_F1);
  QCOMPARE(m_prompts.m_shown.size(), size_t{1});
  const FakePrompts::Shown& box = m_prompts.m_shown.front();
  QCOMPARE(box.caption, std::string("Quick Tips"));
  QCOMPARE(box.buttons, PromptButtons::ok);
  const QString text = QString::fromStdString(box.text);
  QVERIFY(text.startsWith(
      "Hovering the mouse over the various controls and readouts provides \"Tool Tips\".\n\n"));
  for (const QString& line : text.split('\n')) QVERIFY2(line.size() <= 92, qPrintable(line));
  for (const char* point : {"Event Bar", "100 mS", "wheel", "Track", "popup menu"}) {
    QVERIFY2(text.contains(point), point);
  }
}

void GraphMenuTest::exportAsksTheHostForTheVisibleRangeOrAll() {
  CGraphDlg* dlg = Open(*m_target, true);
  dlg->TakeView(T0 + 600, T0 + 900);
  Choose(dlg, "Export History as CSV/Visible Range...");
  // Tracking greys neither item: the range is what the window shows now.
  dlg->findChild<QPushButton*>("trackButton")->click();
  RequestMenu(dlg->Canvas(), QContextMenuEvent::Mouse);
  QVERIFY(m_menu.Enabled("Export History as CSV/Visible Range..."));
  QVERIFY(m_menu.Enabled("Export History as CSV/All History..."));
  Choose(dlg, "Export History as CSV/All History...");
  // Checked before the entries are indexed; the first was recorded before tracking began and keeps
  // the range shown then.
  QCOMPARE(m_host.m_exports.size(), size_t(2));
  QCOMPARE(m_host.m_exports[0].pSource, m_target.get());
  QVERIFY(!m_host.m_exports[0].span.bAll);
  QCOMPARE(m_host.m_exports[0].span.tFrom, qint64{T0 + 600});
  QCOMPARE(m_host.m_exports[0].span.tTo, qint64{T0 + 900});
  QVERIFY(m_host.m_exports[1].span.bAll);
}

QTEST_MAIN(GraphMenuTest)
#include "graph_menu_test.moc"
