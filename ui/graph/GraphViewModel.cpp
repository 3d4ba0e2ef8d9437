/*
 * Turns mouse, wheel, scroll bar and menu requests into the range of seconds a graph shows.
 * Operations that pick new edges set m_nSpan first and then call SetRightEdge, which derives the
 * left edge from that span, enforces the minimum width and refreshes both edge readouts;
 * UpdateScrollBar follows, because it reads the finished view. Button and wheel handling work on
 * m_dtMouse, so they act on the time of the last MouseMove and not on coordinates of their own.
 */
#include "ui/graph/GraphViewModel.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "engine/target/Target.h"

int64_t GraphViewModel::OldestTime() const { return m_target.GetOldestTime(); }

int64_t GraphViewModel::NewestTime() const { return m_target.GetNewestTime(); }

void GraphViewModel::SetRightEdge(int64_t t) {
  m_tLeft = t - m_nSpan;
  m_tRight = t;
  // A view that is too narrow grows to the left, so the right edge stays where the caller put it.
  // With t = 1000 and a span of 3, the left edge moves from 997 to 995 and the span becomes 5.
  if (m_tLeft + MIN_VIEW_SECONDS >= t) {
    m_tLeft = t - MIN_VIEW_SECONDS;
    m_nSpan = MIN_VIEW_SECONDS;
  }
  m_dtRight = m_tRight;
  m_dtLeft = m_tLeft;
}

void GraphViewModel::UpdateScrollBar() {
  const double range = static_cast<double>(NewestTime() - OldestTime());
  if (range <= 0.0) {
    // One moment of history (or a clock set back): the page covers it all.
    m_scroll = {SCROLL_RANGE, 0};
    return;
  }
  // A span of 3600 s in a history of 36000 s gives a page of 3200. The cap matters when the
  // minimum width exceeds a very short history.
  const double page = std::min(static_cast<double>(m_nSpan) / range * SCROLL_RANGE, double{SCROLL_RANGE});
  m_scroll.nPage = static_cast<int>(page);
  // The page enters only as page / SCROLL_RANGE, so the last position stays
  // near SCROLL_RANGE; the scroll bar itself stops the thumb at its end.
  const double last = SCROLL_RANGE - static_cast<double>(m_scroll.nPage) / SCROLL_RANGE;
  const double pos = static_cast<double>(m_tLeft - OldestTime()) / range * last;
  // The left edge can lie before the oldest entry after SetRightEdge has widened the view; the
  // clamp then keeps the thumb at 0.
  m_scroll.nPos = static_cast<int>(std::clamp(pos, 0.0, last));
}

void GraphViewModel::ViewAll() {
  m_nSpan = NewestTime() - OldestTime();
  SetRightEdge(NewestTime());
  UpdateScrollBar();
}

void GraphViewModel::FollowNewest() {
  SetRightEdge(NewestTime());
  UpdateScrollBar();
}

int64_t GraphViewModel::TimeAtX(int x, int nWidth) const {
  if (nWidth <= 0) return m_tLeft;
  // Column 250 of 1000 in a 400 s view lies 100 s after the left edge. Columns outside the client
  // area are brought back to the nearest edge by the clamp below.
  const double offset = static_cast<double>(x) / nWidth * static_cast<double>(m_nSpan);
  return std::clamp(m_tLeft + static_cast<int64_t>(offset), m_tLeft, m_tRight);
}

void GraphViewModel::MouseMove(int x, int y, int nWidth, int nHeight) {
  m_dtMouse = TimeAtX(x, nWidth);
  m_bMouseKnown = true;
  m_nMouseY = y;
  m_nMouseHeight = nHeight;
  RefreshMouseLevel();
}

bool GraphViewModel::ShowsBand() const { return m_target.m_side.bGraphBand; }

void GraphViewModel::SetBand(bool bBand) { m_target.m_side.bGraphBand = bBand; }

void GraphViewModel::RefreshMouseLevel() {
  if (!m_bMouseKnown) return;
  const int y = m_nMouseY;
  const int nHeight = m_nMouseHeight;
  if (y > nHeight - EVENT_BAR_HEIGHT) {
    m_strMouseMs = "---";
  } else if (ShowsBand() && m_axis.IsValid() && m_axis.nBaseY == nHeight - EVENT_BAR_HEIGHT) {
    m_strMouseMs = AxisReadout(m_axis, y).toStdString();
  } else {
    char text[32];
    // At height 400, row 280 is 100 pixels above the event bar, which reads 200 mS with a divisor
    // of 2.
    std::snprintf(text, sizeof text, "%d mS", (nHeight - y - EVENT_BAR_HEIGHT) * m_nYDivisor);
    m_strMouseMs = text;
  }
}

bool GraphViewModel::PressLeft() {
  if (m_bTrack) return false;
  m_dtPressed = m_dtMouse;
  return true;
}

bool GraphViewModel::ReleaseLeft() {
  m_dtReleased = m_dtMouse;
  // Leaving before RememberUndo keeps the earlier undo view when a plain click zooms nothing.
  if (m_dtReleased == m_dtPressed) return false;
  RememberUndo();
  // The drag may run either way: from 500 back to 200 still shows 200..500.
  m_tLeft = std::min(m_dtPressed, m_dtReleased);
  m_tRight = std::max(m_dtPressed, m_dtReleased);
  m_nSpan = m_tRight - m_tLeft;
  SetRightEdge(m_tRight);
  UpdateScrollBar();
  return true;
}

void GraphViewModel::DoubleClick() {
  RememberUndo();
  ViewAll();
}

