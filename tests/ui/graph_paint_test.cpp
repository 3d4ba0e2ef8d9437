#include <QPainter>
#include <QtTest>
#include <array>
#include <limits>
#include <memory>
#include <vector>

#include "engine/target/Target.h"
#include "tests/support/FakeClock.h"
#include "ui/graph/GraphPainter.h"
#include "ui/graph/GraphViewModel.h"

namespace {

constexpr int32_t T0 = 1700000000;
// Ten columns of ten seconds each; column c holds the seconds T0 + 10c .. T0 + 10c + 10.
constexpr int COLUMNS = 10;
constexpr int HEIGHT = 300;
constexpr int BASE = HEIGHT - EVENT_BAR_HEIGHT;

struct Entry {
  uint16_t wEvent;
  int32_t tTime;
  uint16_t wValue;
};
using Entries = std::vector<Entry>;

std::unique_ptr<CTarget> TargetWith(const Entries& entries) {
  auto target = std::make_unique<CTarget>(StillClock());
  for (const Entry& e : entries)
    target->m_history[static_cast<size_t>(target->m_nHistoryPos++)] = {e.wEvent, e.tTime, e.wValue};
  return target;
}

// The default colours, with the grid in the background colour so that it
// hides nothing of the bars.
GraphColors PlainColors() {
  GraphColors colors{};
  for (int i = 0; i < GRAPH_COLOR_COUNT; ++i)
    colors[static_cast<size_t>(i)] = GRAPH_COLOR_SLOTS[static_cast<size_t>(i)].crDefault;
  colors[GC_GRID] = colors[GC_BACKGROUND];
  return colors;
}

QImage Paint(CTarget& target, int64_t tLeft, int64_t nSpan, int nYDivisor, const GraphColors& colors,
             int width = COLUMNS, int height = HEIGHT) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(Qt::white);
  PaintGraph(image, target, {tLeft, nSpan, nYDivisor}, colors);
  return image;
}

QRgb Rgb(uint32_t cr) { return ColorOf(cr).rgb(); }

// A column read from the bottom up as runs of one colour: "slot:length".
QString Runs(const QImage& image, int x, const GraphColors& colors) {
  QStringList runs;
  QRgb current = 0;
  int length = 0;
  auto flush = [&] {
    if (length == 0) return;
    QString name = QString("#%1").arg(current & 0xFFFFFF, 6, 16, QChar('0'));
    for (int slot = 0; slot < GRAPH_COLOR_COUNT; ++slot) {
      if (Rgb(colors[static_cast<size_t>(slot)]) == current) {
        name = QString::number(slot);
        break;
      }
    }
    runs << QString("%1:%2").arg(name).arg(length);
  };
  for (int y = image.height() - 1; y >= 0; --y) {
    const QRgb pixel = image.pixel(x, y);
    if (pixel != current) {
      flush();
      current = pixel;
      length = 0;
    }
    ++length;
  }
  flush();
  return runs.join(' ');
}

// Rows of the column that hold the colour.
QList<int> RowsOf(const QImage& image, int x, QRgb rgb) {
  QList<int> rows;
  for (int y = 0; y < image.height(); ++y) {
    if (image.pixel(x, y) == rgb) rows << y;
  }
  return rows;
}

// The band's colours by name: the slots ("0" to "8"), the shades of the
// bands ("S0/2": band 0 of 2; the innermost of every count is "inner") and
// the loss classes between none and all
// ("L1" to "L6"; no loss is the good-ping colour "1", all lost the bad-ping
// colour "2").  Later names win where two colours are the same.
QMap<QRgb, QString> BandNames(const GraphColors& colors) {
  QMap<QRgb, QString> names;
  for (int slot = GRAPH_COLOR_COUNT - 1; slot >= 0; --slot)
    names[Rgb(colors[static_cast<size_t>(slot)])] = QString::number(slot);
  // Shades of different counts may be the same: the fewest bands name them.
  for (int count = MAX_BANDS; count >= 1; --count) {
    for (int i = 0; i < count; ++i) {
      names[Rgb(BandShade(colors, i, count))] =
          i + 1 == count ? QString("inner") : QString("S%1/%2").arg(i).arg(count);
    }
  }
  for (int c = LOSS_UP_TO_5; c <= LOSS_BELOW_100; ++c)
    names[Rgb(LossColor(static_cast<LossClass>(c), colors))] = QString("L%1").arg(c);
  return names;
}

