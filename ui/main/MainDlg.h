#pragma once

#include <QMainWindow>
#include <QTimer>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/alerts/MapiMail.h"
#include "engine/monitor/Scheduler.h"
#include "engine/ping/Pinger.h"
#include "engine/target/Target.h"
#include "storage/Group.h"
#include "ui/graph/GraphHost.h"
#include "ui/platform/QtPingDriver.h"

class CFailureNotices;
class IDesktopNotifier;
class IFileChooser;
class ISoundPlayer;
class IUserPrompts;
class MetricsEndpoint;
class QAction;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class TrayIcon;

// The program's version, shown with "%1.2f" in titles and the About box.
constexpr double APP_VERSION = 1.21;
// "1.21".
std::string AppVersionText();

// The main window: the list of the group's targets and the command buttons.
// It owns the group, the one ping engine, the scheduler and the template
// target of the Add Target dialog for the whole run.  Final: its constructor
// refreshes the list and buttons through its own overrides of the seams.
class CMainDlg final : public QMainWindow, private IMonitorHost, private IGraphHost {
  Q_OBJECT

 public:
  // The services the window works with.  Every one left empty gets the real
  // implementation; tests hand in fakes.
  struct Services {
    IUserPrompts* pPrompts = nullptr;
    IFileChooser* pFiles = nullptr;
    ISoundPlayer* pSound = nullptr;
    IDesktopNotifier* pNotifier = nullptr;  // the session D-Bus's notification service by default
    IClock* pClock = nullptr;               // scheduler, history and e-mail times; the machine's by default
    IIcmpTransport* pTransport = nullptr;   // the ping engine's network
    // The ping engine's clock, for its time-outs and round trips: the
    // machine's by default, or pClock when a transport is handed in (a
    // network in memory moves its own clock).
    IClock* pPingClock = nullptr;
    // Shows a target's properties dialog modally (add mode when the target
    // has no file name); true for OK.
    std::function<bool(CTarget&)> runTargetDialog;
    // The folder the working folders go under; the current directory by default.
    std::string strBaseDir;
    // A group file to open at start-up instead of the most recent group,
    // through Load Group's checks and with its messages.
    std::string strGroupFile;
    // Where the metrics endpoint listens ("ADDRESS:PORT"); empty: as the
    // "Metrics Listen" setting says.
    std::string strMetricsListen;
    // How long the mail program may take over a failure e-mail.
    int nMailSendTimeoutMs = MAIL_SEND_TIMEOUT_MS;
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

  // Enables the buttons from the group's state.
  void UpdateButtons() override;
  // Brings every row up to date with its target, in group order.
  void RefreshList() override;

  CGroup& Group() { return m_group; }
  const TargetList& Targets() const { return m_group.m_targets; }
  bool IsRunning() const { return m_scheduler.IsRunning(); }
  bool IsWelcomeTimerActive() const { return m_welcomeTimer.isActive(); }
  bool IsMonitorTimerActive() const { return m_monitorTimer.isActive(); }
  // Runs one pass of the scheduler now (what the 200 ms timer does).
  void MonitorTick() { m_scheduler.MonitorTick(); }
  // Pings started (by the scheduler or a Ping Test) whose outcome has not
  // been applied yet.
  size_t PingsInFlight() const { return m_pinger.PendingCount(); }
  // The metrics endpoint, off unless the setting or the command line asked for it.
  MetricsEndpoint& Metrics() { return *m_pMetrics; }
  // The tray icon (shown only where the desktop has a tray).
  TrayIcon& Tray() { return *m_pTray; }
  // Desktop notifications are on (the setting).
  bool NotificationsOn() const;
  // Shows the window in front, with the target of this id selected (0: as it was).
  void ShowTarget(uint64_t nTargetId);

  int m_nSelected = -1;                            // selected row and target, -1 for none
  bool m_bEnableAllNext = true;                    // what the next click on "Disabled" gives every target
  int m_nTextColumnMode = 0;                       // column 2: 0 URL, 1 Description
  std::array<int, 3> m_nValueColumnMode{0, 2, 3};  // columns 3-5: 0 Min, 1 Avg, 2 Max, 3 Last
  int m_nRatioColumnMode = 0;                      // column 6: 0 Stability, 1 Status
  bool m_bMapiAvailable = false;                   // e-mail possible, as last looked up
  bool m_bSkipWelcome = false;                     // "Skip Welcome" as read at start
  std::string m_strMailProgram;                    // the mail program, as last looked up

  CPinger m_pinger;
  QtPingDriver m_pingDriver{m_pinger};  // runs the ping engine from the event loop

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  // IMonitorHost
  void MonitoringChanged(bool bRunning) override;
  // IGraphHost
  void SynchronizeRequested(const CTarget& source) override;
  void ExportRequested(const CTarget& source, const HistorySpan& span) override;
  void GraphOpened() override;
  void GraphClosed() override;

  void CreateControls();
  // Looks the mail program up from the "Mail Program" setting, keeping it in
  // m_strMailProgram and m_bMapiAvailable.
  MailProgramChoice LookUpMailProgram();
  void ReopenMostRecentGroup();
  void OpenStartGroup(const std::string& path);
  void StartMetrics();
  void ShowWelcome();
  void OnItemChanged();
  int RowImage(const CTarget& t) const;
  // Monitored and in failure mode: its Status cell stands out.
  bool IsFailing(const CTarget& t) const;
  std::string CellText(const CTarget& t, int column) const;
  void SetTitleAfterLoad();
  void SetTitleAfterSave();
  // The width a column needs for every title and the widest values it may
  // show, in the list's fonts, and never less than its designed width.
  int NeededColumnWidth(int column) const;
  // The room a cell's text needs beside the text itself.
  int CellPadding() const;
  // Widens the address column to the widest address listed.
  void WidenAddressColumn();
  // Gives each column its remembered width, else the width it needs.
  void SetColumnWidths();
  // Remembers the widths of the columns (after the user dragged one).
  void SaveColumnWidths();

  Services m_services;
  std::unique_ptr<IUserPrompts> m_pOwnPrompts;
  std::unique_ptr<IFileChooser> m_pOwnFiles;
  std::unique_ptr<ISoundPlayer> m_pOwnSound;
  std::unique_ptr<IDesktopNotifier> m_pOwnNotifier;
  IUserPrompts& m_prompts;
  IFileChooser& m_files;
  ISoundPlayer& m_sound;
  CGroup m_group;
  std::unique_ptr<IFailureMailer> m_pMailer;    // the failure e-mails, through the mail program
  std::unique_ptr<CFailureNotices> m_pNotices;  // desktop notifications of failures and recoveries
  CScheduler m_scheduler;
  QTimer m_monitorTimer;                        // drives the scheduler while the group runs
  QTimer m_welcomeTimer;                        // shows the welcome dialog once
  std::unique_ptr<MetricsEndpoint> m_pMetrics;  // GET /metrics over HTTP, when switched on
  std::unique_ptr<TrayIcon> m_pTray;
  QTimer m_columnWidthsSaver;           // saves the column widths once a drag has settled
  bool m_bSettingColumnWidths = false;  // the widths change by the program, not the user

  QTreeWidget* m_listTargets = nullptr;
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
  QAction* m_actPreferences = nullptr;
  std::vector<int> m_rowImages;  // image index each row shows, to set icons only when they change
};
