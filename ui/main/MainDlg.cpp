#include "ui/main/MainDlg.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QShortcut>
#include <QSignalBlocker>
#include <QStringList>
#include <QStyle>
#include <QTreeWidget>
#include <algorithm>
#include <cstdio>

#include "engine/alerts/FailureNotices.h"
#include "engine/alerts/ProgramMailer.h"
#include "engine/export/MetricsText.h"
#include "engine/target/StoredText.h"
#include "storage/Profile.h"
#include "storage/UserPrompts.h"
#include "ui/dialogs/AboutDlg.h"
#include "ui/dialogs/PreferencesDlg.h"
#include "ui/dialogs/QuickTips.h"
#include "ui/dialogs/WelcomeDlg.h"
#include "ui/graph/GraphWindows.h"
#include "ui/main/ExportCommands.h"
#include "ui/main/TrayIcon.h"
#include "ui/platform/DbusNotifier.h"
#include "ui/platform/DialogUnits.h"
#include "ui/platform/MetricsEndpoint.h"
#include "ui/platform/QtFileChooser.h"
#include "ui/platform/QtMailer.h"
#include "ui/platform/QtSoundPlayer.h"
#include "ui/platform/QtUserPrompts.h"
#include "ui/platform/WebPage.h"
#include "ui/target/TargetDlg.h"

