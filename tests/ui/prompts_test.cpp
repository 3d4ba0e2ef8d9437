// The real message boxes (QtUserPrompts) on the offscreen platform: what
// they show and which keys and buttons answer them.

#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QtTest>
#include <functional>

#include "tests/support/GuiTest.h"
#include "ui/dialogs/QuickTips.h"
#include "ui/platform/LongTextBox.h"
#include "ui/platform/QtUserPrompts.h"

namespace {

QLabel* TextLabel(QMessageBox* box) { return box->findChild<QLabel*>("qt_msgbox_label"); }

}  // namespace

class PromptsTest : public QObject {
  Q_OBJECT

 private slots:
  void textIsShownAsPlainTextAndDecoded_data();
  void textIsShownAsPlainTextAndDecoded();
  void keysAndButtonsThatAnswer_data();
  void keysAndButtonsThatAnswer();
  void theBoxIsWideEnoughForItsCaption();
  void quickTipsKeepTheirLines();
};

// Mended: a text that looks like markup is shown as it is, line breaks
// included; stored Windows-1252 names are decoded, in the text and the caption.
void PromptsTest::textIsShownAsPlainTextAndDecoded_data() {
  QTest::addColumn<QByteArray>("text");
  QTest::addColumn<QByteArray>("caption");
  QTest::addColumn<QString>("shownText");
  QTest::addColumn<QString>("shownCaption");
  QTest::addColumn<int>("lines");
  QTest::newRow("a file name that looks like markup")
      << QByteArray("<b>ap</b>.qtf\n\nIs not an Quillmere target file.") << QByteArray("FILE ERROR")
      << "<b>ap</b>.qtf\n\nIs not an Quillmere target file."
      << "FILE ERROR" << 3;
  QTest::newRow("a description in Windows-1252")
      << QByteArray("Clear all data logged for this target?") << QByteArray("Caf\xE9 <i>north</i>")
      << "Clear all data logged for this target?" << QString::fromUtf8("Café <i>north</i>") << 1;
  QTest::newRow("a path in Windows-1252")
      << QByteArray("Could not open file:  /srv/caf\xE9.qtf") << QByteArray("FILE ERROR")
      << QString::fromUtf8("Could not open file:  /srv/café.qtf") << "FILE ERROR" << 1;
  QTest::newRow("UTF-8 stays") << QByteArray("Caf\xC3\xA9\n<br>") << QByteArray("")
                               << QString::fromUtf8("Café\n<br>") << "" << 2;
}

void PromptsTest::textIsShownAsPlainTextAndDecoded() {
  QFETCH(QByteArray, text);
  QFETCH(QByteArray, caption);
  QFETCH(QString, shownText);
  QFETCH(QString, shownCaption);
  QFETCH(int, lines);
  QString seenText, seenCaption;
  Qt::TextFormat format = Qt::AutoText;
  int height = 0, lineHeight = 0;
  const WhenShown<QMessageBox> hand([&](QMessageBox* box) {
    seenText = box->text();
    seenCaption = box->windowTitle();
    format = TextLabel(box)->textFormat();
    height = TextLabel(box)->sizeHint().height();
    lineHeight = TextLabel(box)->fontMetrics().lineSpacing();
    box->button(QMessageBox::Ok)->click();
  });
  QtUserPrompts prompts;
  QCOMPARE(prompts.Show(text.toStdString(), caption.toStdString(), PromptIcon::error, PromptButtons::ok),
           PromptAnswer::ok);
  QCOMPARE(seenText, shownText);
  QCOMPARE(seenCaption, shownCaption);
  QCOMPARE(format, Qt::PlainText);
  // Every line of the text is a line of the box: markup would join them.
  QVERIFY2(height >= lines * lineHeight && height < (lines + 1) * lineHeight,
           qPrintable(QString("%1 px for %2 lines of %3 px").arg(height).arg(lines).arg(lineHeight)));
}

// Mended: Escape and the close box no longer answer No to a question; the
// other boxes keep their escape answer.
void PromptsTest::keysAndButtonsThatAnswer_data() {
  QTest::addColumn<int>("buttons");  // PromptButtons
  QTest::addColumn<QString>("action");
  QTest::addColumn<int>("answer");  // PromptAnswer
  const int yesNo = int(PromptButtons::yesNo);
  QTest::newRow("yes/no: Yes button") << yesNo << "Yes" << int(PromptAnswer::yes);
  QTest::newRow("yes/no: No button") << yesNo << "No" << int(PromptAnswer::no);
  QTest::newRow("yes/no: Escape, then No") << yesNo << "Escape" << int(PromptAnswer::no);
  QTest::newRow("yes/no: close box, then No") << yesNo << "close" << int(PromptAnswer::no);
  QTest::newRow("yes/no: Enter on Yes") << yesNo << "Enter" << int(PromptAnswer::yes);
  QTest::newRow("yes/no/cancel: Escape")
      << int(PromptButtons::yesNoCancel) << "Escape" << int(PromptAnswer::cancel);
  QTest::newRow("ok: Escape") << int(PromptButtons::ok) << "Escape" << int(PromptAnswer::ok);
}

