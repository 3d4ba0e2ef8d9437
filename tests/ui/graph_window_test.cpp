#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QtTest>
#include <cstdlib>
#include <random>

#include "storage/Profile.h"
#include "tests/support/FakeClock.h"
#include "tests/ui/graph_fixture.h"
#include "ui/graph/GraphPainter.h"

class GraphWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void openShowsTheWholeHistoryAndReopeningKeepsTheView();
  void emptyHistoryGetsNoWindow();
  void escapeAndTheCloseBoxCloseThroughTheTarget_data();
  void escapeAndTheCloseBoxCloseThroughTheTarget();
  void closeGraphFromOutsideFreesTheWindowAtOnce();
  void trackFollowsNewEventsWhileTheGroupRuns();
  void dragDrawsAnInvertedBandWithoutRepaintingTheGraph();
  void theBandShowsOnEveryBackground_data();
  void theBandShowsOnEveryBackground();
  void theCaptionShowsAStoredDescriptionDecoded();
  void clickAndDoubleClick();
  void wheelZoomsAroundThePointer();
  void scrollBarMovesTheViewWhenTheThumbIsReleased();
  void synchronizeTakesOverCoveringGraphsOnly();
  void screenshotOfAFullHistory();

 private:
  CGraphDlg* Open(CTarget& target, bool bRunning = false);
  static QWidget* Canvas(CGraphDlg* dlg) { return dlg->Canvas(); }
  template <typename T>
  static T* Child(CGraphDlg* dlg, const char* name) {
    T* child = dlg->findChild<T*>(name);
    if (child == nullptr) qFatal("no child %s", name);
    return child;
  }
  // Paints the client area now and answers the image.
  static QImage Painted(CGraphDlg* dlg) {
    Canvas(dlg)->repaint();
    return dlg->GraphImage();
  }

  PrivateSettings m_settings;
  FakeClock m_clock;
  FakeGraphHost m_host;
  MenuSpy m_menu;
  std::unique_ptr<CTarget> m_target;
};

void GraphWindowTest::init() {
  PrivateSettings::Clear();
  m_clock.m_wallBase = T0 + 2 * HOUR;
  m_host = FakeGraphHost();
  m_menu = MenuSpy();
  m_target = TargetWithHistory(m_clock, T0, T0 + HOUR);
}

void GraphWindowTest::cleanup() {
  m_target.reset();  // closes its window
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  for (QWidget* window : QApplication::topLevelWidgets())
    QVERIFY(qobject_cast<CGraphDlg*>(window) == nullptr);
}

CGraphDlg* GraphWindowTest::Open(CTarget& target, bool bRunning) {
  GraphSeams seams;
  seams.menuRunner = [this](QMenu& menu, const QPoint& at) { return m_menu.Run(menu, at); };
  CGraphDlg* dlg = OpenGraph(target, bRunning, m_host, seams);
  if (dlg != nullptr) {
    dlg->resize(600, 300);
    if (!QTest::qWaitForWindowExposed(dlg)) qWarning("graph window not exposed");
  }
  return dlg;
}

