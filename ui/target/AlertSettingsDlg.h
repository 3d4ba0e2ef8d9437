#pragma once

#include <QDialog>
#include <array>

class CTarget;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QTimeEdit;
struct TargetList;

// The settings that decide when a target's alerts reach the user, opened
// from its properties dialog ("Alerts..."): the parent it is reached
// through (one of the group's other targets, or the gateway of its route),
// with the parent its path suggests; its weekly maintenance window (days,
// local start, length); and where its path stopped answering when it last
// entered failure mode.  OK puts the choices into the target's side record;
// the properties dialog's Cancel takes them back.
class CAlertSettingsDlg final : public QDialog {
  Q_OBJECT

 public:
  CAlertSettingsDlg(CTarget& target, const TargetList& targets, QWidget* parent = nullptr);

 public slots:
  void accept() override;

 private:
  void CreateControls();
  void ShowFields();
  void OnMaintenanceToggled();
  void OnUseProposal();

  CTarget& m_target;
  const TargetList& m_targets;
  int m_nIndex = -1;           // the target's index in the group; -1 while it is added
  int m_nProposedTarget = -1;  // the index of the parent its path suggests, -1 for none

  QComboBox* m_cbParent = nullptr;
  QLabel* m_labelProposal = nullptr;
  QPushButton* m_btnUseProposal = nullptr;
  QCheckBox* m_chkMaintenance = nullptr;
  std::array<QCheckBox*, 7> m_chkDays{};
  QTimeEdit* m_editStart = nullptr;
  QSpinBox* m_spinMinutes = nullptr;
  QLabel* m_labelPath = nullptr;
  QLabel* m_labelState = nullptr;
};

// Runs the dialog modally; true for OK.
bool RunAlertSettingsDialog(CTarget& target, const TargetList& targets, QWidget* parent);
