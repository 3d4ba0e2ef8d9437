#include "ui/main/TargetListModel.h"

#include <QBrush>
#include <QColor>
#include <QDateTime>
#include <QIcon>
#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "engine/target/StoredText.h"
#include "engine/target/Target.h"
#include "session/MonitorSession.h"
#include "session/QtMailer.h"

namespace {

const char* const ROW_IMAGES[4] = {":/row_disabled.svg", ":/row_enabled.svg", ":/row_disabled_sent.svg",
                                   ":/row_enabled_sent.svg"};
const char* const VALUE_TITLES[4] = {"Min", "Avg", "Max", "Last"};
constexpr int STATUS_COLUMN = 6;

// How a Status cell of a target in failure mode stands out; its text stays "FAIL".
const QColor FAIL_CELL_BACKGROUND(0xc6, 0x28, 0x28);
const QColor FAIL_CELL_TEXT(Qt::white);

// A stored text as the list shows it.
QString ShownText(const std::string& stored) { return QString::fromStdString(StoredTextToUtf8(stored)); }

const QIcon& RowIcon(int image) {
  // Made on first use: an icon needs the application object.
  static const std::array<QIcon, 4> icons = {QIcon(ROW_IMAGES[0]), QIcon(ROW_IMAGES[1]), QIcon(ROW_IMAGES[2]),
                                             QIcon(ROW_IMAGES[3])};
  return icons[static_cast<size_t>(image)];
}

}  // namespace

TargetListModel::TargetListModel(const MonitorSession& session, QObject* parent)
    : QAbstractTableModel(parent), m_session(session) {}

int TargetListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int TargetListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : COLUMN_COUNT;
}

QVariant TargetListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount() || index.column() >= COLUMN_COUNT) return {};
  const Shown& row = m_rows[static_cast<size_t>(index.row())];
  const int column = index.column();
  switch (role) {
    case Qt::DisplayRole: return column == 0 ? QVariant() : QVariant(row.texts[static_cast<size_t>(column)]);
    case Qt::DecorationRole:
      return column == 0 && row.nImage >= 0 ? QVariant(RowIcon(row.nImage)) : QVariant();
    case Qt::BackgroundRole:
      return column == STATUS_COLUMN && row.bFailing ? QVariant(QBrush(FAIL_CELL_BACKGROUND)) : QVariant();
    case Qt::ForegroundRole:
      return column == STATUS_COLUMN && row.bFailing ? QVariant(QBrush(FAIL_CELL_TEXT)) : QVariant();
    case Qt::ToolTipRole: return row.strTip.isEmpty() ? QVariant() : QVariant(row.strTip);
    default: return {};
  }
}

QVariant TargetListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  switch (section) {
    case 0: return QString("Disabled");
    case 1: return QString("IP Address");
    case 2: return QString(m_nTextColumnMode == 0 ? "URL" : "Description");
    case 3:
    case 4:
    case 5: return QString(VALUE_TITLES[m_nValueColumnMode[static_cast<size_t>(section - 3)]]);
    case 6: return QString(m_nRatioColumnMode == 0 ? "Stability" : "Status");
    default: return {};
  }
}

void TargetListModel::CycleColumnMode(int column) {
  switch (column) {
    case 2: m_nTextColumnMode = (m_nTextColumnMode + 1) % 2; break;
    case 3:
    case 4:
    case 5: {
      int& mode = m_nValueColumnMode[static_cast<size_t>(column - 3)];
      mode = (mode + 1) % 4;
      break;
    }
    case 6: m_nRatioColumnMode = (m_nRatioColumnMode + 1) % 2; break;
    default: return;
  }
  emit headerDataChanged(Qt::Horizontal, column, column);
}

QString TargetListModel::CellText(const CTarget& t, int column) const {
  switch (column) {
    case 1: return ShownText(t.m_strIpAddress);
    case 2: return ShownText(m_nTextColumnMode == 0 ? t.m_strUrl : t.m_strDescription);
    case 3:
    case 4:
    case 5:
      switch (m_nValueColumnMode[static_cast<size_t>(column - 3)]) {
        case 0: return QString::number(t.m_nMinPing);
        case 1: return QString::number(t.m_nAvgPing);
        case 2: return QString::number(t.m_nMaxPing);
        default: return t.m_nLastResult < 0 ? QString("Bad") : QString::number(t.m_nLastResult);
      }
    case 6:
      if (m_nRatioColumnMode == 0) return QString::fromStdString(t.GetStabilityText());
      if (m_session.IsRunning() && t.m_bEnabled) return t.m_bFailMode ? "FAIL" : "OK";
      return "---";
    default: return {};
  }
}

TargetListModel::Shown TargetListModel::ShownOf(const CTarget& t) const {
  Shown shown;
  for (int column = 1; column < COLUMN_COUNT; ++column)
    shown.texts[static_cast<size_t>(column)] = CellText(t, column);
  shown.nImage = (t.m_bEnabled ? 1 : 0) + (t.m_bEmailSent ? 2 : 0);
  shown.bFailing = m_session.IsRunning() && t.m_bEnabled && t.m_bFailMode;
  // Since when it has failed and how its last e-mail went.
  shown.strTip = LastMailText(t);
  if (shown.bFailing) {
    const QString since =
        "Failed since " + QDateTime::fromSecsSinceEpoch(t.m_tFailModeSince).toString("yyyy-MM-dd hh:mm:ss");
    shown.strTip = shown.strTip.isEmpty() ? since : since + '\n' + shown.strTip;
  }
  return shown;
}

bool TargetListModel::Refresh() {
  const TargetList& targets = m_session.Targets();
  const int nTargets = targets.m_nTargets;
  const int nShown = rowCount();
  bool bAddressChanged = false;
  if (nShown > nTargets) {
    beginRemoveRows(QModelIndex(), nTargets, nShown - 1);
    m_rows.resize(static_cast<size_t>(nTargets));
    endRemoveRows();
  }
  // Runs of changed rows are told as one range each.
  int firstChanged = -1;
  for (int row = 0; row < std::min(nShown, nTargets); ++row) {
    Shown now = ShownOf(targets[row]);
    Shown& before = m_rows[static_cast<size_t>(row)];
    const bool bChanged = !(now == before);
    if (bChanged) {
      if (now.texts[1] != before.texts[1]) bAddressChanged = true;
      before = std::move(now);
      if (firstChanged < 0) firstChanged = row;
    } else if (firstChanged >= 0) {
      RowsChanged(firstChanged, row - 1);
      firstChanged = -1;
    }
  }
  if (firstChanged >= 0) RowsChanged(firstChanged, std::min(nShown, nTargets) - 1);
  if (nTargets > nShown) {
    beginInsertRows(QModelIndex(), nShown, nTargets - 1);
    for (int row = nShown; row < nTargets; ++row) m_rows.push_back(ShownOf(targets[row]));
    endInsertRows();
    bAddressChanged = true;
  }
  return bAddressChanged;
}

void TargetListModel::RowsChanged(int first, int last) {
  emit dataChanged(
      index(first, 0), index(last, COLUMN_COUNT - 1),
      {Qt::DisplayRole, Qt::DecorationRole, Qt::BackgroundRole, Qt::ForegroundRole, Qt::ToolTipRole});
}
