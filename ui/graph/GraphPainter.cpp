#include "ui/graph/GraphPainter.h"

#include <QPainter>
#include <QPen>
#include <algorithm>
#include <array>
#include <limits>

#include "engine/target/Target.h"
#include "ui/graph/GraphViewModel.h"

QColor ColorOf(uint32_t cr) { return {int(cr & 0xFF), int((cr >> 8) & 0xFF), int((cr >> 16) & 0xFF)}; }

uint32_t ColorRefOf(const QColor& color) {
  return static_cast<uint32_t>(color.red()) | static_cast<uint32_t>(color.green()) << 8 |
         static_cast<uint32_t>(color.blue()) << 16;
}

namespace {

QPen SolidPen(uint32_t cr) { return {ColorOf(cr), 1, Qt::SolidLine, Qt::FlatCap}; }

QPen DottedPen(uint32_t cr) {
  QPen pen(ColorOf(cr), 1, Qt::CustomDashLine, Qt::FlatCap);
  pen.setDashPattern({1, 1});
  return pen;
}

// Slices are computed in 64 bits; the ring's times are 32-bit, so clamping a
// slice edge to that range never changes which entries it holds.
int32_t ClampTime(int64_t t) {
  return static_cast<int32_t>(
      std::clamp<int64_t>(t, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

}  // namespace

GraphColumnPainter::GraphColumnPainter(const GraphColors& colors, int nWidth, int nHeight, int nYDivisor)
    : m_nWidth(nWidth),
      m_nHeight(nHeight),
      m_nYDivisor(std::max(nYDivisor, 1)),
      m_goodPen(SolidPen(colors[GC_GOOD_PING])),
      m_goodCutPen(DottedPen(colors[GC_GOOD_PING])),
      m_badPen(SolidPen(colors[GC_BAD_PING])),
      m_gridPen(DottedPen(colors[GC_GRID])) {
  for (size_t slot = 0; slot < m_eventPens.size(); ++slot) m_eventPens[slot] = SolidPen(colors[slot]);
  m_eventLines[GC_EVENT_BAR].reserve(static_cast<size_t>(std::max(nWidth, 0)));
  m_goodLines.reserve(static_cast<size_t>(std::max(nWidth, 0)));
}

void GraphColumnPainter::AddLine(std::vector<QLine>& lines, int x, int yFrom, int yTo) {
  if (yFrom == yTo) return;
  // QPainter leaves out the lower end of a flat-capped line whichever way it
  // runs, so a line drawn upwards is moved down by one pixel.
  if (yTo < yFrom) {
    lines.emplace_back(x, yTo + 1, x, yFrom + 1);
  } else {
    lines.emplace_back(x, yFrom, x, yTo);
  }
}

void GraphColumnPainter::AddColumn(int x, const SliceStats& slice) {
  const int yBase = m_nHeight - EVENT_BAR_HEIGHT;
  const size_t eventSlot =
      slice.nTopEvent > 0 && slice.nTopEvent <= GC_STOP ? static_cast<size_t>(slice.nTopEvent) : 0;
  AddLine(m_eventLines[eventSlot], x, m_nHeight, yBase);
  int yEnd = yBase;  // where the last line of this column ended
  if (slice.nGood > 0) {
    const int y = yBase - slice.nAvgMs / m_nYDivisor;
    if (y < PING_AREA_TOP) {
      yEnd = PING_AREA_TOP;
      AddLine(m_goodCutLines, x, yBase, yEnd);
    } else {
      yEnd = y;
      AddLine(m_goodLines, x, yBase, yEnd);
    }
  }
  if (slice.nBad > 0) {
    // A tip on an averaged bar (on a cut bar, just above the cut), or a bar
    // of its own of 100 ms.
    const int yb = slice.nGood > 0 ? yEnd - BAD_PING_TIP : yBase - BAD_PING_BAR_MS / m_nYDivisor;
    AddLine(m_badLines, x, yEnd, yb);
  }
}

void GraphColumnPainter::Draw(QPainter& painter) {
  auto draw = [&painter](const QPen& pen, const std::vector<QLine>& lines) {
    if (lines.empty()) return;
    painter.setPen(pen);
    painter.drawLines(lines.data(), static_cast<int>(lines.size()));
  };
  for (size_t slot = 0; slot < m_eventPens.size(); ++slot) draw(m_eventPens[slot], m_eventLines[slot]);
  draw(m_goodPen, m_goodLines);
  draw(m_goodCutPen, m_goodCutLines);
  draw(m_badPen, m_badLines);
  const int step = GRID_STEP_MS / m_nYDivisor;
  painter.setPen(m_gridPen);
  for (int y = m_nHeight - EVENT_BAR_HEIGHT - step; y > 0; y -= step) painter.drawLine(0, y, m_nWidth, y);
}

void PaintGraph(QImage& image, CTarget& target, const GraphPaintView& view, const GraphColors& colors) {
  const int w = image.width();
  const int h = image.height();
  if (w <= 0 || h <= 0) return;
  QPainter painter(&image);
  painter.fillRect(image.rect(), ColorOf(colors[GC_BACKGROUND]));
  GraphColumnPainter columns(colors, w, h, view.nYDivisor);
  if (!target.IsHistoryEmpty()) {
    const double perColumn = static_cast<double>(view.nSpan) / w;
    const int32_t newest = target.NewestIndex();
    const int32_t tNewest = target.GetNewestTime();
    // Once a scan has gone past the newest entry there is nothing left to
    // count; resuming at it would count the newest entry again in every
    // later column that its second falls into.
    bool bScanFinished = false;
    SliceStats slice;
    for (int c = 0; c < w; ++c) {
      const int64_t tStart = view.tLeft + static_cast<int64_t>(c * perColumn);
      slice = SliceStats{};
      slice.tStart = ClampTime(tStart);
      int64_t tEnd = tStart + static_cast<int64_t>(perColumn);
      // The columns' whole seconds fall short of the right edge by a
      // fraction of a column; the last one reaches it, so that the newest
      // entry of a tracking view (which ends exactly there) is drawn.
      if (c == w - 1) tEnd = std::max(tEnd, view.tLeft + view.nSpan);
      slice.tEnd = ClampTime(tEnd);
      if (!bScanFinished) {
        target.AggregateSlice(slice, c != 0);
        bScanFinished = target.m_nScanCursor == newest && tNewest <= slice.tEnd;
      }
      columns.AddColumn(c, slice);
    }
  }
  columns.Draw(painter);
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
