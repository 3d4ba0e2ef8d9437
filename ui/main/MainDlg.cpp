#include "ui/main/MainDlg.h"

#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QIcon>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QShortcut>
#include <QStringList>
#include <QStyle>
#include <QTreeView>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "engine/target/StoredText.h"
#include "storage/Profile.h"
#include "storage/UserPrompts.h"
#include "ui/dialogs/AboutDlg.h"
#include "ui/dialogs/PreferencesDlg.h"
#include "ui/dialogs/QuickTips.h"
#include "ui/dialogs/WelcomeDlg.h"
#include "ui/graph/GraphWindows.h"
#include "ui/main/AlertMenu.h"
#include "ui/main/ColumnWidths.h"
#include "ui/main/ExportCommands.h"
#include "ui/main/ReportDlg.h"
#include "ui/main/TargetListModel.h"
#include "ui/main/TrayIcon.h"
#include "ui/platform/DialogUnits.h"
#include "ui/platform/MenuKey.h"
#include "ui/platform/QtFileChooser.h"
#include "ui/platform/QtUserPrompts.h"
#include "ui/platform/WebPage.h"
#include "ui/target/TargetDlg.h"

namespace {

constexpr int COLUMN_COUNT = TargetListModel::COLUMN_COUNT;
constexpr int ROW_IMAGE_WIDTH = 55;
constexpr int ROW_IMAGE_HEIGHT = 16;
// The designed width of each column, pixels: the least it is given unless
// the user drags it narrower.
constexpr int COLUMN_WIDTHS[COLUMN_COUNT] = {55, 100, 180, 40, 40, 40, 50};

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
  connect(m_pSession.get(), &MonitorSession::checkpointReported, this, &CMainDlg::ShowCheckpointReport);
  // Monitoring again after an ending without questions: a close asks again.
  connect(m_pSession.get(), &MonitorSession::monitoringChanged, this, [this](bool bRunning) {
    if (bRunning) m_bEndedWithoutAsking = false;
  });
  // The desktop: a click on a notice shows its target, and the tray icon.
  connect(m_pSession.get(), &MonitorSession::targetActivated, this,
          [this](quint64 nTargetId) { ShowTarget(nTargetId); });
  m_pTray = std::make_unique<TrayIcon>([this] { ShowTarget(0); }, [this] { close(); });
  // The tray holds the alerts of every target, before its Quit.
  AddAlertActions(*m_pTray->Menu(), *m_pSession, nullptr, this,
                  m_pTray->Menu()->findChild<QAction*>("trayQuitAction"));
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
  // Nothing at start-up waits for the user: a program started with --run
  // monitors at once, whatever became of the endpoint.
  ShowMetricsStart(m_pSession->StartMetrics());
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
  m_listTargets->viewport()->removeEventFilter(this);
  m_listTargets->removeEventFilter(this);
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

