/*
 * Runs Qt's colour dialog for the graph, converting its 0x00BBGGRR value both ways; a cancel
 * leaves crChosen untouched.
 */
#include "ui/graph/GraphColorChooser.h"

#include <QColorDialog>

#include "ui/graph/GraphPainter.h"

bool QtGraphColorChooser::ChooseColor(uint32_t crInitial, uint32_t& crChosen) {
  const QColor chosen = QColorDialog::getColor(ColorOf(crInitial), m_parent.data());
  if (!chosen.isValid()) return false;
  crChosen = ColorRefOf(chosen);
  return true;
}
