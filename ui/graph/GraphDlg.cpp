/*
 * Turns the events of a graph window's canvas, controls and popup menu into operations on m_view,
 * then shows the outcome in the readouts, the scroll bar and a cached image. Handlers only mark
 * the image stale or the zoom band pending; OnPaint does the drawing, so several changes before
 * one paint cost one scan of the history. A zoom drag runs from press over moves to release, with
 * its stage in m_eDragState. Dispose clears m_pTarget, and the handlers that work on the target or
 * the view return early from then on.
 */
#include "ui/graph/GraphDlg.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QCursor>
#include <QDateTime>
#include <QIcon>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>

#include "engine/export/HistoryCsv.h"
#include "engine/target/StoredText.h"
#include "engine/target/Target.h"
#include "storage/Profile.h"
#include "ui/dialogs/QuickTips.h"
#include "ui/graph/GraphColorChooser.h"
#include "ui/graph/GraphHost.h"
#include "ui/graph/GraphMenu.h"
#include "ui/graph/GraphPainter.h"
#include "ui/platform/DateTimeText.h"
#include "ui/platform/DialogUnits.h"
#include "ui/platform/MenuKey.h"
#include "ui/platform/QtUserPrompts.h"

// The client area: paints the graph image and hands its mouse events to the
// window.
class GraphCanvas final : public QWidget {
 public:
  GraphCanvas(CGraphDlg& dlg, QWidget* parent) : QWidget(parent), m_dlg(dlg) {
    setObjectName("graphCanvas");
    // Without tracking, Qt reports moves only while a button is down, and the readouts would not
    // follow a free pointer.
    setMouseTracking(true);
    // Qt then skips filling the background before paintEvent; OnPaint covers the exposed area with
    // the image anyway.
    setAttribute(Qt::WA_OpaquePaintEvent);
  }

 protected:
  void paintEvent(QPaintEvent* event) override { m_dlg.OnPaint(event); }
  void resizeEvent(QResizeEvent*) override { m_dlg.OnSize(); }
  void mouseMoveEvent(QMouseEvent* event) override { m_dlg.OnMouseMove(event->position().toPoint()); }
  // A button event also counts as a move to its point, so that the times of
  // press and release are those under the pointer.
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton) return;
    m_dlg.OnMouseMove(event->position().toPoint());
    m_dlg.OnLButtonDown(event->position().toPoint());
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton) return;
    m_dlg.OnMouseMove(event->position().toPoint());
    m_dlg.OnLButtonUp(event->position().toPoint());
  }
  // Qt delivers this in place of the second press, so no new drag starts and the release that
  // follows finds DragState::idle.
  void mouseDoubleClickEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton) return;
    m_dlg.OnMouseMove(event->position().toPoint());
    m_dlg.OnLButtonDblClk(event->position().toPoint());
  }
  void wheelEvent(QWheelEvent* event) override { m_dlg.OnMouseWheel(event); }
  void contextMenuEvent(QContextMenuEvent* event) override { m_dlg.OnContextMenu(event); }

 private:
  CGraphDlg& m_dlg;
};

namespace {

// Layout of the window in dialog units.
constexpr int WINDOW_WIDTH_DU = 435;
constexpr int WINDOW_HEIGHT_DU = 151;
constexpr int CONTROL_HEIGHT_DU = 13;

QLineEdit* MakeReadout(QWidget* parent, const char* name, const QRect& rect, const char* tip) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(name);
  edit->setReadOnly(true);
  edit->setAlignment(Qt::AlignCenter);
  // Right clicks and the menu key reach the graph's own popup menu.
  edit->setContextMenuPolicy(Qt::NoContextMenu);
  edit->setGeometry(rect);
  edit->setToolTip(tip);
  return edit;
}

}  // namespace

// CustomizeWindowHint leaves just the listed title bar parts, so the window has no maximize
// button.
CGraphDlg::CGraphDlg(CTarget& target, bool bGroupRunning, IGraphHost& host, GraphSeams seams)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      m_pTarget(&target),
      m_bGroupRunning(bGroupRunning),
      m_host(host),
      m_seams(std::move(seams)),
      m_view(target) {
  setObjectName("graphWindow");
  setWindowIcon(QIcon(":/quillmere.svg"));
  // Must come before OnInitDialog, which writes to the controls made here.
  CreateControls();
  OnInitDialog();
  AddShiftF10ForPopupMenus(*this);  // the popup menu as the Menu key opens it
}

