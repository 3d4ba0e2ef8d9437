/*
 * Serves a Qt view from a stored snapshot of the targets' rows. Refresh has ShownOf build each row
 * anew from its target and the session's running state, compares it with the stored one, and tells
 * the view about the differences; data then only looks up what is stored. CycleColumnMode changes
 * a header at once, but the cells keep the old quantity until Refresh runs again, so a Refresh has
 * to follow it.
 */
#include "ui/main/TargetListModel.h"

#include <QBrush>
#include <QColor>
#include <QDateTime>
#include <QIcon>
#include <QStringList>
#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "engine/target/StoredText.h"
#include "engine/target/Target.h"
#include "session/MonitorSession.h"
#include "session/QtMailer.h"
#include "ui/main/TargetStatusLook.h"

namespace {

// Indexed by Shown::nImage, so the order must match the sum made in ShownOf: enabled adds 1,
// e-mail sent adds 2, and a target with both gets entry 3.
const char* const ROW_IMAGES[4] = {":/row_disabled.svg", ":/row_enabled.svg", ":/row_disabled_sent.svg",
                                   ":/row_enabled_sent.svg"};
// In the order of the modes that CellText switches on. The starting modes 0, 2, 3 title columns 3
// to 5 Min, Max and Last.
const char* const VALUE_TITLES[4] = {"Min", "Avg", "Max", "Last"};
const char* const RATIO_TITLES[TargetListModel::RATIO_COLUMN_MODES] = {"Stability", "Status", "Quality"};
// The column whose cell shows the row's state in colour.
constexpr int STATUS_COLUMN = 6;

// A stored text as the list shows it.
QString ShownText(const std::string& stored) { return QString::fromStdString(StoredTextToUtf8(stored)); }

// The index is not checked here; data asks only for an nImage of 0 or more, and ShownOf yields 0
// to 3.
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
  // A table's cells have no children, so a valid parent has no rows. The count is that of the
  // snapshot, not of the session's targets, which may differ until the next Refresh.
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
      // An nImage of -1 stands for no picture.
      return column == 0 && row.nImage >= 0 ? QVariant(RowIcon(row.nImage)) : QVariant();
    case Qt::BackgroundRole:
    case Qt::ForegroundRole: {
      const StatusColors colors = StatusColorsOf(row.status);
      const QColor& color = role == Qt::BackgroundRole ? colors.background : colors.text;
      // An invalid colour becomes an empty value, which leaves the view to paint with its own
      // palette.
      return column == STATUS_COLUMN && color.isValid() ? QVariant(QBrush(color)) : QVariant();
    }
    case Qt::ToolTipRole: return row.strTip.isEmpty() ? QVariant() : QVariant(row.strTip);
    // Column 0 shows a picture only, and the Stability figure's mark is no
    // word: assistive tools read names instead.
    case Qt::AccessibleTextRole:
      if (column == 0) return row.strAccessibleName;
      if (column == STATUS_COLUMN && !row.strStatusCellName.isEmpty()) return row.strStatusCellName;
      return {};
    case Qt::AccessibleDescriptionRole: return row.strDescription;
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
    // Columns 3 to 5 use entries 0 to 2 of the mode array.
    case 5: return QString(VALUE_TITLES[m_nValueColumnMode[static_cast<size_t>(section - 3)]]);
    case 6: return QString(RATIO_TITLES[m_nRatioColumnMode]);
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
      // Wraps after the last mode: from Last, (3 + 1) % 4 is 0, which is Min again.
      mode = (mode + 1) % 4;
      break;
    }
    case 6: m_nRatioColumnMode = (m_nRatioColumnMode + 1) % RATIO_COLUMN_MODES; break;
    // Columns 0 and 1 have a single quantity, so no header change is told.
    default: return;
  }
  emit headerDataChanged(Qt::Horizontal, column, column);
}

QString TargetListModel::CellText(const CTarget& t, int column, TargetStatus status) const {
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
        // A negative last result is no time and reads "Bad"; 0 is still shown as a number.
        default: return t.m_nLastResult < 0 ? QString("Bad") : QString::number(t.m_nLastResult);
      }
    case 6:
      switch (m_nRatioColumnMode) {
        case STABILITY: {
          // The figure, after the state's mark wherever the cell's colour tells one.
          const QString stability = QString::fromStdString(t.GetStabilityText());
          return IsMarked(status) ? StatusMark(status) + ' ' + stability : stability;
        }
        // The failure-mode machine's word: a poor link that answers is OK here.
        case STATUS:
          return StatusWord(status == TargetStatus::failed || status == TargetStatus::notMonitored
                                ? status
                                : TargetStatus::ok);
        default: return QualityCellText(t, status);
      }
    default: return {};
  }
}

