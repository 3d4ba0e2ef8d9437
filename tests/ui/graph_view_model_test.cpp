/*
 * Checks the arithmetic behind the graph's view: which stretch of history is on show, and how the
 * wheel, a drag, the scroll bar, tracking and the mouse position change it or read from it. Each
 * test builds a target with a two-entry history, lays a view model over it, sets a starting view
 * through the fields or the model's own calls, runs the operation and compares edges, span and
 * return value. Times are whole seconds held in 64 bits, and nothing is painted. The view model
 * reads from and saves into the target, so the target is created first and outlives it.
 */
#include <QtTest>
#include <limits>
#include <memory>

#include "engine/target/Target.h"
#include "tests/support/FakeClock.h"
#include "ui/graph/GraphViewModel.h"

namespace {

// The history is a round 10000 s long, so that expected values can be worked out by hand: one
// second is 3.2 units of the 32000-unit scroll range.
constexpr qint64 OLDEST = 1700000000;
constexpr qint64 NEWEST = OLDEST + 10000;

// A target whose history runs from `oldest` to `newest` (two entries suffice:
// the view only asks for the oldest and the newest time).
std::unique_ptr<CTarget> TargetSpanning(int64_t oldest, int64_t newest) {
  // Both times must fit 32 bits, because the casts below would change any other value. The entries
  // go in oldest first, and m_nHistoryPos has to follow them to 2. Equal times are allowed and
  // give a history of length 0.
  auto target = std::make_unique<CTarget>(StillClock());
  target->m_history[0] = {EVENT_RUN, static_cast<int32_t>(oldest), 0};
  target->m_history[1] = {EVENT_GOOD_PING, static_cast<int32_t>(newest), 20};
  target->m_nHistoryPos = 2;
  return target;
}

// Writes the three fields together so that the span equals right minus left. Nothing is clamped,
// so a test can start outside the history. m_dtLeft, m_dtRight, the scroll bar and the undo view
// are left as they were; a test that checks those relies on the operation it calls.
void SetView(GraphViewModel& view, int64_t tLeft, int64_t tRight) {
  view.m_tLeft = tLeft;
  view.m_tRight = tRight;
  view.m_nSpan = tRight - tLeft;
}

}  // namespace

class GraphViewModelTest : public QObject {
  Q_OBJECT

 private slots:
  // Qt Test pairs a slot with the one of the same name plus _data by name, and runs the test once
  // for each row. If the names drift apart, the test runs without rows and its QFETCH calls fail.
  void setRightEdgeKeepsTheSpanAboveFiveSeconds_data();
  void setRightEdgeKeepsTheSpanAboveFiveSeconds();
  void scrollBarArithmetic_data();
  void scrollBarArithmetic();
  void wheelZoomsAroundTheMouseTime_data();
  void wheelZoomsAroundTheMouseTime();
  void dragZoomsBetweenPressAndRelease_data();
  void dragZoomsBetweenPressAndRelease();
  void scrollRequestsMoveTheRightEdge_data();
  void scrollRequestsMoveTheRightEdge();
  void trackingIgnoresDragAndScrollAndKeepsTheWheelAtTheNewest();
  void mouseReadouts_data();
  void mouseReadouts();
  void historyAcrossTheWhole32BitRange();
  void singleMomentHistoryShowsTheFiveSecondView();
};

// The expected left edge is the newest time minus the larger of the span and 5. Streamed values
// must have exactly the column's type, hence the qint64{} around plain numbers.
void GraphViewModelTest::setRightEdgeKeepsTheSpanAboveFiveSeconds_data() {
  QTest::addColumn<qint64>("span");
  QTest::addColumn<qint64>("left");
  QTest::addColumn<qint64>("newSpan");
  QTest::newRow("100 s stays") << qint64{100} << qint64{NEWEST - 100} << qint64{100};
  QTest::newRow("6 s stays") << qint64{6} << qint64{NEWEST - 6} << qint64{6};
  QTest::newRow("5 s is the floor") << qint64{5} << qint64{NEWEST - 5} << qint64{5};
  QTest::newRow("2 s widens to 5") << qint64{2} << qint64{NEWEST - 5} << qint64{5};
  QTest::newRow("0 s widens to 5") << qint64{0} << qint64{NEWEST - 5} << qint64{5};
}

