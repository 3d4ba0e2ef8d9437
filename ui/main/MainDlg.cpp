#include "ui/main/MainDlg.h"

#include <QCloseEvent>
#include <QHeaderView>
#include <QIcon>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QShortcut>
#include <QStringList>
#include <QStyle>
#include <QTreeView>
#include <algorithm>

#include "engine/target/StoredText.h"
#include "storage/Profile.h"
#include "storage/UserPrompts.h"
#include "ui/dialogs/AboutDlg.h"
#include "ui/dialogs/PreferencesDlg.h"
#include "ui/dialogs/QuickTips.h"
#include "ui/dialogs/WelcomeDlg.h"
#include "ui/graph/GraphWindows.h"
#include "ui/main/ExportCommands.h"
#include "ui/main/ReportDlg.h"
#include "ui/main/TargetListModel.h"
#include "ui/main/TrayIcon.h"
#include "ui/platform/DialogUnits.h"
#include "ui/platform/QtFileChooser.h"
#include "ui/platform/QtUserPrompts.h"
#include "ui/platform/WebPage.h"
#include "ui/target/TargetDlg.h"

namespace {

constexpr int COLUMN_COUNT = TargetListModel::COLUMN_COUNT;
constexpr int ROW_IMAGE_WIDTH = 55;
constexpr int ROW_IMAGE_HEIGHT = 16;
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
      {{"Stability", "Status", "Quality"}, {"100.0 %", "!! 99.9 %", "Critical", "---"}},
  };
  return contents[column];
}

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

}  // namespace

CMainDlg::CMainDlg() : CMainDlg(Services()) {}

CMainDlg::CMainDlg(Services services)
    : m_services(std::move(services)),
      m_pOwnPrompts(m_services.pPrompts == nullptr ? std::make_unique<QtUserPrompts>(this) : nullptr),
      m_pOwnFiles(m_services.pFiles == nullptr ? std::make_unique<QtFileChooser>(this) : nullptr),
      m_prompts(m_services.pPrompts != nullptr ? *m_services.pPrompts : *m_pOwnPrompts),
      m_files(m_services.pFiles != nullptr ? *m_services.pFiles : *m_pOwnFiles) {
  // The session speaks through the window's message boxes.
  MonitorSession::Services sessionServices = m_services;
  sessionServices.pPrompts = &m_prompts;
  if (!m_services.runTargetDialog) {
    m_services.runTargetDialog = [this](CTarget& target) {
      MonitorSession& session = *m_pSession;
      TargetDlgContext context;
      context.pTargets = &session.Group().m_targets;
      context.pPinger = &session.Pinger();
      context.pPrompts = &m_prompts;
      context.pFiles = &m_files;
      context.pSound = &session.Sound();
      context.pClock = &session.Clock();
      // The Send Email controls follow the machine as it is now.
      context.strMailProblem = MailProgramProblem(session.LookUpMailProgram());
      context.bMapiAvailable = session.MapiAvailable();
      context.strTargetsDir = session.Group().m_strTargetsDir;
      context.strWavDir = session.Group().m_strWavDir;
      context.pParent = this;
      return RunTargetDialog(target, context);
    };
  }

  // The start-up steps, in their order.  The session chooses its services,
  // creates the working folders and looks the mail program up.
  m_pSession = std::make_unique<MonitorSession>(std::move(sessionServices));
  m_pList = std::make_unique<TargetListModel>(*m_pSession);
  CreateControls();  // the window, its menus, the Run button images, the list and its columns
  connect(m_pSession.get(), &MonitorSession::buttonsChanged, this, &CMainDlg::UpdateButtons);
  connect(m_pSession.get(), &MonitorSession::rowsChanged, this, &CMainDlg::RefreshList);
  connect(m_pSession.get(), &MonitorSession::monitoringChanged, this, &CMainDlg::ShowMonitoring);
  // The desktop: a click on a notice shows its target, and the tray icon.
  connect(m_pSession.get(), &MonitorSession::targetActivated, this,
          [this](quint64 nTargetId) { ShowTarget(nTargetId); });
  m_pTray = std::make_unique<TrayIcon>([this] { ShowTarget(0); }, [this] { close(); });
  {
    const Preferences preferences = ReadPreferences();
    m_pSession->SetNotificationsEnabled(preferences.bNotifications);
    m_pTray->SetWanted(preferences.bTrayIcon);
  }
  setWindowTitle(QString::fromStdString("Quillmere V" + AppVersionText() + "  "));
  if (m_pSession->OpenFirstGroup()) SetTitleAfterLoad();
  m_bEnableAllNext = true;
  m_nSelected = -1;
  UpdateButtons();
  RefreshList();
  m_pSession->StartMetrics();
  int skip = 0;
  CProfile().GetOrCreateInt("Settings", "Skip Welcome", 0, skip);
  m_bSkipWelcome = skip != 0;
  m_welcomeTimer.setSingleShot(true);
  m_welcomeTimer.setInterval(1000);
  connect(&m_welcomeTimer, &QTimer::timeout, this, &CMainDlg::ShowWelcome);
  if (!m_bSkipWelcome) m_welcomeTimer.start();
}