void PromptsTest::keysAndButtonsThatAnswer() {
  QFETCH(int, buttons);
  QFETCH(QString, action);
  QFETCH(int, answer);
  bool bStillOpen = false;
  bool bCloseButton = true;
  const WhenShown<QMessageBox> hand([&](QMessageBox* box) {
    bCloseButton = box->windowFlags() & Qt::WindowCloseButtonHint;
    if (action == "Yes") box->button(QMessageBox::Yes)->click();
    if (action == "No") box->button(QMessageBox::No)->click();
    if (action == "Enter") QTest::keyClick(box->button(QMessageBox::Yes), Qt::Key_Return);
    if (action == "Escape" || action == "close") {
      if (action == "Escape") QTest::keyClick(box, Qt::Key_Escape);
      if (action == "close") box->close();
      QCoreApplication::processEvents();
      bStillOpen = box->isVisible();
      // A question that stays open is then answered with No.
      if (bStillOpen && box->button(QMessageBox::No) && !box->button(QMessageBox::Cancel))
        box->button(QMessageBox::No)->click();
    }
  });
  QtUserPrompts prompts;
  QCOMPARE(int(prompts.Show("Changes to current group will be lost.\n\nExit anyway?", "",
                            PromptIcon::question, PromptButtons(buttons))),
           answer);
  const bool bQuestion = PromptButtons(buttons) == PromptButtons::yesNo;
  if (action == "Escape" || action == "close") QCOMPARE(bStillOpen, bQuestion);
  QCOMPARE(bCloseButton, !bQuestion);
}

// Mended: window managers cut a caption that a narrow box cannot hold
// ("P...e" for Ping Results).
void PromptsTest::theBoxIsWideEnoughForItsCaption() {
  int width = 0, need = 0;
  const WhenShown<QMessageBox> hand([&](QMessageBox* box) {
    width = box->width();
    need = TitleBarWidth("Ping Results", box->font());
    box->button(QMessageBox::Ok)->click();
  });
  QtUserPrompts().Show("Timeout", "Ping Results", PromptIcon::none, PromptButtons::ok);
  QVERIFY2(width >= need, qPrintable(QString("%1 < %2").arg(width).arg(need)));
  QVERIFY(need > QFontMetrics(QApplication::font()).horizontalAdvance("Ping Results") + 50);
}

// Mended: the Quick Tips lines are broken by hand and were wrapped again.
// They are shown as they are: every line whole on one line of the box,
// and the box as wide as the longest line where the screen allows, else
// with a scroll bar.
void PromptsTest::quickTipsKeepTheirLines() {
  for (const std::string& tips : {MainWindowQuickTips(), TargetDialogQuickTips(), GraphWindowQuickTips()}) {
    QString text;
    bool bWrap = true;
    bool bWholeWidthShown = false;
    int lineCount = 0, labelHeight = 0, lineHeight = 0;
    QString caption;
    const WhenShown<LongTextBox> hand([&](LongTextBox* box) {
      auto* label = box->findChild<QLabel*>("text");
      auto* scroll = box->findChild<QScrollArea*>("scrollArea");
      text = box->Text();
      caption = box->windowTitle();
      bWrap = label->wordWrap();
      lineCount = int(text.count('\n')) + 1;
      labelHeight = label->height();
      lineHeight = label->fontMetrics().lineSpacing();
      int longest = 0;
      for (const QString& line : text.split('\n'))
        longest = std::max(longest, label->fontMetrics().horizontalAdvance(line));
      // Either the whole line is in view, or the box scrolls to it.
      bWholeWidthShown = scroll->viewport()->width() >= longest ||
                         scroll->horizontalScrollBar()->maximum() + scroll->viewport()->width() >= longest;
      QTest::keyClick(box, Qt::Key_Return);
    });
    QtUserPrompts().ShowText(tips, "Quick Tips");
    QCOMPARE(caption, QString("Quick Tips"));
    QCOMPARE(text, QString::fromStdString(tips));
    QVERIFY(!bWrap);
    QVERIFY(bWholeWidthShown);
    QVERIFY2(labelHeight < (lineCount + 2) * lineHeight, "no line is wrapped");
    QVERIFY(labelHeight >= lineCount * lineHeight);
  }
}

QTEST_MAIN(PromptsTest)
#include "prompts_test.moc"