namespace {

constexpr int COLUMN_COUNT = 7;
constexpr int ROW_IMAGE_WIDTH = 55;
constexpr int ROW_IMAGE_HEIGHT = 16;
const char* const ROW_IMAGES[4] = {":/row_disabled.svg", ":/row_enabled.svg", ":/row_disabled_sent.svg",
                                   ":/row_enabled_sent.svg"};
const char* const VALUE_TITLES[4] = {"Min", "Avg", "Max", "Last"};
const char* const MRU_GROUP = "MRU Group";
// The designed width of each column, pixels: the least it is given.
constexpr int COLUMN_WIDTHS[COLUMN_COUNT] = {55, 100, 180, 40, 40, 40, 50};
// Where the widths the user drags are kept: "Column Widths" in "Settings",
// one number of pixels per column, separated by commas.
const char* const COLUMN_WIDTHS_VALUE = "Column Widths";
// A remembered width beyond this is taken for a damaged setting.
constexpr int MAX_COLUMN_WIDTH = 4000;

// What each column may show: every title it cycles through and the widest
// values expected in it.
struct ColumnContents {
  QStringList titles;
  QStringList values;
};
const ColumnContents& ContentsOf(int column) {
  static const ColumnContents contents[COLUMN_COUNT] = {
      {{"Disabled"}, {}},
      {{"IP Address"}, {"255.255.255.255"}},
      {{"URL", "Description"}, {}},
      {{"Min", "Avg", "Max", "Last"}, {"32768", "Bad"}},
      {{"Min", "Avg", "Max", "Last"}, {"32768", "Bad"}},
      {{"Min", "Avg", "Max", "Last"}, {"32768", "Bad"}},
      {{"Stability", "Status"}, {"100.0 %", "FAIL", "---"}},
  };
  return contents[column];
}

// How a Status cell of a target in failure mode stands out; its text stays "FAIL".
const QColor FAIL_CELL_BACKGROUND(0xc6, 0x28, 0x28);
const QColor FAIL_CELL_TEXT(Qt::white);

// A stored text as the list shows it.
QString ShownText(const std::string& stored) { return QString::fromStdString(StoredTextToUtf8(stored)); }

std::string FileNameOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string FileTitleOf(const std::string& path) {
  const std::string name = FileNameOf(path);
  const size_t dot = name.find_last_of('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// services, with the machine's clock where none was handed in.
CMainDlg::Services WithClock(CMainDlg::Services services) {
  if (services.pClock == nullptr) services.pClock = &MachineClock();
  return services;
}

}  // namespace

std::string AppVersionText() {
  char text[16];
  std::snprintf(text, sizeof text, "%1.2f", APP_VERSION);
  return text;
}

CMainDlg::CMainDlg() : CMainDlg(Services()) {}

CMainDlg::CMainDlg(Services services)
    : m_pinger(services.pTransport != nullptr ? *services.pTransport : SystemIcmpTransport(),
               services.pPingClock != nullptr                                 ? *services.pPingClock
               : services.pTransport != nullptr && services.pClock != nullptr ? *services.pClock
                                                                              : MachineClock()),
      m_services(WithClock(std::move(services))),
      m_pOwnPrompts(m_services.pPrompts == nullptr ? std::make_unique<QtUserPrompts>(this) : nullptr),
      m_pOwnFiles(m_services.pFiles == nullptr ? std::make_unique<QtFileChooser>(this) : nullptr),
      m_pOwnSound(m_services.pSound == nullptr ? std::make_unique<QtSoundPlayer>() : nullptr),
      // The desktop's notification service, unless one was handed in.
      m_pOwnNotifier(m_services.pNotifier == nullptr ? std::make_unique<DbusNotifier>() : nullptr),
      m_prompts(m_services.pPrompts != nullptr ? *m_services.pPrompts : *m_pOwnPrompts),
      m_files(m_services.pFiles != nullptr ? *m_services.pFiles : *m_pOwnFiles),
      m_sound(m_services.pSound != nullptr ? *m_services.pSound : *m_pOwnSound),
      m_group(m_prompts, *m_services.pClock),
      // Looked up for every message; outcomes come back through this window's event loop.
      m_pMailer(MakeProgramMailer(
          this, [this] { return LookUpMailProgram(); }, *m_services.pClock, m_services.nMailSendTimeoutMs)),
      m_pNotices(std::make_unique<CFailureNotices>(
          m_group.m_targets, *m_services.pClock,
          m_services.pNotifier != nullptr ? *m_services.pNotifier : *m_pOwnNotifier)),
      m_scheduler(m_group.m_targets, m_pinger, *m_services.pClock, m_sound, *m_pMailer, *m_pNotices, *this) {
  if (!m_services.runTargetDialog) {
    m_services.runTargetDialog = [this](CTarget& target) {
      TargetDlgContext context;
      context.pTargets = &m_group.m_targets;
      context.pPinger = &m_pinger;
      context.pPrompts = &m_prompts;
      context.pFiles = &m_files;
      context.pSound = &m_sound;
      context.pClock = m_services.pClock;
      // The Send Email controls follow the machine as it is now.
      context.strMailProblem = MailProgramProblem(LookUpMailProgram());
      context.bMapiAvailable = m_bMapiAvailable;
      context.strTargetsDir = m_group.m_strTargetsDir;
      context.strWavDir = m_group.m_strWavDir;
      context.pParent = this;
      return RunTargetDialog(target, context);
    };
  }

  // The start-up steps, in their order.
  CreateControls();  // the window, its Help menu, the Run button images, the list and its columns
  m_group.CreateWorkingFolders(m_services.strBaseDir.empty() ? QDir::currentPath().toStdString()
                                                             : m_services.strBaseDir);
  LookUpMailProgram();
  // The desktop: notifications of failures and recoveries, and the tray icon.
  IDesktopNotifier& notifier = m_services.pNotifier != nullptr ? *m_services.pNotifier : *m_pOwnNotifier;
  notifier.SetActivationHandler([this](uint32_t nId) { ShowTarget(m_pNotices->TargetOf(nId)); });
  m_pTray = std::make_unique<TrayIcon>([this] { ShowTarget(0); }, [this] { close(); });
  {
    const Preferences preferences = ReadPreferences();
    m_pNotices->SetEnabled(preferences.bNotifications);
    m_pTray->SetWanted(preferences.bTrayIcon);
  }
  setWindowTitle(QString::fromStdString("Quillmere V" + AppVersionText() + "  "));
  if (m_services.strGroupFile.empty()) {
    ReopenMostRecentGroup();
  } else {
    OpenStartGroup(m_services.strGroupFile);
  }
  StartMetrics();
  int skip = 0;
  CProfile().GetOrCreateInt("Settings", "Skip Welcome", 0, skip);
  m_bSkipWelcome = skip != 0;
  m_welcomeTimer.setSingleShot(true);
  m_welcomeTimer.setInterval(1000);
  connect(&m_welcomeTimer, &QTimer::timeout, this, &CMainDlg::ShowWelcome);
  if (!m_bSkipWelcome) m_welcomeTimer.start();

  m_monitorTimer.setInterval(MONITOR_TICK_MS);
  connect(&m_monitorTimer, &QTimer::timeout, this, [this] { m_scheduler.MonitorTick(); });
}

CMainDlg::~CMainDlg() {
  // A notifier handed in may outlive the window.
  if (m_services.pNotifier != nullptr) m_services.pNotifier->SetActivationHandler(nullptr);
  if (m_columnWidthsSaver.isActive()) SaveColumnWidths();  // a drag just before the end
  // Graph windows belong to their targets; close them while the window still exists.
  for (int i = 0; i < m_group.m_targets.m_nTargets; ++i) m_group.m_targets[i].CloseGraph();
}

void CMainDlg::CreateControls() {
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  setWindowIcon(QIcon(":/quillmere.svg"));
  setContextMenuPolicy(Qt::NoContextMenu);

  // The exports act on the selected target (Ctrl+E) or on the whole group.
  QMenu* exportMenu = menuBar()->addMenu("&Export");
  exportMenu->setObjectName("exportMenu");
  m_actExportHistory = exportMenu->addAction("&History of Selected Target as CSV...");
  m_actExportHistory->setObjectName("exportHistoryAction");
  m_actExportHistory->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
  connect(m_actExportHistory, &QAction::triggered, this, &CMainDlg::OnExportHistory);
  m_actExportStatistics = exportMenu->addAction("Group &Statistics as CSV...");
  m_actExportStatistics->setObjectName("exportStatisticsAction");
  m_actExportStatistics->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_E));
  connect(m_actExportStatistics, &QAction::triggered, this, &CMainDlg::OnExportStatistics);

