/*
 * Runs a private dbus-daemon with a notification service on it, so that a test can inspect what a
 * program sent. A Notify call comes through the daemon to the server object, which logs it and
 * updates the screen map; this needs a running event loop in the test. The constructor goes step
 * by step and stops at the first problem, keeping its text for Problem().
 */
#include "tests/e2e/NotificationService.h"

#include <QDBusError>
#include <QElapsedTimer>
#include <QStandardPaths>

namespace {

const char* const CONNECTION = "testNotifications";

}  // namespace

std::vector<NotifyCall> TestNotificationServer::Failures() const {
  std::vector<NotifyCall> failures;
  for (const auto& [id, call] : m_screen) {
    if (call.nUrgency == 2) failures.push_back(call);
  }
  return failures;
}

uint TestNotificationServer::Notify(const QString& appName, uint replacesId, const QString& icon,
                                    const QString& summary, const QString& body, const QStringList& actions,
                                    const QVariantMap& hints, int expireTimeout) {
  Q_UNUSED(icon);
  // The counter starts at 100, so the first new id is 101. A call replacing 101 is answered 101
  // and leaves the counter alone; the next new one gets 102.
  const uint id = replacesId != 0 ? replacesId : ++m_nLastId;
  // A call without an urgency hint is recorded with 0, so Failures() leaves it out.
  m_calls.push_back({appName, replacesId, summary, body, actions, hints.value("urgency").toInt(),
                     expireTimeout, id, hints.value("category").toString()});
  m_screen[id] = m_calls.back();
  return id;
}

QStringList TestNotificationServer::GetCapabilities() { return {"actions", "body", "body-markup"}; }

void TestNotificationServer::CloseNotification(uint id) {
  m_closed.push_back(id);
  m_screen.erase(id);
}

PrivateNotificationBus::PrivateNotificationBus(const std::string& socketPath)
    : m_pServer(std::make_unique<TestNotificationServer>()) {
  if (QStandardPaths::findExecutable("dbus-daemon").isEmpty()) {
    m_strProblem = "dbus-daemon is missing (package dbus)";
    return;
  }
  // With --nofork the QProcess is the daemon itself, so the destructor's kill reaches it; the
  // address comes on standard output, where it is read below.
  m_daemon.start("dbus-daemon", {"--session", "--nofork", "--nopidfile", "--print-address=1",
                                 "--address=unix:path=" + QString::fromStdString(socketPath)});
  QElapsedTimer waited;
  waited.start();
  if (!m_daemon.waitForStarted(5000)) {
    m_strProblem = "dbus-daemon did not start";
    return;
  }
  while (!m_daemon.canReadLine() && waited.elapsed() < 10000) m_daemon.waitForReadyRead(100);
  const QByteArray address = m_daemon.readLine().trimmed();
  if (address.isEmpty()) {
    m_strProblem = "dbus-daemon printed no address";
    return;
  }
  qputenv("DBUS_SESSION_BUS_ADDRESS", address);
  QDBusConnection bus = QDBusConnection::connectToBus(QString::fromLatin1(address), CONNECTION);
  // Set before the check, so that the destructor drops the named connection even when connecting
  // failed.
  m_bConnected = true;
  if (!bus.isConnected()) {
    m_strProblem = "cannot connect to the private bus: " + bus.lastError().message().toStdString();
  } else if (!bus.registerObject(PATH, m_pServer.get(), QDBusConnection::ExportAllSlots) ||
             !bus.registerService(SERVICE)) {
    m_strProblem = "cannot register the notification service";
  }
}

PrivateNotificationBus::~PrivateNotificationBus() {
  if (m_bConnected) QDBusConnection::disconnectFromBus(CONNECTION);
  if (m_daemon.state() != QProcess::NotRunning) {
    m_daemon.kill();
    m_daemon.waitForFinished(5000);
  }
}

QDBusConnection PrivateNotificationBus::Connection() const { return QDBusConnection(CONNECTION); }