// Defined here and not in the header, where the types held by the two unique_ptr members are still
// incomplete.
CGraphDlg::~CGraphDlg() = default;

// Needs the full GraphCanvas type for the conversion to QWidget*, and the header only declares
// that class.
QWidget* CGraphDlg::Canvas() const { return m_canvas; }

void CGraphDlg::CreateControls() {
  // Made first because its height goes into the font fitting below.
  m_scrollBar = new QScrollBar(Qt::Horizontal, this);
  m_scrollBar->setObjectName("scrollBar");
  // In a smaller font when the window and its row of controls would not fit
  // the screen otherwise.
  const DialogUnits du = FittingDialogUnits(*this, WINDOW_WIDTH_DU, WINDOW_HEIGHT_DU,
                                            QSize(0, m_scrollBar->sizeHint().height()));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  m_canvas = new GraphCanvas(*this, this);
  // Even the smallest font may leave the row of controls wider than the
  // screen: then the row is narrowed to the screen's width.
  const int availableWidth = AvailableClientSize(*this).width();
  // A row of 870 pixels on a screen 696 wide gives 0.8; a row that fits gives 1.
  const double narrowing = std::min(1.0, double(availableWidth) / du.X(WINDOW_WIDTH_DU));
  auto rowRect = [&du, narrowing](int x, int w) {
    const QRect r = du.Rect(x, 0, w, CONTROL_HEIGHT_DU);
    const int left = int(r.left() * narrowing);
    // Both edges are scaled and the width is their difference, so neighbours still meet after
    // rounding. At 2 pixels a unit and a narrowing of 0.8, the control at 65 with width 95 runs
    // from 104 to 256, where the one at 160 begins.
    return QRect(left, r.top(), int((r.left() + r.width()) * narrowing) - left, r.height());
  };
  layout->addWidget(m_canvas, 1);
  layout->addWidget(m_scrollBar);

  // The row's widgets are children of the canvas with fixed geometry, outside the layout: they lie
  // on top of the graph and stay put when the window is resized.
  m_cbColors = new QComboBox(m_canvas);
  m_cbColors->setObjectName("colorList");
  for (const GraphColorSlot& slot : GRAPH_COLOR_SLOTS) m_cbColors->addItem(slot.pszItem);
  m_cbColors->setMaxVisibleItems(GRAPH_COLOR_COUNT);
  // The six controls adjoin and fill the row: 65 + 95 + 95 + 95 + 45 + 40 = 435 units, which is
  // WINDOW_WIDTH_DU. Changing one width means moving the controls after it.
  m_cbColors->setGeometry(rowRect(0, 65));
  m_cbColors->setToolTip("Customize graph colors.");
  m_cbColors->setContextMenuPolicy(Qt::NoContextMenu);  // the Menu key and Shift+F10 reach the graph's menu
  m_editLeft = MakeReadout(m_canvas, "leftEdit", rowRect(65, 95), "Date/time at the left side of the graph.");
  m_editMouse = MakeReadout(m_canvas, "mouseEdit", rowRect(160, 95), "Date/time at the mouse position.");
  m_editRight =
      MakeReadout(m_canvas, "rightEdit", rowRect(255, 95), "Date/time at the right side of the graph.");
  m_editMouseMs =
      MakeReadout(m_canvas, "msEdit", rowRect(350, 45), "Vertical mS amplitude of the mouse pointer.");
  m_btnTrack = new QPushButton("Track", m_canvas);
  m_btnTrack->setObjectName("trackButton");
  m_btnTrack->setCheckable(true);
  m_btnTrack->setGeometry(rowRect(395, 40));
  m_btnTrack->setToolTip("Enables/disables real-time ping updates (if running).");

  // clicked, activated and actionTriggered report user actions, not setChecked, setCurrentIndex or
  // setValue. RefreshControls and ApplyScrollBar can therefore set the controls without calling
  // these handlers back.
  connect(m_btnTrack, &QPushButton::clicked, this, &CGraphDlg::OnTrack);
  connect(m_cbColors, &QComboBox::activated, this, &CGraphDlg::OnColorList);
  connect(m_scrollBar, &QScrollBar::actionTriggered, this, &CGraphDlg::OnHScroll);
  connect(m_scrollBar, &QScrollBar::sliderReleased, this, &CGraphDlg::OnThumbReleased);
  // Esc and the close box close the window; Enter does nothing.
  connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, this,
          &CGraphDlg::OnCancel);
  connect(new QShortcut(QKeySequence(Qt::Key_F1), this), &QShortcut::activated, this, &CGraphDlg::OnHelp);

  resize(du.Size(WINDOW_WIDTH_DU, WINDOW_HEIGHT_DU).boundedTo(AvailableClientSize(*this)));
}