  QMenu* settings = menuBar()->addMenu("&Settings");
  settings->setObjectName("settingsMenu");
  m_actPreferences = settings->addAction("&Preferences...");
  m_actPreferences->setObjectName("preferencesAction");
  m_actPreferences->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
  connect(m_actPreferences, &QAction::triggered, this, &CMainDlg::OnPreferences);

  // A Linux window manager offers no way to add items to the window menu,
  // so they live in a Help menu.
  QMenu* help = menuBar()->addMenu("&Help");
  help->setObjectName("helpMenu");
  QAction* web = help->addAction("&Norvex Web Site...");
  web->setObjectName("webSiteAction");
  connect(web, &QAction::triggered, this, [] { OpenWebPage(); });
  QAction* about = help->addAction("&About Quillmere...");
  about->setObjectName("aboutAction");
  connect(about, &QAction::triggered, this, &CMainDlg::OnAbout);

  // Laid out in dialog units, in a smaller font when the window would not
  // fit the screen otherwise.
  const DialogUnits du = FittingDialogUnits(*this, 427, 231, QSize(0, menuBar()->sizeHint().height()));
  auto* client = new QWidget(this);
  client->setFixedSize(du.Size(427, 231));
  setCentralWidget(client);

  auto* caption = new QLabel("Target Group", client);
  caption->setGeometry(du.Rect(10, 5, 60, 8));

  m_listTargets = new QTreeWidget(client);
  m_listTargets->setObjectName("targetList");
  m_listTargets->setGeometry(du.Rect(10, 15, 340, 205));
  m_listTargets->setColumnCount(COLUMN_COUNT);
  m_listTargets->setHeaderLabels({"Disabled", "IP Address", "URL", "Min", "Max", "Last", "Stability"});
  m_listTargets->setRootIsDecorated(false);
  m_listTargets->setIndentation(0);
  m_listTargets->setItemsExpandable(false);
  m_listTargets->setUniformRowHeights(true);
  m_listTargets->setSortingEnabled(false);
  m_listTargets->setSelectionMode(QAbstractItemView::SingleSelection);
  m_listTargets->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_listTargets->setIconSize(QSize(ROW_IMAGE_WIDTH, ROW_IMAGE_HEIGHT));
  m_listTargets->setContextMenuPolicy(Qt::NoContextMenu);
  m_listTargets->header()->setSectionsClickable(true);
  m_listTargets->header()->setSectionsMovable(false);
  m_listTargets->header()->setStretchLastSection(false);
  m_listTargets->setFrameShadow(QFrame::Sunken);
  // The selection shows as clearly while the list lacks the focus, so that
  // the refresh never has to take the focus for it.
  QPalette palette = m_listTargets->palette();
  for (QPalette::ColorRole role : {QPalette::Highlight, QPalette::HighlightedText})
    palette.setColor(QPalette::Inactive, role, palette.color(QPalette::Active, role));
  m_listTargets->setPalette(palette);
  SetColumnWidths();
  connect(m_listTargets->header(), &QHeaderView::sectionResized, this, [this] {
    if (!m_bSettingColumnWidths) m_columnWidthsSaver.start();
  });
  m_columnWidthsSaver.setSingleShot(true);
  m_columnWidthsSaver.setInterval(300);
  connect(&m_columnWidthsSaver, &QTimer::timeout, this, &CMainDlg::SaveColumnWidths);
  connect(m_listTargets->header(), &QHeaderView::sectionClicked, this, &CMainDlg::OnColumnClick);
  connect(m_listTargets, &QTreeWidget::itemSelectionChanged, this, &CMainDlg::OnItemChanged);
  connect(m_listTargets, &QTreeWidget::itemDoubleClicked, this, [this] { OnDblClick(); });