// A column read from the bottom up as runs of one named colour.
QString NamedRuns(const QImage& image, int x, const QMap<QRgb, QString>& names) {
  QStringList runs;
  int y = image.height() - 1;
  while (y >= 0) {
    const QRgb pixel = image.pixel(x, y);
    int length = 0;
    for (; y >= 0 && image.pixel(x, y) == pixel; --y) ++length;
    runs << QString("%1:%2")
                .arg(names.value(pixel, QString("#%1").arg(pixel & 0xFFFFFF, 6, 16, QChar('0'))))
                .arg(length);
  }
  return runs.join(' ');
}

QImage PaintBand(CTarget& target, int64_t tLeft, int64_t nSpan, int nYDivisor, const GraphColors& colors,
                 GraphOverlay* pOverlay = nullptr, int width = COLUMNS, int height = HEIGHT) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(Qt::white);
  const GraphOverlay overlay = PaintGraph(image, target, {tLeft, nSpan, nYDivisor, true}, colors);
  if (pOverlay != nullptr) *pOverlay = overlay;
  return image;
}

Entries GoodPings(int32_t t, std::initializer_list<uint16_t> ms) {
  Entries entries;
  for (uint16_t m : ms) entries.push_back({EVENT_GOOD_PING, t, m});
  return entries;
}

}  // namespace

class GraphPaintTest : public QObject {
  Q_OBJECT

 private slots:
  void columnCases_data();
  void columnCases();
  void barBeyondTheTopIsDottedAndCutAtForty();
  void gridLinesEvery100Ms_data();
  void gridLinesEvery100Ms();
  void gridIsDrawnOverTheBars();
  void newestEntryIsDrawnOnceWhenZoomedInBelowASecondPerColumn();
  void timesNearTheEndOfThe32BitRange();
  void entryAtTheRightEdgeIsDrawnInTheLastColumn_data();
  void entryAtTheRightEdgeIsDrawnInTheLastColumn();
  void invertBandTwiceRestoresTheImage();

  void bandColumnCases_data();
  void bandColumnCases();
  void bandMedianIsALineAcrossNeighbouringColumns();
  void bandGridIsOverTheBandsAndUnderTheMedian();
  void bandUsesMicrosecondsAndScalesTheAxisToALanTarget();
  void bandAxisLeavesOutAFewSpikesButNoMedian();
  void bandInWindowsTooSmallForItsAreas_data();
  void bandInWindowsTooSmallForItsAreas();
  void axisCases_data();
  void axisCases();
  void legendShowsTheLossClassesInView();
  void overlayOfTheAverageLineIsEmpty();
};

void GraphPaintTest::columnCases_data() {
  QTest::addColumn<Entries>("entries");
  QTest::addColumn<int>("divisor");
  QTest::addColumn<QString>("runs");
  // Column 5 holds T0 + 50 .. T0 + 60.  The event bar is 19 pixels tall (its
  // line ends at H - 20 and leaves that pixel out); bars start at H - 20.
  const int32_t t = T0 + 55;
  QTest::newRow("good 50 ms at 1x") << Entries{{EVENT_GOOD_PING, t, 50}} << 2 << "0:19 1:25 7:256";
  QTest::newRow("good 50 ms at 2x") << Entries{{EVENT_GOOD_PING, t, 50}} << 1 << "0:19 1:50 7:231";
  QTest::newRow("good 10 ms and a bad ping: 10-pixel tip")
      << Entries{{EVENT_GOOD_PING, t, 10}, {EVENT_BAD_PING, t, 3}} << 2 << "0:19 1:5 2:10 7:266";
  QTest::newRow("bad ping alone at 1x: 100 ms") << Entries{{EVENT_BAD_PING, t, 3}} << 2 << "0:19 2:50 7:231";
  QTest::newRow("bad ping alone at 2x: 100 ms") << Entries{{EVENT_BAD_PING, t, 3}} << 1 << "0:19 2:100 7:181";
  QTest::newRow("averaged: 20 and 41 ms give 30")
      << Entries{{EVENT_GOOD_PING, t, 20}, {EVENT_GOOD_PING, t + 1, 41}} << 1 << "0:19 1:30 7:251";
  QTest::newRow("run and stop: stop's colour")
      << Entries{{EVENT_RUN, t, 0}, {EVENT_STOP, t + 2, 0}} << 2 << "6:19 7:281";
  QTest::newRow("enabled and disabled: disabled's colour")
      << Entries{{EVENT_DISABLED, t, 0}, {EVENT_ENABLED, t, 0}} << 2 << "5:19 7:281";
  QTest::newRow("run with a good ping")
      << Entries{{EVENT_RUN, t, 0}, {EVENT_GOOD_PING, t, 4}} << 2 << "4:19 1:2 7:279";
  QTest::newRow("fast ping clamped to 2 ms") << Entries{{EVENT_GOOD_PING, t, 0}} << 1 << "0:19 1:2 7:279";
}