  // What a click on the "Disabled" header does, spelled out (the header
  // alternates between the two).  A menu of its own beside Export rather
  // than under Settings: it acts on the targets, it does not change a
  // setting.
  QMenu* targetsMenu = menuBar()->addMenu("&Targets");
  targetsMenu->setObjectName("targetsMenu");
  m_actEnableAll = targetsMenu->addAction("&Enable All Targets");
  m_actEnableAll->setObjectName("enableAllAction");
  connect(m_actEnableAll, &QAction::triggered, this, [this] { OnEnableAll(true); });
  m_actDisableAll = targetsMenu->addAction("&Disable All Targets");
  m_actDisableAll->setObjectName("disableAllAction");
  connect(m_actDisableAll, &QAction::triggered, this, [this] { OnEnableAll(false); });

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
  // Right clicks reach the viewport, the Menu key and Shift+F10 the list.
  m_listTargets->installEventFilter(this);
  m_listTargets->viewport()->installEventFilter(this);
  m_listTargets->header()->setSectionsClickable(true);
  m_listTargets->header()->setSectionsMovable(false);
  m_listTargets->header()->setStretchLastSection(false);
  m_listTargets->setFrameShadow(QFrame::Sunken);
  m_lblNote = new QLabel(client);
  m_lblNote->setObjectName("noteLabel");
  m_lblNote->setGeometry(du.Rect(10, 221, 340, 9));
  m_lblNote->hide();
  ShowSelectionWithoutFocus();
  SetColumnWidths();
  connect(m_listTargets->header(), &QHeaderView::sectionResized, this, [this] {
    if (m_bSettingColumnWidths) return;
    m_lastColumnWidths = {};  // the user's widths stand from now on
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

  AddShiftF10ForPopupMenus(*this);
  auto* f1 = new QShortcut(QKeySequence(Qt::Key_F1), this);
  connect(f1, &QShortcut::activated, this, [this] { ShowQuickTips(m_prompts, MainWindowQuickTips()); });

  setFixedSize(sizeHint());
  ScrollIfLargerThanScreen(*this);
  UpdateButtons();
}

int CMainDlg::FitColumnWidth(int column) const {
  // Header sections and cells pad their text with the style's margins; a
  // few pixels more keep the text clear of the elision.
  const QHeaderView* header = m_listTargets->header();
  const int headerPadding = 2 * header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header) + 8;
  const int cellPadding = CellPadding();
  const ColumnContents& contents = ContentsOf(column);
  int width = 1;
  for (const QString& title : contents.titles)
    width = std::max(width, header->fontMetrics().horizontalAdvance(title) + headerPadding);
  for (const QString& value : contents.values)
    width = std::max(width, m_listTargets->fontMetrics().horizontalAdvance(value) + cellPadding);
  if (column == 0) width = std::max(width, ROW_IMAGE_WIDTH + cellPadding);
  return width;
}

int CMainDlg::NeededColumnWidth(int column) const {
  return std::max(COLUMN_WIDTHS[column], FitColumnWidth(column));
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

void CMainDlg::FitLastColumnTexts() {
  // The Quality texts, and the Status words with the marks of where the
  // alerts stand ("Unreachable (muted)"), are wider than the Stability
  // figures the last column is made for.  It grows to show them whole, and the room comes from the
  // URL or Description column, down to what its own texts need, so that the
  // list does not have to scroll; leaving the mode gives both their widths back.
  constexpr int TEXT = 2;
  constexpr int RATIO = COLUMN_COUNT - 1;
  if (m_lastColumnWidths.nRatio < 0)
    m_lastColumnWidths = {m_listTargets->columnWidth(TEXT), m_listTargets->columnWidth(RATIO)};
  const int ratio = std::max(m_lastColumnWidths.nRatio, std::min(TextsWidth(RATIO), MAX_COLUMN_WIDTH));
  const QHeaderView* header = m_listTargets->header();
  const int title =
      header->fontMetrics().horizontalAdvance(m_pList->headerData(TEXT, Qt::Horizontal).toString()) +
      2 * header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header) + 8;
  const int spare = std::max(0, m_lastColumnWidths.nText - std::max(TextsWidth(TEXT), title));
  const int text = m_lastColumnWidths.nText - std::min(ratio - m_lastColumnWidths.nRatio, spare);
  m_bSettingColumnWidths = true;
  if (m_listTargets->columnWidth(TEXT) != text) m_listTargets->setColumnWidth(TEXT, text);
  if (m_listTargets->columnWidth(RATIO) != ratio) m_listTargets->setColumnWidth(RATIO, ratio);
  m_bSettingColumnWidths = false;
}

void CMainDlg::EndLastColumnTexts() {
  if (m_lastColumnWidths.nRatio < 0) return;
  m_bSettingColumnWidths = true;
  m_listTargets->setColumnWidth(2, m_lastColumnWidths.nText);
  m_listTargets->setColumnWidth(COLUMN_COUNT - 1, m_lastColumnWidths.nRatio);
  m_bSettingColumnWidths = false;
  m_lastColumnWidths = {};
}

void CMainDlg::SetColumnWidths() {
  std::string stored;
  if (CProfile().Contains("Settings", COLUMN_WIDTHS_SETTING)) {
    CProfile().GetOrCreateString("Settings", COLUMN_WIDTHS_SETTING, "", stored);
  }
  const QString text = QString::fromStdString(stored);
  const StoredColumnWidths remembered =
      ReadColumnWidths(text, COLUMN_COUNT, AverageCharWidth(m_listTargets->font()));
  m_bSettingColumnWidths = true;
  for (int c = 0; c < COLUMN_COUNT; ++c) {
    // A width remembered in another font may have become too narrow for the
    // titles and values; it is widened, never narrowed.
    const int width = remembered.widths[static_cast<size_t>(c)];
    m_listTargets->setColumnWidth(c, width > 0 ? std::max(width, FitColumnWidth(c)) : NeededColumnWidth(c));
  }
  m_bSettingColumnWidths = false;
  // Pixels of an earlier version were read in today's font: kept from now
  // on in characters, so that they follow the next change of font.
  if (remembered.bPixels &&
      std::any_of(remembered.widths.begin(), remembered.widths.end(), [](int width) { return width > 0; })) {
    SaveColumnWidths();
  }
}

void CMainDlg::SaveColumnWidths() {
  std::vector<int> widths(COLUMN_COUNT);
  for (int c = 0; c < COLUMN_COUNT; ++c) widths[static_cast<size_t>(c)] = m_listTargets->columnWidth(c);
  CProfile().WriteString("Settings", COLUMN_WIDTHS_SETTING,
                         ColumnWidthsText(widths, AverageCharWidth(m_listTargets->font())).toStdString());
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
  if (after.strMetricsListen != before.strMetricsListen)
    ShowMetricsStart(m_pSession->MetricsSettingChanged());
}

void CMainDlg::ShowMetricsStart(const MonitorSession::MetricsStart& start) {
  if (!start.strError.empty()) std::fprintf(stderr, "quillmere: %s\n", start.strError.c_str());
  if (!start.strWarning.empty()) std::fprintf(stderr, "quillmere: warning: %s\n", start.strWarning.c_str());
  m_strMetricsProblem = start.strError;
  ShowNote();
}

void CMainDlg::ShowCheckpointReport(const CheckpointReport& report) {
  std::fprintf(stderr, "quillmere: %s", CheckpointReportText(report).c_str());
  ShowNote();
}

void CMainDlg::ShowNote() {
  QStringList notes;
  if (const std::string trouble = m_pSession->CheckpointTrouble(); !trouble.empty())
    notes << "Checkpoint failed: " + ShownText(trouble);
  if (!m_strMetricsProblem.empty()) notes << ShownText(m_strMetricsProblem);
  const QString note = notes.join('\n');
  m_lblNote->setToolTip(note);
  m_lblNote->setText(m_lblNote->fontMetrics().elidedText(QString(note).replace('\n', "; "), Qt::ElideRight,
                                                         m_lblNote->width()));
  m_lblNote->setVisible(!note.isEmpty());
}

void CMainDlg::OnExportHistory() {
  const CGroup& group = m_pSession->Group();
  if (!group.m_targets.IsValidIndex(m_nSelected)) return;
  const CTarget& target = group.m_targets[m_nSelected];
  if (target.IsHistoryEmpty()) return;
  ExportHistoryAsCsv(target, HistorySpan{}, m_pSession->Clock(), m_files, m_prompts);
}

void CMainDlg::OnExportStatistics() {
  const CGroup& group = m_pSession->Group();
  if (group.m_targets.m_nTargets == 0) return;
  ExportStatisticsAsCsv(group.m_targets, group.m_strGroupPath, m_pSession->Clock(), m_files, m_prompts);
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

void CMainDlg::SetTargetEnabled(CTarget& target, bool bEnabled) {
  m_pSession->SetTargetEnabled(target, bEnabled);
}

void CMainDlg::OnDblClick() {
  const QModelIndex current = m_listTargets->currentIndex();
  const int row = current.isValid() ? current.row() : -1;
  TargetList& targets = m_pSession->Group().m_targets;
  if (targets.IsValidIndex(row)) SetTargetEnabled(targets[row], !targets[row].m_bEnabled);
  UpdateButtons();
  RefreshList();
}

void CMainDlg::OnEnableAll(bool bEnabled) {
  TargetList& targets = m_pSession->Group().m_targets;
  for (int i = 0; i < targets.m_nTargets; ++i) SetTargetEnabled(targets[i], bEnabled);
  m_bEnableAllNext = !bEnabled;
  UpdateButtons();
  RefreshList();
}

void CMainDlg::OnColumnClick(int column) {
  if (column == 0) {
    OnEnableAll(m_bEnableAllNext);
    return;
  }
  m_pList->CycleColumnMode(column);
  if (m_pList->m_nRatioColumnMode == TargetListModel::STABILITY) EndLastColumnTexts();
  UpdateButtons();
  RefreshList();
}

void CMainDlg::SelectRow(int row) {
  m_nSelected = m_pSession->Targets().IsValidIndex(row) ? row : -1;
  UpdateButtons();
  RefreshList();
}

bool CMainDlg::OnListKey(const QKeyEvent& key) {
  if ((key.modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
  const QModelIndex current = m_listTargets->currentIndex();
  if (!current.isValid()) return false;
  const bool bOurs = key.key() == Qt::Key_Space || key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter;
  // A key held down toggles once, not once per repeat into the history.
  if (bOurs && key.isAutoRepeat()) return true;
  switch (key.key()) {
    case Qt::Key_Space: OnDblClick(); return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      SelectRow(current.row());
      OnProperties();
      return true;
    default: return false;
  }
}

void CMainDlg::OnListContextMenu(const QContextMenuEvent& request, bool bOnViewport) {
  QWidget* viewport = m_listTargets->viewport();
  if (request.reason() == QContextMenuEvent::Mouse) {
    // The row under the pointer, or none beside the rows; a click on the
    // header leaves the selection as it is.
    const QPoint pos = bOnViewport ? request.pos() : viewport->mapFrom(m_listTargets, request.pos());
    if (viewport->rect().contains(pos)) SelectRow(m_listTargets->indexAt(pos).row());
    OnTargetMenu(request.globalPos());
    return;
  }
  // The keyboard's request: the selected row, else the focused one, just
  // below its image.
  const QModelIndex current = m_listTargets->currentIndex();
  SelectRow(m_nSelected >= 0 || !current.isValid() ? m_nSelected : current.row());
  QPoint at(5, 5);
  if (m_nSelected >= 0) {
    const QRect row = m_listTargets->visualRect(m_pList->index(m_nSelected, 0));
    at = QPoint(row.left() + 5, row.bottom());
  }
  OnTargetMenu(viewport->mapToGlobal(at));
}

QAction* CMainDlg::CommandMenu::Add(const QString& text, const char* name, bool bEnabled,
                                    std::function<void()> command) {
  QAction* action = pMenu->addAction(text);
  action->setObjectName(name);
  action->setEnabled(bEnabled);
  commands[action] = std::move(command);
  return action;
}

CMainDlg::CommandMenu CMainDlg::CreateTargetMenu() {
  CommandMenu menu;
  menu.pMenu = std::make_unique<QMenu>(this);
  menu.pMenu->setObjectName("targetMenu");
  const TargetList& targets = m_pSession->Targets();
  const bool bSelected = targets.IsValidIndex(m_nSelected);
  const bool bHistory = bSelected && !targets[m_nSelected].IsHistoryEmpty();
  const bool bEnabled = bSelected && targets[m_nSelected].m_bEnabled;
  // The selected target: the same commands as Space (a double click),
  // Enter and the buttons.
  const int row = m_nSelected;
  menu.Add(bEnabled ? "&Disable\tSpace" : "&Enable\tSpace", "toggleTargetAction", bSelected, [this, row] {
    TargetList& group = m_pSession->Group().m_targets;
    if (group.IsValidIndex(row)) SetTargetEnabled(group[row], !group[row].m_bEnabled);
    UpdateButtons();
    RefreshList();
  });
  menu.Add("&Properties...\tEnter", "propertiesAction", bSelected, [this] { OnProperties(); });
  menu.Add("&Graph...", "graphAction", bHistory, [this] { OnGraph(); });
  menu.Add("&Clear History...", "clearHistoryAction", bSelected, [this] { OnClearHistory(); });
  menu.Add("E&xport History as CSV...", "exportTargetHistoryAction", bHistory, [this] { OnExportHistory(); });
  if (bSelected) AddAlertCommands(menu, targets[m_nSelected]);
  // The whole group, as the "Disabled" header.
  menu.pMenu->addSeparator();
  menu.Add("Enable &All", "enableAllTargetsAction", targets.m_nTargets > 0, [this] { OnEnableAll(true); });
  menu.Add("Disable A&ll", "disableAllTargetsAction", targets.m_nTargets > 0, [this] { OnEnableAll(false); });
  return menu;
}

void CMainDlg::OnTargetMenu(const QPoint& at) {
  CommandMenu menu = CreateTargetMenu();
  QAction* chosen = m_services.menuRunner ? m_services.menuRunner(*menu.pMenu, at) : menu.pMenu->exec(at);
  const auto command = menu.commands.find(chosen);
  if (command == menu.commands.end()) return;
  const std::function<void()> run = command->second;
  menu.pMenu.reset();
  run();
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
  m_actEnableAll->setEnabled(targets.m_nTargets > 0);
  m_actDisableAll->setEnabled(targets.m_nTargets > 0);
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
  if (m_pList->m_nRatioColumnMode != TargetListModel::STABILITY) FitLastColumnTexts();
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
  ExportHistoryAsCsv(source, span, m_pSession->Clock(), m_files, m_prompts);
}

void CMainDlg::GraphOpened() {
  m_nSelected = -1;
  UpdateButtons();
  RefreshList();
}

void CMainDlg::GraphClosed() { m_listTargets->setFocus(); }

// ---------------------------------------------------------------- window events

bool CMainDlg::EndWithoutAsking() {
  std::vector<TargetFileFailure> failures;
  const bool bWritten = m_pSession->End(&failures);
  for (const TargetFileFailure& failure : failures) {
    std::fprintf(stderr, "quillmere: could not write %s: %s\n", failure.strPath.c_str(),
                 failure.strError.c_str());
  }
  m_bEndedWithoutAsking = true;
  return bWritten;
}

bool CMainDlg::NeedsEnding() const {
  return m_pSession->Targets().m_nTargets > 0 && (!m_bEndedWithoutAsking || m_pSession->IsRunning());
}

void CMainDlg::closeEvent(QCloseEvent* event) {
  // After an ending without questions (the session manager ends the program
  // once the files are written) nobody is there to answer.
  if (m_bEndedWithoutAsking && !m_pSession->IsRunning()) {
    m_pSession->ReleaseGroup();
    event->accept();
    return;
  }
  if (m_pSession->Group().m_bModified &&
      m_prompts.Show("Changes to current group will be lost.\n\nExit anyway?", "", PromptIcon::question,
                     PromptButtons::yesNo) != PromptAnswer::yes) {
    event->ignore();
    return;
  }
  // Stop (a stop event for every target) and every target file written.
  // The targets go only once every file is written, or once the user has
  // chosen to lose what could not be; No leaves the program as it was, the
  // group intact and monitoring on again if it was on, so that the user can
  // make room and close again.
  const bool bWasRunning = m_pSession->IsRunning();
  if (!m_pSession->End() &&
      m_prompts.Show("Some target files could not be saved.\n\nExit anyway and lose their unsaved history?",
                     "", PromptIcon::question, PromptButtons::yesNo) != PromptAnswer::yes) {
    if (bWasRunning && !m_pSession->IsRunning()) m_pSession->OnRunStop();
    event->ignore();
    return;
  }
  m_pSession->ReleaseGroup();
  event->accept();
}

bool CMainDlg::eventFilter(QObject* watched, QEvent* event) {
  if (m_listTargets != nullptr && (watched == m_listTargets || watched == m_listTargets->viewport())) {
    if (event->type() == QEvent::ContextMenu) {
      OnListContextMenu(*static_cast<QContextMenuEvent*>(event), watched != m_listTargets);
      return true;
    }
    if (event->type() == QEvent::KeyPress && watched == m_listTargets &&
        OnListKey(*static_cast<QKeyEvent*>(event))) {
      return true;
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

void CMainDlg::ShowSelectionWithoutFocus() {
  // The selection shows as clearly while the list lacks the focus, so that
  // the refresh never has to take the focus for it; in the colours of the
  // desktop's palette, also after the desktop changes it (a dark theme).
  // Only these two roles are the list's own; it takes every other one from
  // the window.  The window's palette is the new one when it hears of a
  // change, before its children do.
  QPalette palette;
  for (QPalette::ColorRole role : {QPalette::Highlight, QPalette::HighlightedText})
    palette.setColor(QPalette::Inactive, role, this->palette().color(QPalette::Active, role));
  m_listTargets->setPalette(palette);
}

void CMainDlg::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  if (event->type() == QEvent::PaletteChange && m_listTargets != nullptr) ShowSelectionWithoutFocus();
  // The window keeps its designed size: a maximise from outside is undone.
  if (event->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMaximized)) {
    setWindowState(windowState() & ~Qt::WindowMaximized);
  }
}

void CMainDlg::AddAlertCommands(CommandMenu& menu, const CTarget& target) {
  // What holds the selected target's alerts.
  menu.pMenu->addSeparator();
  for (AlertCommand& command : AddAlertItems(*menu.pMenu, *m_pSession, &target, this))
    menu.commands[command.pAction] = std::move(command.run);
}