void CGraphDlg::OnInitDialog() {
  m_cbColors->setCurrentIndex(0);
  ViewAll();
  m_btnTrack->setEnabled(m_bGroupRunning);
  // ViewAll has only asked for a paint, so colours loaded now are still in time for the first
  // OnPaint.
  m_crColors = LoadGraphColors(CProfile());
  setWindowTitle(QString("Historical Graph of:  %1")
                     .arg(QString::fromStdString(StoredTextToUtf8(m_pTarget->GetDisplayName()))));
  // Keeps the keyboard focus off the colour list, where an arrow key would pick a colour.
  m_editMouse->setFocus();
}

QString CGraphDlg::FormatTime(int64_t t) {
  return DateTimeText(QDateTime::fromSecsSinceEpoch(t).toLocalTime());
}

void CGraphDlg::RefreshControls() {
  m_editLeft->setText(FormatTime(m_view.m_dtLeft));
  m_editRight->setText(FormatTime(m_view.m_dtRight));
  m_editMouse->setText(m_view.m_bMouseKnown ? FormatTime(m_view.m_dtMouse) : QString());
  m_editMouseMs->setText(QString::fromStdString(m_view.m_strMouseMs));
  m_btnTrack->setChecked(m_view.m_bTrack);
}

void CGraphDlg::ApplyScrollBar() {
  const GraphScrollBar& bar = m_view.m_scroll;
  // The thumb's last position is where the page ends at the range's end.
  m_scrollBar->setRange(0, std::max(0, SCROLL_RANGE - bar.nPage));
  // A page as long as SCROLL_RANGE makes the range 0 to 0, which leaves the thumb nowhere to go.
  // The page step is kept at 1 or more.
  m_scrollBar->setPageStep(std::max(1, bar.nPage));
  // Comes after setRange, because the scroll bar clamps a value to the range in force at that
  // moment.
  m_scrollBar->setValue(bar.nPos);
}

void CGraphDlg::Repaint(bool bErase) {
  // Only ever sets the flag: a band-only request must not cancel a full repaint that is still
  // waiting.
  if (bErase) m_bGraphStale = true;
  m_canvas->update();
}

void CGraphDlg::ShowView() {
  ApplyScrollBar();
  RefreshControls();
  Repaint(true);
}

// A service handed in wins; otherwise the window makes its own at first use and keeps it for later
// calls. ColorChooser works the same way.
IUserPrompts& CGraphDlg::Prompts() {
  if (m_seams.pPrompts != nullptr) return *m_seams.pPrompts;
  if (!m_pOwnPrompts) m_pOwnPrompts = std::make_unique<QtUserPrompts>(this);
  return *m_pOwnPrompts;
}

IGraphColorChooser& CGraphDlg::ColorChooser() {
  if (m_seams.pColorChooser != nullptr) return *m_seams.pColorChooser;
  if (!m_pOwnColorChooser) m_pOwnColorChooser = std::make_unique<QtGraphColorChooser>(this);
  return *m_pOwnColorChooser;
}

void CGraphDlg::ViewAll() {
  if (m_pTarget == nullptr) return;
  m_view.ViewAll();
  ShowView();
}

void CGraphDlg::FollowNewest() {
  if (m_pTarget == nullptr) return;
  m_view.FollowNewest();
  ShowView();
}

void CGraphDlg::TakeView(int64_t tLeft, int64_t tRight) {
  if (m_pTarget == nullptr) return;
  m_view.TakeView(tLeft, tRight);
  ShowView();
}

void CGraphDlg::SaveView(int index) {
  if (m_pTarget == nullptr) return;
  m_view.SaveView(index);
}

void CGraphDlg::RecallView(int index) {
  if (m_pTarget == nullptr) return;
  // When the model reports false, the display is left as it is.
  if (m_view.RecallView(index)) ShowView();
}

