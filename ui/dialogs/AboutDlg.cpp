/*
 * Builds a fixed-size box from child widgets placed by hand in dialog units, which the du object
 * turns into pixels. The version label starts empty and gets its text from m_strVersion when the
 * dialog is shown, so the caller sets that member between construction and showing.
 */
#include "ui/dialogs/AboutDlg.h"

#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>

#include "ui/platform/DialogUnits.h"

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
  const DialogUnits du = FittingDialogUnits(*this, 222, 135);
  setWindowTitle("About Quillmere");
  // Shown without a parent, so it does not inherit the main window's icon.
  setWindowIcon(QIcon(":/quillmere.svg"));
  setFixedSize(du.Size(222, 135));

  auto* logo = new QLabel(this);
  logo->setObjectName("logoPicture");
  logo->setGeometry(du.Rect(15, 15, 128, 39));
  // The icon may deliver a pixmap smaller than asked for, to keep its proportions; scaled contents
  // then stretch it to fill the label.
  logo->setPixmap(QIcon(":/logo.svg").pixmap(logo->size()));
  logo->setScaledContents(true);

  auto* utility = new QLabel("Access Point Monitor Utility", this);
  utility->setGeometry(du.Rect(15, 60, 110, 8));
  auto* version = new QLabel("Version: ", this);
  version->setGeometry(du.Rect(15, 70, 30, 8));
  m_pVersionLabel = new QLabel(this);
  m_pVersionLabel->setObjectName("versionLabel");
  m_pVersionLabel->setGeometry(du.Rect(45, 70, 30, 8));

  auto* icon = new QLabel(this);
  icon->setGeometry(du.Rect(95, 105, 21, 20));
  icon->setPixmap(QIcon(":/quillmere.svg").pixmap(icon->size()));

  auto* ok = new QPushButton("OK", this);
  ok->setObjectName("okButton");
  ok->setGeometry(du.Rect(160, 15, 50, 14));
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  ScrollIfLargerThanScreen(*this);
}

// The constructor runs before the caller can set m_strVersion, so the text is copied here.
void CAboutDlg::showEvent(QShowEvent* event) {
  m_pVersionLabel->setText(QString::fromStdString(m_strVersion));
  QDialog::showEvent(event);
}

// Other keys go on to QDialog, which closes the box on Escape.
void CAboutDlg::keyPressEvent(QKeyEvent* event) {
  // F1 opens no help here.
  if (event->key() == Qt::Key_F1) {
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}