void GraphViewModelTest::setRightEdgeKeepsTheSpanAboveFiveSeconds() {
  QFETCH(qint64, span);
  QFETCH(qint64, left);
  QFETCH(qint64, newSpan);
  auto target = TargetSpanning(OLDEST, NEWEST);
  GraphViewModel view(*target);
  // Only the span is set: the new left edge has to come from the right edge and the span, not from
  // the old left edge.
  view.m_nSpan = span;
  view.SetRightEdge(NEWEST);
  QCOMPARE(view.m_tRight, NEWEST);
  QCOMPARE(view.m_tLeft, left);
  QCOMPARE(view.m_nSpan, newSpan);
  // The m_dt pair must follow the edges in the same call.
  QCOMPARE(view.m_dtLeft, left);
  QCOMPARE(view.m_dtRight, NEWEST);
}

// The page is span * 32000 / R, so 1000 s give 3200. The position keeps its fraction until the
// end: 4500 / 10000 * (32000 - 0.1) = 14399.955, cut to 14399. Rounding, or dividing page by 32000
// in integers, would give 14400.
void GraphViewModelTest::scrollBarArithmetic_data() {
  QTest::addColumn<qint64>("left");
  QTest::addColumn<qint64>("span");
  QTest::addColumn<int>("page");
  QTest::addColumn<int>("pos");
  // R = 10000 s.  The position scales by 32000 - page / 32000, not by 32000 - page.
  QTest::newRow("tenth of the history in the middle") << OLDEST + 4500 << qint64{1000} << 3200 << 14399;
  QTest::newRow("at the oldest") << OLDEST << qint64{1000} << 3200 << 0;
  QTest::newRow("before the oldest stops at 0") << OLDEST - 50 << qint64{1000} << 3200 << 0;
  // A page of 5 * 32000 / 10000 = 16 leaves a factor of 32000 - 0.0005, so even the full offset of
  // 10000 s is cut to 31999.
  QTest::newRow("at the newest") << NEWEST << qint64{5} << 16 << 31999;
  // The page is capped at the whole range, as 20000 s would otherwise give 64000.
  QTest::newRow("wider than the history") << OLDEST << qint64{20000} << 32000 << 0;
}

void GraphViewModelTest::scrollBarArithmetic() {
  QFETCH(qint64, left);
  QFETCH(qint64, span);
  QFETCH(int, page);
  QFETCH(int, pos);
  auto target = TargetSpanning(OLDEST, NEWEST);
  GraphViewModel view(*target);
  view.m_tLeft = left;
  view.m_nSpan = span;
  view.UpdateScrollBar();
  QCOMPARE(view.m_scroll.nPage, page);
  QCOMPARE(view.m_scroll.nPos, pos);
}

// Zooming out multiplies half the span by 1.6 (50 becomes 80), zooming in by 0.625 (500 becomes
// 312.5, cut to 312), but never to less than 20 s each side. The new edges lie that far from the
// mouse time.
void GraphViewModelTest::wheelZoomsAroundTheMouseTime_data() {
  QTest::addColumn<qint64>("left");
  QTest::addColumn<qint64>("right");
  QTest::addColumn<qint64>("mouse");
  QTest::addColumn<bool>("towardsUser");
  QTest::addColumn<qint64>("newLeft");
  QTest::addColumn<qint64>("newRight");
  const qint64 m = OLDEST + 5000;
  QTest::newRow("out over 100 s") << m - 50 << m + 50 << m << true << m - 80 << m + 80;
  QTest::newRow("in over 40 s stops at 20 s each side") << m - 20 << m + 20 << m << false << m - 20 << m + 20;
  QTest::newRow("in over 1000 s") << m - 500 << m + 500 << m << false << m - 312 << m + 312;
  // Each edge is cut on its own, so the view is no longer centred on the mouse: 30 - 80 falls
  // before the oldest entry and becomes 0, while 30 + 80 = 110 stays.
  QTest::newRow("out cut at the oldest")
      << OLDEST << OLDEST + 100 << OLDEST + 30 << true << OLDEST << OLDEST + 110;
  // Half of 40 s would shrink to 12.5 s and is held at 20; the right edge, 10 s past the newest
  // entry, is then cut.
  QTest::newRow("in cut at the newest")
      << NEWEST - 40 << NEWEST << NEWEST - 10 << false << NEWEST - 30 << NEWEST;
}

