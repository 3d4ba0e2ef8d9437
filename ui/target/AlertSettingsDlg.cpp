/*
 * Edits the alert-related part of a target's side record: its parent and its weekly maintenance
 * window. The constructor finds the target's place in the group, builds the controls and then
 * fills them from the record. While the dialog is open, its handlers change nothing but controls;
 * the record is written in accept(), so rejecting the dialog leaves it untouched. Parents are
 * identified by file name, both in the record and in the combo box's item data, because combo rows
 * and target indexes do not match.
 */
#include "ui/target/AlertSettingsDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTimeEdit>
#include <QVBoxLayout>
#include <string>

#include "engine/monitor/MaintenanceWindow.h"
#include "engine/monitor/ParentCheck.h"
#include "engine/target/TargetList.h"
#include "ui/main/AlertTexts.h"

namespace {

// The position is also the bit number in nMaintenanceDays: Mon is bit 0, Sun is bit 6.
const char* const DAY_NAMES[7] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};

}  // namespace

bool RunAlertSettingsDialog(CTarget& target, const TargetList& targets, QWidget* parent) {
  CAlertSettingsDlg dlg(target, targets, parent);
  return dlg.exec() == QDialog::Accepted;
}

CAlertSettingsDlg::CAlertSettingsDlg(CTarget& target, const TargetList& targets, QWidget* parent)
    : QDialog(parent), m_target(target), m_targets(targets) {
  // The target is recognised by its address, not by its contents, so an equal copy would not
  // match. A target that is not in the list leaves m_nIndex at -1, and then no proposal is
  // computed.
  for (int i = 0; i < targets.m_nTargets; ++i) {
    if (targets.IsValidIndex(i) && &targets[i] == &target) m_nIndex = i;
  }
  setObjectName("alertSettingsDialog");
  setWindowTitle("Alert Settings");
  // ShowFields() writes through the control pointers, so the controls must exist first.
  CreateControls();
  ShowFields();
}

void CAlertSettingsDlg::CreateControls() {
  auto* layout = new QVBoxLayout(this);

  auto* parentBox = new QGroupBox("Reached through", this);
  auto* parentLayout = new QFormLayout(parentBox);
  m_cbParent = new QComboBox(parentBox);
  m_cbParent->setObjectName("parentCombo");
  m_cbParent->setToolTip(
      "When this target fails while its parent does not answer either, it is unreachable: it raises no "
      "alert of its own and its parent's notice names it.");
  parentLayout->addRow("Parent:", m_cbParent);
  auto* proposal = new QHBoxLayout;
  m_labelProposal = new QLabel(parentBox);
  m_labelProposal->setObjectName("proposalLabel");
  m_labelProposal->setWordWrap(true);
  m_btnUseProposal = new QPushButton("Use", parentBox);
  m_btnUseProposal->setObjectName("useProposalButton");
  proposal->addWidget(m_labelProposal, 1);
  proposal->addWidget(m_btnUseProposal);
  parentLayout->addRow(proposal);
  layout->addWidget(parentBox);

  auto* maintenanceBox = new QGroupBox("Maintenance", this);
  auto* maintenanceLayout = new QFormLayout(maintenanceBox);
  m_chkMaintenance = new QCheckBox("Weekly maintenance window (local time)", maintenanceBox);
  m_chkMaintenance->setObjectName("maintenanceCheckBox");
  m_chkMaintenance->setToolTip(
      "While it is open, pinging goes on and alerts are held; a target still down when it closes alerts "
      "once.");
  maintenanceLayout->addRow(m_chkMaintenance);
  auto* days = new QHBoxLayout;
  for (size_t d = 0; d < m_chkDays.size(); ++d) {
    m_chkDays[d] = new QCheckBox(DAY_NAMES[d], maintenanceBox);
    m_chkDays[d]->setObjectName(QString("maintenanceDay%1").arg(d));
    days->addWidget(m_chkDays[d]);
  }
  maintenanceLayout->addRow("Days:", days);
  m_editStart = new QTimeEdit(maintenanceBox);
  m_editStart->setObjectName("maintenanceStartEdit");
  m_editStart->setDisplayFormat("hh:mm");
  maintenanceLayout->addRow("Starts at:", m_editStart);
  m_spinMinutes = new QSpinBox(maintenanceBox);
  m_spinMinutes->setObjectName("maintenanceMinutesSpin");
  m_spinMinutes->setRange(MAINTENANCE_DURATION_LIMITS.nMin, MAINTENANCE_DURATION_LIMITS.nMax);
  m_spinMinutes->setSuffix(" min");
  maintenanceLayout->addRow("Lasts:", m_spinMinutes);
  layout->addWidget(maintenanceBox);

  m_labelPath = new QLabel(this);
  m_labelPath->setObjectName("pathLabel");
  m_labelPath->setWordWrap(true);
  layout->addWidget(m_labelPath);
  m_labelState = new QLabel(this);
  m_labelState->setObjectName("alertStateLabel");
  m_labelState->setWordWrap(true);
  layout->addWidget(m_labelState);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setObjectName("alertSettingsOkButton");
  buttons->button(QDialogButtonBox::Cancel)->setObjectName("alertSettingsCancelButton");
  layout->addWidget(buttons);
  // accept() is virtual, so this connection still reaches the override below that stores the
  // choices.
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(m_chkMaintenance, &QCheckBox::toggled, this, &CAlertSettingsDlg::OnMaintenanceToggled);
  connect(m_btnUseProposal, &QPushButton::clicked, this, &CAlertSettingsDlg::OnUseProposal);
}

