#pragma once

#include <QImage>
#include <QPoint>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>

#include "ui/graph/GraphColors.h"
#include "ui/graph/GraphPainter.h"
#include "ui/graph/GraphViewModel.h"

class CTarget;
class IGraphColorChooser;
class IGraphHost;
class IUserPrompts;
class QAction;
class QComboBox;
class QContextMenuEvent;
class QLineEdit;
class QMenu;
class QPaintEvent;
class QPushButton;
class QScrollBar;
class QWheelEvent;
class GraphCanvas;

// The platform services a graph window uses.  Each one left empty is the
// window's own Qt implementation.  Whatever is given must outlive the window.
struct GraphSeams {
  IUserPrompts* pPrompts = nullptr;             // message boxes (Quick Tips)
  IGraphColorChooser* pColorChooser = nullptr;  // the colour dialog
  // Shows the popup menu at a screen point and answers the chosen item or
  // nullptr; empty: QMenu::exec.
  std::function<QAction*(QMenu&, const QPoint&)> menuRunner;
};

// The history graph of one target in a sizable top-level window of its own:
// the colour list, the left, mouse and right date-time readouts, the
// millisecond readout and the Track button along the top, the graph painted
// over the whole client area beneath them, and a horizontal scroll bar.
//
// Made by OpenGraph (ui/GraphWindows.h) and owned by its target through
// m_pGraphDlg.  Esc and the close box call the target's CloseGraph, which
// disposes of the window.  The view and its rules live in a GraphViewModel;
// this class turns events into its operations, shows the result and paints.
// The graph is painted into an image of the client area when the view, the
// size, a colour or the band setting changes (one scan of the history); the
// zoom band inverts pixels of that image without painting the graph again.
// The round-trip band's axis labels and loss legend are drawn over the
// image on the screen.
class CGraphDlg final : public QWidget {
  Q_OBJECT

 public:
  CGraphDlg(CTarget& target, bool bGroupRunning, IGraphHost& host, GraphSeams seams = {});
  ~CGraphDlg() override;

  // View operations; each one refreshes the readouts and the scroll bar and
  // repaints the graph.
  void ViewAll();
  // Ends the view at the newest entry, keeping its span.
  void FollowNewest();
  // Synchronize: takes the view tLeft..tRight of another graph.  A tracking
  // graph stops tracking.
  void TakeView(int64_t tLeft, int64_t tRight);
  void SaveView(int index);
  void RecallView(int index);
  // A command of the popup menu (GraphCommand).
  void OnCommand(int nCommand);
  // Run enables the Track button; Stop switches Track off and disables it.
  void SetGroupRunning(bool bRunning);
  // Track is on and the window still belongs to its target.
  bool IsTracking() const;

  // The target has let go of the window (its CloseGraph): it hides at once,
  // never touches the target again, and is deleted now, or as soon as its
  // own handler that led here has returned.
  void Dispose();

  const GraphViewModel& View() const { return m_view; }
  const GraphColors& Colors() const { return m_crColors; }
  // The window's target; nullptr once disposed.
  CTarget* Target() const { return m_pTarget; }
  // The client area, where the graph is painted and the mouse acts.
  QWidget* Canvas() const;
  // The client area's image as last painted.
  const QImage& GraphImage() const { return m_image; }
  // What was drawn over that image: the band's axis labels and loss legend.
  const GraphOverlay& Overlay() const { return m_overlay; }

  // A history time as the readouts show it: local date and time with seconds.
  static QString FormatTime(int64_t t);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  friend class GraphCanvas;

  // A zoom drag with the left button.
  enum class DragState {
    idle,       // no drag
    pressed,    // the button is down and no band is drawn yet
    bandDrawn,  // the band from the anchor to m_ptPrevious is in the image
  };

  // Counts the window's own handlers that may close it, so that Dispose
  // knows whether it may delete the window at once.
  class BusyScope {
   public:
    explicit BusyScope(CGraphDlg& dlg) : m_dlg(dlg) { ++m_dlg.m_nBusy; }
    ~BusyScope() { --m_dlg.m_nBusy; }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

   private:
    CGraphDlg& m_dlg;
  };

  void CreateControls();
  void OnInitDialog();

  // Handlers of the client area.
  void OnPaint(QPaintEvent* event);
  void OnSize();
  void OnMouseMove(QPoint pt);
  void OnLButtonDown(QPoint pt);
  void OnLButtonUp(QPoint pt);
  void OnLButtonDblClk(QPoint pt);
  void OnMouseWheel(QWheelEvent* event);
  void OnContextMenu(QContextMenuEvent* event);
  // Handlers of the controls.
  void OnHScroll(int nAction);
  void OnThumbReleased();
  void OnTrack(bool bChecked);
  void OnColorList(int index);
  void OnCancel();
  void OnHelp();

  // Shows the model's values in the readouts and the Track button.
  void RefreshControls();
  // Sets the scroll bar from the model.
  void ApplyScrollBar();
  // Asks for a paint; with bErase the graph is painted anew, else only the
  // band changes.
  void Repaint(bool bErase);
  // After a view change: readouts, scroll bar and a fresh graph.
  void ShowView();

  IUserPrompts& Prompts();
  IGraphColorChooser& ColorChooser();

  CTarget* m_pTarget;                           // whose history is shown; not owned; nullptr once disposed
  bool m_bGroupRunning;                         // the group ran when the window was made (enables Track)
  IGraphHost& m_host;                           // the main window
  GraphSeams m_seams;                           // platform services handed in
  std::unique_ptr<IUserPrompts> m_pOwnPrompts;  // QMessageBox, when none is handed in
  std::unique_ptr<IGraphColorChooser> m_pOwnColorChooser;  // QColorDialog, when none is handed in
  GraphViewModel m_view;                                   // the view and its rules
  GraphColors m_crColors{};                                // the nine colours, 0x00BBGGRR
  QPoint m_ptPrevious;                                     // client point of the band drawn last
  QPoint m_ptCurrent;                                      // client point of the mouse during a zoom drag
  QPoint m_ptAnchor;                                       // client point where the zoom drag began
  DragState m_eDragState = DragState::idle;                // where a zoom drag stands
  bool m_bBandPending = false;  // the band must follow m_ptCurrent at the next paint
  bool m_bGraphStale = true;    // the image must be painted anew at the next paint
  int m_nBusy = 0;              // own handlers running that may dispose of the window
  QImage m_image;               // the client area as painted, band included
  GraphPainter m_painter;       // paints m_image, keeping its buffers
  GraphOverlay m_overlay;       // drawn over m_image on the screen

  GraphCanvas* m_canvas = nullptr;
  QScrollBar* m_scrollBar = nullptr;
  QComboBox* m_cbColors = nullptr;
  QLineEdit* m_editLeft = nullptr;
  QLineEdit* m_editMouse = nullptr;
  QLineEdit* m_editRight = nullptr;
  QLineEdit* m_editMouseMs = nullptr;
  QPushButton* m_btnTrack = nullptr;
};