CMainDlg::~CMainDlg() {
  if (m_columnWidthsSaver.isActive()) SaveColumnWidths();  // a drag just before the end
  // Graph windows belong to their targets; close them while the window still exists.
  CGroup& group = m_pSession->Group();
  for (int i = 0; i < group.m_targets.m_nTargets; ++i) group.m_targets[i].CloseGraph();
  m_pSession->disconnect(this);
  // The view goes before the model it shows.
  delete m_listTargets;
  m_listTargets = nullptr;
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
  m_actAvailabilityReport = AddAvailabilityReportAction(*exportMenu);
  connect(m_actAvailabilityReport, &QAction::triggered, this, &CMainDlg::OnAvailabilityReport);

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

  m_listTargets = new QTreeView(client);
  m_listTargets->setObjectName("targetList");
  m_listTargets->setGeometry(du.Rect(10, 15, 340, 205));
  m_listTargets->setModel(m_pList.get());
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
    if (m_bSettingColumnWidths) return;
    m_qualityWidths = {};  // the user's widths stand from now on
    m_columnWidthsSaver.start();
  });
  m_columnWidthsSaver.setSingleShot(true);
  m_columnWidthsSaver.setInterval(300);
  connect(&m_columnWidthsSaver, &QTimer::timeout, this, &CMainDlg::SaveColumnWidths);
  connect(m_listTargets->header(), &QHeaderView::sectionClicked, this, &CMainDlg::OnColumnClick);
  connect(m_listTargets->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &CMainDlg::OnItemChanged);
  connect(m_listTargets, &QTreeView::doubleClicked, this, [this] { OnDblClick(); });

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
  const int width = std::min(TextsWidth(1), MAX_COLUMN_WIDTH);
  if (width <= m_listTargets->columnWidth(1)) return;
  m_bSettingColumnWidths = true;
  m_listTargets->setColumnWidth(1, width);
  m_bSettingColumnWidths = false;
}

int CMainDlg::TextsWidth(int column) const {
  int width = 0;
  for (int row = 0; row < m_pList->rowCount(); ++row) {
    width = std::max(
        width, m_listTargets->fontMetrics().horizontalAdvance(m_pList->index(row, column).data().toString()));
  }
  return width + CellPadding();
}

void CMainDlg::FitQualityColumn() {
  // The Quality texts are wider than the Stability figures the last column
  // is made for.  It grows to show them whole, and the room comes from the
  // URL or Description column, down to what its own texts need, so that the
  // list does not have to scroll; leaving the mode gives both their widths back.
  constexpr int TEXT = 2;
  constexpr int RATIO = COLUMN_COUNT - 1;
  if (m_qualityWidths.nRatio < 0)
    m_qualityWidths = {m_listTargets->columnWidth(TEXT), m_listTargets->columnWidth(RATIO)};
  const int ratio = std::max(m_qualityWidths.nRatio, std::min(TextsWidth(RATIO), MAX_COLUMN_WIDTH));
  const QHeaderView* header = m_listTargets->header();
  const int title =
      header->fontMetrics().horizontalAdvance(m_pList->headerData(TEXT, Qt::Horizontal).toString()) +
      2 * header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header) + 8;
  const int spare = std::max(0, m_qualityWidths.nText - std::max(TextsWidth(TEXT), title));
  const int text = m_qualityWidths.nText - std::min(ratio - m_qualityWidths.nRatio, spare);
  m_bSettingColumnWidths = true;
  if (m_listTargets->columnWidth(TEXT) != text) m_listTargets->setColumnWidth(TEXT, text);
  if (m_listTargets->columnWidth(RATIO) != ratio) m_listTargets->setColumnWidth(RATIO, ratio);
  m_bSettingColumnWidths = false;
}

