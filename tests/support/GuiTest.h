#pragma once

// Helpers of the widget tests (tests/ui and tests/e2e; Qt Widgets, header
// only, so that the Qt-free support library stays free of it): a hand on the
// next window a modal exec() shows, and the main window's list and buttons
// by their object names.

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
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

// The main window's target list, a row of it, the text of one cell, and a
// selection of row alone.
inline QTreeWidget* List(CMainDlg& w) { return w.findChild<QTreeWidget*>("targetList"); }
inline QTreeWidgetItem* Row(CMainDlg& w, int row) { return List(w)->topLevelItem(row); }
inline QString Cell(CMainDlg& w, int row, int column) { return Row(w, row)->text(column); }
inline void Select(CMainDlg& w, int row) {
  List(w)->clearSelection();
  Row(w, row)->setSelected(true);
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