void GraphViewModel::Wheel(bool bTowardsUser) {
  const int64_t m = m_dtMouse;
  // The factors are reciprocals, so a step out and a step in cancel out unless a limit or rounding
  // intervenes. A 100 s view becomes 160 s going out.
  const double factor = bTowardsUser ? 1.6 : 0.625;
  const double half = std::max(static_cast<double>(m_tRight - m_tLeft) * factor * 0.5, WHEEL_MIN_HALF_SPAN);
  const auto e = static_cast<int64_t>(half);
  const int64_t oldest = OldestTime();
  const int64_t newest = NewestTime();
  // Each edge is cut at the history's end separately, so near an end the view gets narrower and
  // the mouse time is no longer at its centre.
  m_tLeft = m - e <= oldest ? oldest : m - e;
  m_tRight = m + e >= newest ? newest : m + e;
  m_dtRight = m_tRight;
  m_dtLeft = m_tLeft;
  m_nSpan = m_tRight - m_tLeft;
  // While tracking, the step changes only the span; the view still ends at the newest entry.
  SetRightEdge(m_bTrack ? newest : m_tRight);
  UpdateScrollBar();
}

bool GraphViewModel::Scroll(GraphScroll request, int nThumbPos) {
  if (m_bTrack) return false;
  const int64_t a = OldestTime();
  const int64_t b = NewestTime();
  const int64_t s = m_nSpan;
  // A line step is a tenth of the span and a page step nine of those, so successive pages overlap.
  // A span of 605 s gives steps of 60 and 540.
  const int64_t d = s / 10;
  const int64_t p = 9 * d;
  int64_t right = 0;
  switch (request) {
    case GraphScroll::lineLeft: right = std::max(m_tLeft - d, a) + s - 1; break;
    case GraphScroll::lineRight: right = std::min(m_tRight + d, b); break;
    case GraphScroll::pageLeft: right = std::max(m_tLeft - p, a) + s - 1; break;
    case GraphScroll::pageRight: right = std::min(m_tRight + p, b); break;
    case GraphScroll::thumbReleased: {
      // With the whole history in view there is nowhere to scroll, and an equal span would make
      // the divisor below zero.
      if (s >= b - a) return false;
      const double range = static_cast<double>(b - a);
      const double span = static_cast<double>(s);
      // Reverses the mapping in UpdateScrollBar. For a range of 1000 s and a span of 200 s the
      // thumb travels 25600 units over 800 s, so position 12800 means 400 s after the oldest
      // entry.
      const double offset = nThumbPos * (range - span) / (SCROLL_RANGE - SCROLL_RANGE * span / range);
      right = a + static_cast<int64_t>(offset) + s - 1;
      break;
    }
    case GraphScroll::other: return false;
  }
  SetRightEdge(right);
  UpdateScrollBar();
  return true;
}

void GraphViewModel::SetTrack(bool bTrack) {
  m_bTrack = bTrack;
  FollowNewest();
}

void GraphViewModel::TakeView(int64_t tLeft, int64_t tRight) {
  // Tracking has to stop before the edges are stored, since SetTrack moves the view to the newest
  // entry and would overwrite them.
  if (m_bTrack) SetTrack(false);
  m_tLeft = tLeft;
  m_tRight = tRight;
  m_nSpan = tRight - tLeft;
  SetRightEdge(tRight);
  UpdateScrollBar();
}

bool GraphViewModel::CoversView(int64_t tLeft, int64_t tRight) const {
  return OldestTime() <= tLeft && NewestTime() >= tRight;
}

void GraphViewModel::UndoZoom() {
  if (m_tUndoLeft == 0 || m_tUndoRight == 0) return;
  m_tLeft = m_tUndoLeft;
  m_tRight = m_tUndoRight;
  m_nSpan = m_tRight - m_tLeft;
  // Clearing the pair makes the undo single use: a second call returns at the test above.
  m_tUndoLeft = 0;
  m_tUndoRight = 0;
  SetRightEdge(m_tRight);
  UpdateScrollBar();
}

void GraphViewModel::ViewAllCommand() {
  RememberUndo();
  ViewAll();
}

namespace {

// Saved views keep the 32-bit form of the target file.
int32_t Narrow(int64_t t) {
  // Times outside the 32-bit range are held at its nearest limit instead of wrapping round to a
  // wrong sign.
  return static_cast<int32_t>(
      std::clamp<int64_t>(t, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

}  // namespace

void GraphViewModel::SaveView(int index) {
  if (index < 0 || index >= static_cast<int>(m_target.m_savedViews.size())) return;
  m_target.m_savedViews[static_cast<size_t>(index)] = {Narrow(m_tLeft), Narrow(m_tRight)};
}

bool GraphViewModel::IsViewSaved(int index) const {
  if (index < 0 || index >= static_cast<int>(m_target.m_savedViews.size())) return false;
  return m_target.m_savedViews[static_cast<size_t>(index)].tLeft != 0;
}

bool GraphViewModel::RecallView(int index) {
  if (index < 0 || index >= static_cast<int>(m_target.m_savedViews.size())) return false;
  const GraphView view = m_target.m_savedViews[static_cast<size_t>(index)];
  // A zero edge marks an empty slot. The test comes before RememberUndo, so a failed recall leaves
  // the undo view alone.
  if (view.tLeft == 0 || view.tRight == 0) return false;
  RememberUndo();
  m_tLeft = view.tLeft;
  m_tRight = view.tRight;
  m_nSpan = m_tRight - m_tLeft;
  SetRightEdge(m_tRight);
  UpdateScrollBar();
  return true;
}

// Has to run before the edges change, and replaces whatever undo view was held.
void GraphViewModel::RememberUndo() {
  m_tUndoLeft = m_tLeft;
  m_tUndoRight = m_tRight;
}