void GraphViewModelTest::wheelZoomsAroundTheMouseTime() {
  QFETCH(qint64, left);
  QFETCH(qint64, right);
  QFETCH(qint64, mouse);
  QFETCH(bool, towardsUser);
  QFETCH(qint64, newLeft);
  QFETCH(qint64, newRight);
  auto target = TargetSpanning(OLDEST, NEWEST);
  GraphViewModel view(*target);
  SetView(view, left, right);
  view.m_dtMouse = mouse;
  view.Wheel(towardsUser);
  QCOMPARE(view.m_tLeft, newLeft);
  QCOMPARE(view.m_tRight, newRight);
  QCOMPARE(view.m_nSpan, newRight - newLeft);
  QCOMPARE(view.m_tUndoLeft, qint64{0});  // the wheel sets no undo view
}

void GraphViewModelTest::dragZoomsBetweenPressAndRelease_data() {
  // A 1000-pixel client area over a 1000-second view: one second per pixel.
  QTest::addColumn<int>("pressX");
  QTest::addColumn<int>("releaseX");
  QTest::addColumn<bool>("zooms");
  QTest::addColumn<qint64>("newLeft");
  QTest::addColumn<qint64>("newRight");
  QTest::newRow("left to right") << 100 << 400 << true << OLDEST + 100 << OLDEST + 400;
  QTest::newRow("right to left") << 400 << 100 << true << OLDEST + 100 << OLDEST + 400;
  // The later time stays put and the left edge moves back: 302 - 5 = 297.
  QTest::newRow("2 s gives the 5-second view at the later time")
      << 300 << 302 << true << OLDEST + 297 << OLDEST + 302;
  QTest::newRow("release at the press time") << 300 << 300 << false << OLDEST << OLDEST + 1000;
  QTest::newRow("beyond the client area stops at the edge")
      << 900 << 1300 << true << OLDEST + 900 << OLDEST + 1000;
}

void GraphViewModelTest::dragZoomsBetweenPressAndRelease() {
  QFETCH(int, pressX);
  QFETCH(int, releaseX);
  QFETCH(bool, zooms);
  QFETCH(qint64, newLeft);
  QFETCH(qint64, newRight);
  auto target = TargetSpanning(OLDEST, NEWEST);
  GraphViewModel view(*target);
  SetView(view, OLDEST, OLDEST + 1000);
  // PressLeft and ReleaseLeft take no position. They work from the last MouseMove, so a move must
  // come before each of them.
  view.MouseMove(pressX, 100, 1000, 300);
  QVERIFY(view.PressLeft());
  view.MouseMove(releaseX, 100, 1000, 300);
  QCOMPARE(view.ReleaseLeft(), zooms);
  QCOMPARE(view.m_tLeft, newLeft);
  QCOMPARE(view.m_tRight, newRight);
  // A drag that zooms keeps the earlier view for undo; one that does not must leave the undo edges
  // at 0.
  QCOMPARE(view.m_tUndoLeft, zooms ? OLDEST : qint64{0});
  QCOMPARE(view.m_tUndoRight, zooms ? OLDEST + 1000 : qint64{0});
}

