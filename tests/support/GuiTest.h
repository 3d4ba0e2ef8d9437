#pragma once

// Helpers of the widget tests (tests/ui and tests/e2e; Qt Widgets, header
// only, so that the Qt-free support library stays free of it): a hand on the
// next window a modal exec() shows, and the main window's list and buttons
// by their object names.

#include <QAbstractItemModel>
#include <QApplication>
#include <QBrush>
#include <QDialog>
#include <QElapsedTimer>
#include <QIcon>
#include <QItemSelectionModel>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QVariant>
#include <QWidget>
#include <functional>
#include <utility>

#include "ui/main/MainDlg.h"

// While it lives, runs action once on the first visible top-level T as soon
// as one shows, also inside the nested event loop of its exec(): the test
// arms it, then calls what shows the window.
template <typename T>
class WhenShown {
 public:
  explicit WhenShown(std::function<void(T*)> action) : m_action(std::move(action)) {
    QObject::connect(&m_poll, &QTimer::timeout, [this] { Poll(); });
    m_poll.start(10);
  }
  WhenShown(const WhenShown&) = delete;
  WhenShown& operator=(const WhenShown&) = delete;

  // The action has run.
  bool Seen() const { return m_bSeen; }
  // Runs the event loop until the action has run, for up to timeoutMs;
  // answers Seen().
  bool Wait(int timeoutMs = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (!m_bSeen && timer.elapsed() < timeoutMs) QTest::qWait(10);
    return m_bSeen;
  }

 private:
  void Poll() {
    if (m_bSeen) return;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* widget = qobject_cast<T*>(w);
      if (widget == nullptr || !widget->isVisible()) continue;
      m_bSeen = true;
      m_poll.stop();
      m_action(widget);
      return;
    }
  }

  std::function<void(T*)> m_action;
  QTimer m_poll;
  bool m_bSeen = false;
};

// One row of the main window's target list, read as a user sees it: what
// the view shows of each cell (text, image, colours, tooltip) and whether
// the row is selected.  It reads the list when asked, not when made.
class ListRow {
 public:
  ListRow(QTreeView* list, int row) : m_list(list), m_nRow(row) {}

  QString text(int column) const { return Data(column, Qt::DisplayRole).toString(); }
  QIcon icon(int column) const { return qvariant_cast<QIcon>(Data(column, Qt::DecorationRole)); }
  QString toolTip(int column) const { return Data(column, Qt::ToolTipRole).toString(); }
  QBrush background(int column) const { return qvariant_cast<QBrush>(Data(column, Qt::BackgroundRole)); }
  QBrush foreground(int column) const { return qvariant_cast<QBrush>(Data(column, Qt::ForegroundRole)); }
  bool isSelected() const { return m_list->selectionModel()->isRowSelected(m_nRow, QModelIndex()); }
  // Selects the row alone, as a click on it does.
  void setSelected(bool bSelected) const {
    m_list->selectionModel()->select(
        Index(0), (bSelected ? QItemSelectionModel::ClearAndSelect : QItemSelectionModel::Deselect) |
                      QItemSelectionModel::Rows);
  }

 private:
  QModelIndex Index(int column) const { return m_list->model()->index(m_nRow, column); }
  QVariant Data(int column, int role) const { return m_list->model()->data(Index(column), role); }

  QTreeView* m_list;
  int m_nRow;
};

// The main window's target list, its number of rows, a row of it, the text
// of one cell and of one column's title, and a selection of row alone.
inline QTreeView* List(CMainDlg& w) { return w.findChild<QTreeView*>("targetList"); }
inline int RowCount(CMainDlg& w) { return List(w)->model()->rowCount(); }
inline ListRow Row(CMainDlg& w, int row) { return ListRow(List(w), row); }
inline QString Cell(CMainDlg& w, int row, int column) { return Row(w, row).text(column); }
inline QString HeaderText(CMainDlg& w, int column) {
  return List(w)->model()->headerData(column, Qt::Horizontal).toString();
}
inline void Select(CMainDlg& w, int row) {
  List(w)->clearSelection();
  Row(w, row).setSelected(true);
}

// The main window's button with this object name, and a click on it.
inline QPushButton* Button(CMainDlg& w, const char* name) { return w.findChild<QPushButton*>(name); }
inline void ClickButton(CMainDlg& w, const char* name) { Button(w, name)->click(); }

// Cancels a dialog when the check that drives it ends, passed or failed, so
// that its exec returns.
class RejectOnExit {
 public:
  explicit RejectOnExit(QDialog* dlg) : m_dlg(dlg) {}
  ~RejectOnExit() {
    if (m_dlg && m_dlg->isVisible()) m_dlg->reject();
  }
  RejectOnExit(const RejectOnExit&) = delete;
  RejectOnExit& operator=(const RejectOnExit&) = delete;

 private:
  QPointer<QDialog> m_dlg;
};
