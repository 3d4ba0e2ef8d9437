#pragma once

#include <cstdint>
#include <string>

#include "ui/graph/GraphAxis.h"

class CTarget;

// Narrowest view, in seconds.
constexpr int64_t MIN_VIEW_SECONDS = 5;
// Range of the graph's horizontal scroll bar (0 .. SCROLL_RANGE).
constexpr int SCROLL_RANGE = 32000;
// The wheel never zooms in to less than this half width, in seconds.
constexpr double WHEEL_MIN_HALF_SPAN = 20.0;
// Height of the event bar along the bottom of the graph, in pixels.
constexpr int EVENT_BAR_HEIGHT = 20;
// Ping bars are cut at this y, below the row of controls.
constexpr int PING_AREA_TOP = 40;

// A request of the horizontal scroll bar.  Dragging the thumb, top, bottom
// and end-of-scroll are all `other`: the view moves only when the thumb is
// released.
enum class GraphScroll { lineLeft, lineRight, pageLeft, pageRight, thumbReleased, other };

// What the scroll bar shows: a page and a position within 0 .. SCROLL_RANGE.
struct GraphScrollBar {
  int nPage = SCROLL_RANGE;  // thumb size
  int nPos = 0;              // thumb position
};

// The view of one graph window over its target's history, without any
// window: which seconds the view shows, the undo view, the readouts' values,
// the vertical scale and the Track state, and every rule that moves them.
// The window calls these operations from its event handlers and repaints
// afterwards; tests drive them directly.
//
// Times are seconds on the history clock.  They are held in 64 bits, so that
// spans and edges near either end of the 32-bit range of the history's times
// cannot overflow; saved views are narrowed back to 32 bits.
//
// Every operation that reads the history's oldest or newest time needs a
// non-empty history: a graph is never opened on an empty one, and clearing a
// history closes its graph first.
class GraphViewModel {
 public:
  explicit GraphViewModel(CTarget& target) : m_target(target) {}

  // Places the view so that it ends at t, keeping m_nSpan, but never
  // narrower than MIN_VIEW_SECONDS.
  void SetRightEdge(int64_t t);
  // Computes the scroll bar's page and position from the view into m_scroll.
  void UpdateScrollBar();
  // Shows the whole history.
  void ViewAll();
  // Ends the view at the newest entry, keeping its span.
  void FollowNewest();

  // The time at client column x of a client area nWidth pixels wide, limited
  // to the view.
  int64_t TimeAtX(int x, int nWidth) const;
  // The mouse moved to client point (x, y) of a client area nWidth x nHeight:
  // sets the mouse time and the millisecond readout.
  void MouseMove(int x, int y, int nWidth, int nHeight);
  // Shows the level at the mouse's last row anew: after the band's axis
  // changed, the same row stands for another round trip.
  void RefreshMouseLevel();
  // The round-trip band is shown (the target's view setting).
  bool ShowsBand() const;
  // Switches the band on or off; the target keeps the choice.
  void SetBand(bool bBand);
  // Left button down: notes the mouse time.  False while tracking, when
  // neither button event does anything.
  bool PressLeft();
  // Left button up after PressLeft: zooms to the seconds between the press and
  // the release, setting the undo view.  False when both times are equal,
  // which changes nothing.
  bool ReleaseLeft();
  // Double click: View All, remembering the current view for Undo Zoom.
  void DoubleClick();
  // One wheel step around the mouse time, towards the user (out) or away (in).
  void Wheel(bool bTowardsUser);
  // A scroll bar request; nThumbPos is the thumb's position for thumbReleased.
  // True when the view moved.  Ignored while tracking.
  bool Scroll(GraphScroll request, int nThumbPos);

  // Track on or off; either way the view ends at the newest entry.
  void SetTrack(bool bTrack);
  // Takes the view L..R of another graph (Synchronize).  A tracking view
  // stops tracking first.  No undo view is set.
  void TakeView(int64_t tLeft, int64_t tRight);
  // The history runs at least from tLeft to tRight.
  bool CoversView(int64_t tLeft, int64_t tRight) const;

  // The popup menu's commands.
  void UndoZoom();
  void ViewAllCommand();
  void SaveView(int index);
  // False when saved view `index` is empty.
  bool RecallView(int index);
  // The menu's enabling: Undo Zoom, the Recall View submenu, one recall item.
  bool CanUndo() const { return m_tUndoLeft != 0 && !m_bTrack; }
  bool CanRecall() const { return !m_bTrack; }
  bool IsViewSaved(int index) const;

  int64_t OldestTime() const;
  int64_t NewestTime() const;

  int64_t m_tLeft = 0;         // seconds at the left edge of the view
  int64_t m_tRight = 0;        // seconds at the right edge of the view
  int64_t m_nSpan = 0;         // width of the view in seconds
  int64_t m_tUndoLeft = 0;     // left edge of the one-level undo view; 0 = none
  int64_t m_tUndoRight = 0;    // right edge of the undo view; 0 = none
  int m_nYDivisor = 2;         // ms per pixel in the ping area: 2 (Y-Axis 1x) or 1 (2x)
  bool m_bTrack = false;       // Track: the view follows every new event
  int64_t m_dtLeft = 0;        // seconds shown by the left readout
  int64_t m_dtRight = 0;       // seconds shown by the right readout
  int64_t m_dtMouse = 0;       // seconds at the mouse, as of its last move
  bool m_bMouseKnown = false;  // the mouse has moved over the graph at least once
  int64_t m_dtPressed = 0;     // m_dtMouse when the left button went down
  int64_t m_dtReleased = 0;    // m_dtMouse when it went up
  std::string m_strMouseMs;    // level readout: "%d mS" (the band: in its axis's unit) or "---"
  int m_nMouseY = 0;           // client row of the mouse at its last move
  int m_nMouseHeight = 0;      // client height at the mouse's last move
  GraphAxis m_axis;            // the band's axis as last painted; invalid for the average line
  GraphScrollBar m_scroll;     // the scroll bar as UpdateScrollBar last set it

 private:
  void RememberUndo();

  CTarget& m_target;  // whose history is shown; not owned
};