void GraphWindowTest::openShowsTheWholeHistoryAndReopeningKeepsTheView() {
  CGraphDlg* dlg = Open(*m_target);
  QVERIFY(dlg != nullptr);
  QVERIFY(dlg->isVisible());
  QCOMPARE(GraphOf(*m_target), dlg);
  QCOMPARE(m_host.m_nOpened, 1);
  QCOMPARE(dlg->windowTitle(), QString("Historical Graph of:  Access point"));
  QCOMPARE(dlg->View().m_tLeft, qint64{T0});
  QCOMPARE(dlg->View().m_tRight, qint64{T0 + HOUR});
  QCOMPARE(Child<QLineEdit>(dlg, "leftEdit")->text(), CGraphDlg::FormatTime(T0));
  QCOMPARE(Child<QLineEdit>(dlg, "rightEdit")->text(), CGraphDlg::FormatTime(T0 + HOUR));
  QVERIFY(!Child<QPushButton>(dlg, "trackButton")->isEnabled());
  QCOMPARE(Child<QComboBox>(dlg, "colorList")->currentIndex(), 0);
  QCOMPARE(dlg->focusWidget(), Child<QLineEdit>(dlg, "mouseEdit"));
  QCOMPARE(Child<QLineEdit>(dlg, "msEdit")->toolTip(),
           QString("Vertical mS amplitude of the mouse pointer."));
  QCOMPARE(Child<QPushButton>(dlg, "trackButton")->toolTip(),
           QString("Enables/disables real-time ping updates (if running)."));
  QVERIFY(!(dlg->windowFlags() & Qt::WindowMaximizeButtonHint));

  // A second Graph click only shows the window again, view unchanged.
  dlg->TakeView(T0 + 100, T0 + 400);
  QCOMPARE(Open(*m_target, true), dlg);
  QCOMPARE(m_host.m_nOpened, 2);
  QCOMPARE(dlg->View().m_tLeft, qint64{T0 + 100});
  QVERIFY(!Child<QPushButton>(dlg, "trackButton")->isEnabled());  // read only at creation

  // A window made while the group runs enables Track.
  auto running = TargetWithHistory(StillClock(), T0, T0 + HOUR);
  CGraphDlg* other = Open(*running, true);
  QVERIFY(Child<QPushButton>(other, "trackButton")->isEnabled());
}

void GraphWindowTest::emptyHistoryGetsNoWindow() {
  CTarget empty{m_clock};
  QCOMPARE(Open(empty), nullptr);
  QVERIFY(!empty.m_pGraphDlg);
  QCOMPARE(m_host.m_nOpened, 0);
}

void GraphWindowTest::escapeAndTheCloseBoxCloseThroughTheTarget_data() {
  QTest::addColumn<bool>("escape");
  QTest::newRow("Esc") << true;
  QTest::newRow("close box") << false;
}

void GraphWindowTest::escapeAndTheCloseBoxCloseThroughTheTarget() {
  QFETCH(bool, escape);
  QPointer<CGraphDlg> dlg = Open(*m_target);
  QVERIFY(QTest::qWaitForWindowActive(dlg));
  if (escape) {
    QTest::keyClick(Child<QLineEdit>(dlg, "mouseEdit"), Qt::Key_Escape);
  } else {
    dlg->close();
  }
  // The window closed itself from its own handler: it is hidden and let go
  // of at once, and deleted once the handler has returned.
  QVERIFY(!m_target->m_pGraphDlg);
  QCOMPARE(m_host.m_nClosed, 1);
  QVERIFY(dlg.isNull() || !dlg->isVisible());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QVERIFY(dlg.isNull());

  // Enter does nothing.
  QPointer<CGraphDlg> again = Open(*m_target);
  QTest::keyClick(Child<QLineEdit>(again, "mouseEdit"), Qt::Key_Return);
  QVERIFY(again && again->isVisible());
}

void GraphWindowTest::closeGraphFromOutsideFreesTheWindowAtOnce() {
  QPointer<CGraphDlg> dlg = Open(*m_target);
  m_target->CloseGraph();
  QVERIFY(dlg.isNull());
  QCOMPARE(m_host.m_nClosed, 0);  // the main window focuses its list itself

  // Clearing the history closes the graph too.
  dlg = Open(*m_target);
  m_target->ClearHistory();
  QVERIFY(dlg.isNull());
}