  struct ButtonSpec {
    QPushButton** ppButton;
    const char* text;
    const char* name;
    int y;
    int height;
    const char* tip;
    void (CMainDlg::*handler)();
  };
  const ButtonSpec buttons[] = {
      {&m_btnLoadGroup, "Load Group", "loadGroupButton", 15, 14, "Load a group of targets.",
       &CMainDlg::OnLoadGroup},
      {&m_btnSaveGroup, "Save Group", "saveGroupButton", 35, 14, "Save the current group of targets.",
       &CMainDlg::OnSaveGroup},
      {&m_btnAddTarget, "Add Target", "addTargetButton", 75, 14, "Add a new target to the group.",
       &CMainDlg::OnAddTarget},
      {&m_btnRemove, "Remove", "removeButton", 95, 14, "Remove the selected target from the group.",
       &CMainDlg::OnRemoveTarget},
      {&m_btnProperties, "Properties", "propertiesButton", 115, 14,
       "View/edit the selected target's properties.", &CMainDlg::OnProperties},
      {&m_btnGraph, "Graph", "graphButton", 135, 14, "Show a graph of the selected target's ping history.",
       &CMainDlg::OnGraph},
      {&m_btnClearHistory, "Clear History", "clearHistoryButton", 155, 14,
       "Clear the selected target's ping history.", &CMainDlg::OnClearHistory},
      {&m_btnRun, "", "runButton", 190, 29, "Start/stop pinging the enabled targets in the list.",
       &CMainDlg::OnRunStop},
  };
  for (const ButtonSpec& b : buttons) {
    auto* button = new QPushButton(b.text, client);
    button->setObjectName(b.name);
    button->setGeometry(du.Rect(365, b.y, 50, b.height));
    button->setToolTip(b.tip);
    // Enter presses the button that has the focus, as Space does.
    button->setAutoDefault(true);
    connect(button, &QPushButton::clicked, this, b.handler);
    *b.ppButton = button;
  }
  // The Run button shows a picture; its caption ("Run" or "Stop") is what
  // assistive tools read.
  m_btnRun->setIconSize(QSize(64, 32));
  m_btnRun->setIcon(QIcon(":/run_stopped.svg"));
  m_btnRun->setAccessibleName("Run");

  auto* f1 = new QShortcut(QKeySequence(Qt::Key_F1), this);
  connect(f1, &QShortcut::activated, this, [this] { ShowQuickTips(m_prompts, MainWindowQuickTips()); });

  setFixedSize(sizeHint());
  ScrollIfLargerThanScreen(*this);
  UpdateButtons();
}

MailProgramChoice CMainDlg::LookUpMailProgram() {
  MailProgramChoice choice = ::LookUpMailProgram();
  m_strMailProgram = choice.strPath;
  m_bMapiAvailable = choice.state == MailProgramState::available;
  return choice;
}

int CMainDlg::NeededColumnWidth(int column) const {
  // Header sections and cells pad their text with the style's margins; a
  // few pixels more keep the text clear of the elision.
  const QHeaderView* header = m_listTargets->header();
  const int headerPadding = 2 * header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header) + 8;
  const int cellPadding = CellPadding();
  const ColumnContents& contents = ContentsOf(column);
  int width = COLUMN_WIDTHS[column];
  for (const QString& title : contents.titles)
    width = std::max(width, header->fontMetrics().horizontalAdvance(title) + headerPadding);
  for (const QString& value : contents.values)
    width = std::max(width, m_listTargets->fontMetrics().horizontalAdvance(value) + cellPadding);
  if (column == 0) width = std::max(width, ROW_IMAGE_WIDTH + cellPadding);
  return width;
}

int CMainDlg::CellPadding() const {
  return 2 * (m_listTargets->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, m_listTargets) + 1) +
         8;
}

void CMainDlg::WidenAddressColumn() {
  // An IPv6 address can be three times as wide as the widest IPv4 one that
  // the column starts with: the column grows to show every address whole,
  // and never shrinks under the user's hand.
  int width = 0;
  for (int row = 0; row < m_listTargets->topLevelItemCount(); ++row) {
    width = std::max(
        width, m_listTargets->fontMetrics().horizontalAdvance(m_listTargets->topLevelItem(row)->text(1)));
  }
  width = std::min(width + CellPadding(), MAX_COLUMN_WIDTH);
  if (width <= m_listTargets->columnWidth(1)) return;
  m_bSettingColumnWidths = true;
  m_listTargets->setColumnWidth(1, width);
  m_bSettingColumnWidths = false;
}

