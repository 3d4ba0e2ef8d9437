#pragma once

// A desktop notification service of the test's own on a private session
// D-Bus: a dbus-daemon that the test starts, and a service registered on it
// as org.freedesktop.Notifications that records every Notify call and keeps
// the notifications "on its screen" until they are closed.

#include <QDBusConnection>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <map>
#include <memory>
#include <string>
#include <vector>

// One Notify call as the service received it.
struct NotifyCall {
  QString appName;
  uint nReplacesId;
  QString summary;
  QString body;
  QStringList actions;
  int nUrgency;
  int nExpireMs;
  uint nAnsweredId;
  QString category;  // the "category" hint; "" without one
};

// Answers every Notify as desktop notification services do (the replaced
// id, or a new one) and records it.
class TestNotificationServer : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  std::vector<NotifyCall> m_calls;
  std::vector<uint> m_closed;           // every CloseNotification, in order
  std::map<uint, NotifyCall> m_screen;  // what is shown, by id

  // The failures on the screen (critical notifications; the others expire).
  std::vector<NotifyCall> Failures() const;

 public slots:
  uint Notify(const QString& appName, uint replacesId, const QString& icon, const QString& summary,
              const QString& body, const QStringList& actions, const QVariantMap& hints, int expireTimeout);
  // Bodies may hold markup here, so a target's "&" must reach it escaped.
  QStringList GetCapabilities();
  void CloseNotification(uint id);

 private:
  uint m_nLastId = 100;
};

// The private bus with the service on it, for the life of the object.  The
// program under test finds it through DBUS_SESSION_BUS_ADDRESS, which is
// set here; the service has a connection of its own, so that its calls go
// through the daemon.
class PrivateNotificationBus {
 public:
  // socketPath: where the daemon listens (a scratch folder's file).
  explicit PrivateNotificationBus(const std::string& socketPath);
  ~PrivateNotificationBus();
  PrivateNotificationBus(const PrivateNotificationBus&) = delete;
  PrivateNotificationBus& operator=(const PrivateNotificationBus&) = delete;

  // "" once the bus runs with the service on it; else why not.
  const std::string& Problem() const { return m_strProblem; }
  TestNotificationServer& Server() { return *m_pServer; }
  // The service's own connection (to send its signals).
  QDBusConnection Connection() const;

  static constexpr const char* SERVICE = "org.freedesktop.Notifications";
  static constexpr const char* PATH = "/org/freedesktop/Notifications";

 private:
  QProcess m_daemon;
  std::unique_ptr<TestNotificationServer> m_pServer;
  std::string m_strProblem;
  bool m_bConnected = false;
};
