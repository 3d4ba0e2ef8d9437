#pragma once

#include <QMainWindow>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "engine/target/Target.h"
#include "session/MonitorSession.h"
#include "ui/graph/GraphHost.h"

class IFileChooser;
class IUserPrompts;
class QAction;
class QContextMenuEvent;
class QKeyEvent;
class QLabel;
class QMenu;
class QPoint;
class QPushButton;
class QTreeView;
class TargetListModel;
class TrayIcon;

// The main window: the list of the group's targets and the command buttons
// and menus.  It holds the monitoring session (the group, the ping engine,
// the scheduler, the alerts and the metrics endpoint) for the whole run and
// shows it; the group commands ask the user and then act on the session's
// group.  Final: its constructor refreshes the list and buttons through its
// own handlers of the session's signals.
class CMainDlg final : public QMainWindow, private IGraphHost {
  Q_OBJECT

 public:
  // The services the window and its session work with.  Every one left
  // empty gets the real implementation; tests hand in fakes.  The prompts
  // default to the window's message boxes, and the session speaks through
  // the same ones.
  struct Services : MonitorSession::Services {
    IFileChooser* pFiles = nullptr;
    // Shows a target's properties dialog modally (add mode when the target
    // has no file name); true for OK.
    std::function<bool(CTarget&)> runTargetDialog;
    // Shows a popup menu at a screen point and answers the chosen item or
    // nullptr; empty: QMenu::exec.
    std::function<QAction*(QMenu&, const QPoint&)> menuRunner;
  };

  // A popup menu and what each of its items does when chosen, which runs
  // once the menu has closed.
  struct CommandMenu {
    std::unique_ptr<QMenu> pMenu;
    std::map<const QAction*, std::function<void()>> commands;

    // Adds an item named name (its object name) that runs command.
    QAction* Add(const QString& text, const char* name, bool bEnabled, std::function<void()> command);
  };

  CMainDlg();
  explicit CMainDlg(Services services);
  ~CMainDlg() override;

  // Button and list handlers.
  void OnLoadGroup();
  void OnSaveGroup();
  void OnAddTarget();
  void OnRemoveTarget();
  void OnProperties();
  void OnGraph();
  void OnClearHistory();
  void OnRunStop();
  void OnColumnClick(int column);
  // Toggles the target of the list's focused row, as a double click or
  // Space on it does.
  void OnDblClick();
  // Enable All Targets, Disable All Targets: what a click on the
  // "Disabled" header gives every target; the next click gives the other.
  void OnEnableAll(bool bEnabled);
  // The list's popup menu for the selected target and the group, at a
  // screen point.
  void OnTargetMenu(const QPoint& at);
  void OnAbout();
  // Settings > Preferences; what it stores takes effect at once.
  void OnPreferences();
  // Export menu: the selected target's whole history, the group's statistics.
  void OnExportHistory();
  void OnExportStatistics();
  // Export > Availability Report... (ReportDlg.h).
  void OnAvailabilityReport();

  // Enables the buttons from the group's state.
  void UpdateButtons();
  // Brings every row up to date with its target, in group order.
  void RefreshList();

  // The monitoring session the window shows.
  MonitorSession& Session() { return *m_pSession; }
  const MonitorSession& Session() const { return *m_pSession; }
  bool IsWelcomeTimerActive() const { return m_welcomeTimer.isActive(); }
  // The tray icon (shown only where the desktop has a tray).
  TrayIcon& Tray() { return *m_pTray; }
  // Shows the window in front, with the target of this id selected (0: as it was).
  void ShowTarget(uint64_t nTargetId);

  // The endings that nobody is there to answer (a termination signal, the
  // end of the desktop session): stops monitoring and writes every target
  // file as a close does, without a question, and names each file that
  // could not be written on standard error.  Until monitoring is started
  // again, a close then asks nothing.  True when every file was written.
  bool EndWithoutAsking();
  // The group holds what no ending has written yet: EndWithoutAsking has
  // not run, or monitoring was started again after it.
  bool NeedsEnding() const;

  int m_nSelected = -1;          // selected row and target, -1 for none
  bool m_bEnableAllNext = true;  // what the next click on "Disabled" gives every target
  bool m_bSkipWelcome = false;   // "Skip Welcome" as read at start

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  // The list's keys (Space, Enter) and its popup menu requests.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // IGraphHost
  void SynchronizeRequested(const CTarget& source) override;
  void ExportRequested(const CTarget& source, const HistorySpan& span) override;
  void GraphOpened() override;
  void GraphClosed() override;

