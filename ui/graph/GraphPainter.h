#pragma once

#include <QColor>
#include <QImage>
#include <QLine>
#include <QPen>
#include <array>
#include <cstdint>
#include <vector>

#include "ui/graph/GraphColors.h"

class CTarget;
class QPainter;
struct SliceStats;

// What one paint needs of a graph's view.
struct GraphPaintView {
  int64_t tLeft = 0;  // seconds at column 0
  int64_t nSpan = 0;  // seconds across the whole width
  int nYDivisor = 2;  // ms per pixel in the ping area
};

// Length of the bad-ping tip on top of an averaged good-ping bar, pixels.
constexpr int BAD_PING_TIP = 10;
// Height of a bad-ping bar in a slice without good pings, in ms.
constexpr int BAD_PING_BAR_MS = 100;
// Distance between the grid lines, in ms.
constexpr int GRID_STEP_MS = 100;

// A 0x00BBGGRR colour as a QColor, and back.
QColor ColorOf(uint32_t cr);
uint32_t ColorRefOf(const QColor& color);

// Paints the target's history over the whole image, one pixel column per
// time slice: the background, then for every column its event bar, its
// averaged good-ping bar and its bad-ping mark, and last the 100 ms grid over
// the bars.  All lines are one pixel wide and leave out their end point.  The
// ring is scanned once: each column resumes where the previous one stopped.
void PaintGraph(QImage& image, CTarget& target, const GraphPaintView& view, const GraphColors& colors);

// Draws the columns and the grid of a graph: the drawing half of PaintGraph,
// without the history scan.  Columns are collected first and then drawn
// with one pen per colour; the lines of one column never overlap, so the
// result is the same as drawing column by column.
class GraphColumnPainter {
 public:
  GraphColumnPainter(const GraphColors& colors, int nWidth, int nHeight, int nYDivisor);
  // Column x from its slice: the event bar, the good-ping bar and the bad-ping mark.
  void AddColumn(int x, const SliceStats& slice);
  // Draws the columns added, then the dotted 100 ms grid over them.
  void Draw(QPainter& painter);

 private:
  // A 1-pixel vertical line from (x, yFrom) towards (x, yTo), yTo left out.
  static void AddLine(std::vector<QLine>& lines, int x, int yFrom, int yTo);

  int m_nWidth;                     // client area width, pixels
  int m_nHeight;                    // client area height, pixels
  int m_nYDivisor;                  // ms per pixel
  std::array<QPen, 7> m_eventPens;  // event bar by slot 0..6 (GC_EVENT_BAR, control events)
  std::array<std::vector<QLine>, 7> m_eventLines;
  QPen m_goodPen;  // solid good-ping bar
  std::vector<QLine> m_goodLines;
  QPen m_goodCutPen;  // dotted good-ping bar cut at PING_AREA_TOP
  std::vector<QLine> m_goodCutLines;
  QPen m_badPen;  // bad-ping mark
  std::vector<QLine> m_badLines;
  QPen m_gridPen;  // dotted grid
};

// Inverts the full-height band of columns from the lower of x1 and x2 up to,
// but not including, the higher.  Inverting the same band twice restores it.
void InvertBand(QImage& image, int x1, int x2);

// Width of each edge of the zoom band's outline, pixels.
constexpr int BAND_OUTLINE_WIDTH = 2;
// Length of each black and each white dash of the outline, pixels.
constexpr int BAND_OUTLINE_DASH = 4;

// Outlines the band of columns that InvertBand inverts, height pixels high:
// its left and right edges, inside the band, dashed in black and white, so
// that the band shows on every background.
void DrawBandOutline(QPainter& painter, int x1, int x2, int height);
