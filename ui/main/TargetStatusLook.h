#pragma once

#include <QColor>
#include <QString>

#include "engine/target/TargetStatus.h"

class CTarget;

// How each state of a target (TargetStatusOf) looks wherever the window
// shows it: the list's cells, its colours and what assistive tools read,
// the tray's lines.  A state is never told by colour alone: every state
// that has a colour has a word.

// "---" (not monitored), "OK", "Warning", "Critical", "FAIL".
QString StatusWord(TargetStatus status);

// The colours of a cell that shows the state; both invalid where the cell
// keeps the list's own.  Failed is white on red; warning and critical are
// dark text on amber and on orange, which read alike on a light and on a
// dark palette since the cell sets both.
struct StatusColors {
  QColor background;
  QColor text;
};
StatusColors StatusColorsOf(TargetStatus status);

// True for the states that stand out from a well target's row.
bool IsMarked(TargetStatus status);

// The mark that goes before a figure where the state's word finds no room
// (the Stability figure, whose column is kept narrow): "✕" failed, "!!"
// critical, "!" warning, as the tray's picture shows them; "" otherwise.
QString StatusMark(TargetStatus status);

// The Quality column's text: "---" unmonitored, "FAIL", else the level and
// the figure that decides it ("Warning 24.3 % loss", "Critical 610.0 ms",
// "OK 12.3 ms"); the level alone while the window has no figure.
QString QualityCellText(const CTarget& target, TargetStatus status);

// The state in a few words, for assistive tools and the tray: "not
// monitored", "answers", "failed since 2024-05-01 14:03:07", "link quality
// warning, 24.3 % loss".
QString StatusSentence(const CTarget& target, TargetStatus status);

// The quality window's figures, a line each, for tooltips: the level over
// the window, the loss, the round trips (mean, median, 95th percentile), the
// jitter and the standard deviation.  "" while the window holds no ping.
QString QualityWindowText(const CTarget& target);

// How the last e-mail on critical quality went ("Critical quality email:
// sent 2024-05-01 14:03:07"); "" when there was none.
QString QualityMailText(const CTarget& target);