void GraphWindowTest::trackFollowsNewEventsWhileTheGroupRuns() {
  CGraphDlg* dlg = Open(*m_target);
  auto* track = Child<QPushButton>(dlg, "trackButton");
  dlg->TakeView(T0 + 100, T0 + 400);

  m_target->m_pGraphDlg->SetGroupRunning(true);  // Run
  QVERIFY(track->isEnabled());
  QTest::mouseClick(track, Qt::LeftButton);
  QVERIFY(track->isChecked());
  QVERIFY(m_target->m_pGraphDlg->IsTracking());
  QCOMPARE(dlg->View().m_tRight, qint64{T0 + HOUR});
  QCOMPARE(dlg->View().m_nSpan, qint64{300});

  for (int i = 0; i < 3; ++i) {
    m_clock.AdvanceMs(7000);
    m_target->RecordEvent(EVENT_GOOD_PING, 30);
    QCOMPARE(dlg->View().m_tRight, qint64{m_clock.WallSeconds()});
    QCOMPARE(dlg->View().m_nSpan, qint64{300});
  }

  // Dragging and scrolling do nothing while tracking.
  const qint64 right = dlg->View().m_tRight;
  QTest::mousePress(Canvas(dlg), Qt::LeftButton, {}, QPoint(100, 150));
  QTest::mouseMove(Canvas(dlg), QPoint(300, 150));
  QTest::mouseRelease(Canvas(dlg), Qt::LeftButton, {}, QPoint(300, 150));
  Child<QScrollBar>(dlg, "scrollBar")->triggerAction(QAbstractSlider::SliderPageStepSub);
  QCOMPARE(dlg->View().m_tRight, right);
  QCOMPARE(dlg->View().m_nSpan, qint64{300});
  QCOMPARE(dlg->View().m_tUndoLeft, qint64{0});

  // Stop unticks and disables Track; new events no longer move the view.
  m_target->m_pGraphDlg->SetGroupRunning(false);
  QVERIFY(!track->isChecked());
  QVERIFY(!track->isEnabled());
  QVERIFY(!m_target->m_pGraphDlg->IsTracking());
  m_clock.AdvanceMs(7000);
  m_target->RecordEvent(EVENT_STOP, 0);
  QCOMPARE(dlg->View().m_tRight, right);
}

void GraphWindowTest::dragDrawsAnInvertedBandWithoutRepaintingTheGraph() {
  CGraphDlg* dlg = Open(*m_target);
  QWidget* canvas = Canvas(dlg);
  const QImage graph = Painted(dlg);
  const int w = canvas->width();
  QCOMPARE(graph.size(), canvas->size());
  const qint64 tAt100 = dlg->View().TimeAtX(100, w);
  const qint64 tAt200 = dlg->View().TimeAtX(200, w);

  // A scan of the history would move the cursor: the band must not scan.
  m_target->m_nScanCursor = -7;
  QTest::mousePress(canvas, Qt::LeftButton, {}, QPoint(100, 150));
  QTest::mouseMove(canvas, QPoint(300, 150));
  QImage band = Painted(dlg);
  auto inverted = [&](const QImage& image, int x) {
    return image.pixel(x, 60) == (graph.pixel(x, 60) ^ 0xFFFFFF);
  };
  auto unchanged = [&](const QImage& image, int x) { return image.pixel(x, 60) == graph.pixel(x, 60); };
  QVERIFY(unchanged(band, 99) && inverted(band, 100) && inverted(band, 299) && unchanged(band, 300));
  QCOMPARE(Child<QLineEdit>(dlg, "mouseEdit")->text(), CGraphDlg::FormatTime(dlg->View().TimeAtX(300, w)));

  // Moving back shrinks the band: the part left behind is restored.
  QTest::mouseMove(canvas, QPoint(200, 150));
  band = Painted(dlg);
  QVERIFY(inverted(band, 199) && unchanged(band, 200) && unchanged(band, 299));
  QCOMPARE(m_target->m_nScanCursor, -7);

  QTest::mouseRelease(canvas, Qt::LeftButton, {}, QPoint(200, 150));
  QCOMPARE(dlg->View().m_tLeft, tAt100);
  QCOMPARE(dlg->View().m_tRight, tAt200);
  QCOMPARE(dlg->View().m_tUndoLeft, qint64{T0});
  QCOMPARE(dlg->View().m_tUndoRight, qint64{T0 + HOUR});
  // The zoomed graph is painted afresh, without a band.
  QImage fresh(canvas->size(), QImage::Format_RGB32);
  PaintGraph(fresh, *m_target, {dlg->View().m_tLeft, dlg->View().m_nSpan, 2, dlg->View().ShowsBand()},
             dlg->Colors());
  QCOMPARE(Painted(dlg), fresh);
}

// Mended: inverting the default grey background gives almost the same grey,
// so the band could not be seen.  On the screen its edges are outlined in
// black and white; the graph image keeps the pure inversion.
void GraphWindowTest::theBandShowsOnEveryBackground_data() {
  QTest::addColumn<uint>("background");
  QTest::newRow("default grey") << 0x808080u;
  QTest::newRow("black") << 0x000000u;
  QTest::newRow("white") << 0xFFFFFFu;
}