void GraphPaintTest::columnCases() {
  QFETCH(Entries, entries);
  QFETCH(int, divisor);
  QFETCH(QString, runs);
  // Entries in the neighbouring columns must stay there.
  entries.insert(entries.begin(), {EVENT_GOOD_PING, T0 + 45, 30});
  entries.push_back({EVENT_GOOD_PING, T0 + 65, 30});
  auto target = TargetWith(entries);
  const GraphColors colors = PlainColors();
  const QImage image = Paint(*target, T0, 100, divisor, colors);
  QCOMPARE(Runs(image, 5, colors), runs);
  QCOMPARE(Runs(image, 3, colors), QString("0:19 7:281"));
  QCOMPARE(Runs(image, 4, colors), QString("0:19 1:%1 7:%2").arg(30 / divisor).arg(281 - 30 / divisor));
}

void GraphPaintTest::barBeyondTheTopIsDottedAndCutAtForty() {
  // 2000 ms in a 300-pixel window rises far above the ping area.
  auto target = TargetWith(
      {{EVENT_GOOD_PING, T0 + 55, 2000}, {EVENT_GOOD_PING, T0 + 75, 2000}, {EVENT_BAD_PING, T0 + 75, 1}});
  const GraphColors colors = PlainColors();
  const QImage image = Paint(*target, T0, 100, 2, colors);
  const QList<int> yellow = RowsOf(image, 5, Rgb(colors[GC_GOOD_PING]));
  QVERIFY(!yellow.isEmpty());
  QVERIFY2(yellow.first() > PING_AREA_TOP, "nothing at or above the cut");
  QVERIFY(yellow.first() <= PING_AREA_TOP + 2);
  QVERIFY(yellow.last() >= BASE - 1 && yellow.last() <= BASE);
  // Dotted: about every other pixel of the 240 between the cut and the baseline.
  QVERIFY2(yellow.size() >= 110 && yellow.size() <= 130, qPrintable(QString::number(yellow.size())));
  // With a bad ping the tip stands just above the cut bar: rows 40 up to 31.
  QCOMPARE(RowsOf(image, 7, Rgb(colors[GC_BAD_PING])), QList<int>({31, 32, 33, 34, 35, 36, 37, 38, 39, 40}));
}

void GraphPaintTest::gridLinesEvery100Ms_data() {
  QTest::addColumn<int>("divisor");
  QTest::addColumn<QList<int>>("rows");
  QTest::newRow("1x: every 50 pixels") << 2 << QList<int>{30, 80, 130, 180, 230};
  QTest::newRow("2x: every 100 pixels") << 1 << QList<int>{80, 180};
}

void GraphPaintTest::gridLinesEvery100Ms() {
  QFETCH(int, divisor);
  QFETCH(QList<int>, rows);
  auto target = TargetWith({{EVENT_RUN, T0 - 1000, 0}});
  GraphColors colors = PlainColors();
  colors[GC_GRID] = 0x404040;
  const QImage image = Paint(*target, T0, 100, divisor, colors);
  QList<int> gridRows;
  for (int y = 0; y < image.height(); ++y) {
    int dots = 0;
    for (int x = 0; x < image.width(); ++x) dots += image.pixel(x, y) == Rgb(colors[GC_GRID]) ? 1 : 0;
    if (dots > 0) {
      gridRows << y;
      QVERIFY2(dots >= 4 && dots <= 6, "a dotted line");
    }
  }
  QCOMPARE(gridRows, rows);
}

void GraphPaintTest::gridIsDrawnOverTheBars() {
  // 200 ms bars in every column reach above the first grid line (y = 230 at 1x).
  Entries entries;
  for (int c = 0; c < COLUMNS; ++c) entries.push_back({EVENT_GOOD_PING, T0 + 10 * c + 5, 200});
  auto target = TargetWith(entries);
  GraphColors colors = PlainColors();
  colors[GC_GRID] = 0x404040;
  const QImage image = Paint(*target, T0, 100, 2, colors);
  int grid = 0;
  int bar = 0;
  for (int x = 0; x < COLUMNS; ++x) {
    grid += image.pixel(x, 230) == Rgb(colors[GC_GRID]) ? 1 : 0;
    bar += image.pixel(x, 230) == Rgb(colors[GC_GOOD_PING]) ? 1 : 0;
  }
  QCOMPARE(grid + bar, COLUMNS);
  QVERIFY(grid >= 4);
}

