#pragma once

#include <QFont>
#include <QString>
#include <vector>

// The widths of the target list's columns as the settings keep them
// ("Column Widths" in "Settings"): in average character widths of the
// list's font, after the marker "chars:", so that a column keeps its share
// of the text when the font or the scale changes:
//
//   chars:8.46,15.38,40.00,6.15,6.15,6.15,7.69
//
// Earlier versions kept plain numbers of pixels ("55,100,260,40,40,40,50"),
// which are read in the font of the day and then written in the new form.

// Where the widths are kept.
constexpr const char* COLUMN_WIDTHS_SETTING = "Column Widths";
// A width in pixels beyond this is taken for a damaged setting.
constexpr int MAX_COLUMN_WIDTH = 4000;

// The average width of font's characters in pixels: the mean advance of the
// 52 Latin letters (the measure of dialog units), not rounded.
double AverageCharWidth(const QFont& font);

// What a stored text gives for nColumns columns in a font whose average
// character is charWidth pixels wide.
struct StoredColumnWidths {
  std::vector<int> widths;  // pixels, one per column; 0 where the text gives none usable
  bool bPixels = false;     // the text is of the old form, in pixels
};
StoredColumnWidths ReadColumnWidths(const QString& text, int nColumns, double charWidth);

// The text that keeps widths (pixels in a font of charWidth).
QString ColumnWidthsText(const std::vector<int>& widths, double charWidth);