void CMainDlg::SetColumnWidths() {
  std::string stored;
  if (CProfile().Contains("Settings", COLUMN_WIDTHS_VALUE)) {
    CProfile().GetOrCreateString("Settings", COLUMN_WIDTHS_VALUE, "", stored);
  }
  const QStringList remembered = QString::fromStdString(stored).split(',');
  m_bSettingColumnWidths = true;
  for (int c = 0; c < COLUMN_COUNT; ++c) {
    bool bNumber = false;
    const int width = c < remembered.size() ? remembered[c].trimmed().toInt(&bNumber) : 0;
    const bool bRemembered = bNumber && width > 0 && width <= MAX_COLUMN_WIDTH;
    m_listTargets->setColumnWidth(c, bRemembered ? width : NeededColumnWidth(c));
  }
  m_bSettingColumnWidths = false;
}

void CMainDlg::SaveColumnWidths() {
  QStringList widths;
  for (int c = 0; c < COLUMN_COUNT; ++c) widths << QString::number(m_listTargets->columnWidth(c));
  CProfile().WriteString("Settings", COLUMN_WIDTHS_VALUE, widths.join(',').toStdString());
}

void CMainDlg::ReopenMostRecentGroup() {
  const CMruList mru;
  if (mru.GetCount(MRU_GROUP) <= 0) return;
  const std::string path = mru.Get(MRU_GROUP, 0);
  // Quietly: a group that has gone is dropped from the list, and only it.
  if (m_group.LoadGroup(path, true) == -1) {
    mru.Remove(MRU_GROUP, 0);
  } else {
    SetTitleAfterLoad();
  }
  m_bEnableAllNext = true;
  m_nSelected = -1;
  UpdateButtons();
  RefreshList();
}

void CMainDlg::OpenStartGroup(const std::string& path) {
  // As Load Group does after its file dialog: the checks and their messages,
  // and a title for the group when it opened.
  if (m_group.LoadGroup(path, false) != -1) SetTitleAfterLoad();
  m_bEnableAllNext = true;
  m_nSelected = -1;
  UpdateButtons();
  RefreshList();
}

void CMainDlg::StartMetrics() {
  m_pMetrics = std::make_unique<MetricsEndpoint>([this](MetricsFormat format) {
    return RenderMetrics(m_group.m_targets, {AppVersionText(), m_scheduler.IsRunning()}, format);
  });
  std::string listen = m_services.strMetricsListen;
  if (listen.empty()) CProfile().GetOrCreateString("Settings", METRICS_LISTEN_SETTING, "", listen);
  if (listen.empty()) return;
  ListenAddress address;
  QString error;
  if (!ParseListenAddress(QString::fromStdString(listen), address, error) ||
      !m_pMetrics->Listen(address, error)) {
    m_prompts.Show(error.toStdString(), "METRICS ERROR", PromptIcon::warning, PromptButtons::ok);
  }
}

void CMainDlg::ShowWelcome() {
  m_welcomeTimer.stop();
  CWelcomeDlg welcome;
  welcome.exec();
  CProfile().WriteInt("Settings", "Skip Welcome", welcome.m_bDontShowAgain ? 1 : 0);
}

void CMainDlg::SetTitleAfterLoad() {
  setWindowTitle(ShownText("Quillmere V" + AppVersionText() + ", " + FileNameOf(m_group.m_strGroupPath)));
}

void CMainDlg::SetTitleAfterSave() {
  setWindowTitle(ShownText("Quillmere V" + AppVersionText() + ",   " + FileTitleOf(m_group.m_strGroupPath)));
}

// ---------------------------------------------------------------- group commands

void CMainDlg::OnLoadGroup() {
  if (m_group.m_bModified &&
      m_prompts.Show("Changes to current group will be lost.\n\nContinue loading?", "", PromptIcon::question,
                     PromptButtons::yesNo) != PromptAnswer::yes) {
    return;
  }
  const std::string path = m_files.OpenFile(m_group.m_strGroupsDir + "*.qgf", "qgf");
  if (path.empty()) return;
  // The pings in flight belong to the group that goes.
  m_scheduler.CancelAllPings();
  if (m_group.LoadGroup(path, false) != -1) {
    SetTitleAfterLoad();
    m_bEnableAllNext = true;
    m_nSelected = -1;
  }
  UpdateButtons();
  RefreshList();
}

void CMainDlg::OnSaveGroup() {
  if (m_group.m_targets.m_nTargets == 0) return;
  const std::string initial =
      m_group.m_strGroupPath.empty() ? m_group.m_strGroupsDir + "*.qgf" : m_group.m_strGroupPath;
  const std::string path = m_files.SaveFile(initial, "qgf");
  if (path.empty()) return;
  if (m_group.SaveGroup(path)) SetTitleAfterSave();
  UpdateButtons();
  RefreshList();
}

void CMainDlg::OnAddTarget() {
  m_group.PrepareNewTarget();
  if (m_services.runTargetDialog(m_group.m_newTarget)) m_group.AddNewTarget();
  UpdateButtons();
  RefreshList();
}

