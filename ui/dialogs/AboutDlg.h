#pragma once

#include <QDialog>
#include <string>

class QLabel;

// The About box: the logo, "Access Point Monitor Utility" and the version.
class CAboutDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CAboutDlg(QWidget* parent = nullptr);

  // Set before the dialog is shown ("1.21").
  std::string m_strVersion;

 protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QLabel* m_pVersionLabel;
};