void GraphPaintTest::newestEntryIsDrawnOnceWhenZoomedInBelowASecondPerColumn() {
  // 200 columns over 10 seconds: twenty columns start in each second.  Every
  // entry, the newest included, belongs to the first column of its second.
  auto target = TargetWith({{EVENT_GOOD_PING, T0 + 3, 40}, {EVENT_GOOD_PING, T0 + 6, 40}});
  const GraphColors colors = PlainColors();
  const QImage image = Paint(*target, T0, 10, 2, colors, 200);
  QList<int> columns;
  for (int x = 0; x < image.width(); ++x) {
    if (image.pixel(x, BASE) == Rgb(colors[GC_GOOD_PING])) columns << x;
  }
  QCOMPARE(columns, QList<int>({60, 120}));
}

void GraphPaintTest::entryAtTheRightEdgeIsDrawnInTheLastColumn_data() {
  QTest::addColumn<int>("span");
  QTest::newRow("0.7 s per column") << 7;
  QTest::newRow("1.5 s per column") << 15;
  QTest::newRow("360.5 s per column") << 3605;
}

void GraphPaintTest::entryAtTheRightEdgeIsDrawnInTheLastColumn() {
  // A tracking view ends at its newest entry: that ping must show.
  QFETCH(int, span);
  auto target = TargetWith({{EVENT_RUN, T0, 0}, {EVENT_BAD_PING, T0 + span, PING_TIMEOUT}});
  const GraphColors colors = PlainColors();
  const QImage image = Paint(*target, T0, span, 2, colors);
  QCOMPARE(Runs(image, COLUMNS - 1, colors), QString("0:19 2:50 7:231"));
}

void GraphPaintTest::timesNearTheEndOfThe32BitRange() {
  // The last columns' slices reach past the largest 32-bit time.
  const int32_t last = std::numeric_limits<int32_t>::max();
  auto target = TargetWith({{EVENT_GOOD_PING, last - 44, 30}, {EVENT_STOP, last - 1, 0}});
  const GraphColors colors = PlainColors();
  const QImage image = Paint(*target, int64_t{last} - 95, 100, 2, colors);
  QCOMPARE(Runs(image, 5, colors), QString("0:19 1:15 7:266"));
  QCOMPARE(Runs(image, 9, colors), QString("6:19 7:281"));
}

void GraphPaintTest::invertBandTwiceRestoresTheImage() {
  auto target = TargetWith({{EVENT_GOOD_PING, T0 + 55, 50}});
  const GraphColors colors = PlainColors();
  const QImage before = Paint(*target, T0, 100, 2, colors);
  QImage image = before;
  InvertBand(image, 7, 3);  // columns 3 to 6
  for (int x = 0; x < COLUMNS; ++x) {
    const bool inside = x >= 3 && x < 7;
    for (int y : {0, BASE, HEIGHT - 1}) {
      const QRgb expected = inside ? (before.pixel(x, y) ^ 0xFFFFFF) : before.pixel(x, y);
      QCOMPARE(image.pixel(x, y), expected);
    }
  }
  InvertBand(image, 3, 7);
  QCOMPARE(image, before);
  InvertBand(image, 4, 4);  // an empty band
  QCOMPARE(image, before);
}

