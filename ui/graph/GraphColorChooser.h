#pragma once

#include <QPointer>
#include <QWidget>
#include <cstdint>

// The platform's colour dialog, as the graph window uses it.
class IGraphColorChooser {
 public:
  virtual ~IGraphColorChooser() = default;
  // Shows the dialog starting at crInitial (0x00BBGGRR).  True, with the
  // chosen colour in crChosen, when the user confirms.
  virtual bool ChooseColor(uint32_t crInitial, uint32_t& crChosen) = 0;
};

// The colour dialog with QColorDialog.
class QtGraphColorChooser final : public IGraphColorChooser {
 public:
  explicit QtGraphColorChooser(QWidget* parent = nullptr) : m_parent(parent) {}
  bool ChooseColor(uint32_t crInitial, uint32_t& crChosen) override;

 private:
  QPointer<QWidget> m_parent;  // the dialog's owner window, if it still exists
};