  void CreateControls();
  // Shows where the metrics endpoint failed to start, on standard error and
  // in the note under the list, and warns on standard error of an endpoint
  // that other machines can reach.
  void ShowMetricsStart(const MonitorSession::MetricsStart& start);
  // Tells on standard error what a checkpoint could not write, or wrote
  // again, and keeps the note under the list up to date.
  void ShowCheckpointReport(const CheckpointReport& report);
  // The note under the list: what went wrong with the metrics endpoint and
  // the checkpoints, and nothing (hidden) while nothing did.  Never a
  // message box: nothing that runs by itself may wait for a user.
  void ShowNote();
  // Gives the list's selection the same colours with and without the focus.
  void ShowSelectionWithoutFocus();
  // Shows the Run button's caption and image for monitoring on or off.
  void ShowMonitoring(bool bRunning);
  void ShowWelcome();
  void OnItemChanged();
  // The one way the window switches a target on or off (double click,
  // Space, the menus, the header): the scheduler's, which records the event
  // and drops a ping in flight of a target switched off.
  void SetTargetEnabled(CTarget& target, bool bEnabled);
  // Selects row alone (-1: none) and shows it.
  void SelectRow(int row);
  // Space and Enter on the list's focused row; true when taken.
  bool OnListKey(const QKeyEvent& key);
  // A right click (at the pointer) or a keyboard request (at the focused
  // row) for the list's popup menu.
  void OnListContextMenu(const QContextMenuEvent& request, bool bOnViewport);
  // The list's popup menu: what applies to the selected target, then to
  // the whole group.
  CommandMenu CreateTargetMenu();
  // The items that hold target's alerts, in the list's popup menu.
  void AddAlertCommands(CommandMenu& menu, const CTarget& target);
  void SetTitleAfterLoad();
  void SetTitleAfterSave();
  // The width a column needs for every title and the widest values it may
  // show, in the list's fonts.
  int FitColumnWidth(int column) const;
  // The width a column starts with: its fit, and never less than its
  // designed width.
  int NeededColumnWidth(int column) const;
  // The room a cell's text needs beside the text itself.
  int CellPadding() const;
  // Widens the address column to the widest address listed.
  void WidenAddressColumn();
  // The width the widest text of a column's cells needs.
  int TextsWidth(int column) const;
  // In the Status and Quality modes of the last column: widens it to its
  // texts, with room from the text column.
  void FitLastColumnTexts();
  // Gives both columns back the widths they had before the Status mode.
  void EndLastColumnTexts();
  // Gives each column its remembered width, but at least its fit, else the
  // width it needs.
  void SetColumnWidths();
  // Remembers the widths of the columns (after the user dragged one), in
  // characters of the list's font.
  void SaveColumnWidths();

  Services m_services;
  std::unique_ptr<IUserPrompts> m_pOwnPrompts;
  std::unique_ptr<IFileChooser> m_pOwnFiles;
  IUserPrompts& m_prompts;
  IFileChooser& m_files;
  std::unique_ptr<MonitorSession> m_pSession;
  std::unique_ptr<TargetListModel> m_pList;  // what the list view shows
  QTimer m_welcomeTimer;                     // shows the welcome dialog once
  std::unique_ptr<TrayIcon> m_pTray;
  QTimer m_columnWidthsSaver;           // saves the column widths once a drag has settled
  bool m_bSettingColumnWidths = false;  // the widths change by the program, not the user
  // The widths of the text and last columns before the Status or Quality mode changed them; -1 while they did
  // not.
  struct {
    int nText = -1;
    int nRatio = -1;
  } m_lastColumnWidths;
  bool m_bRefreshing = false;          // RefreshList sets the selection: no notice of it
  bool m_bEndedWithoutAsking = false;  // EndWithoutAsking wrote the files and monitoring stayed off

  QTreeView* m_listTargets = nullptr;
  QLabel* m_lblNote = nullptr;      // the note under the list (ShowNote)
  std::string m_strMetricsProblem;  // why the metrics endpoint does not listen where asked; "" if it does
  QPushButton* m_btnLoadGroup = nullptr;
  QPushButton* m_btnSaveGroup = nullptr;
  QPushButton* m_btnAddTarget = nullptr;
  QPushButton* m_btnRemove = nullptr;
  QPushButton* m_btnProperties = nullptr;
  QPushButton* m_btnGraph = nullptr;
  QPushButton* m_btnClearHistory = nullptr;
  QPushButton* m_btnRun = nullptr;
  QAction* m_actExportHistory = nullptr;
  QAction* m_actExportStatistics = nullptr;
  QAction* m_actAvailabilityReport = nullptr;
  QAction* m_actPreferences = nullptr;
  QAction* m_actEnableAll = nullptr;
  QAction* m_actDisableAll = nullptr;
};