void GraphPaintTest::bandColumnCases_data() {
  QTest::addColumn<Entries>("entries");
  QTest::addColumn<int>("divisor");
  QTest::addColumn<QString>("runs");
  // Column 1 holds one ping of 100 ms: with 10 % room above it the axis
  // runs to 120 ms over the 240 rows of the ping area, a row every 0.5 ms
  // (row 280 - ms * 2).  Column 5 (T0 + 50 .. T0 + 60) holds the case; odd
  // columns carry no grid dots.  The median's mark is 2 rows, its lower
  // row on the median.
  const int32_t t = T0 + 55;
  Entries slice = GoodPings(t, {8, 100, 5, 7, 6});
  slice.push_back({EVENT_BAD_PING, t, 1});
  // 5 ms at row 270 and 100 at 80 (band 0 of 2), 6 at 268 and 8 at 264
  // (band 1), the median 7 at 266 in the colour of 16.7 % loss, and a
  // 10-row bad-ping tip above the band.
  QTest::newRow("5, 6, 7, 8, 100 ms and one lost")
      << slice << 2 << "0:19 7:10 S0/2:2 inner:2 L4:2 inner:1 S0/2:184 2:10 7:70";
  QTest::newRow("one ping: its median alone") << GoodPings(t, {20}) << 2 << "0:19 7:40 1:2 7:239";
  QTest::newRow("two pings: the median between them") << GoodPings(t, {10, 20}) << 2 << "0:19 7:30 1:2 7:249";
  QTest::newRow("three pings: one band")
      << GoodPings(t, {10, 30, 20}) << 2 << "0:19 7:20 inner:20 1:2 inner:19 7:220";
  // 1 to 25 ms: p10 3.4 ms (row 273), p25 7 (266), median 13 (254), p75 19
  // (242), p90 22.6 (235).
  QTest::newRow("25 pings: p10-p90 and p25-p75")
      << GoodPings(
             t, {25, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24})
      << 2 << "0:19 7:7 S0/2:7 inner:12 1:2 inner:11 S0/2:7 7:235";
  QTest::newRow("every ping lost: a bar of 100 ms at 1x")
      << Entries{{EVENT_BAD_PING, t, 1}, {EVENT_BAD_PING, t + 1, 1}} << 2 << "0:19 2:50 7:231";
  QTest::newRow("every ping lost: a bar of 100 ms at 2x")
      << Entries{{EVENT_BAD_PING, t, 1}} << 1 << "0:19 2:100 7:181";
  // 2x: the axis runs to 60 ms (a row every 0.25 ms); 100 ms is cut at the
  // top of the ping area, where the tip starts.
  QTest::newRow("5, 6, 7, 8, 100 ms and one lost at 2x")
      << slice << 1 << "0:19 7:20 S0/2:4 inner:4 L4:2 inner:3 S0/2:208 2:10 7:30";
  QTest::newRow("a control event: the event bar as with the line")
      << Entries{{EVENT_RUN, t, 0}, {EVENT_STOP, t + 2, 0}} << 2 << "6:19 7:281";
}

void GraphPaintTest::bandColumnCases() {
  QFETCH(Entries, entries);
  QFETCH(int, divisor);
  QFETCH(QString, runs);
  entries.insert(entries.begin(), {EVENT_GOOD_PING, T0 + 15, 100});
  auto target = TargetWith(entries);
  const GraphColors colors = PlainColors();
  const QImage image = PaintBand(*target, T0, 100, divisor, colors);
  const QMap<QRgb, QString> names = BandNames(colors);
  QCOMPARE(NamedRuns(image, 5, names), runs);
  QCOMPARE(NamedRuns(image, 3, names), QString("0:19 7:281"));
}

void GraphPaintTest::bandMedianIsALineAcrossNeighbouringColumns() {
  // The axis of bandColumnCases (a row every 0.5 ms); 20 ms in column 5
  // (its mark on rows 239 and 240) and 40 ms in column 6 (199 and 200):
  // each column reaches halfway, to row 219, so the line has no gap.  A
  // column without pings between two breaks the line.
  auto target = TargetWith({{EVENT_GOOD_PING, T0 + 15, 100},
                            {EVENT_GOOD_PING, T0 + 55, 20},
                            {EVENT_GOOD_PING, T0 + 65, 40},
                            {EVENT_GOOD_PING, T0 + 85, 40}});
  const GraphColors colors = PlainColors();
  const QImage image = PaintBand(*target, T0, 100, 2, colors);
  const QMap<QRgb, QString> names = BandNames(colors);
  QCOMPARE(NamedRuns(image, 5, names), QString("0:19 7:40 1:22 7:219"));
  QCOMPARE(NamedRuns(image, 6, names), QString("0:19 7:61 1:21 7:199"));
  QCOMPARE(NamedRuns(image, 7, names), QString("0:19 7:281"));
  QCOMPARE(NamedRuns(image, 8, names), QString("0:19 7:80 1:2 7:199"));
}