void GraphWindowTest::theBandShowsOnEveryBackground() {
  QFETCH(uint, background);
  GraphColors colors = LoadGraphColors(CProfile());
  colors[GC_BACKGROUND] = background;
  SaveGraphColors(CProfile(), colors);
  CGraphDlg* dlg = Open(*m_target);
  QWidget* canvas = Canvas(dlg);
  QTest::mousePress(canvas, Qt::LeftButton, {}, QPoint(100, 150));
  QTest::mouseMove(canvas, QPoint(300, 150));
  const QImage image = Painted(dlg);
  const QImage screen = canvas->grab().toImage().convertToFormat(QImage::Format_RGB32);
  QCOMPARE(screen.size() / canvas->devicePixelRatio(), canvas->size());
  // Down each edge of the band: black and white dashes; in the middle the
  // inverted graph as the image holds it.
  const qreal ratio = screen.devicePixelRatio();
  for (int x : {100, 101, 298, 299}) {
    bool bBlack = false, bWhite = false;
    for (int y = 40; y < 120; ++y) {
      const QRgb pixel = screen.pixel(int(x * ratio), int(y * ratio)) & 0xFFFFFF;
      bBlack = bBlack || pixel == 0x000000;
      bWhite = bWhite || pixel == 0xFFFFFF;
    }
    QVERIFY2(bBlack && bWhite, qPrintable(QString("edge column %1").arg(x)));
  }
  QCOMPARE(screen.pixel(int(200 * ratio), int(60 * ratio)), image.pixel(200, 60));
  QTest::mouseRelease(canvas, Qt::LeftButton, {}, QPoint(300, 150));
  // Once zoomed, no band and no outline is left.
  const QImage after = canvas->grab().toImage().convertToFormat(QImage::Format_RGB32);
  QCOMPARE(after.pixel(int(100 * ratio), int(60 * ratio)), Painted(dlg).pixel(100, 60));
}

// Mended: a description stored in Windows-1252 showed a replacement character.
void GraphWindowTest::theCaptionShowsAStoredDescriptionDecoded() {
  m_target->m_strDescription = "Caf\xE9";
  CGraphDlg* dlg = Open(*m_target);
  QCOMPARE(dlg->windowTitle(), QString::fromUtf8("Historical Graph of:  Café"));
  QCOMPARE(m_target->m_strDescription, std::string("Caf\xE9"));
}

void GraphWindowTest::clickAndDoubleClick() {
  m_target->m_side.bGraphBand = false;  // the readout in the average line's fixed ms
  CGraphDlg* dlg = Open(*m_target);
  QWidget* canvas = Canvas(dlg);
  dlg->TakeView(T0 + 600, T0 + 1200);

  // A click without moving zooms nothing and sets no undo view.
  QTest::mouseClick(canvas, Qt::LeftButton, {}, QPoint(250, 100));
  QCOMPARE(dlg->View().m_tLeft, qint64{T0 + 600});
  QCOMPARE(dlg->View().m_tUndoLeft, qint64{0});
  // Readouts: the millisecond level is "---" over the event bar.
  QTest::mouseMove(canvas, QPoint(250, canvas->height() - 5));
  QCOMPARE(Child<QLineEdit>(dlg, "msEdit")->text(), QString("---"));
  QTest::mouseMove(canvas, QPoint(250, canvas->height() - 120));
  QCOMPARE(Child<QLineEdit>(dlg, "msEdit")->text(), QString("200 mS"));

  // A double click shows everything and remembers the view for Undo Zoom; the
  // release that follows it does not zoom.
  QTest::mouseDClick(canvas, Qt::LeftButton, {}, QPoint(400, 100));
  QCOMPARE(dlg->View().m_tLeft, qint64{T0});
  QCOMPARE(dlg->View().m_tRight, qint64{T0 + HOUR});
  QCOMPARE(dlg->View().m_tUndoLeft, qint64{T0 + 600});
  QCOMPARE(dlg->View().m_tUndoRight, qint64{T0 + 1200});
}