void CMainDlg::OnRemoveTarget() {
  if (!m_group.m_targets.IsValidIndex(m_nSelected)) return;
  // Its ping in flight goes with it (and is simply made again at the next
  // pass when the user cancels the removal).
  m_scheduler.CancelPing(m_group.m_targets[m_nSelected]);
  if (m_group.RemoveTarget(m_nSelected)) {
    if (m_group.m_targets.m_nTargets == 0) {
      m_bEnableAllNext = true;
      if (m_scheduler.IsRunning()) OnRunStop();
    }
    m_nSelected = -1;
  }
  UpdateButtons();
  RefreshList();
}

// ---------------------------------------------------------------- target commands

void CMainDlg::OnProperties() {
  if (!m_group.m_targets.IsValidIndex(m_nSelected)) return;
  CTarget& target = m_group.m_targets[m_nSelected];
  // While the dialog is open the scheduler keeps its statistics current.
  m_scheduler.m_nDialogTarget = m_nSelected;
  const std::string fileName = target.m_strFileName;
  const std::string address = target.m_strIpAddress;
  const bool bOk = m_services.runTargetDialog(target);
  m_scheduler.m_nDialogTarget = -1;
  // A ping in flight to the old address says nothing about the new one.
  if (target.m_strIpAddress != address) m_scheduler.CancelPing(target);
  if (bOk) {
    m_group.SaveTargetFile(target);
    // A Ping Test answered from another address moved the target to a new
    // file: the group file must be saved again to list it.
    if (target.m_strFileName != fileName) m_group.m_bModified = true;
  }
  UpdateButtons();
  RefreshList();
}

void CMainDlg::OnGraph() {
  if (!m_group.m_targets.IsValidIndex(m_nSelected)) return;
  OpenGraph(m_group.m_targets[m_nSelected], m_scheduler.IsRunning(), *this);
}

void CMainDlg::OnClearHistory() {
  if (!m_group.m_targets.IsValidIndex(m_nSelected)) return;
  CTarget& target = m_group.m_targets[m_nSelected];
  if (m_prompts.Show("Clear all data logged for this target?", target.GetDisplayName(), PromptIcon::question,
                     PromptButtons::yesNo) == PromptAnswer::yes) {
    target.ClearHistory();
  }
  UpdateButtons();
  RefreshList();
}

void CMainDlg::OnRunStop() { m_scheduler.OnRunStop(); }

void CMainDlg::OnAbout() {
  CAboutDlg about;
  about.m_strVersion = AppVersionText();
  about.exec();
}

void CMainDlg::OnPreferences() {
  const Preferences before = ReadPreferences();
  CPreferencesDlg dlg(before, m_prompts, m_files, this);
  if (dlg.exec() != QDialog::Accepted) return;
  const Preferences after = dlg.Values();
  // The mail program is looked up anew for every message, the properties
  // dialog and the e-mail test; the window's own view follows here.
  LookUpMailProgram();
  m_pNotices->SetEnabled(after.bNotifications);
  m_pTray->SetWanted(after.bTrayIcon);
  RefreshList();
  if (after.strMetricsListen != before.strMetricsListen) {
    // The address just chosen wins over the command line's for the rest of the run.
    m_services.strMetricsListen.clear();
    StartMetrics();
  }
}

void CMainDlg::OnExportHistory() {
  if (!m_group.m_targets.IsValidIndex(m_nSelected)) return;
  const CTarget& target = m_group.m_targets[m_nSelected];
  if (target.IsHistoryEmpty()) return;
  ExportHistoryAsCsv(target, HistorySpan{}, m_group.m_strBaseDir, *m_services.pClock, m_files, m_prompts);
}

void CMainDlg::OnExportStatistics() {
  if (m_group.m_targets.m_nTargets == 0) return;
  ExportStatisticsAsCsv(m_group.m_targets, m_group.m_strGroupPath, m_group.m_strBaseDir, *m_services.pClock,
                        m_files, m_prompts);
}

// ---------------------------------------------------------------- the list

void CMainDlg::OnItemChanged() {
  const QList<QTreeWidgetItem*> selected = m_listTargets->selectedItems();
  m_nSelected = selected.isEmpty() ? -1 : m_listTargets->indexOfTopLevelItem(selected.front());
  UpdateButtons();
}

void CMainDlg::OnDblClick() {
  QTreeWidgetItem* current = m_listTargets->currentItem();
  const int row = current != nullptr ? m_listTargets->indexOfTopLevelItem(current) : -1;
  if (m_group.m_targets.IsValidIndex(row)) {
    CTarget& target = m_group.m_targets[row];
    m_scheduler.SetTargetEnabled(target, !target.m_bEnabled);
  }
  UpdateButtons();
  RefreshList();
}