void GraphPaintTest::bandGridIsOverTheBandsAndUnderTheMedian() {
  // The axis of bandColumnCases: grid lines every 20 ms, on rows 240, 200,
  // 160, ... and dots in the even columns.  Column 6 holds 10, 20 and 50 ms
  // and a lost ping: its band covers rows 180 to 260, its median's mark rows
  // 239 and 240, and the tip rows 170 to 179.
  auto target = TargetWith({{EVENT_GOOD_PING, T0 + 15, 100},
                            {EVENT_GOOD_PING, T0 + 65, 10},
                            {EVENT_GOOD_PING, T0 + 65, 20},
                            {EVENT_GOOD_PING, T0 + 65, 50},
                            {EVENT_BAD_PING, T0 + 65, 1}});
  GraphColors colors = PlainColors();
  colors[GC_GRID] = 0x404040;
  const QImage image = PaintBand(*target, T0, 100, 2, colors);
  const QRgb grid = Rgb(colors[GC_GRID]);
  QCOMPARE(image.pixel(6, 200), grid);                                   // on the band
  QCOMPARE(image.pixel(6, 240), Rgb(LossColor(LOSS_UP_TO_25, colors)));  // under the median
  QCOMPARE(image.pixel(6, 175), Rgb(colors[GC_BAD_PING]));
  QCOMPARE(image.pixel(4, 240), grid);
  QCOMPARE(image.pixel(5, 240), Rgb(colors[GC_BACKGROUND]));
}

void GraphPaintTest::bandUsesMicrosecondsAndScalesTheAxisToALanTarget() {
  // Round trips of 240 to 560 us, one in every other column: the ring's
  // milliseconds are all 0, the microseconds beside them are what the band
  // draws.
  auto target = std::make_unique<CTarget>(StillClock());
  for (int c = 1; c < COLUMNS; c += 2) {
    target->m_history[static_cast<size_t>(target->m_nHistoryPos)] = {EVENT_GOOD_PING, T0 + 10 * c + 5, 0};
    target->m_historyUs[static_cast<size_t>(target->m_nHistoryPos++)] = static_cast<uint32_t>(200 + 40 * c);
  }
  const GraphColors colors = PlainColors();
  GraphOverlay overlay;
  const QImage image = PaintBand(*target, T0, 100, 2, colors, &overlay);
  // 560 us and 10 % room: a step of 100 us up to 700 us at the top.
  QCOMPARE(overlay.axis.nFullScaleUs, 700u);
  QCOMPARE(overlay.axis.nStepUs, 100u);
  QCOMPARE(AxisLabel(overlay.axis, 700), QString::fromUtf8("700 µs"));
  // Each median stands at its microseconds: 280 - us * 240 / 700.
  for (int c = 1; c < COLUMNS; c += 2) {
    const int us = 200 + 40 * c;
    const int row = BASE - (us * 240 + 350) / 700;
    QCOMPARE(image.pixel(c, row), Rgb(colors[GC_GOOD_PING]));
    QCOMPARE(image.pixel(c, row - 1), Rgb(colors[GC_GOOD_PING]));
    QCOMPARE(image.pixel(c, row + 1), Rgb(colors[GC_BACKGROUND]));
  }
  // The same history as the average line: 2 ms each, 1 row at 1x.
  const QImage line = Paint(*target, T0, 100, 2, colors);
  QCOMPARE(RowsOf(line, 5, Rgb(colors[GC_GOOD_PING])), QList<int>{BASE});
}

void GraphPaintTest::bandAxisLeavesOutAFewSpikesButNoMedian() {
  // 100 columns with bands up to 40 ms; in 3 of them the slowest of three
  // pings is 2 s.  The axis follows the 40 ms and cuts the spikes at the top.
  Entries entries;
  for (int c = 0; c < 100; ++c) {
    const uint16_t slowest = c % 37 == 5 ? 2000 : 40;
    for (uint16_t ms : {uint16_t(10), uint16_t(20), slowest})
      entries.push_back({EVENT_GOOD_PING, T0 + 10 * c + 5, ms});
  }
  auto target = TargetWith(entries);
  const GraphColors colors = PlainColors();
  GraphOverlay overlay;
  QImage image = PaintBand(*target, T0, 1000, 2, colors, &overlay, 100);
  QVERIFY2(overlay.axis.nFullScaleUs <= 50000, qPrintable(QString::number(overlay.axis.nFullScaleUs)));
  QCOMPARE(image.pixel(5, PING_AREA_TOP), Rgb(BandShade(colors, 0, 1)));  // the spike, cut
  QCOMPARE(image.pixel(7, PING_AREA_TOP), Rgb(colors[GC_BACKGROUND]));

  // A median of 2 s in one column is always shown whole.
  target->m_history[static_cast<size_t>(3 * 50)].wValue = 2000;
  target->m_history[static_cast<size_t>(3 * 50 + 1)].wValue = 2000;
  image = PaintBand(*target, T0, 1000, 2, colors, &overlay, 100);
  QVERIFY(overlay.axis.nFullScaleUs >= 2000000);
  QCOMPARE(overlay.axis.eUnit, RttUnit::s);
}

