#include "session/DbusNotifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>
#include <cstdio>
#include <utility>

namespace {

const char* const SERVICE = "org.freedesktop.Notifications";
const char* const PATH = "/org/freedesktop/Notifications";
const char* const INTERFACE = "org.freedesktop.Notifications";

QDBusMessage Call(const char* method) {
  return QDBusMessage::createMethodCall(SERVICE, PATH, INTERFACE, method);
}

}  // namespace

DbusNotifier::DbusNotifier(QObject* parent) : QObject(parent) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  m_bConnected = bus.isConnected();
  if (!m_bConnected) {
    TellUnavailable("there is no session D-Bus (" + bus.lastError().message() + ")");
    return;
  }
  // Only from the notification service: another program on the bus could
  // send the same signal to acknowledge or mute a failure.  The name is
  // matched as the bus resolves it at each signal, so a restarted service,
  // with a new unique name, is still heard.
  bus.connect(SERVICE, PATH, INTERFACE, "ActionInvoked", this, SLOT(OnActionInvoked(uint, QString)));
  bus.connect(SERVICE, PATH, INTERFACE, "NotificationClosed", this, SLOT(OnNotificationClosed(uint, uint)));
  // Asking what the service can do also tells, at start, whether there is one.
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(Call("GetCapabilities")), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
    const QDBusPendingReply<QStringList> reply = *w;
    w->deleteLater();
    if (reply.isError()) {
      TellUnavailable("there is no notification service on the session D-Bus (" + reply.error().message() +
                      ")");
      return;
    }
    m_bBodyMarkup = reply.value().contains("body-markup");
  });
}

void DbusNotifier::TellUnavailable(const QString& why) {
  if (m_bToldUnavailable) return;
  m_bToldUnavailable = true;
  std::fprintf(stderr, "quillmere: desktop notifications are not shown: %s\n", why.toLocal8Bit().constData());
}

void DbusNotifier::Notify(const DesktopNotice& notice, std::function<void(uint32_t nId)> shown) {
  if (!m_bConnected) return;
  QString body = QString::fromStdString(notice.strBody);
  if (m_bBodyMarkup) body = body.toHtmlEscaped();
  QVariantMap hints;
  hints.insert("urgency", QVariant::fromValue<uchar>(notice.bCritical ? 2 : 1));
  hints.insert("desktop-entry", QString("quillmere"));
  if (!notice.strCategory.empty()) hints.insert("category", QString::fromStdString(notice.strCategory));
  QDBusMessage call = Call("Notify");
  // Clicking the notification itself is its "default" action; a failure
  // also offers to hold its alerts.
  QStringList actions{"default", "Show"};
  if (notice.bHoldActions) {
    actions << NOTICE_ACTION_ACKNOWLEDGE << NOTICE_ACTION_ACKNOWLEDGE_LABEL << NOTICE_ACTION_MUTE_HOUR
            << NOTICE_ACTION_MUTE_HOUR_LABEL;
  }
  call << QString("Quillmere") << static_cast<uint>(notice.nReplacesId) << QString("quillmere")
       << QString::fromStdString(notice.strSummary) << body << actions << hints
       << static_cast<int>(notice.nExpireMs);
  auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [this, shown = std::move(shown)](QDBusPendingCallWatcher* w) {
            const QDBusPendingReply<uint> reply = *w;
            w->deleteLater();
            if (reply.isError()) {
              TellUnavailable("the notification service did not answer (" + reply.error().message() + ")");
              return;
            }
            m_shown.insert(reply.value());
            if (shown) shown(reply.value());
          });
}

void DbusNotifier::Close(uint32_t nId) {
  if (!m_bConnected || nId == 0) return;
  // No answer is awaited: a notification that has gone already is no error
  // worth telling.
  QDBusMessage call = Call("CloseNotification");
  call << static_cast<uint>(nId);
  QDBusConnection::sessionBus().send(call);
}

void DbusNotifier::SetActivationHandler(std::function<void(uint32_t nId)> activated) {
  m_activated = std::move(activated);
}

void DbusNotifier::SetActionHandler(std::function<void(uint32_t nId, const std::string& strAction)> chosen) {
  m_chosen = std::move(chosen);
}

void DbusNotifier::OnActionInvoked(uint nId, const QString& key) {
  // Other programs' notifications raise the same signal: only ours count,
  // and only the actions we offer.
  if (!m_shown.contains(nId)) return;
  if (key == "default") {
    if (m_activated) m_activated(nId);
  } else if (key == NOTICE_ACTION_ACKNOWLEDGE || key == NOTICE_ACTION_MUTE_HOUR) {
    if (m_chosen) m_chosen(nId, key.toStdString());
  }
}

void DbusNotifier::OnNotificationClosed(uint nId, uint) { m_shown.remove(nId); }