TargetListModel::Shown TargetListModel::ShownOf(const CTarget& t) const {
  Shown shown;
  // Taken once per row, so that the texts, colours, tooltip and names of the row all speak of the
  // same state.
  const TargetStatus status = TargetStatusOf(t, m_session.IsRunning());
  for (int column = 1; column < COLUMN_COUNT; ++column)
    shown.texts[static_cast<size_t>(column)] = CellText(t, column, status);
  // The cell's colours tell only what its text tells too: the Status text
  // names no link quality.
  const bool bPoorLink = status == TargetStatus::warning || status == TargetStatus::critical;
  // Only the colours are toned down: in Status mode a critical link reads "OK" and stays
  // uncoloured, while the tooltip and the assistive texts below still use the full status.
  shown.status = m_nRatioColumnMode == STATUS && bPoorLink ? TargetStatus::ok : status;
  shown.nImage = (t.m_bEnabled ? 1 : 0) + (t.m_bEmailSent ? 2 : 0);
  // Since when it has failed, the quality window's figures, and how its
  // last e-mails went.
  QStringList tip;
  if (status == TargetStatus::failed) {
    tip << "Failed since " +
               QDateTime::fromSecsSinceEpoch(t.m_tFailModeSince).toString("yyyy-MM-dd hh:mm:ss");
  }
  // Empty parts are skipped so that no blank lines appear. With no part at all the tip stays empty
  // and data offers no tooltip.
  for (const QString& part : {QualityWindowText(t), LastMailText(t), QualityMailText(t)}) {
    if (!part.isEmpty()) tip << part;
  }
  shown.strTip = tip.join('\n');
  const QString sentence = StatusSentence(t, status);
  // The sentence starts in lower case because it also ends the accessible name below; here it
  // stands alone, so "answers" becomes "Answers".
  shown.strDescription = sentence.left(1).toUpper() + sentence.mid(1);
  // In the other modes the cell's text has the state's word already, so the name stays empty and
  // data returns nothing for it.
  if (m_nRatioColumnMode == STABILITY && IsMarked(status)) {
    shown.strStatusCellName = QString::fromStdString(t.GetStabilityText()) + ", " + StatusWord(status);
  }
  // Reads, for example, "Enabled, email sent, answers".
  shown.strAccessibleName = QString(t.m_bEnabled ? "Enabled" : "Disabled") +
                            (t.m_bEmailSent ? ", email sent" : "") + ", " + sentence;
  return shown;
}

// Rows are matched by position, not by identity: a target taken out of the middle shows up as
// changes to the rows after it and one row removed at the end. Surplus rows go first, then the
// common ones are compared, then new ones are added, so m_rows matches what the view was told at
// each step.
bool TargetListModel::Refresh() {
  const TargetList& targets = m_session.Targets();
  const int nTargets = targets.m_nTargets;
  const int nShown = rowCount();
  bool bAddressChanged = false;
  if (nShown > nTargets) {
    // Both ends are inclusive: with 5 rows shown and 3 targets, rows 3 and 4 go. The resize must
    // stay between the begin and end calls, as Qt's models require.
    beginRemoveRows(QModelIndex(), nTargets, nShown - 1);
    m_rows.resize(static_cast<size_t>(nTargets));
    endRemoveRows();
  }
  // Runs of changed rows are told as one range each.
  int firstChanged = -1;
  // If rows 2 and 3 changed and row 4 did not, reaching row 4 reports 2..3 and starts over.
  for (int row = 0; row < std::min(nShown, nTargets); ++row) {
    Shown now = ShownOf(targets[row]);
    Shown& before = m_rows[static_cast<size_t>(row)];
    const bool bChanged = !(now == before);
    if (bChanged) {
      // Has to come before the move below, which replaces the old text and empties the new one.
      if (now.texts[1] != before.texts[1]) bAddressChanged = true;
      before = std::move(now);
      if (firstChanged < 0) firstChanged = row;
    } else if (firstChanged >= 0) {
      RowsChanged(firstChanged, row - 1);
      firstChanged = -1;
    }
  }
  // A run that reaches the last common row has no unchanged row after it to end it, so it is told
  // here.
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
  // One comparison covers the whole row, so all its columns are reported. The roles must include
  // each one that data takes from the row, or a view that heeds the list could keep stale content
  // for the one left out.
  emit dataChanged(index(first, 0), index(last, COLUMN_COUNT - 1),
                   {Qt::DisplayRole, Qt::DecorationRole, Qt::BackgroundRole, Qt::ForegroundRole,
                    Qt::ToolTipRole, Qt::AccessibleTextRole, Qt::AccessibleDescriptionRole});
}
