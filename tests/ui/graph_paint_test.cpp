#include <QtTest>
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

QTEST_MAIN(GraphPaintTest)
#include "graph_paint_test.moc"