void CGraphDlg::OnCommand(int nCommand) {
  if (m_pTarget == nullptr) return;
  switch (nCommand) {
    case ID_UNDO_ZOOM:
      // A bound of 0 means there is no zoom to undo, and the command then does nothing.
      if (m_view.m_tUndoLeft != 0 && m_view.m_tUndoRight != 0) {
        m_view.UndoZoom();
        ShowView();
      }
      break;
    case ID_VIEW_ALL:
      m_view.ViewAllCommand();
      ShowView();
      break;
    case ID_Y_AXIS_1X:
    case ID_Y_AXIS_2X:
      // The stored divisor runs opposite to the command: 1X sets 2 and 2X sets 1.
      m_view.m_nYDivisor = nCommand == ID_Y_AXIS_1X ? 2 : 1;
      // The time range is unchanged, so the scroll bar needs no update; if the axis changes,
      // OnPaint refreshes the readouts itself.
      Repaint(true);
      break;
    case ID_ROUND_TRIP_BAND:
      m_view.SetBand(!m_view.ShowsBand());
      Repaint(true);
      break;
    case ID_SYNCHRONIZE: m_host.SynchronizeRequested(*m_pTarget); break;
    case ID_EXPORT_VISIBLE: {
      // Should the host close this window during the call, the scope makes Dispose put off the
      // delete instead of destroying the window under this handler.
      BusyScope busy(*this);
      m_host.ExportRequested(*m_pTarget, {false, m_view.m_tLeft, m_view.m_tRight});
      break;
    }
    case ID_EXPORT_ALL: {
      BusyScope busy(*this);
      m_host.ExportRequested(*m_pTarget, {true, 0, 0});
      break;
    }
    default:
      // The four ids of each group must be consecutive, as the offset is the view's index:
      // ID_RECALL_VIEW_A + 2 recalls view 2. Other numbers are ignored.
      if (nCommand >= ID_RECALL_VIEW_A && nCommand < ID_RECALL_VIEW_A + 4) {
        RecallView(nCommand - ID_RECALL_VIEW_A);
      } else if (nCommand >= ID_SAVE_VIEW_A && nCommand < ID_SAVE_VIEW_A + 4) {
        SaveView(nCommand - ID_SAVE_VIEW_A);
      }
      break;
  }
}

void CGraphDlg::SetGroupRunning(bool bRunning) {
  if (m_pTarget == nullptr) return;
  if (!bRunning) {
    // Stopping clears only the flag and the button's check mark; the visible range stays where it
    // was. A later start enables the button but does not switch tracking back on.
    m_view.m_bTrack = false;
    RefreshControls();
  }
  m_btnTrack->setEnabled(bRunning);
}

bool CGraphDlg::IsTracking() const { return m_pTarget != nullptr && m_view.m_bTrack; }

void CGraphDlg::Dispose() {
  // Cleared before hide(), so that events caused by hiding already find the window without a
  // target.
  m_pTarget = nullptr;
  hide();
  if (m_nBusy == 0) {
    // The caller must not use the window after this.
    delete this;
  } else {
    // A handler of this window is still on the stack and will at least decrement m_nBusy on its
    // way out, so the delete is left to the event loop.
    deleteLater();
  }
}

void CGraphDlg::closeEvent(QCloseEvent* event) {
  if (m_pTarget == nullptr) {
    // Already disposed of: there is no target left to ask, so Qt may close the window.
    event->accept();
    return;
  }
  // Closing always goes through the target, which owns the window.
  event->ignore();
  OnCancel();
}

void CGraphDlg::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // OnPaint draws nothing while the window is minimized, so a restored window asks for a fresh
  // graph.
  if (event->type() == QEvent::WindowStateChange && !isMinimized()) Repaint(true);
}

void CGraphDlg::OnCancel() {
  if (m_pTarget == nullptr) return;
  // CloseGraph leads to Dispose, which would delete the window at once if this scope did not count
  // the handler as running.
  BusyScope busy(*this);
  // Taken before CloseGraph, so that the call after it reads no member of the disposed window.
  IGraphHost& host = m_host;
  m_pTarget->CloseGraph();  // disposes of this window
  host.GraphClosed();
}

void CGraphDlg::OnHelp() {
  BusyScope busy(*this);
  ShowQuickTips(Prompts(), GraphWindowQuickTips());
}

