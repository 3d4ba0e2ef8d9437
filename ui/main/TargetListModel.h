#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <array>
#include <vector>

#include "engine/target/TargetStatus.h"

class CTarget;
class MonitorSession;

// The main window's list of the group's targets, one row per target in
// group order, as a table model: the cells' texts by column and mode, the
// row images (DecorationRole of column 0), the colours of the last column's
// cell, which stands out for a failed target in every mode of the column
// and for a poor link where its text tells of the link (Stability and
// Quality), and then always says so in words or a mark too, the row's tooltip,
// and what assistive tools read (AccessibleTextRole of column 0 names the
// row's state, AccessibleDescriptionRole of every cell tells it).
//
// What the rows show is taken from the targets only in Refresh, which
// compares it with what they showed before and tells the view about the
// rows that changed (dataChanged), or came and went; between two refreshes
// the view reads what the last one took, as the rows of a list would show
// it until the list is refreshed.
class TargetListModel final : public QAbstractTableModel {
  Q_OBJECT

 public:
  static constexpr int COLUMN_COUNT = 7;

  explicit TargetListModel(const MonitorSession& session, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

  // Brings every row up to date with its target.  True when the text of an
  // address cell changed (or a row came with one), so that the window can
  // widen that column.
  bool Refresh();

  // A click on the header of column 2 to 6: that column shows its next
  // quantity, and its title says which.  The rows follow at the next Refresh.
  void CycleColumnMode(int column);

  // What column 6 shows.  Quality is a third title of the column rather
  // than a column of its own, so that the window keeps its designed width.
  enum RatioColumnMode { STABILITY = 0, STATUS = 1, QUALITY = 2, RATIO_COLUMN_MODES = 3 };

  int m_nTextColumnMode = 0;                       // column 2: 0 URL, 1 Description
  std::array<int, 3> m_nValueColumnMode{0, 2, 3};  // columns 3-5: 0 Min, 1 Avg, 2 Max, 3 Last
  int m_nRatioColumnMode = STABILITY;              // column 6: a RatioColumnMode

 private:
  // What one row shows.
  struct Shown {
    std::array<QString, COLUMN_COUNT> texts;           // column 0 has no text
    int nImage = -1;                                   // 0..3: enabled (1) plus e-mail sent (2)
    TargetStatus status = TargetStatus::notMonitored;  // the state the last column's colours show
    QString strTip;                                    // over the whole row; "" for none
    QString strAccessibleName;                         // column 0's: enabled or not, and the state
    QString strStatusCellName;                         // column 6's, where its text is not its name
    QString strDescription;                            // every cell's: the state in a few words

    bool operator==(const Shown& other) const = default;
  };

  Shown ShownOf(const CTarget& t) const;
  QString CellText(const CTarget& t, int column, TargetStatus status) const;
  // Tells the view that rows first .. last changed.
  void RowsChanged(int first, int last);

  const MonitorSession& m_session;
  std::vector<Shown> m_rows;  // as the last Refresh took them
};
