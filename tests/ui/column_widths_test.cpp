// The target list's column widths as the settings keep them: the text in
// characters of the list's font, the pixels of earlier versions, damaged
// entries, and the way back to pixels in another font.

#include <QtTest>
#include <vector>

#include "ui/main/ColumnWidths.h"

using Widths = std::vector<int>;
// QFETCH and addColumn carry a row's values through QVariant, which needs this type registered.
Q_DECLARE_METATYPE(Widths)

class ColumnWidthsTest : public QObject {
  Q_OBJECT

 private slots:
  void storedTextsGiveWidthsInPixels_data();
  void storedTextsGiveWidthsInPixels();
  void widthsComeBackInTheFontTheyWereKeptIn_data();
  void widthsComeBackInTheFontTheyWereKeptIn();
  void widthsFollowAChangeOfFont();
  void averageCharacterGrowsWithTheFont();
};

void ColumnWidthsTest::storedTextsGiveWidthsInPixels_data() {
  // Each row gives a stored text and the font's character width; the expected widths have seven
  // entries, one for each column asked for.
  QTest::addColumn<QString>("text");
  QTest::addColumn<double>("charWidth");
  QTest::addColumn<Widths>("widths");  // 0: none usable
  QTest::addColumn<bool>("pixels");
  QTest::newRow("nothing stored") << "" << 6.5 << Widths{0, 0, 0, 0, 0, 0, 0} << false;
  QTest::newRow("pixels of an earlier version")
      << "55,100,260,40,40,40,50" << 6.5 << Widths{55, 100, 260, 40, 40, 40, 50} << true;
  QTest::newRow("pixels do not depend on the font")
      << "55,100,260,40,40,40,50" << 13.0 << Widths{55, 100, 260, 40, 40, 40, 50} << true;
  // Blanks around a number are ignored, and columns without an entry get 0.
  QTest::newRow("pixels with blanks, too few")
      << " 55 , 100 " << 6.5 << Widths{55, 100, 0, 0, 0, 0, 0} << true;
  // A bad entry turns to 0 in its own place without shifting the others; 4000 is the largest pixel
  // width taken, 4001 is refused.
  QTest::newRow("damaged pixels") << "x,-4,99999,0,4000,4001,1.5" << 6.5 << Widths{0, 0, 0, 0, 4000, 0, 0}
                                  << true;
  QTest::newRow("characters") << "chars:10,20.5,40,6,6,6,8" << 6.5 << Widths{65, 133, 260, 39, 39, 39, 52}
                              << false;
  // Products are rounded to the nearest pixel: 20.5 * 13.0 = 266.5 gives 267, and above 20.5 * 6.5
  // = 133.25 gives 133.
  QTest::newRow("characters of a large font")
      << "chars:10,20.5,40,6,6,6,8" << 13.0 << Widths{130, 267, 520, 78, 78, 78, 104} << false;
  QTest::newRow("damaged characters")
      << "chars:0,-1,abc,inf,nan,1e9,," << 6.5 << Widths{0, 0, 0, 0, 0, 0, 0} << false;
  // The eighth entry is dropped, so the result keeps the column count.
  QTest::newRow("more entries than columns")
      << "chars:1,2,3,4,5,6,7,8" << 10.0 << Widths{10, 20, 30, 40, 50, 60, 70} << false;
  // 999 characters are accepted and their 6493.5 pixels cut to 4000, while 1000.5 is refused as
  // damaged and gives 0.
  QTest::newRow("beyond the widest column")
      << "chars:999,1000.5" << 6.5 << Widths{4000, 0, 0, 0, 0, 0, 0} << false;
  QTest::newRow("the marker alone") << "chars:" << 6.5 << Widths{0, 0, 0, 0, 0, 0, 0} << false;
  // The marker is case-sensitive: this text is read as pixels, where "Chars:10" is no number and
  // 20 stays 20.
  QTest::newRow("another marker") << "Chars:10,20" << 6.5 << Widths{0, 20, 0, 0, 0, 0, 0} << true;
}

void ColumnWidthsTest::storedTextsGiveWidthsInPixels() {
  QFETCH(QString, text);
  QFETCH(double, charWidth);
  QFETCH(Widths, widths);
  QFETCH(bool, pixels);
  const StoredColumnWidths stored = ReadColumnWidths(text, 7, charWidth);
  QCOMPARE(stored.widths, widths);
  QCOMPARE(stored.bPixels, pixels);
}

void ColumnWidthsTest::widthsComeBackInTheFontTheyWereKeptIn_data() {
  QTest::addColumn<double>("charWidth");
  QTest::newRow("a small font") << 5.5;
  QTest::newRow("the usual font") << 6.63;
  QTest::newRow("scale 2") << 13.26;
  QTest::newRow("a large font") << 17.9;
}

// Whole pixels survive the round trip through characters at any font size.
void ColumnWidthsTest::widthsComeBackInTheFontTheyWereKeptIn() {
  QFETCH(double, charWidth);
  // Includes both ends of the range, 1 and 4000. Two decimals are enough: an error of at most
  // 0.005 characters is under 0.1 pixel even at 17.9.
  const Widths widths = {55, 100, 260, 33, 41, 1, 4000};
  const QString text = ColumnWidthsText(widths, charWidth);
  // Without the marker the text would be read back as pixels.
  QVERIFY2(text.startsWith("chars:"), qPrintable(text));
  const StoredColumnWidths stored = ReadColumnWidths(text, 7, charWidth);
  QCOMPARE(stored.widths, widths);
  QVERIFY(!stored.bPixels);
}

void ColumnWidthsTest::widthsFollowAChangeOfFont() {
  QCOMPARE(ColumnWidthsText({60, 90}, 6.0), QString("chars:10.00,15.00"));
  QCOMPARE(ReadColumnWidths(ColumnWidthsText({60, 90}, 6.0), 2, 12.0).widths, Widths({120, 180}));
  // 15 characters * 4.5 = 67.5, rounded up to 68.
  QCOMPARE(ReadColumnWidths(ColumnWidthsText({60, 90}, 6.0), 2, 4.5).widths, Widths({45, 68}));
}

void ColumnWidthsTest::averageCharacterGrowsWithTheFont() {
  const double small = AverageCharWidth(QFont("DejaVu Sans", 8));
  const double large = AverageCharWidth(QFont("DejaVu Sans", 16));
  QVERIFY2(small > 3 && small < 12, qPrintable(QString::number(small)));
  // Twice the point size should about double the width; the margin allows for a ratio that is not
  // exactly 2.
  QVERIFY2(large > 1.8 * small && large < 2.2 * small, qPrintable(QString("%1 %2").arg(small).arg(large)));
}

QTEST_MAIN(ColumnWidthsTest)
#include "column_widths_test.moc"