void CAlertSettingsDlg::ShowFields() {
  const TargetSide& side = m_target.m_side;
  // The gateway, then every target that may be the parent: not this one,
  // and none reached through it.
  m_cbParent->addItem("The gateway of its route", QString());
  // Row 0 is the gateway, which an empty parent name stands for. With a stored name, -1 means "not
  // found yet" until a row in the loop matches.
  int nSelected = side.strParentFile.empty() ? 0 : -1;
  for (int i = 0; i < m_targets.m_nTargets; ++i) {
    if (!m_targets.IsValidIndex(i) || &m_targets[i] == &m_target) continue;
    // Without an index of its own the target cannot be tested against the others, so then every
    // other valid target is offered.
    if (m_nIndex >= 0 && !MayBeParentOf(m_targets, i, m_nIndex)) continue;
    const QString file = QString::fromStdString(m_targets[i].m_strFileName);
    m_cbParent->addItem(NameAndAddressText(m_targets[i]), file);
    // The row just added is count() - 1, not i: when the target itself has index 2, target 0 lands
    // on row 1 and target 1 on row 2.
    if (file.toStdString() == side.strParentFile) nSelected = m_cbParent->count() - 1;
  }
  if (nSelected < 0) {
    // A parent that is not in this group is kept as it stands.
    m_cbParent->addItem(QString::fromStdString(side.strParentFile) + " (not in this group)",
                        QString::fromStdString(side.strParentFile));
    nSelected = m_cbParent->count() - 1;
  }
  m_cbParent->setCurrentIndex(nSelected);

  const ParentProposal proposal = m_nIndex >= 0 ? ProposeParent(m_targets, m_nIndex) : ParentProposal{};
  // The proposed target must pass the same test as the rows above, so that the Use button finds it
  // in the combo box. Only this branch sets m_nProposedTarget; the other two explain why there is
  // nothing to use and leave the button disabled.
  if (proposal.nSharing > 0 && proposal.nTarget >= 0 &&
      MayBeParentOf(m_targets, proposal.nTarget, m_nIndex)) {
    m_nProposedTarget = proposal.nTarget;
    m_labelProposal->setText(
        QString("Its path shares its last answering hop with %1 other target%2: %3 (hop %4).")
            .arg(proposal.nSharing)
            .arg(proposal.nSharing == 1 ? "" : "s")
            .arg(NameAndAddressText(m_targets[proposal.nTarget]))
            .arg(proposal.hop.nHop));
  } else if (proposal.nSharing > 0) {
    m_labelProposal->setText(
        QString("Its path shares its last answering hop with %1 other target%2: %3 (hop %4), "
                "which is not a target of this group.")
            .arg(proposal.nSharing)
            .arg(proposal.nSharing == 1 ? "" : "s")
            .arg(QString::fromStdString(proposal.hop.addr.ToString()))
            .arg(proposal.hop.nHop));
  } else {
    m_labelProposal->setText("No other target's path shares a hop with its path yet.");
  }
  m_btnUseProposal->setEnabled(m_nProposedTarget >= 0);

  // Bits outside the mask are ignored, so a value with no valid day shows the window as switched
  // off.
  const int nDays = side.nMaintenanceDays & MAINTENANCE_ALL_DAYS;
  m_chkMaintenance->setChecked(nDays != 0);
  // Each day is tested by its own bit: a value of 5 (1 + 4) ticks Mon and Wed.
  for (size_t d = 0; d < m_chkDays.size(); ++d) m_chkDays[d]->setChecked((nDays & (1 << d)) != 0);
  // Clamping comes before the split into hours and minutes, so an out-of-range stored value is
  // shown as the nearest limit. A clamped 1350 gives 22:30, as 1350 / 60 is 22 with 30 left over.
  const int nStart = MAINTENANCE_START_LIMITS.Clamp(side.nMaintenanceStartMinute);
  m_editStart->setTime(QTime(nStart / 60, nStart % 60));
  m_spinMinutes->setValue(MAINTENANCE_DURATION_LIMITS.Clamp(side.nMaintenanceMinutes));
  // setChecked() emits toggled only when the state changes. A box that stays unticked sends no
  // signal, so without this call the days, start and length would stay enabled with the window
  // off.
  OnMaintenanceToggled();

  const PathSummary& path = m_target.m_alert.path;
  m_labelPath->setText(
      path.bProbed ? "Path at its last failure: " + QString::fromStdString(path.strText) + " (probed " +
                         QDateTime::fromSecsSinceEpoch(path.tProbed).toString("yyyy-MM-dd hh:mm:ss") + ")."
                   : QString("Its path is probed when it enters failure mode; it has not been "
                             "since the start."));
  QStringList state;
  for (const QString& line : AlertTipLines(m_target, m_targets)) {
    // The path and the parent have their own places in this dialog, so their lines are left out
    // here.
    if (!line.startsWith("Path: ") && !line.startsWith("Parent: ")) state << line;
  }
  m_labelState->setText(state.join('\n'));
  // With no line left the label is hidden, so that it takes no room in the layout.
  m_labelState->setVisible(!state.isEmpty());
}

