#pragma once

#include <QDialog>

class QCheckBox;

// Shown once shortly after start-up until the user ticks "Don't show this again".
class CWelcomeDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CWelcomeDlg(QWidget* parent = nullptr);

  // The state of "Don't show this again" when the dialog was closed with
  // Close; false when it was closed any other way.
  bool m_bDontShowAgain = false;

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void OnClose();

  QCheckBox* m_pDontShowAgain;
};