void GraphPaintTest::bandInWindowsTooSmallForItsAreas_data() {
  QTest::addColumn<QSize>("size");
  QTest::newRow("one pixel") << QSize(1, 1);
  QTest::newRow("lower than the event bar") << QSize(10, 12);
  QTest::newRow("the event bar and one row") << QSize(10, 21);
  QTest::newRow("no room for a ping area") << QSize(10, 50);
  QTest::newRow("a ping area of one row") << QSize(10, 61);
}

void GraphPaintTest::bandInWindowsTooSmallForItsAreas() {
  // Bands, medians, tips, bars of lost pings and control events, painted
  // into too little room: all cut to the image, the event bar at the bottom.
  QFETCH(QSize, size);
  Entries entries = GoodPings(T0 + 15, {5, 6, 7, 8, 100});
  entries.push_back({EVENT_BAD_PING, T0 + 16, 1});
  entries.push_back({EVENT_BAD_PING, T0 + 45, 1});
  entries.push_back({EVENT_STOP, T0 + 75, 0});
  for (const Entry& e : GoodPings(T0 + 85, {2000, 3000})) entries.push_back(e);
  auto target = TargetWith(entries);
  const GraphColors colors = PlainColors();
  GraphOverlay overlay;
  const QImage image = PaintBand(*target, T0, 100, 2, colors, &overlay, size.width(), size.height());
  QCOMPARE(image.size(), size);
  const int bottom = size.height() - 1;
  QCOMPARE(image.pixel(size.width() - 1, bottom),
           Rgb(colors[size.width() == COLUMNS ? GC_EVENT_BAR : GC_STOP]));
  if (size.width() == COLUMNS) QCOMPARE(image.pixel(7, bottom), Rgb(colors[GC_STOP]));
  // Drawing the overlay into so little room is harmless too.
  QImage screen = image;
  QPainter painter(&screen);
  DrawGraphOverlay(painter, overlay, colors, screen.size());
}

void GraphPaintTest::axisCases_data() {
  QTest::addColumn<qulonglong>("shown");
  QTest::addColumn<int>("top");   // row of the full scale; the baseline is row 280
  QTest::addColumn<int>("zoom");  // 1 or 2
  QTest::addColumn<uint>("full");
  QTest::addColumn<uint>("step");
  QTest::addColumn<QStringList>("labels");  // of the first step and of the full scale
  QTest::addColumn<QString>("readout");     // 120 rows above the baseline
  // 240 rows: at most 7 grid lines 32 rows apart.
  QTest::newRow("a LAN target in microseconds")
      << 660ull << 40 << 1 << 700u << 100u << QStringList{"100 µs", "700 µs"} << "350 µs";
  QTest::newRow("a millisecond and a bit")
      << 1200ull << 40 << 1 << 1200u << 200u << QStringList{"0.2 ms", "1.2 ms"} << "0.600 ms";
  QTest::newRow("a radio link in milliseconds")
      << 110000ull << 40 << 1 << 120000u << 20000u << QStringList{"20 ms", "120 ms"} << "60.0 ms";
  QTest::newRow("2x halves the scale")
      << 110000ull << 40 << 2 << 60000u << 10000u << QStringList{"10 ms", "60 ms"} << "30.0 ms";
  QTest::newRow("seconds") << 1650000ull << 40 << 1 << 2000000u << 500000u << QStringList{"0.5 s", "2.0 s"}
                           << "1.000 s";
  QTest::newRow("nothing shown: the least scale")
      << 0ull << 40 << 1 << 10u << 2u << QStringList{"2 µs", "10 µs"} << "5 µs";
  QTest::newRow("a low window: one grid line")
      << 110000ull << 248 << 1 << 200000u << 200000u << QStringList{"200 ms", "200 ms"} << "750 ms";
  QTest::newRow("the longest round trip a ring can hold")
      << 72088500ull << 40 << 1 << 80000000u << 20000000u << QStringList{"20 s", "80 s"} << "40.0 s";
}