void CMainDlg::EndQualityWidths() {
  if (m_qualityWidths.nRatio < 0) return;
  m_bSettingColumnWidths = true;
  m_listTargets->setColumnWidth(2, m_qualityWidths.nText);
  m_listTargets->setColumnWidth(COLUMN_COUNT - 1, m_qualityWidths.nRatio);
  m_bSettingColumnWidths = false;
  m_qualityWidths = {};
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

void CMainDlg::ShowWelcome() {
  m_welcomeTimer.stop();
  CWelcomeDlg welcome;
  welcome.exec();
  CProfile().WriteInt("Settings", "Skip Welcome", welcome.m_bDontShowAgain ? 1 : 0);
}

void CMainDlg::SetTitleAfterLoad() {
  setWindowTitle(
      ShownText("Quillmere V" + AppVersionText() + ", " + FileNameOf(m_pSession->Group().m_strGroupPath)));
}

void CMainDlg::SetTitleAfterSave() {
  setWindowTitle(
      ShownText("Quillmere V" + AppVersionText() + ",   " + FileTitleOf(m_pSession->Group().m_strGroupPath)));
}

// ---------------------------------------------------------------- group commands

void CMainDlg::OnLoadGroup() {
  CGroup& group = m_pSession->Group();
  if (group.m_bModified && m_prompts.Show("Changes to current group will be lost.\n\nContinue loading?", "",
                                          PromptIcon::question, PromptButtons::yesNo) != PromptAnswer::yes) {
    return;
  }
  const std::string path = m_files.OpenFile(group.m_strGroupsDir + "*.qgf", "qgf");
  if (path.empty()) return;
  if (m_pSession->LoadGroup(path)) {
    SetTitleAfterLoad();
    m_bEnableAllNext = true;
    m_nSelected = -1;
  }
  UpdateButtons();
  RefreshList();
}

void CMainDlg::OnSaveGroup() {
  CGroup& group = m_pSession->Group();
  if (group.m_targets.m_nTargets == 0) return;
  const std::string initial =
      group.m_strGroupPath.empty() ? group.m_strGroupsDir + "*.qgf" : group.m_strGroupPath;
  const std::string path = m_files.SaveFile(initial, "qgf");
  if (path.empty()) return;
  if (group.SaveGroup(path)) SetTitleAfterSave();
  UpdateButtons();
  RefreshList();
}

void CMainDlg::OnAddTarget() {
  CGroup& group = m_pSession->Group();
  group.PrepareNewTarget();
  if (m_services.runTargetDialog(group.m_newTarget)) group.AddNewTarget();
  UpdateButtons();
  RefreshList();
}

void CMainDlg::OnRemoveTarget() {
  if (!m_pSession->Targets().IsValidIndex(m_nSelected)) return;
  if (m_pSession->RemoveTarget(m_nSelected)) {
    if (m_pSession->Targets().m_nTargets == 0) m_bEnableAllNext = true;
    m_nSelected = -1;
  }
  UpdateButtons();
  RefreshList();
}

// ---------------------------------------------------------------- target commands

void CMainDlg::OnProperties() {
  CGroup& group = m_pSession->Group();
  if (!group.m_targets.IsValidIndex(m_nSelected)) return;
  CTarget& target = group.m_targets[m_nSelected];
  // While the dialog is open the scheduler keeps its statistics current.
  m_pSession->SetDialogTarget(m_nSelected);
  const std::string fileName = target.m_strFileName;
  const std::string address = target.m_strIpAddress;
  const bool bOk = m_services.runTargetDialog(target);
  m_pSession->SetDialogTarget(-1);
  // A ping in flight to the old address says nothing about the new one.
  if (target.m_strIpAddress != address) m_pSession->CancelPing(target);
  if (bOk) {
    group.SaveTargetFile(target);
    // A Ping Test answered from another address moved the target to a new
    // file: the group file must be saved again to list it.
    if (target.m_strFileName != fileName) group.m_bModified = true;
  }
  UpdateButtons();
  RefreshList();
}

void CMainDlg::OnGraph() {
  CGroup& group = m_pSession->Group();
  if (!group.m_targets.IsValidIndex(m_nSelected)) return;
  OpenGraph(group.m_targets[m_nSelected], m_pSession->IsRunning(), *this);
}

void CMainDlg::OnClearHistory() {
  CGroup& group = m_pSession->Group();
  if (!group.m_targets.IsValidIndex(m_nSelected)) return;
  CTarget& target = group.m_targets[m_nSelected];
  if (m_prompts.Show("Clear all data logged for this target?", target.GetDisplayName(), PromptIcon::question,
                     PromptButtons::yesNo) == PromptAnswer::yes) {
    target.ClearHistory();
  }
  UpdateButtons();
  RefreshList();
}

void CMainDlg::OnRunStop() { m_pSession->OnRunStop(); }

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
  // dialog and the e-mail test; the session's own view follows here.
  m_pSession->LookUpMailProgram();
  m_pSession->SetNotificationsEnabled(after.bNotifications);
  m_pTray->SetWanted(after.bTrayIcon);
  RefreshList();
  // The address just chosen wins over the command line's for the rest of the run.
  if (after.strMetricsListen != before.strMetricsListen) m_pSession->MetricsSettingChanged();
}