void CMainDlg::OnColumnClick(int column) {
  QTreeWidgetItem* header = m_listTargets->headerItem();
  switch (column) {
    case 0:
      for (int i = 0; i < m_group.m_targets.m_nTargets; ++i) {
        m_scheduler.SetTargetEnabled(m_group.m_targets[i], m_bEnableAllNext);
      }
      m_bEnableAllNext = !m_bEnableAllNext;
      break;
    case 2:
      m_nTextColumnMode = (m_nTextColumnMode + 1) % 2;
      header->setText(2, m_nTextColumnMode == 0 ? "URL" : "Description");
      break;
    case 3:
    case 4:
    case 5: {
      int& mode = m_nValueColumnMode[static_cast<size_t>(column - 3)];
      mode = (mode + 1) % 4;
      header->setText(column, VALUE_TITLES[mode]);
      break;
    }
    case 6:
      m_nRatioColumnMode = (m_nRatioColumnMode + 1) % 2;
      header->setText(6, m_nRatioColumnMode == 0 ? "Stability" : "Status");
      break;
    default: break;
  }
  UpdateButtons();
  RefreshList();
}

void CMainDlg::UpdateButtons() {
  const TargetList& targets = m_group.m_targets;
  const bool bSelected = targets.IsValidIndex(m_nSelected);
  m_btnSaveGroup->setEnabled(targets.m_nTargets > 0);
  m_btnRemove->setEnabled(bSelected);
  m_btnProperties->setEnabled(bSelected);
  m_btnGraph->setEnabled(bSelected && !targets[m_nSelected].IsHistoryEmpty());
  m_btnClearHistory->setEnabled(bSelected);
  m_btnRun->setEnabled(targets.m_nTargets > 0);
  m_btnAddTarget->setEnabled(targets.m_nTargets < MAX_TARGETS);
  m_actExportHistory->setEnabled(bSelected && !targets[m_nSelected].IsHistoryEmpty());
  m_actExportStatistics->setEnabled(targets.m_nTargets > 0);
}

int CMainDlg::RowImage(const CTarget& t) const { return (t.m_bEnabled ? 1 : 0) + (t.m_bEmailSent ? 2 : 0); }

std::string CMainDlg::CellText(const CTarget& t, int column) const {
  switch (column) {
    case 1: return t.m_strIpAddress;
    case 2: return m_nTextColumnMode == 0 ? t.m_strUrl : t.m_strDescription;
    case 3:
    case 4:
    case 5:
      switch (m_nValueColumnMode[static_cast<size_t>(column - 3)]) {
        case 0: return std::to_string(t.m_nMinPing);
        case 1: return std::to_string(t.m_nAvgPing);
        case 2: return std::to_string(t.m_nMaxPing);
        default: return t.m_nLastResult < 0 ? "Bad" : std::to_string(t.m_nLastResult);
      }
    case 6:
      if (m_nRatioColumnMode == 0) return t.GetStabilityText();
      if (m_scheduler.IsRunning() && t.m_bEnabled) return t.m_bFailMode ? "FAIL" : "OK";
      return "---";
    default: return "";
  }
}