void GraphPaintTest::axisCases() {
  QFETCH(qulonglong, shown);
  QFETCH(int, top);
  QFETCH(int, zoom);
  QFETCH(uint, full);
  QFETCH(uint, step);
  QFETCH(QStringList, labels);
  QFETCH(QString, readout);
  const GraphAxis axis = ChooseAxis(shown, BASE, top, zoom);
  QVERIFY(axis.IsValid());
  QCOMPARE(axis.nFullScaleUs, full);
  QCOMPARE(axis.nStepUs, step);
  QCOMPARE(axis.YOf(0), BASE);
  QCOMPARE(axis.YOf(full), top);
  QVERIFY2((BASE - top) * uint64_t{step} / full >= AXIS_MIN_GRID_SPACING || step == full, "grid lines apart");
  QCOMPARE(AxisLabel(axis, step), labels[0]);
  QCOMPARE(AxisLabel(axis, full), labels[1]);
  QCOMPARE(AxisReadout(axis, BASE - 120), readout);
}

void GraphPaintTest::legendShowsTheLossClassesInView() {
  // Columns 1 to 3 lose nothing, column 5 one in six, column 7 every ping.
  Entries entries;
  for (int c : {1, 2, 3}) entries.push_back({EVENT_GOOD_PING, T0 + 10 * c + 5, 20});
  for (const Entry& e : GoodPings(T0 + 55, {5, 6, 7, 8, 9})) entries.push_back(e);
  entries.push_back({EVENT_BAD_PING, T0 + 56, 1});
  entries.push_back({EVENT_BAD_PING, T0 + 75, 1});
  auto target = TargetWith(entries);
  const GraphColors colors = PlainColors();
  GraphOverlay overlay;
  PaintBand(*target, T0, 100, 2, colors, &overlay);
  std::array<bool, LOSS_CLASS_COUNT> expected{};
  expected[LOSS_NONE] = expected[LOSS_UP_TO_25] = expected[LOSS_ALL] = true;
  QCOMPARE(overlay.bLossShown, expected);
  // Only the first columns in view: no loss alone.
  PaintBand(*target, T0, 40, 2, colors, &overlay);
  expected = {};
  expected[LOSS_NONE] = true;
  QCOMPARE(overlay.bLossShown, expected);

  // Drawn: a swatch of each class in view at the top right, no other.
  PaintBand(*target, T0, 100, 2, colors, &overlay);
  expected = overlay.bLossShown;
  QImage screen(600, HEIGHT, QImage::Format_RGB32);
  screen.fill(Rgb(colors[GC_BACKGROUND]));
  QPainter painter(&screen);
  DrawGraphOverlay(painter, overlay, colors, screen.size());
  painter.end();
  auto count = [&](uint32_t cr, int xFrom) {
    int n = 0;
    for (int y = PING_AREA_TOP; y < PING_AREA_TOP + 30; ++y) {
      for (int x = xFrom; x < screen.width(); ++x) n += screen.pixel(x, y) == Rgb(cr) ? 1 : 0;
    }
    return n;
  };
  for (int c = 0; c < LOSS_CLASS_COUNT; ++c) {
    const int n = count(LossColor(static_cast<LossClass>(c), colors), screen.width() / 2);
    QVERIFY2(expected[static_cast<size_t>(c)] ? n >= 16 : n == 0, qPrintable(LossClassText(LossClass(c))));
  }
  QCOMPARE(LossClassText(LOSS_UP_TO_25), QString::fromUtf8("≤ 25 %"));
  QCOMPARE(LossClassText(LOSS_BELOW_100), QString("< 100 %"));
}

void GraphPaintTest::overlayOfTheAverageLineIsEmpty() {
  auto target = TargetWith(GoodPings(T0 + 55, {5, 6, 7}));
  const GraphColors colors = PlainColors();
  QImage image(COLUMNS, HEIGHT, QImage::Format_RGB32);
  const GraphOverlay overlay = PaintGraph(image, *target, {T0, 100, 2, false}, colors);
  QVERIFY(!overlay.bBand);
  QVERIFY(!overlay.axis.IsValid());
  // Drawing it changes nothing.
  QImage screen = image;
  QPainter painter(&screen);
  DrawGraphOverlay(painter, overlay, colors, screen.size());
  painter.end();
  QCOMPARE(screen, image);
}

QTEST_MAIN(GraphPaintTest)
#include "graph_paint_test.moc"