void CMainDlg::OnExportHistory() {
  const CGroup& group = m_pSession->Group();
  if (!group.m_targets.IsValidIndex(m_nSelected)) return;
  const CTarget& target = group.m_targets[m_nSelected];
  if (target.IsHistoryEmpty()) return;
  ExportHistoryAsCsv(target, HistorySpan{}, group.m_strBaseDir, m_pSession->Clock(), m_files, m_prompts);
}

void CMainDlg::OnExportStatistics() {
  const CGroup& group = m_pSession->Group();
  if (group.m_targets.m_nTargets == 0) return;
  ExportStatisticsAsCsv(group.m_targets, group.m_strGroupPath, group.m_strBaseDir, m_pSession->Clock(),
                        m_files, m_prompts);
}

void CMainDlg::OnAvailabilityReport() {
  if (m_pSession->Targets().m_nTargets == 0) return;
  ExportAvailabilityReport(*m_pSession, m_files, m_prompts, this);
}

// ---------------------------------------------------------------- the list

void CMainDlg::OnItemChanged() {
  // The selection that RefreshList sets again is no change of the user's.
  if (m_bRefreshing) return;
  const QModelIndexList selected = m_listTargets->selectionModel()->selectedRows();
  m_nSelected = selected.isEmpty() ? -1 : selected.front().row();
  UpdateButtons();
}

void CMainDlg::OnDblClick() {
  const QModelIndex current = m_listTargets->currentIndex();
  const int row = current.isValid() ? current.row() : -1;
  TargetList& targets = m_pSession->Group().m_targets;
  if (targets.IsValidIndex(row)) {
    CTarget& target = targets[row];
    m_pSession->SetTargetEnabled(target, !target.m_bEnabled);
  }
  UpdateButtons();
  RefreshList();
}

void CMainDlg::OnColumnClick(int column) {
  if (column == 0) {
    TargetList& targets = m_pSession->Group().m_targets;
    for (int i = 0; i < targets.m_nTargets; ++i) {
      m_pSession->SetTargetEnabled(targets[i], m_bEnableAllNext);
    }
    m_bEnableAllNext = !m_bEnableAllNext;
  } else {
    m_pList->CycleColumnMode(column);
  }
  if (m_pList->m_nRatioColumnMode != TargetListModel::QUALITY) EndQualityWidths();
  UpdateButtons();
  RefreshList();
}