void GraphWindowTest::wheelZoomsAroundThePointer() {
  CGraphDlg* dlg = Open(*m_target);
  QWidget* canvas = Canvas(dlg);
  dlg->TakeView(T0 + 1000, T0 + 2000);
  const QPoint at(canvas->width() / 4, 100);
  const qint64 m = dlg->View().TimeAtX(at.x(), canvas->width());

  auto wheel = [&](QPoint point, int delta) {
    QWheelEvent event(point, canvas->mapToGlobal(point), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(canvas, &event);
    QVERIFY(event.isAccepted());
  };
  wheel(at, -120);  // towards the user: out, 1000 s * 1.6 / 2 each side
  QCOMPARE(dlg->View().m_tLeft, m - 800);
  QCOMPARE(dlg->View().m_tRight, m + 800);
  QCOMPARE(dlg->View().m_tUndoLeft, qint64{0});
  // The pointer now reads the middle of the view, which the next step zooms around.
  const QPoint centre(canvas->width() / 2, at.y());
  const qint64 middle = dlg->View().TimeAtX(centre.x(), canvas->width());
  QCOMPARE(Child<QLineEdit>(dlg, "mouseEdit")->text(), CGraphDlg::FormatTime(middle));
  wheel(centre, 15);  // away from the user, whatever the size of the step: in, 1600 s * 0.625 / 2
  QCOMPARE(dlg->View().m_tLeft, middle - 500);
  QCOMPARE(dlg->View().m_tRight, middle + 500);
}

void GraphWindowTest::scrollBarMovesTheViewWhenTheThumbIsReleased() {
  CGraphDlg* dlg = Open(*m_target);
  auto* bar = Child<QScrollBar>(dlg, "scrollBar");
  QCOMPARE(bar->pageStep(), SCROLL_RANGE);
  dlg->TakeView(T0 + 3, T0 + 363);  // a tenth of the hour, 3 s after the oldest entry
  QCOMPARE(bar->pageStep(), 3200);
  QCOMPARE(bar->value(), 26);

  bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
  QCOMPARE(dlg->View().m_tRight, qint64{T0 + 359});
  QCOMPARE(dlg->View().m_tLeft, qint64{T0 - 1});
  QCOMPARE(bar->value(), 0);
  bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
  QCOMPARE(dlg->View().m_tRight, qint64{T0 + 359 + 324});

  // Dragging the thumb moves nothing until it is released.
  bar->setSliderDown(true);
  bar->setSliderPosition(14400);
  QCOMPARE(dlg->View().m_tRight, qint64{T0 + 683});
  bar->setSliderDown(false);
  // 14400 * (3600 - 360) / (32000 - 3200) = 1620.
  QCOMPARE(dlg->View().m_tRight, qint64{T0 + 1620 + 359});
  QCOMPARE(dlg->View().m_tLeft, qint64{T0 + 1619});
  QCOMPARE(bar->value(), dlg->View().m_scroll.nPos);

  // Requests that move nothing leave the bar showing the view.
  bar->triggerAction(QAbstractSlider::SliderToMinimum);
  QCOMPARE(dlg->View().m_tLeft, qint64{T0 + 1619});
  QCOMPARE(bar->value(), dlg->View().m_scroll.nPos);
}

void GraphWindowTest::synchronizeTakesOverCoveringGraphsOnly() {
  TargetList group;
  group.m_pTargets[0] = TargetWithHistory(StillClock(), T0 + 9 * HOUR, T0 + 12 * HOUR, 60, "source");
  group.m_pTargets[1] = TargetWithHistory(StillClock(), T0 + 9 * HOUR, T0 + 12 * HOUR, 60, "covering");
  group.m_pTargets[2] =
      TargetWithHistory(StillClock(), T0 + 10 * HOUR + HOUR / 2, T0 + 12 * HOUR, 60, "starting later");
  group.m_nTargets = 3;
  m_host.m_pTargets = &group;
  CGraphDlg* source = Open(group[0], true);
  CGraphDlg* covering = Open(group[1], true);
  CGraphDlg* later = Open(group[2], true);
  source->TakeView(T0 + 10 * HOUR, T0 + 11 * HOUR);
  Child<QPushButton>(covering, "trackButton")->click();
  QVERIFY(covering->IsTracking());

  m_menu.m_choose = "Synchronize";
  QContextMenuEvent request(QContextMenuEvent::Mouse, QPoint(50, 50),
                            Canvas(source)->mapToGlobal(QPoint(50, 50)));
  QApplication::sendEvent(Canvas(source), &request);
  QCOMPARE(m_host.m_nSynchronize, 1);

  QCOMPARE(covering->View().m_tLeft, qint64{T0 + 10 * HOUR});
  QCOMPARE(covering->View().m_tRight, qint64{T0 + 11 * HOUR});
  QVERIFY(!covering->IsTracking());
  QVERIFY(!Child<QPushButton>(covering, "trackButton")->isChecked());
  QCOMPARE(covering->View().m_tUndoLeft, qint64{0});
  QCOMPARE(later->View().m_tLeft, qint64{T0 + 10 * HOUR + HOUR / 2});
  QCOMPARE(later->View().m_tRight, qint64{T0 + 12 * HOUR});
  QCOMPARE(source->View().m_tLeft, qint64{T0 + 10 * HOUR});
  m_host.m_pTargets = nullptr;
}

void GraphWindowTest::screenshotOfAFullHistory() {
  const QByteArray folder = qgetenv("QUILLMERE_SCREENSHOT_DIR");
  if (folder.isEmpty()) QSKIP("QUILLMERE_SCREENSHOT_DIR is not set");
  // A full, wrapped ring: a ping every 10 s for about 11.5 days, with a
  // daily swell of round-trip times, spikes, outages of bad pings, Stop and
  // Run every few hours and a disabled stretch.
  auto target = std::make_unique<CTarget>(m_clock);
  target->m_strDescription = "Roof access point";
  std::mt19937 random(7);
  std::uniform_int_distribution<int> noise(0, 12);
  const int first = 31000;  // the write index after wrapping
  int32_t t = T0;
  for (int k = 0; k < HISTORY_SIZE; ++k, t += 10) {
    HistoryEntry& entry = target->m_history[static_cast<size_t>((first + k) % HISTORY_SIZE)];
    const int hourOfDay = (t / HOUR) % 24;
    const bool outage = (k > 20000 && k < 20400) || (k > 61000 && k < 61150) || k % 9973 < 3;
    if (k % 5000 == 0) {
      entry = {EVENT_STOP, t, 0};
    } else if (k % 5000 == 30) {
      entry = {EVENT_RUN, t, 0};
    } else if (k == 45000) {
      entry = {EVENT_DISABLED, t, 0};
    } else if (k == 47000) {
      entry = {EVENT_ENABLED, t, 0};
    } else if (outage) {
      entry = {EVENT_BAD_PING, t, 1};
    } else {
      int ms = 12 + noise(random) + (hourOfDay >= 9 && hourOfDay <= 17 ? 30 : 0);
      if (k % 1201 == 0) ms = 180 + noise(random) * 20;
      if (k % 24007 == 0) ms = 2500;
      entry = {EVENT_GOOD_PING, t, static_cast<uint16_t>(ms)};
    }
  }
  target->m_nHistoryPos = first;
  target->m_bHistoryWrapped = true;

  CGraphDlg* dlg = Open(*target, true);
  dlg->resize(1200, 480);
  QTRY_COMPARE(Canvas(dlg)->width(), 1200);
  QMouseEvent move(QEvent::MouseMove, QPointF(700, 200), Canvas(dlg)->mapToGlobal(QPointF(700, 200)),
                   Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(Canvas(dlg), &move);
  QVERIFY(!Child<QLineEdit>(dlg, "mouseEdit")->text().isEmpty());
  const QImage shot = dlg->grab().toImage();
  QCOMPARE(dlg->GraphImage().size(), Canvas(dlg)->size());
  QVERIFY(QDir().mkpath(QString::fromLocal8Bit(folder)));
  const QString path = QDir(QString::fromLocal8Bit(folder)).filePath("graph_window.png");
  QVERIFY(shot.save(path));
  qInfo("screenshot: %s", qPrintable(path));
}

QTEST_MAIN(GraphWindowTest)
#include "graph_window_test.moc"
