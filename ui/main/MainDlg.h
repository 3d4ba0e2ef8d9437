#pragma once

#include <QMainWindow>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/target/Target.h"
#include "session/MonitorSession.h"
#include "ui/graph/GraphHost.h"

class IFileChooser;
class IUserPrompts;
class QAction;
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
  void OnDblClick();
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

  int m_nSelected = -1;          // selected row and target, -1 for none
  bool m_bEnableAllNext = true;  // what the next click on "Disabled" gives every target
  bool m_bSkipWelcome = false;   // "Skip Welcome" as read at start

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  // IGraphHost
  void SynchronizeRequested(const CTarget& source) override;
  void ExportRequested(const CTarget& source, const HistorySpan& span) override;
  void GraphOpened() override;
  void GraphClosed() override;

  void CreateControls();
  // Shows the Run button's caption and image for monitoring on or off.
  void ShowMonitoring(bool bRunning);
  void ShowWelcome();
  void OnItemChanged();
  void SetTitleAfterLoad();
  void SetTitleAfterSave();
  // The width a column needs for every title and the widest values it may
  // show, in the list's fonts, and never less than its designed width.
  int NeededColumnWidth(int column) const;
  // The room a cell's text needs beside the text itself.
  int CellPadding() const;
  // Widens the address column to the widest address listed.
  void WidenAddressColumn();
  // The width the widest text of a column's cells needs.
  int TextsWidth(int column) const;
  // In the Quality mode of the last column: widens it to its texts, with
  // room from the text column.
  void FitQualityColumn();
  // Gives both columns back the widths they had before the Quality mode.
  void EndQualityWidths();
  // Gives each column its remembered width, else the width it needs.
  void SetColumnWidths();
  // Remembers the widths of the columns (after the user dragged one).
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
  // The widths of the text and last columns before the Quality mode changed them; -1 while it did not.
  struct {
    int nText = -1;
    int nRatio = -1;
  } m_qualityWidths;
  bool m_bRefreshing = false;  // RefreshList sets the selection: no notice of it

  QTreeView* m_listTargets = nullptr;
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
};