void CMainDlg::UpdateButtons() {
  const TargetList& targets = m_pSession->Targets();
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
  m_actAvailabilityReport->setEnabled(targets.m_nTargets > 0);
}

void CMainDlg::RefreshList() {
  // The model tells the view only about the rows that changed, and the
  // selection is set only where it differs, so the list neither flickers
  // nor scrolls.
  m_bRefreshing = true;
  const bool bAddressChanged = m_pList->Refresh();
  QItemSelectionModel& selection = *m_listTargets->selectionModel();
  const QModelIndexList selected = selection.selectedRows();
  const int nShownSelected = selected.isEmpty() ? -1 : selected.front().row();
  if (m_nSelected >= 0 && m_nSelected < m_pList->rowCount()) {
    const QModelIndex index = m_pList->index(m_nSelected, 0);
    if (nShownSelected != m_nSelected || selected.size() != 1) {
      selection.select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    if (m_listTargets->currentIndex().row() != m_nSelected) {
      selection.setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    }
  } else if (!selected.isEmpty()) {
    selection.clearSelection();
  }
  m_bRefreshing = false;
  if (bAddressChanged) WidenAddressColumn();
  if (m_pList->m_nRatioColumnMode == TargetListModel::QUALITY) FitQualityColumn();
  // The focus stays where the user put it: a refresh after a monitoring
  // pass must not pull it off the button the user is on.
  m_pTray->Update(TrayStateOf(m_pSession->Targets(), m_pSession->IsRunning()));
}

void CMainDlg::ShowTarget(uint64_t nTargetId) {
  const TargetList& targets = m_pSession->Targets();
  for (int row = 0; nTargetId != 0 && row < targets.m_nTargets; ++row) {
    if (targets.IsValidIndex(row) && targets[row].m_nId == nTargetId) m_nSelected = row;
  }
  UpdateButtons();
  RefreshList();
  if (m_nSelected >= 0) m_listTargets->scrollTo(m_pList->index(m_nSelected, 0));
  if (isMinimized()) showNormal();
  show();
  raise();
  activateWindow();
}

// ---------------------------------------------------------------- seams

void CMainDlg::ShowMonitoring(bool bRunning) {
  m_btnRun->setAccessibleName(bRunning ? "Stop" : "Run");
  m_btnRun->setIcon(QIcon(bRunning ? ":/run_running.svg" : ":/run_stopped.svg"));
}

void CMainDlg::SynchronizeRequested(const CTarget& source) {
  SynchronizeGraphs(m_pSession->Group().m_targets, source);
}

void CMainDlg::ExportRequested(const CTarget& source, const HistorySpan& span) {
  ExportHistoryAsCsv(source, span, m_pSession->Group().m_strBaseDir, m_pSession->Clock(), m_files, m_prompts);
}

void CMainDlg::GraphOpened() {
  m_nSelected = -1;
  UpdateButtons();
  RefreshList();
}

void CMainDlg::GraphClosed() { m_listTargets->setFocus(); }

// ---------------------------------------------------------------- window events

void CMainDlg::closeEvent(QCloseEvent* event) {
  if (m_pSession->Group().m_bModified &&
      m_prompts.Show("Changes to current group will be lost.\n\nExit anyway?", "", PromptIcon::question,
                     PromptButtons::yesNo) != PromptAnswer::yes) {
    event->ignore();
    return;
  }
  // Stop (a stop event for every target) and every target file written.
  // The targets go only once every file is written, or once the user has
  // chosen to lose what could not be; No leaves the program running with
  // the group intact, so that the user can make room and close again.
  if (!m_pSession->End() &&
      m_prompts.Show("Some target files could not be saved.\n\nExit anyway and lose their unsaved history?",
                     "", PromptIcon::question, PromptButtons::yesNo) != PromptAnswer::yes) {
    event->ignore();
    return;
  }
  m_pSession->ReleaseGroup();
  event->accept();
}

void CMainDlg::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  // The window keeps its designed size: a maximise from outside is undone.
  if (event->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMaximized)) {
    setWindowState(windowState() & ~Qt::WindowMaximized);
  }
}
