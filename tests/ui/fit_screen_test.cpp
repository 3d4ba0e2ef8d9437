// Windows laid out in dialog units on a screen too small for them: run at
// QT_SCALE_FACTOR=2 on the offscreen platform, whose 800 x 800 screen is
// then 400 x 400 logical pixels.  Every window must still show all its
// controls: in a smaller font, and scrolling where even that is too large.

#include <QAbstractButton>
#include <QLineEdit>
#include <QMainWindow>
#include <QScreen>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QtTest>
#include <functional>
#include <memory>

#include "engine/target/TargetList.h"
#include "tests/support/FakeFileChooser.h"
#include "tests/support/FakePrompts.h"
#include "tests/ui/graph_fixture.h"
#include "ui/dialogs/AboutDlg.h"
#include "ui/dialogs/WelcomeDlg.h"
#include "ui/graph/GraphDlg.h"
#include "ui/main/MainDlg.h"
#include "ui/platform/DialogUnits.h"
#include "ui/target/EmailTestDlg.h"
#include "ui/target/TargetDlg.h"

// Checks FittingDialogUnits by itself against made-up screen areas, then checks six real windows
// on the small screen. Both tests take their rows from the slot of the same name ending in _data,
// and Qt Test runs init before each row, so a row starts with an emptied settings store and a new
// temporary folder. The window test creates the window the row names, waits until it is exposed,
// compares its size and font, and then visits its buttons and line edits, scrolling to those on a
// scroll page.
class FitScreenTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void unitsShrinkWithTheFontUntilTheWindowFits_data();
  void unitsShrinkWithTheFontUntilTheWindowFits();
  void everyWindowShowsAllItsControls_data();
  void everyWindowShowsAllItsControls();

 private:
  // Its constructor redirects the settings path, so it has to exist before init calls the static
  // Clear, which empties whatever store the path leads to.
  PrivateSettings m_settings;
  std::unique_ptr<QTemporaryDir> m_dir;
};

void FitScreenTest::init() {
  PrivateSettings::Clear();
  m_dir = std::make_unique<QTemporaryDir>();
}

void FitScreenTest::unitsShrinkWithTheFontUntilTheWindowFits_data() {
  QTest::addColumn<double>("share");  // available area as a share of the window at the application font
  QTest::addColumn<bool>("shrunk");
  QTest::addColumn<bool>("fits");
  QTest::newRow("room to spare") << 1.5 << false << true;
  QTest::newRow("just fits") << 1.0 << false << true;
  QTest::newRow("a little too small") << 0.85 << true << true;
  // At 0.3 the font is expected to stop at its lower limit, so the window is shrunk and still too
  // large.
  QTest::newRow("far too small") << 0.3 << true << false;
}

void FitScreenTest::unitsShrinkWithTheFontUntilTheWindowFits() {
  QFETCH(double, share);
  QFETCH(bool, shrunk);
  QFETCH(bool, fits);
  const DialogUnits base;
  // The 20 pixels are a fixed height outside the dialog units: they do not shrink with the font,
  // and the call below must be given the same amount.
  const QSize design = base.Size(467, 286) + QSize(0, 20);
  const QRect available(0, 0, int(design.width() * share), int(design.height() * share));
  QWidget window;
  const DialogUnits du = FittingDialogUnits(window, 467, 286, QSize(0, 20), available);
  const QSize size = du.Size(467, 286) + QSize(0, 20);
  QCOMPARE(size.width() <= available.width() && size.height() <= available.height(), fits);
  QCOMPARE(window.font().pointSizeF() < QApplication::font().pointSizeF(), shrunk);
  // The units must be those of the font now set on the window, or the layout and the text would be
  // scaled differently.
  QCOMPARE(du.BaseY(), DialogUnits(window.font()).BaseY());
  QVERIFY(window.font().pointSizeF() >= QApplication::font().pointSizeF() * MIN_FIT_SCALE - 0.01);
}

