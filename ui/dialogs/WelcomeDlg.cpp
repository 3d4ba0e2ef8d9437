/*
 * Builds a fixed-size greeting from labels and buttons placed by hand in dialog units. The web
 * page button leaves the dialog open, while Close records the check box in m_bDontShowAgain and
 * then accepts. The caller reads that member after the dialog has ended.
 */
#include "ui/dialogs/WelcomeDlg.h"

#include <QCheckBox>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>

#include "ui/platform/DialogUnits.h"
#include "ui/platform/WebPage.h"

CWelcomeDlg::CWelcomeDlg(QWidget* parent) : QDialog(parent) {
  const DialogUnits du = FittingDialogUnits(*this, 300, 130);
  setWindowTitle("Welcome !!!");
  // Shown without a parent, so it does not inherit the main window's icon.
  setWindowIcon(QIcon(":/quillmere.svg"));
  setFixedSize(du.Size(300, 130));

  const char* const intro[] = {
      "Thank you for trying Quillmere,  a utilitly ideally suited for monitoring radio",
      "access points and issuing audio or email warnings when failures are",
      "detected.",
  };
  // Each text line has a label of its own, so the breaks stay where they are written. The tops are
  // 10, 20 and 30, with one unit between labels 9 high.
  int y = 10;
  for (const char* line : intro) {
    auto* label = new QLabel(line, this);
    label->setGeometry(du.Rect(10, y, 285, 9));
    y += 10;
  }
  const char* const note[] = {
      "NOTE:  At any time,",
      "you can press F1 to",
      "display \"Quick Tips\"",
      "for the current view.",
  };
  // Four lines from 48 in steps of 9 end at 84, just above the button at 88; a fifth would overlap
  // it.
  y = 48;
  for (const char* line : note) {
    auto* label = new QLabel(line, this);
    label->setGeometry(du.Rect(185, y, 100, 9));
    y += 9;
  }

  auto* web = new QPushButton("Norvex Web Page", this);
  web->setObjectName("webPageButton");
  web->setGeometry(du.Rect(185, 88, 75, 14));
  // Enter presses the button that has the focus: this one opens the page.
  web->setAutoDefault(true);
  connect(web, &QPushButton::clicked, this, [] { OpenWebPage(); });

  auto* close = new QPushButton("Close", this);
  close->setObjectName("closeButton");
  close->setGeometry(du.Rect(185, 108, 75, 14));
  // Enter presses Close unless the focus is on another auto-default button.
  close->setDefault(true);
  connect(close, &QPushButton::clicked, this, &CWelcomeDlg::OnClose);

  m_pDontShowAgain = new QCheckBox("Don't show this again", this);
  m_pDontShowAgain->setObjectName("dontShowAgainCheckBox");
  m_pDontShowAgain->setGeometry(du.Rect(10, 110, 120, 10));
  ScrollIfLargerThanScreen(*this);
}

// The flag is copied before accept, so it is already set when the dialog reports that it finished.
// Escape does not come through here.
void CWelcomeDlg::OnClose() {
  m_bDontShowAgain = m_pDontShowAgain->isChecked();
  accept();
}

// Accepting the event stops it from travelling further; other keys keep QDialog's handling, such
// as Escape to close.
void CWelcomeDlg::keyPressEvent(QKeyEvent* event) {
  // F1 opens no help here.
  if (event->key() == Qt::Key_F1) {
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}
