#include "ui/graph/GraphPainter.h"

#include <QFontMetrics>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "engine/target/Target.h"
#include "ui/graph/GraphViewModel.h"

QColor ColorOf(uint32_t cr) { return {int(cr & 0xFF), int((cr >> 8) & 0xFF), int((cr >> 16) & 0xFF)}; }

uint32_t ColorRefOf(const QColor& color) {
  return static_cast<uint32_t>(color.red()) | static_cast<uint32_t>(color.green()) << 8 |
         static_cast<uint32_t>(color.blue()) << 16;
}

namespace {

// The loss classes between none and all, 0x00BBGGRR.
constexpr std::array<uint32_t, LOSS_CLASS_COUNT> LOSS_RAMP{
    0,         // none: the good-ping colour
    0xFFE000,  // up to 5 %: (0, 224, 255)
    0xFF8000,  // up to 10 %: (0, 128, 255)
    0xFF4060,  // up to 15 %: (96, 64, 255)
    0xFF40B0,  // up to 25 %: (176, 64, 255)
    0x0080FF,  // up to 50 %: (255, 128, 0)
    0x2020FF,  // below 100 %: (255, 32, 32)
    0,         // all: the bad-ping colour
};

// A 0x00BBGGRR colour as a pixel of a 32-bit image.
uint32_t PixelOf(uint32_t cr) { return 0xFF000000U | ColorOf(cr).rgb(); }

bool IsDark(uint32_t cr) {
  const QColor c = ColorOf(cr);
  return 299 * c.red() + 587 * c.green() + 114 * c.blue() < 128 * 1000;
}

// Slices are computed in 64 bits; the ring's times are 32-bit, so clamping a
// slice edge to that range never changes which entries it holds.
int32_t ClampTime(int64_t t) {
  return static_cast<int32_t>(
      std::clamp<int64_t>(t, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// Pixel access to a 32-bit image.  Made after anything that may give the
// image new memory (a fill of an image that shares its pixels).
class Pixels {
 public:
  explicit Pixels(QImage& image)
      : m_pRows(reinterpret_cast<uint32_t*>(image.bits())),
        m_nStride(static_cast<size_t>(image.bytesPerLine() / 4)),
        m_nHeight(image.height()) {}

  // Rows yFirst to yLast of column x, both included, as far as they are in the image.
  void Column(int x, int yFirst, int yLast, uint32_t rgb) {
    yFirst = std::max(yFirst, 0);
    yLast = std::min(yLast, m_nHeight - 1);
    for (int y = yFirst; y <= yLast; ++y) Row(y)[x] = rgb;
  }
  uint32_t* Row(int y) { return m_pRows + static_cast<size_t>(y) * m_nStride; }

 private:
  uint32_t* m_pRows;
  size_t m_nStride;
  int m_nHeight;
};

bool Is32Bit(const QImage& image) {
  const QImage::Format format = image.format();
  return format == QImage::Format_RGB32 || format == QImage::Format_ARGB32 ||
         format == QImage::Format_ARGB32_Premultiplied;
}

// Sorts items by the rows beside them (stable), into sorted; starts gets
// the first item of each of the h rows and the end.  fill is scratch.
template <class Item>
void BucketByRow(const std::vector<int32_t>& rows, const std::vector<Item>& items, int h,
                 std::vector<uint32_t>& starts, std::vector<uint32_t>& fill, std::vector<Item>& sorted) {
  starts.assign(static_cast<size_t>(h) + 1, 0);
  for (int32_t row : rows) ++starts[static_cast<size_t>(row) + 1];
  for (size_t row = 0; row < static_cast<size_t>(h); ++row) starts[row + 1] += starts[row];
  fill.assign(starts.begin(), starts.end() - 1);
  sorted.resize(items.size());
  for (size_t k = 0; k < items.size(); ++k) sorted[fill[static_cast<size_t>(rows[k])]++] = items[k];
}

// One column of the band as the rows where its colour changes, from the
// top down: each bound's colour holds down to the next bound.  Runs are
// added from the top down; runs drawn over them may cover anything.
class ColumnRuns {
 public:
  ColumnRuns(int nHeight, uint32_t background) : m_nHeight(nHeight), m_background(background) { Clear(); }

  void Clear() {
    m_nBounds = 0;
    Push({0, m_background, false});
  }
  // Rows yFirst to yLast (cut to the column) below the runs added so far.
  void Add(int yFirst, int yLast, uint32_t rgb) {
    if (!Cut(yFirst, yLast)) return;
    Push({yFirst, rgb, false});
    if (yLast + 1 < m_nHeight) Push({yLast + 1, m_background, false});
  }
  // Rows yFirst to yLast over whatever holds them, and over the grid.
  void Over(int yFirst, int yLast, uint32_t rgb) {
    if (!Cut(yFirst, yLast)) return;
    const int yAfter = yLast + 1;
    // Bounds first .. end - 1 start on the rows covered (or on the row after).
    int first = 0;
    while (first < m_nBounds && m_bounds[static_cast<size_t>(first)].y < yFirst) ++first;
    int end = first;
    while (end < m_nBounds && m_bounds[static_cast<size_t>(end)].y <= yAfter) ++end;
    // What holds the row after them; the first bound is on row 0, never after.
    const Bound restore = m_bounds[static_cast<size_t>(std::max(end, 1) - 1)];
    const int nNew = yAfter < m_nHeight ? 2 : 1;
    const int nTail = std::min(m_nBounds - end, MAX_BOUNDS - first - nNew);
    std::copy_n(m_bounds.begin() + end, std::max(nTail, 0), m_tail.begin());
    m_bounds[static_cast<size_t>(first)] = {yFirst, rgb, true};
    if (nNew == 2) m_bounds[static_cast<size_t>(first) + 1] = {yAfter, restore.rgb, restore.bOverGrid};
    std::copy_n(m_tail.begin(), std::max(nTail, 0), m_bounds.begin() + first + nNew);
    m_nBounds = first + nNew + std::max(nTail, 0);
  }
  // fn(y, rgb, bOverGrid) for every change from the background of the row above.
  template <class Fn>
  void ForEachChange(Fn&& fn) const {
    for (int i = 0; i < m_nBounds; ++i) {
      const Bound& bound = m_bounds[static_cast<size_t>(i)];
      if (bound.y == 0 && bound.rgb == m_background && !bound.bOverGrid) continue;
      fn(bound.y, bound.rgb, bound.bOverGrid);
    }
  }

 private:
  struct Bound {
    int y;           // first row
    uint32_t rgb;    // colour from it on
    bool bOverGrid;  // drawn over the grid
  };
  // Every band, a bar, the event bar and two runs over them, with room.
  static constexpr int MAX_BOUNDS = 4 * MAX_BANDS + 16;

  bool Cut(int& yFirst, int& yLast) const {
    yFirst = std::max(yFirst, 0);
    yLast = std::min(yLast, m_nHeight - 1);
    return yFirst <= yLast;
  }
  // A bound on the row of the last one replaces it.
  void Push(const Bound& bound) {
    if (m_nBounds > 0 && m_bounds[static_cast<size_t>(m_nBounds - 1)].y == bound.y) {
      m_bounds[static_cast<size_t>(m_nBounds - 1)] = bound;
    } else if (m_nBounds < MAX_BOUNDS) {
      m_bounds[static_cast<size_t>(m_nBounds++)] = bound;
    }
  }

  int m_nHeight;
  uint32_t m_background;
  std::array<Bound, MAX_BOUNDS> m_bounds{};
  std::array<Bound, MAX_BOUNDS> m_tail{};  // scratch of Over
  int m_nBounds = 0;
};

size_t EventSlot(int32_t nTopEvent) {
  return nTopEvent > 0 && nTopEvent <= GC_STOP ? static_cast<size_t>(nTopEvent) : 0;
}

}  // namespace

uint32_t LossColor(LossClass eLoss, const GraphColors& colors) {
  if (eLoss <= LOSS_NONE) return colors[GC_GOOD_PING];
  if (eLoss >= LOSS_ALL) return colors[GC_BAD_PING];
  return LOSS_RAMP[static_cast<size_t>(eLoss)];
}

QString LossClassText(LossClass eLoss) {
  static const char* const TEXTS[LOSS_CLASS_COUNT] = {"0 %",    "≤ 5 %",  "≤ 10 %",  "≤ 15 %",
                                                      "≤ 25 %", "≤ 50 %", "< 100 %", "100 %"};
  return QString::fromUtf8(TEXTS[std::clamp(static_cast<int>(eLoss), 0, LOSS_CLASS_COUNT - 1)]);
}

uint32_t BandShade(const GraphColors& colors, int index, int count) {
  const QColor background = ColorOf(colors[GC_BACKGROUND]);
  const QColor ink = IsDark(colors[GC_BACKGROUND]) ? QColor(255, 255, 255) : QColor(0, 0, 0);
  // From about a third of the way to the ink for the outermost band of many
  // to four fifths for the innermost.
  const double share = 0.3 + 0.5 * (index + 1) / std::max(count, 1);
  auto mix = [share](int from, int to) { return static_cast<int>(std::lround(from + (to - from) * share)); };
  return ColorRefOf(QColor(mix(background.red(), ink.red()), mix(background.green(), ink.green()),
                           mix(background.blue(), ink.blue())));
}

template <class OnColumn>
void GraphPainter::ScanColumns(CTarget& target, const GraphPaintView& view, int nWidth, OnColumn&& onColumn) {
  const double perColumn = static_cast<double>(view.nSpan) / nWidth;
  const int32_t newest = target.NewestIndex();
  const int32_t tNewest = target.GetNewestTime();
  // Once a scan has gone past the newest entry there is nothing left to
  // count; resuming at it would count the newest entry again in every
  // later column that its second falls into.
  bool bScanFinished = false;
  for (int c = 0; c < nWidth; ++c) {
    const int64_t tStart = view.tLeft + static_cast<int64_t>(c * perColumn);
    SliceStats slice;
    slice.tStart = ClampTime(tStart);
    int64_t tEnd = tStart + static_cast<int64_t>(perColumn);
    // The columns' whole seconds fall short of the right edge by a
    // fraction of a column; the last one reaches it, so that the newest
    // entry of a tracking view (which ends exactly there) is drawn.
    if (c == nWidth - 1) tEnd = std::max(tEnd, view.tLeft + view.nSpan);
    slice.tEnd = ClampTime(tEnd);
    const bool bScan = !bScanFinished;
    onColumn(c, slice, bScan);
    if (bScan) bScanFinished = target.m_nScanCursor == newest && tNewest <= slice.tEnd;
  }
}

const GraphOverlay& GraphPainter::Paint(QImage& image, CTarget& target, const GraphPaintView& view,
                                        const GraphColors& colors) {
  m_overlay = GraphOverlay{};
  if (image.width() <= 0 || image.height() <= 0) return m_overlay;
  if (!Is32Bit(image)) image = image.convertToFormat(QImage::Format_RGB32);
  if (view.bBand) {
    PaintBand(image, target, view, colors);
    return m_overlay;
  }
  // The scan first and the drawing after it: taking turns, each would push
  // the other's memory out of the cache.
  m_slices.assign(static_cast<size_t>(image.width()), SliceStats{});
  if (!target.IsHistoryEmpty()) {
    ScanColumns(target, view, image.width(), [&](int c, SliceStats& slice, bool bScan) {
      if (bScan) target.AggregateSlice(slice, c != 0);
      m_slices[static_cast<size_t>(c)] = slice;
    });
  }
  image.fill(PixelOf(colors[GC_BACKGROUND]));
  GraphColumnPainter columns(colors, image, view.nYDivisor);
  for (int c = 0; c < image.width(); ++c) columns.AddColumn(c, m_slices[static_cast<size_t>(c)]);
  columns.DrawGrid();
  return m_overlay;
}

void GraphPainter::PaintBand(QImage& image, CTarget& target, const GraphPaintView& view,
                             const GraphColors& colors) {
  const int w = image.width();
  const int h = image.height();
  const int yBase = h - EVENT_BAR_HEIGHT;
  // The top of the ping area; in a window too low for one, the baseline.
  const int yTop = std::min(PING_AREA_TOP, yBase);
  m_overlay.bBand = true;

  // The scan: what each column shows.
  m_columns.assign(static_cast<size_t>(w), BandColumn{});
  m_tops.clear();
  uint32_t nHighestMedian = 0;
  if (!target.IsHistoryEmpty()) {
    ScanColumns(target, view, w, [&](int c, SliceStats& slice, bool bScan) {
      if (!bScan) return;
      AggregateSliceDistribution(target, slice, c != 0, m_distribution);
      BandColumn& column = m_columns[static_cast<size_t>(c)];
      column.nGood = slice.nGood;
      column.nBad = slice.nBad;
      column.nTopEvent = slice.nTopEvent;
      if (!m_distribution.HasPings()) return;
      column.eLoss = m_distribution.Loss();
      m_overlay.bLossShown[static_cast<size_t>(column.eLoss)] = true;
      if (m_distribution.Good() == 0) return;
      column.nMedianUs = m_distribution.MedianUs();
      column.nBands = m_distribution.BandCount();
      for (int i = 0; i < column.nBands; ++i) column.bands[static_cast<size_t>(i)] = m_distribution.Band(i);
      nHighestMedian = std::max(nHighestMedian, column.nMedianUs);
      m_tops.push_back(column.nBands > 0 ? column.bands[0].nHighUs : column.nMedianUs);
    });
  }

  // The axis: every median, and the band tops but for the highest few.
  uint64_t shown = AXIS_EMPTY_VIEW_US;
  if (!m_tops.empty()) {
    const size_t cut = m_tops.size() * AXIS_CUT_PERMILLE / 1000;
    const auto kept = m_tops.end() - 1 - static_cast<std::ptrdiff_t>(cut);
    std::nth_element(m_tops.begin(), kept, m_tops.end());
    shown = std::max<uint64_t>(*kept, nHighestMedian);
    shown += shown / 10;  // room above the highest
  }
  const GraphAxis axis = ChooseAxis(shown, yBase, yTop, view.nYDivisor == 1 ? 2 : 1);
  m_overlay.axis = axis;
  auto rowOf = [&axis, yTop, yBase](uint32_t us) { return std::clamp(axis.YOf(us), yTop, yBase); };

  std::array<uint32_t, 7> eventRgb{};
  for (size_t slot = 0; slot < eventRgb.size(); ++slot) eventRgb[slot] = PixelOf(colors[slot]);
  // Shades by band count and band.
  std::array<std::array<uint32_t, MAX_BANDS>, MAX_BANDS + 1> shades{};
  for (int count = 1; count <= MAX_BANDS; ++count) {
    for (int i = 0; i < count; ++i)
      shades[static_cast<size_t>(count)][static_cast<size_t>(i)] = PixelOf(BandShade(colors, i, count));
  }
  const uint32_t backgroundRgb = PixelOf(colors[GC_BACKGROUND]);
  const uint32_t badRgb = PixelOf(colors[GC_BAD_PING]);
  const int nYDivisor = std::max(view.nYDivisor, 1);

  std::array<uint32_t, LOSS_CLASS_COUNT> lossRgb{};
  for (int i = 0; i < LOSS_CLASS_COUNT; ++i)
    lossRgb[static_cast<size_t>(i)] = PixelOf(LossColor(static_cast<LossClass>(i), colors));
  // The mark's top row: its lower row on the median, both in the ping area.
  const int yLowestMark = std::max(yTop, yBase - MEDIAN_MARK_HEIGHT + 1);
  auto markOf = [&](int x) {
    return std::clamp(rowOf(m_columns[static_cast<size_t>(x)].nMedianUs) - MEDIAN_MARK_HEIGHT + 1, yTop,
                      yLowestMark);
  };
  auto hasMedian = [&](int x) { return x >= 0 && x < w && m_columns[static_cast<size_t>(x)].nGood > 0; };

  // Each column from the top down, as the rows where its colour changes.
  // Under the grid: the bands (nested, so each one is the rows it holds
  // outside the next one in), a bar where every ping was lost and the event
  // bar.  Over it: the median, as a line (where a neighbouring column has
  // one too, each reaches halfway to the other's), and over that a bad-ping
  // tip above the band (or the median alone).
  m_changeRows.clear();
  m_changes.clear();
  ColumnRuns runs(h, backgroundRgb);
  for (int x = 0; x < w; ++x) {
    const BandColumn& column = m_columns[static_cast<size_t>(x)];
    const auto& shade = shades[static_cast<size_t>(column.nBands)];
    const int n = column.nBands;
    std::array<int, MAX_BANDS> yHigh{};
    std::array<int, MAX_BANDS> yLow{};
    for (int i = 0; i < n; ++i) {
      yHigh[static_cast<size_t>(i)] = rowOf(column.bands[static_cast<size_t>(i)].nHighUs);
      yLow[static_cast<size_t>(i)] = rowOf(column.bands[static_cast<size_t>(i)].nLowUs);
    }
    runs.Clear();
    for (int i = 0; i + 1 < n; ++i)
      runs.Add(yHigh[static_cast<size_t>(i)], yHigh[static_cast<size_t>(i) + 1] - 1,
               shade[static_cast<size_t>(i)]);
    if (n > 0)
      runs.Add(yHigh[static_cast<size_t>(n) - 1], yLow[static_cast<size_t>(n) - 1],
               shade[static_cast<size_t>(n) - 1]);
    for (int i = n - 2; i >= 0; --i)
      runs.Add(yLow[static_cast<size_t>(i) + 1] + 1, yLow[static_cast<size_t>(i)],
               shade[static_cast<size_t>(i)]);
    if (column.nGood == 0 && column.nBad > 0)
      runs.Add(yBase - BAD_PING_BAR_MS / nYDivisor + 1, yBase, badRgb);
    runs.Add(h - EVENT_BAR_HEIGHT + 1, h - 1, eventRgb[EventSlot(column.nTopEvent)]);
    if (column.nGood > 0) {
      const int yMark = markOf(x);
      int yFirst = yMark;
      int yLast = yMark + MEDIAN_MARK_HEIGHT - 1;
      for (int neighbour : {x - 1, x + 1}) {
        if (!hasMedian(neighbour)) continue;
        const int yMiddle = (markOf(neighbour) + yMark) / 2;
        yFirst = std::min(yFirst, yMiddle);
        yLast = std::max(yLast, yMiddle);
      }
      runs.Over(yFirst, yLast, lossRgb[static_cast<size_t>(column.eLoss)]);
      if (column.nBad > 0) {
        const int yDrawn = n > 0 ? std::min(yMark, yHigh[0]) : yMark;
        runs.Over(yDrawn - BAD_PING_TIP, yDrawn - 1, badRgb);
      }
    }
    runs.ForEachChange([&](int y, uint32_t rgb, bool bOverGrid) {
      m_changeRows.push_back(y);
      m_changes.push_back({x, rgb, bOverGrid});
    });
  }
  BucketByRow(m_changeRows, m_changes, h, m_rowStarts, m_rowFill, m_sortedChanges);

  // Row by row, each written whole from left to right, which is what memory
  // is fastest at: the row above with this row's changes, and the grid (the
  // axis's lines up to its full scale, dotted) where it is under the grid.
  m_rowPixels.assign(static_cast<size_t>(w), backgroundRgb);
  m_rowOverGrid.assign(static_cast<size_t>(w), 0);
  m_gridRows.assign(static_cast<size_t>(h), false);
  if (axis.IsValid()) {
    for (uint64_t us = axis.nStepUs; us <= axis.nFullScaleUs; us += axis.nStepUs) {
      const int y = axis.YOf(us);
      if (y >= 0 && y < h) m_gridRows[static_cast<size_t>(y)] = true;
    }
  }
  const uint32_t gridRgb = PixelOf(colors[GC_GRID]);
  Pixels pixels(image);
  for (int y = 0; y < h; ++y) {
    const auto r = static_cast<size_t>(y);
    for (uint32_t k = m_rowStarts[r]; k < m_rowStarts[r + 1]; ++k) {
      const Change& change = m_sortedChanges[k];
      m_rowPixels[static_cast<size_t>(change.x)] = change.rgb;
      m_rowOverGrid[static_cast<size_t>(change.x)] = change.bOverGrid ? 1 : 0;
    }
    uint32_t* row = pixels.Row(y);
    std::copy(m_rowPixels.begin(), m_rowPixels.end(), row);
    if (m_gridRows[r]) {
      for (int x = 0; x < w; x += 2) {
        if (m_rowOverGrid[static_cast<size_t>(x)] == 0) row[x] = gridRgb;
      }
    }
  }
}

QImage NewGraphImage(QSize size) {
  if (size.isEmpty()) return {};
  constexpr qsizetype LINE = 64;
  const qsizetype lines = (qsizetype{size.width()} * 4 + LINE - 1) / LINE;
  const qsizetype stride = (lines | 1) * LINE;
  void* data = std::aligned_alloc(LINE, static_cast<size_t>(stride * size.height()));
  if (data == nullptr) return QImage(size, QImage::Format_RGB32);
  auto release = [](void* p) { std::free(p); };
  return QImage(static_cast<uchar*>(data), size.width(), size.height(), stride, QImage::Format_RGB32, release,
                data);
}

GraphOverlay PaintGraph(QImage& image, CTarget& target, const GraphPaintView& view,
                        const GraphColors& colors) {
  GraphPainter painter;
  return painter.Paint(image, target, view, colors);
}

void DrawGraphOverlay(QPainter& painter, const GraphOverlay& overlay, const GraphColors& colors, QSize size) {
  if (!overlay.bBand || !overlay.axis.IsValid()) return;
  const GraphAxis& axis = overlay.axis;
  const QFontMetrics metrics(painter.font());
  const QColor background = ColorOf(colors[GC_BACKGROUND]);
  QColor box = background;
  box.setAlpha(208);
  const QColor text = IsDark(colors[GC_BACKGROUND]) ? Qt::white : Qt::black;
  const int pad = 2;
  const int lineHeight = metrics.height();
  painter.save();

  // A label under each grid line, at the left edge.
  for (uint64_t us = axis.nStepUs; us <= axis.nFullScaleUs; us += axis.nStepUs) {
    const QString label = AxisLabel(axis, us);
    const QRect rect(pad, axis.YOf(us) + 1, metrics.horizontalAdvance(label) + 2 * pad, lineHeight);
    painter.fillRect(rect, box);
    painter.setPen(text);
    painter.drawText(rect, Qt::AlignCenter, label);
  }

  // The legend of the loss colours in view, right-aligned under the controls.
  const QString title = "Loss";
  const int swatch = std::max(6, lineHeight - 2 * pad);
  const int gap = metrics.horizontalAdvance(' ');
  int width = pad + metrics.horizontalAdvance(title);
  for (int i = 0; i < LOSS_CLASS_COUNT; ++i) {
    if (overlay.bLossShown[static_cast<size_t>(i)])
      width += 2 * gap + swatch + gap + metrics.horizontalAdvance(LossClassText(static_cast<LossClass>(i)));
  }
  width += pad;
  const bool bAny =
      std::find(overlay.bLossShown.begin(), overlay.bLossShown.end(), true) != overlay.bLossShown.end();
  if (bAny) {
    const QRect frame(size.width() - width - pad, PING_AREA_TOP + pad, width, lineHeight + 2 * pad);
    painter.fillRect(frame, box);
    painter.setPen(ColorOf(colors[GC_GRID]));
    painter.drawRect(frame.adjusted(0, 0, -1, -1));
    int x = frame.left() + pad;
    const int y = frame.top() + pad;
    painter.setPen(text);
    painter.drawText(QRect(x, y, metrics.horizontalAdvance(title), lineHeight), Qt::AlignVCenter, title);
    x += metrics.horizontalAdvance(title);
    for (int i = 0; i < LOSS_CLASS_COUNT; ++i) {
      if (!overlay.bLossShown[static_cast<size_t>(i)]) continue;
      const auto eLoss = static_cast<LossClass>(i);
      x += 2 * gap;
      const QRect square(x, y + (lineHeight - swatch) / 2, swatch, swatch);
      painter.fillRect(square, ColorOf(LossColor(eLoss, colors)));
      painter.setPen(text);
      painter.drawRect(square.adjusted(0, 0, -1, -1));
      x += swatch + gap;
      const QString label = LossClassText(eLoss);
      painter.drawText(QRect(x, y, metrics.horizontalAdvance(label), lineHeight), Qt::AlignVCenter, label);
      x += metrics.horizontalAdvance(label);
    }
  }
  painter.restore();
}

GraphColumnPainter::GraphColumnPainter(const GraphColors& colors, QImage& image, int nYDivisor)
    : m_pPixels(reinterpret_cast<uint32_t*>(image.bits())),
      m_nStride(static_cast<size_t>(image.bytesPerLine() / 4)),
      m_nWidth(image.width()),
      m_nHeight(image.height()),
      m_nYDivisor(std::max(nYDivisor, 1)),
      m_goodRgb(PixelOf(colors[GC_GOOD_PING])),
      m_badRgb(PixelOf(colors[GC_BAD_PING])),
      m_gridRgb(PixelOf(colors[GC_GRID])) {
  for (size_t slot = 0; slot < m_eventRgb.size(); ++slot) m_eventRgb[slot] = PixelOf(colors[slot]);
}

void GraphColumnPainter::Fill(int x, int yFirst, int yLast, int nEvery, uint32_t rgb) {
  // Rows above the image are skipped in whole steps, so that a dotted line
  // keeps its dots where they were.
  if (yFirst < 0) yFirst += (-yFirst + nEvery - 1) / nEvery * nEvery;
  yLast = std::min(yLast, m_nHeight - 1);
  for (int y = yFirst; y <= yLast; y += nEvery)
    m_pPixels[static_cast<size_t>(y) * m_nStride + static_cast<size_t>(x)] = rgb;
}

void GraphColumnPainter::AddColumn(int x, const SliceStats& slice) {
  if (x < 0 || x >= m_nWidth) return;
  // The rows are those of 1-pixel lines that leave out their end point:
  // the event bar from the bottom edge up to the baseline, a bar from the
  // baseline up to its height, a tip from where the bar ended.
  const int yBase = m_nHeight - EVENT_BAR_HEIGHT;
  Fill(x, yBase + 1, m_nHeight - 1, 1, m_eventRgb[EventSlot(slice.nTopEvent)]);
  int yEnd = yBase;  // where the last line of this column ended
  if (slice.nGood > 0) {
    const int y = yBase - slice.nAvgMs / m_nYDivisor;
    if (y < PING_AREA_TOP) {
      // Dotted, cut at the top of the ping area (in a window too low for a
      // ping area, a dotted line from the baseline down to that row).
      yEnd = PING_AREA_TOP;
      if (yBase > PING_AREA_TOP) {
        Fill(x, PING_AREA_TOP + 1, yBase, 2, m_goodRgb);
      } else {
        Fill(x, yBase, PING_AREA_TOP - 1, 2, m_goodRgb);
      }
    } else {
      yEnd = y;
      Fill(x, y + 1, yBase, 1, m_goodRgb);
    }
  }
  if (slice.nBad > 0) {
    // A tip on an averaged bar (on a cut bar, just above the cut), or a bar
    // of its own of 100 ms.
    const int yb = slice.nGood > 0 ? yEnd - BAD_PING_TIP : yBase - BAD_PING_BAR_MS / m_nYDivisor;
    Fill(x, yb + 1, yEnd, 1, m_badRgb);
  }
}

void GraphColumnPainter::DrawGrid() {
  const int step = GRID_STEP_MS / m_nYDivisor;
  for (int y = m_nHeight - EVENT_BAR_HEIGHT - step; y > 0; y -= step) {
    if (y >= m_nHeight) continue;
    uint32_t* row = m_pPixels + static_cast<size_t>(y) * m_nStride;
    for (int x = 0; x < m_nWidth; x += 2) row[x] = m_gridRgb;
  }
}

void InvertBand(QImage& image, int x1, int x2) {
  const int left = std::min(x1, x2);
  const int right = std::max(x1, x2);
  if (left == right) return;
  QPainter painter(&image);
  painter.setCompositionMode(QPainter::RasterOp_NotDestination);
  painter.fillRect(QRect(left, 0, right - left, image.height()), Qt::black);
}

void DrawBandOutline(QPainter& painter, int x1, int x2, int height) {
  const int left = std::min(x1, x2);
  const int right = std::max(x1, x2);
  if (left == right) return;
  const int edge = std::min(BAND_OUTLINE_WIDTH, (right - left + 1) / 2);
  for (int y = 0; y < height; y += 2 * BAND_OUTLINE_DASH) {
    for (int x : {left, right - edge}) {
      painter.fillRect(QRect(x, y, edge, BAND_OUTLINE_DASH), Qt::black);
      painter.fillRect(QRect(x, y + BAND_OUTLINE_DASH, edge, BAND_OUTLINE_DASH), Qt::white);
    }
  }
}
