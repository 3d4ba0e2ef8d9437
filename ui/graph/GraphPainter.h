#pragma once

#include <QColor>
#include <QImage>
#include <QSize>
#include <array>
#include <cstdint>
#include <vector>

#include "engine/target/SliceDistribution.h"
#include "engine/target/Target.h"
#include "ui/graph/GraphAxis.h"
#include "ui/graph/GraphColors.h"

class QPainter;

// What one paint needs of a graph's view.
struct GraphPaintView {
  int64_t tLeft = 0;   // seconds at column 0
  int64_t nSpan = 0;   // seconds across the whole width
  int nYDivisor = 2;   // ms per pixel in the ping area (the average line); 1 doubles the band's scale
  bool bBand = false;  // the round-trip band and its median instead of the average line
};

// Length of the bad-ping tip on top of an averaged good-ping bar (or of the
// band), pixels.
constexpr int BAD_PING_TIP = 10;
// Height of a bad-ping bar in a slice without good pings, in ms.
constexpr int BAD_PING_BAR_MS = 100;
// Distance between the grid lines of the average line, in ms.
constexpr int GRID_STEP_MS = 100;
// Height of the median's mark in the band, pixels.
constexpr int MEDIAN_MARK_HEIGHT = 2;
// Share of the columns whose band may reach above the band's axis: the
// axis covers the medians and the band tops of all other columns, so that
// a few spikes do not flatten the rest of the view.
constexpr int AXIS_CUT_PERMILLE = 50;

// A 0x00BBGGRR colour as a QColor, and back.
QColor ColorOf(uint32_t cr);
uint32_t ColorRefOf(const QColor& color);

// The colour of a slice's median by its loss class, 0x00BBGGRR: no loss in
// the good-ping colour, every ping lost in the bad-ping colour, and the
// classes between from blue to red.
uint32_t LossColor(LossClass eLoss, const GraphColors& colors);
// The legend's text of a loss class: "0 %", "≤ 5 %", ..., "< 100 %", "100 %".
QString LossClassText(LossClass eLoss);
// Band `index` of `count` (0 the outermost) over the background: the
// background moved towards black (towards white on a dark background),
// further for the inner bands.
uint32_t BandShade(const GraphColors& colors, int index, int count);

// What the window draws over the painted graph: the band's axis labels and
// the loss legend.  Text goes on the screen rather than into the image so
// that it is sharp at every scale.
struct GraphOverlay {
  bool bBand = false;                               // painted with the band: the rest applies
  GraphAxis axis;                                   // the band's vertical axis
  std::array<bool, LOSS_CLASS_COUNT> bLossShown{};  // loss classes of the columns in view
  bool operator==(const GraphOverlay&) const = default;
};

// Paints a target's history over a whole image, one pixel column per time
// slice, writing the pixels straight into the image's memory.  The ring is
// scanned once per paint: each column resumes where the previous one
// stopped.
//
// With the average line: the background, then for every column its event
// bar, its averaged good-ping bar and its bad-ping mark, and last the
// dotted 100 ms grid over the bars.
//
// With the band: the background and the event bars as before; in each
// column the bands of its good round trips (microseconds where kept),
// darker towards the median; the axis's dotted grid; the median, coloured by
// the column's loss, as a line that reaches halfway to the medians of the
// neighbouring columns; and the bad-ping marks (a tip above the band, or a
// bar where every ping was lost).  The vertical axis is chosen from what
// the columns show.  The band is written row by row, the way memory is
// fastest to fill.
//
// Keeps its buffers from paint to paint.
class GraphPainter {
 public:
  // The image must be of Format_RGB32 (or a 32-bit ARGB format).
  const GraphOverlay& Paint(QImage& image, CTarget& target, const GraphPaintView& view,
                            const GraphColors& colors);

 private:
  // What the band draws of one column.
  struct BandColumn {
    int32_t nGood = 0;
    int32_t nBad = 0;
    int32_t nTopEvent = 0;
    LossClass eLoss = LOSS_NONE;
    int nBands = 0;
    uint32_t nMedianUs = 0;
    std::array<RttBand, MAX_BANDS> bands{};
  };

  // Calls onColumn(c, slice, bScan) for every column c with the slice's
  // times, bScan false once the scan has passed the newest entry.
  template <class OnColumn>
  static void ScanColumns(CTarget& target, const GraphPaintView& view, int nWidth, OnColumn&& onColumn);
  void PaintBand(QImage& image, CTarget& target, const GraphPaintView& view, const GraphColors& colors);

  // A column's colour from one row down, until the next change.
  struct Change {
    int32_t x;
    uint32_t rgb;
    bool bOverGrid;  // the median line or a bad-ping tip, which the grid stays under
  };

  GraphOverlay m_overlay;
  std::vector<SliceStats> m_slices;  // the average line's columns
  SliceDistribution m_distribution;
  std::vector<BandColumn> m_columns;
  std::vector<uint32_t> m_tops;         // band tops of the columns, for the axis
  std::vector<int32_t> m_changeRows;    // row of each of m_changes
  std::vector<Change> m_changes;        // column by column, from the top down
  std::vector<uint32_t> m_rowStarts;    // first of m_sortedChanges of each row, and the end
  std::vector<uint32_t> m_rowFill;      // where a sort by rows puts a row's next item
  std::vector<Change> m_sortedChanges;  // m_changes by row
  std::vector<uint32_t> m_rowPixels;    // the row being written
  std::vector<uint8_t> m_rowOverGrid;   // its pixels that the grid stays under
  std::vector<bool> m_gridRows;         // rows that carry a grid line
};

// An image of `size` for a graph to be painted into, Format_RGB32, whose
// rows lie an odd number of cache lines apart.  A paint writes its columns
// from top to bottom; with rows a power of two apart (as 1920 pixels are,
// near enough) the rows of a column crowd into a few cache sets and every
// write misses.  Any image works; this one paints fastest.
QImage NewGraphImage(QSize size);

// A single paint with a painter of its own.
GraphOverlay PaintGraph(QImage& image, CTarget& target, const GraphPaintView& view,
                        const GraphColors& colors);

// Draws the overlay of a graph painted with the band over a client area of
// `size`: a label under each grid line at the left, and at the top right a
// legend of the loss colours the view holds.  Nothing for the average line.
void DrawGraphOverlay(QPainter& painter, const GraphOverlay& overlay, const GraphColors& colors, QSize size);

// Draws the columns and the grid of the average line straight into an
// image: the drawing half of a paint, without the history scan.  The image
// must have been filled with the background.
class GraphColumnPainter {
 public:
  GraphColumnPainter(const GraphColors& colors, QImage& image, int nYDivisor);
  // Column x from its slice: the event bar, the good-ping bar and the bad-ping mark.
  void AddColumn(int x, const SliceStats& slice);
  // Draws the dotted 100 ms grid over the columns.
  void DrawGrid();

 private:
  // Every nEvery-th row of column x from yFirst to yLast (both included),
  // clipped to the image.
  void Fill(int x, int yFirst, int yLast, int nEvery, uint32_t rgb);

  uint32_t* m_pPixels;                   // the image's first row
  size_t m_nStride;                      // pixels from one row to the next
  int m_nWidth;                          // image width, pixels
  int m_nHeight;                         // image height, pixels
  int m_nYDivisor;                       // ms per pixel
  std::array<uint32_t, 7> m_eventRgb{};  // event bar by slot 0..6 (GC_EVENT_BAR, control events)
  uint32_t m_goodRgb;
  uint32_t m_badRgb;
  uint32_t m_gridRgb;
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