// Brings m_image up to date in two steps, the graph and then the band, and copies it to the
// screen. The order matters because painting the graph wipes the band out of the image.
void CGraphDlg::OnPaint(QPaintEvent* event) {
  if (m_pTarget == nullptr || isMinimized()) return;
  const QSize size = m_canvas->size();
  if (size.isEmpty()) return;
  // Also true at the first paint, when m_image is still a null image.
  if (m_image.size() != size) {
    m_image = NewGraphImage(size);
    m_bGraphStale = true;
  }
  if (m_bGraphStale) {
    m_overlay =
        m_painter.Paint(m_image, *m_pTarget,
                        {m_view.m_tLeft, m_view.m_nSpan, m_view.m_nYDivisor, m_view.ShowsBand()}, m_crColors);
    m_bGraphStale = false;
    // The same row may stand for another round trip now.
    const GraphAxis axis = m_overlay.bBand ? m_overlay.axis : GraphAxis{};
    // With the band switched off the axis is the default, invalid one. The millisecond readout
    // depends on the axis, so it is worked out again even though the mouse has not moved.
    if (axis != m_view.m_axis) {
      m_view.m_axis = axis;
      m_view.RefreshMouseLevel();
      RefreshControls();
    }
    // A fresh graph carries no band: draw the current one from scratch.
    if (m_eDragState == DragState::bandDrawn) m_eDragState = DragState::pressed;
    if (m_eDragState != DragState::idle) m_bBandPending = true;
  }
  if (m_bBandPending) {
    // Inverting the same pixels twice restores them. With the anchor at x 100, a band drawn to 150
    // and the mouse now at 180, this call clears 100 to 150 and the next one inverts 100 to 180.
    if (m_eDragState == DragState::bandDrawn) InvertBand(m_image, m_ptAnchor.x(), m_ptPrevious.x());
    InvertBand(m_image, m_ptAnchor.x(), m_ptCurrent.x());
    // Must record exactly what was drawn, or the next erase would invert other pixels and leave
    // stripes behind.
    m_ptPrevious = m_ptCurrent;
    m_eDragState = DragState::bandDrawn;
    m_bBandPending = false;
  }
  QPainter painter(m_canvas);
  painter.drawImage(event->rect(), m_image, event->rect());
  DrawGraphOverlay(painter, m_overlay, m_crColors, size);
  // The inverted band can be hard to see (grey inverts to grey): its edges
  // get an outline that shows on any background.  The outline is drawn on
  // the screen only, so the image keeps the pure inversion that undoes itself.
  if (m_eDragState == DragState::bandDrawn)
    DrawBandOutline(painter, m_ptAnchor.x(), m_ptPrevious.x(), size.height());
}

void CGraphDlg::OnSize() { Repaint(true); }

void CGraphDlg::OnMouseMove(QPoint pt) {
  if (m_pTarget == nullptr) return;
  m_view.MouseMove(pt.x(), pt.y(), m_canvas->width(), m_canvas->height());
  RefreshControls();
  if (m_eDragState != DragState::idle) {
    m_ptCurrent = pt;
    m_bBandPending = true;
    // Passing false keeps the graph in the image, so following the mouse costs no new scan of the
    // history.
    Repaint(false);
  }
}

void CGraphDlg::OnLButtonDown(QPoint pt) {
  // The model may refuse the press; the state then stays idle, and later moves and the release do
  // not count as a drag. The canvas has already passed this point to OnMouseMove, so PressLeft
  // needs no position.
  if (m_pTarget == nullptr || !m_view.PressLeft()) return;
  m_ptAnchor = pt;
  m_ptCurrent = pt;
  m_eDragState = DragState::pressed;
}

void CGraphDlg::OnLButtonUp(QPoint) {
  // Only a release that ends a drag begun here counts (not the release that
  // follows a double click, nor one while tracking).
  if (m_pTarget == nullptr || m_eDragState == DragState::idle) return;
  // Reset before ShowView, so that the fresh graph is painted without a band.
  m_eDragState = DragState::idle;
  m_bBandPending = false;
  m_view.ReleaseLeft();
  ShowView();
}

void CGraphDlg::OnLButtonDblClk(QPoint) {
  if (m_pTarget == nullptr) return;
  m_eDragState = DragState::idle;
  m_bBandPending = false;
  m_view.DoubleClick();
  ShowView();
}