// Only the enabled state follows the box. The ticks and values stay, so switching the window off
// and on again before OK loses nothing.
void CAlertSettingsDlg::OnMaintenanceToggled() {
  const bool bOn = m_chkMaintenance->isChecked();
  for (QCheckBox* day : m_chkDays) day->setEnabled(bOn);
  m_editStart->setEnabled(bOn);
  m_spinMinutes->setEnabled(bOn);
}

void CAlertSettingsDlg::OnUseProposal() {
  if (m_nProposedTarget < 0) return;
  // The row is looked up by file name, since the rows leave out some targets. When it is not
  // found, the selection stays as it is.
  const int item = m_cbParent->findData(QString::fromStdString(m_targets[m_nProposedTarget].m_strFileName));
  if (item >= 0) m_cbParent->setCurrentIndex(item);
}

// Stores the choices before QDialog::accept() ends the modal loop, so the caller finds them in the
// target as soon as exec() returns.
void CAlertSettingsDlg::accept() {
  TargetSide& side = m_target.m_side;
  // The gateway row carries a null string, which becomes an empty name here and selects row 0 at
  // the next opening.
  side.strParentFile = m_cbParent->currentData().toString().toStdString();
  int nDays = 0;
  for (size_t d = 0; d < m_chkDays.size(); ++d) {
    // The reverse of the test in ShowFields(): Mon and Wed ticked give 1 | 4 = 5.
    if (m_chkDays[d]->isChecked()) nDays |= 1 << d;
  }
  // Without a day there is no window.
  side.nMaintenanceDays = m_chkMaintenance->isChecked() ? nDays : 0;
  const QTime start = m_editStart->time();
  // The start is kept as minutes since midnight: 22:30 becomes 22 * 60 + 30 = 1350. Start and
  // length are stored even with the window off, so they reappear when it is switched on later; the
  // ticked days do not.
  side.nMaintenanceStartMinute = start.hour() * 60 + start.minute();
  side.nMaintenanceMinutes = m_spinMinutes->value();
  QDialog::accept();
}
