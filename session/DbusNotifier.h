#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <functional>

#include "engine/alerts/DesktopNotifier.h"

// Desktop notifications through the freedesktop notification service
// (org.freedesktop.Notifications) on the session D-Bus.  Every call is
// asynchronous, so the window never waits for the service.  Without a
// session bus or without the service nothing is shown, and one line on
// standard error says so, once.
class DbusNotifier final : public QObject, public IDesktopNotifier {
  Q_OBJECT

 public:
  explicit DbusNotifier(QObject* parent = nullptr);

  void Notify(const DesktopNotice& notice, std::function<void(uint32_t nId)> shown) override;
  void SetActivationHandler(std::function<void(uint32_t nId)> activated) override;
  void Close(uint32_t nId) override;

 private slots:
  void OnActionInvoked(uint nId, const QString& key);
  void OnNotificationClosed(uint nId, uint nReason);

 private:
  // Says on standard error, the first time only, that nothing is shown.
  void TellUnavailable(const QString& why);

  bool m_bConnected = false;        // the session bus answered
  bool m_bToldUnavailable = false;  // the line on standard error was written
  bool m_bBodyMarkup = false;       // the service reads markup in bodies: texts are escaped
  QSet<uint> m_shown;               // ids of our notifications still on the desktop
  std::function<void(uint32_t)> m_activated;
};