void CGraphDlg::OnMouseWheel(QWheelEvent* event) {
  // An event without vertical movement, such as a sideways scroll, is passed on unhandled.
  const int delta = event->angleDelta().y();
  if (m_pTarget == nullptr || delta == 0) {
    event->ignore();
    return;
  }
  event->accept();
  const QPoint pt = event->position().toPoint();
  // Gives the model the time under the pointer before it zooms.
  OnMouseMove(pt);
  // Only the sign counts: -120 passes true, 120 passes false, and a larger delta is still one
  // step.
  m_view.Wheel(delta < 0);
  // The pointer goes to the middle of the view, where the zoom centres it.
  const QPoint middle(m_canvas->width() / 2, pt.y());
  // Only the column changes; the row is read back from the cursor itself.
  QCursor::setPos(m_canvas->mapToGlobal(QPoint(middle.x(), 0)).x(), QCursor::pos().y());
  // Tells the model the new position at once rather than relying on a mouse event from setPos.
  OnMouseMove(middle);
  ShowView();
}

void CGraphDlg::OnContextMenu(QContextMenuEvent* event) {
  if (m_pTarget == nullptr) return;
  event->accept();
  // A menu opened from the keyboard goes to a fixed spot near the canvas's top left corner,
  // wherever the pointer is.
  const QPoint at = event->reason() == QContextMenuEvent::Keyboard ? m_canvas->mapToGlobal(QPoint(5, 5))
                                                                   : event->globalPos();
  GraphMenuState state;
  state.bCanUndo = m_view.CanUndo();
  state.bCanRecall = m_view.CanRecall();
  for (int i = 0; i < 4; ++i) state.bViewSaved[static_cast<size_t>(i)] = m_view.IsViewSaved(i);
  state.bBand = m_view.ShowsBand();
  BusyScope busy(*this);
  std::unique_ptr<QMenu> menu = CreateGraphMenu(state, this);
  QAction* chosen = m_seams.menuRunner ? m_seams.menuRunner(*menu, at) : menu->exec(at);
  // 0 stands for a menu closed without a choice, so no item may use it as its command. The number
  // is read before the menu is destroyed, since the action may go with it.
  const int nCommand = chosen != nullptr ? chosen->data().toInt() : 0;
  menu.reset();
  if (nCommand != 0) OnCommand(nCommand);
}

// Qt emits actionTriggered after moving the slider position but before taking it over as the
// value. The setValue in ApplyScrollBar therefore replaces Qt's own step with the model's
// position.
void CGraphDlg::OnHScroll(int nAction) {
  if (m_pTarget == nullptr) return;
  GraphScroll request = GraphScroll::other;
  switch (nAction) {
    case QAbstractSlider::SliderSingleStepSub: request = GraphScroll::lineLeft; break;
    case QAbstractSlider::SliderSingleStepAdd: request = GraphScroll::lineRight; break;
    case QAbstractSlider::SliderPageStepSub: request = GraphScroll::pageLeft; break;
    case QAbstractSlider::SliderPageStepAdd: request = GraphScroll::pageRight; break;
    case QAbstractSlider::SliderMove:
      // The thumb follows the mouse; the view moves when it is released.
      if (m_scrollBar->isSliderDown()) return;
      break;
    default: break;
  }
  if (m_view.Scroll(request, 0)) {
    RefreshControls();
    Repaint(true);
  }
  // Also when nothing moved: the bar shows the view, not the request.
  ApplyScrollBar();
}

void CGraphDlg::OnThumbReleased() {
  if (m_pTarget == nullptr) return;
  // The position is read before ApplyScrollBar sets the thumb from the model again.
  if (m_view.Scroll(GraphScroll::thumbReleased, m_scrollBar->sliderPosition())) {
    RefreshControls();
    Repaint(true);
  }
  ApplyScrollBar();
}

void CGraphDlg::OnTrack(bool bChecked) {
  if (m_pTarget == nullptr) return;
  m_view.SetTrack(bChecked);
  // Also sets the button from m_bTrack, so the model has the last word over the click.
  ShowView();
}

void CGraphDlg::OnColorList(int index) {
  if (m_pTarget == nullptr || index < 0 || index >= GRAPH_COLOR_COUNT) return;
  BusyScope busy(*this);
  uint32_t crChosen = 0;
  if (ColorChooser().ChooseColor(m_crColors[static_cast<size_t>(index)], crChosen)) {
    const int current = m_cbColors->currentIndex();
    if (current >= 0 && current < GRAPH_COLOR_COUNT) m_crColors[static_cast<size_t>(current)] = crChosen;
  }
  Repaint(true);
  // Runs after a cancel too, and then writes the colours back as they were.
  SaveGraphColors(CProfile(), m_crColors);
  // Takes the focus back from the colour list, so that arrow keys do not pick another colour.
  m_editMouse->setFocus();
}