void GraphViewModelTest::scrollRequestsMoveTheRightEdge_data() {
  QTest::addColumn<int>("request");
  QTest::addColumn<int>("thumb");
  QTest::addColumn<qint64>("left");
  QTest::addColumn<qint64>("span");
  QTest::addColumn<bool>("moves");
  QTest::addColumn<qint64>("newRight");
  // The request is stored as an int to match its column, and the test casts it back.
  auto row = [](const char* name, GraphScroll request, int thumb, qint64 left, qint64 span, bool moves,
                qint64 newRight) {
    QTest::newRow(name) << static_cast<int>(request) << thumb << left << span << moves << newRight;
  };
  // d = span / 10, p = 9 d; moving left lands one second short of the computed left edge.
  row("line left", GraphScroll::lineLeft, 0, OLDEST + 500, 100, true, OLDEST + 490 + 99);
  // The step to 3 - 10 is cut to the oldest time before the one-second shortfall applies, so the
  // view ends at 99 and starts one second before the history.
  row("line left near the oldest", GraphScroll::lineLeft, 0, OLDEST + 3, 100, true, OLDEST + 99);
  row("line right", GraphScroll::lineRight, 0, OLDEST + 500, 100, true, OLDEST + 610);
  row("line right cut at the newest", GraphScroll::lineRight, 0, NEWEST - 105, 100, true, NEWEST);
  row("page left", GraphScroll::pageLeft, 0, OLDEST + 500, 100, true, OLDEST + 410 + 99);
  row("page left cut at the oldest", GraphScroll::pageLeft, 0, OLDEST + 50, 100, true, OLDEST + 99);
  row("page right", GraphScroll::pageRight, 0, OLDEST + 500, 100, true, OLDEST + 690);
  row("page right cut at the newest", GraphScroll::pageRight, 0, NEWEST - 150, 100, true, NEWEST);
  // R = 10000, S = 1000: 16000 * 9000 / (32000 - 3200) = 5000.
  row("thumb released", GraphScroll::thumbReleased, 16000, OLDEST, 1000, true, OLDEST + 5000 + 999);
  row("thumb released at 0", GraphScroll::thumbReleased, 0, OLDEST + 4000, 1000, true, OLDEST + 999);
  // With a span equal to the history the page is 32000, so the divisor 32000 - page would be 0.
  // The request must be refused and the view left alone.
  row("thumb released with the whole history in view", GraphScroll::thumbReleased, 16000, OLDEST, 10000,
      false, OLDEST + 10000);
  row("thumb dragging, top, bottom", GraphScroll::other, 16000, OLDEST + 500, 100, false, OLDEST + 600);
}

void GraphViewModelTest::scrollRequestsMoveTheRightEdge() {
  QFETCH(int, request);
  QFETCH(int, thumb);
  QFETCH(qint64, left);
  QFETCH(qint64, span);
  QFETCH(bool, moves);
  QFETCH(qint64, newRight);
  auto target = TargetSpanning(OLDEST, NEWEST);
  GraphViewModel view(*target);
  SetView(view, left, left + span);
  // A refused request must return false and also leave both edges unchanged, which the checks
  // below cover for every row.
  QCOMPARE(view.Scroll(static_cast<GraphScroll>(request), thumb), moves);
  QCOMPARE(view.m_tRight, newRight);
  QCOMPARE(view.m_nSpan, span);
  QCOMPARE(view.m_tLeft, newRight - span);
}

void GraphViewModelTest::trackingIgnoresDragAndScrollAndKeepsTheWheelAtTheNewest() {
  auto target = TargetSpanning(OLDEST, NEWEST);
  GraphViewModel view(*target);
  SetView(view, OLDEST + 100, OLDEST + 400);
  view.SetTrack(true);
  QCOMPARE(view.m_tRight, NEWEST);
  QCOMPARE(view.m_nSpan, qint64{300});

  QVERIFY(!view.PressLeft());
  QVERIFY(!view.Scroll(GraphScroll::lineLeft, 0));
  QVERIFY(!view.Scroll(GraphScroll::thumbReleased, 0));
  QCOMPARE(view.m_tRight, NEWEST);
  QVERIFY(!view.CanUndo());
  QVERIFY(!view.CanRecall());

  // The wheel zooms around the mouse, then puts the right edge back on the newest.
  view.m_dtMouse = NEWEST - 100;
  view.Wheel(false);  // half span 300 * 0.625 / 2 = 93: a span of 186 ending at the newest
  QCOMPARE(view.m_tRight, NEWEST);
  QCOMPARE(view.m_nSpan, qint64{186});

  // Unticking Track also ends the view at the newest entry.
  SetView(view, OLDEST, OLDEST + 50);
  view.SetTrack(false);
  QCOMPARE(view.m_tRight, NEWEST);
  QCOMPARE(view.m_tLeft, NEWEST - 50);
}