void FitScreenTest::everyWindowShowsAllItsControls_data() {
  QTest::addColumn<QString>("window");
  for (const char* name : {"main", "properties", "about", "welcome", "email test", "graph"})
    QTest::newRow(name) << name;
}

void FitScreenTest::everyWindowShowsAllItsControls() {
  QFETCH(QString, window);
  QVERIFY(QGuiApplication::primaryScreen()->availableGeometry().height() <= 400);
  // Declared before owner, because locals are destroyed in reverse order and the windows are given
  // pointers to these fakes.
  FakePrompts prompts;
  FakeFileChooser files;
  TargetList group;
  FakeClock clock;
  CTarget target{clock};
  std::unique_ptr<CTarget> history = TargetWithHistory(clock, T0, T0 + HOUR);
  FakeGraphHost host;
  std::unique_ptr<QWidget> owner;
  QWidget* w = nullptr;
  if (window == "main") {
    CMainDlg::Services services;
    services.pPrompts = &prompts;
    services.pFiles = &files;
    services.strBaseDir = m_dir->path().toStdString();
    owner = std::make_unique<CMainDlg>(services);
  } else if (window == "properties") {
    TargetDlgContext context;
    context.pTargets = &group;
    context.pPrompts = &prompts;
    context.pFiles = &files;
    context.pClock = &clock;
    owner = std::make_unique<CTargetDlg>(target, context);
  } else if (window == "about") {
    owner = std::make_unique<CAboutDlg>();
  } else if (window == "welcome") {
    owner = std::make_unique<CWelcomeDlg>();
  } else if (window == "email test") {
    owner = std::make_unique<CEmailTestDlg>(
        prompts, [] { return MailProgramChoice{}; }, clock);
  }
  if (window == "graph") {
    w = OpenGraph(*history, false, host);
  } else {
    w = owner.get();
    w->show();
  }
  QVERIFY(QTest::qWaitForWindowExposed(w));
  const QSize available = AvailableClientSize(*w);
  QVERIFY2(w->width() <= available.width() && w->height() <= available.height(),
           qPrintable(QString("%1 x %2").arg(w->width()).arg(w->height())));
  QVERIFY(w->font().pointSizeF() < QApplication::font().pointSizeF());
  // Every control is inside the window, or on a page that a scroll area
  // brings into view.
  auto* scroll = w->findChild<QScrollArea*>("windowScrollArea");
  int nControls = 0;
  for (QWidget* control : w->findChildren<QWidget*>()) {
    if (!qobject_cast<QAbstractButton*>(control) && !qobject_cast<QLineEdit*>(control)) continue;
    // Skips controls hidden within the window, and the line edit inside a combo box, which is part
    // of another control.
    if (!control->isVisibleTo(w) || control->parentWidget()->inherits("QComboBox")) continue;
    ++nControls;
    if (scroll != nullptr && scroll->widget()->isAncestorOf(control)) {
      // The whole control, not only its text cursor (which is what
      // ensureWidgetVisible brings into view of a line edit).
      const QRect onPage(control->mapTo(scroll->widget(), QPoint(0, 0)), control->size());
      // Half the size plus one as margin around the centre covers the whole control: 80 wide at x
      // 10 has its centre at 49, and 41 to either side reaches from 8 to 90.
      scroll->ensureVisible(onPage.center().x(), onPage.center().y(), onPage.width() / 2 + 1,
                            onPage.height() / 2 + 1);
      const QRect inView(control->mapTo(scroll->viewport(), QPoint(0, 0)), control->size());
      QVERIFY2(scroll->viewport()->rect().contains(inView), qPrintable(control->objectName()));
    } else {
      const QRect inWindow(control->mapTo(w, QPoint(0, 0)), control->size());
      QVERIFY2(w->rect().contains(inWindow), qPrintable(control->objectName() + " of " + window));
    }
  }
  // A loop that found no control would otherwise pass.
  QVERIFY(nControls > 0);
  // history is declared before host and would outlive it, so the target goes now, while the host
  // its graph was given still exists.
  if (window == "graph") history.reset();
}

QTEST_MAIN(FitScreenTest)
#include "fit_screen_test.moc"
