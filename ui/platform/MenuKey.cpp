#include "ui/platform/MenuKey.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QKeySequence>
#include <QShortcut>
#include <QWidget>

void AddShiftF10ForPopupMenus(QWidget& window) {
  auto* shortcut = new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F10), &window);
  shortcut->setContext(Qt::WindowShortcut);
  QObject::connect(shortcut, &QShortcut::activated, &window, [&window] {
    QWidget* target = QApplication::focusWidget();
    if (target == nullptr || target->window() != &window) target = &window;
    // Where the platform puts a keyboard request: the widget's text cursor
    // (an item view's current item), else the middle of the widget.
    const QPoint at = target->inputMethodQuery(Qt::ImCursorRectangle).toRect().center();
    QContextMenuEvent request(QContextMenuEvent::Keyboard, at, target->mapToGlobal(at));
    QApplication::sendEvent(target, &request);
  });
}