void CMainDlg::RefreshList() {
  // The rows are updated in place: what they show is rebuilt from the
  // targets, but a cell, an icon or the selection is touched only where it
  // changed, so the list neither flickers nor scrolls.
  const TargetList& targets = m_group.m_targets;
  const QSignalBlocker blocker(m_listTargets);
  while (m_listTargets->topLevelItemCount() > targets.m_nTargets) {
    delete m_listTargets->takeTopLevelItem(m_listTargets->topLevelItemCount() - 1);
    m_rowImages.pop_back();
  }
  while (m_listTargets->topLevelItemCount() < targets.m_nTargets) {
    m_listTargets->addTopLevelItem(new QTreeWidgetItem());
    m_rowImages.push_back(-1);
  }
  static const std::array<QIcon, 4> icons = {QIcon(ROW_IMAGES[0]), QIcon(ROW_IMAGES[1]), QIcon(ROW_IMAGES[2]),
                                             QIcon(ROW_IMAGES[3])};
  bool bAddressChanged = false;
  for (int row = 0; row < targets.m_nTargets; ++row) {
    const CTarget& t = targets[row];
    QTreeWidgetItem* item = m_listTargets->topLevelItem(row);
    const int image = RowImage(t);
    if (m_rowImages[static_cast<size_t>(row)] != image) {
      item->setIcon(0, icons[static_cast<size_t>(image)]);
      m_rowImages[static_cast<size_t>(row)] = image;
    }
    for (int column = 1; column < COLUMN_COUNT; ++column) {
      const QString text = ShownText(CellText(t, column));
      if (column == 1 && item->text(1) != text) bAddressChanged = true;
      item->setText(column, text);
    }
    // A failing target's Status cell stands out in colour as well as in its text.
    const bool bFailing = IsFailing(t);
    if (item->data(6, Qt::BackgroundRole).isValid() != bFailing) {
      item->setData(6, Qt::BackgroundRole, bFailing ? QVariant(QBrush(FAIL_CELL_BACKGROUND)) : QVariant());
      item->setData(6, Qt::ForegroundRole, bFailing ? QVariant(QBrush(FAIL_CELL_TEXT)) : QVariant());
    }
    // Since when it has failed and how its last e-mail went, over the whole row.
    QString tip = LastMailText(t);
    if (bFailing) {
      const QString since =
          "Failed since " + QDateTime::fromSecsSinceEpoch(t.m_tFailModeSince).toString("yyyy-MM-dd hh:mm:ss");
      tip = tip.isEmpty() ? since : since + '\n' + tip;
    }
    if (item->toolTip(0) != tip) {
      for (int column = 0; column < COLUMN_COUNT; ++column) item->setToolTip(column, tip);
    }
    const bool bSelected = row == m_nSelected;
    if (item->isSelected() != bSelected) item->setSelected(bSelected);
  }
  if (m_nSelected >= 0 && m_nSelected < targets.m_nTargets) {
    m_listTargets->setCurrentItem(m_listTargets->topLevelItem(m_nSelected));
  }
  if (bAddressChanged) WidenAddressColumn();
  // The focus stays where the user put it: a refresh after a monitoring
  // pass must not pull it off the button the user is on.
  m_pTray->Update(TrayStateOf(targets, m_scheduler.IsRunning()));
}

bool CMainDlg::IsFailing(const CTarget& t) const {
  return m_scheduler.IsRunning() && t.m_bEnabled && t.m_bFailMode;
}

void CMainDlg::ShowTarget(uint64_t nTargetId) {
  for (int row = 0; nTargetId != 0 && row < m_group.m_targets.m_nTargets; ++row) {
    if (m_group.m_targets.IsValidIndex(row) && m_group.m_targets[row].m_nId == nTargetId) m_nSelected = row;
  }
  UpdateButtons();
  RefreshList();
  if (m_nSelected >= 0) m_listTargets->scrollToItem(m_listTargets->topLevelItem(m_nSelected));
  if (isMinimized()) showNormal();
  show();
  raise();
  activateWindow();
}

// ---------------------------------------------------------------- seams

void CMainDlg::MonitoringChanged(bool bRunning) {
  m_btnRun->setAccessibleName(bRunning ? "Stop" : "Run");
  m_btnRun->setIcon(QIcon(bRunning ? ":/run_running.svg" : ":/run_stopped.svg"));
  if (bRunning) {
    m_monitorTimer.start();
  } else {
    m_monitorTimer.stop();
  }
}

bool CMainDlg::NotificationsOn() const { return m_pNotices->IsEnabled(); }

void CMainDlg::SynchronizeRequested(const CTarget& source) { SynchronizeGraphs(m_group.m_targets, source); }

void CMainDlg::ExportRequested(const CTarget& source, const HistorySpan& span) {
  ExportHistoryAsCsv(source, span, m_group.m_strBaseDir, *m_services.pClock, m_files, m_prompts);
}

void CMainDlg::GraphOpened() {
  m_nSelected = -1;
  UpdateButtons();
  RefreshList();
}

void CMainDlg::GraphClosed() { m_listTargets->setFocus(); }

// ---------------------------------------------------------------- window events

void CMainDlg::closeEvent(QCloseEvent* event) {
  if (m_group.m_bModified &&
      m_prompts.Show("Changes to current group will be lost.\n\nExit anyway?", "", PromptIcon::question,
                     PromptButtons::yesNo) != PromptAnswer::yes) {
    event->ignore();
    return;
  }
  if (m_scheduler.IsRunning()) OnRunStop();
  // The targets go only once every file is written, or once the user has
  // chosen to lose what could not be; No leaves the program running with
  // the group intact, so that the user can make room and close again.
  if (!m_group.WriteAllTargetFiles() &&
      m_prompts.Show("Some target files could not be saved.\n\nExit anyway and lose their unsaved history?",
                     "", PromptIcon::question, PromptButtons::yesNo) != PromptAnswer::yes) {
    event->ignore();
    return;
  }
  m_group.ReleaseTargets();
  event->accept();
}

void CMainDlg::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  // The window keeps its designed size: a maximise from outside is undone.
  if (event->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMaximized)) {
    setWindowState(windowState() & ~Qt::WindowMaximized);
  }
}