// The baseline is 20 rows above the bottom, at row 280 of 300. The readout is the rows above it
// times the divisor, so row 0 at divisor 2 gives 560, and rows below it give dashes. The time is x
// / 200 of the span, with x held within the client area.
void GraphViewModelTest::mouseReadouts_data() {
  QTest::addColumn<int>("x");
  QTest::addColumn<int>("y");
  QTest::addColumn<int>("divisor");
  QTest::addColumn<qint64>("time");
  QTest::addColumn<QString>("ms");
  // A 200 x 300 client area over 1000 seconds.
  QTest::newRow("baseline") << 0 << 280 << 2 << OLDEST << "0 mS";
  QTest::newRow("over the event bar") << 100 << 281 << 2 << OLDEST + 500 << "---";
  QTest::newRow("100 pixels up at 1x") << 50 << 180 << 2 << OLDEST + 250 << "200 mS";
  QTest::newRow("100 pixels up at 2x") << 50 << 180 << 1 << OLDEST + 250 << "100 mS";
  QTest::newRow("right of the client area") << 250 << 0 << 2 << OLDEST + 1000 << "560 mS";
  QTest::newRow("left of the client area") << -10 << 0 << 2 << OLDEST << "560 mS";
}

void GraphViewModelTest::mouseReadouts() {
  QFETCH(int, x);
  QFETCH(int, y);
  QFETCH(int, divisor);
  QFETCH(qint64, time);
  QFETCH(QString, ms);
  auto target = TargetSpanning(OLDEST, NEWEST);
  GraphViewModel view(*target);
  SetView(view, OLDEST, OLDEST + 1000);
  view.m_nYDivisor = divisor;
  view.MouseMove(x, y, 200, 300);
  QCOMPARE(view.m_dtMouse, time);
  QCOMPARE(QString::fromStdString(view.m_strMouseMs), ms);
}

void GraphViewModelTest::historyAcrossTheWhole32BitRange() {
  // Spans and edges here exceed 32 bits; the view must not wrap around.
  const int64_t oldest = std::numeric_limits<int32_t>::min() + 10;
  const int64_t newest = std::numeric_limits<int32_t>::max() - 10;
  auto target = TargetSpanning(oldest, newest);
  GraphViewModel view(*target);
  view.ViewAll();
  QCOMPARE(view.m_tLeft, oldest);
  QCOMPARE(view.m_tRight, newest);
  QCOMPARE(view.m_scroll.nPage, SCROLL_RANGE);
  QCOMPARE(view.m_scroll.nPos, 0);

  // The two edges add up to -1, so the middle pixel must read a time next to 0.
  view.MouseMove(500, 0, 1000, 300);
  QVERIFY(qAbs(view.m_dtMouse) < 2);

  view.m_dtMouse = newest - 100;
  // Half the span shrinks to about 1342 million seconds, which puts the left edge near 805
  // million; the right edge is cut at the newest entry.
  view.Wheel(false);
  QCOMPARE(view.m_tRight, newest);
  QVERIFY(view.m_tLeft > 0 && view.m_tLeft < newest);

  // Line left from the oldest lands one second before it, past the 32-bit range.
  SetView(view, oldest, oldest + 100);
  QVERIFY(view.Scroll(GraphScroll::lineLeft, 0));
  QCOMPARE(view.m_tLeft, oldest - 1);
  // Saved views keep their 32-bit form.
  SetView(view, std::numeric_limits<int32_t>::min() - int64_t{5}, oldest + 100);
  view.SaveView(2);
  // The left edge lies 5 s below the smallest 32-bit time and must be clamped. A plain cast would
  // wrap it to a time near the largest.
  QCOMPARE(target->m_savedViews[2].tLeft, std::numeric_limits<int32_t>::min());
  QCOMPARE(int64_t{target->m_savedViews[2].tRight}, oldest + 100);
}

// The history length, which the scroll arithmetic divides by, is 0 here. The view falls back to 5
// s, the thumb fills the range, and a thumb release is refused.
void GraphViewModelTest::singleMomentHistoryShowsTheFiveSecondView() {
  auto target = TargetSpanning(OLDEST, OLDEST);
  GraphViewModel view(*target);
  view.ViewAll();
  QCOMPARE(view.m_tLeft, OLDEST - 5);
  QCOMPARE(view.m_tRight, OLDEST);
  QCOMPARE(view.m_scroll.nPage, SCROLL_RANGE);
  QCOMPARE(view.m_scroll.nPos, 0);
  QVERIFY(!view.Scroll(GraphScroll::thumbReleased, 100));
  QCOMPARE(view.m_tRight, OLDEST);
}

// No application object is created, as the view model is tested without events or windows.
QTEST_APPLESS_MAIN(GraphViewModelTest)
#include "graph_view_model_test.moc"
