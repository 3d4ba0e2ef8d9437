#pragma once

// Acting on a window that a modal exec() shows: the test arms an action,
// then calls what shows the window; the action runs inside its nested
// event loop.

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <functional>

// Runs action once on the first visible top-level T, as soon as one shows.
template <typename T>
void WhenShown(std::function<void(T*)> action) {
  auto* timer = new QTimer;
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [timer, action] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* widget = qobject_cast<T*>(w);
      if (widget == nullptr || !widget->isVisible()) continue;
      timer->stop();
      timer->deleteLater();
      action(widget);
      return;
    }
  });
  timer->start();
}
