/*
 * Writes a window's own title, as UTF-8, straight into the X11 properties that window managers
 * read. An event filter on the application object picks out the events after which the title may
 * need writing, and passes each qualifying window to the writing function. That function can also
 * be called directly. Both public functions return at once on any platform but xcb.
 */
#include "ui/platform/WindowTitles.h"

#include <xcb/xcb.h>

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QWidget>
#include <cstdlib>
#include <cstring>

namespace {

xcb_atom_t Atom(xcb_connection_t* connection, const char* name) {
  const xcb_intern_atom_cookie_t cookie =
      xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name);
  // xcb allocates the reply and the caller must free it; a failed request gives a null reply,
  // reported as XCB_ATOM_NONE.
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
  if (reply == nullptr) return XCB_ATOM_NONE;
  const xcb_atom_t atom = reply->atom;
  std::free(reply);
  return atom;
}

xcb_connection_t* X11Connection() {
  auto* x11 = qApp != nullptr ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 != nullptr ? x11->connection() : nullptr;
}

// Watches the application's top-level widgets.
class TitleKeeper final : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    const QEvent::Type type = event->type();
    if (type == QEvent::Show || type == QEvent::WindowTitleChange || type == QEvent::WinIdChange) {
      // Menus and tool tips carry no title the window manager shows.
      auto* widget = qobject_cast<QWidget*>(watched);
      if (widget != nullptr && widget->isWindow() && widget->windowType() != Qt::Popup &&
          widget->windowType() != Qt::ToolTip) {
        WriteExactWindowTitle(*widget);
      }
    }
    return false;
  }
};

}  // namespace

void WriteExactWindowTitle(QWidget& window) {
  // The created test must precede winId(), which would otherwise force a native window into being.
  if (QGuiApplication::platformName() != "xcb" || !window.testAttribute(Qt::WA_WState_Created)) return;
  xcb_connection_t* connection = X11Connection();
  if (connection == nullptr) return;
  const auto id = static_cast<xcb_window_t>(window.winId());
  const QByteArray title = window.windowTitle().toUtf8();
  // The application has one X connection for its whole life.
  static const xcb_atom_t utf8 = Atom(connection, "UTF8_STRING");
  static const xcb_atom_t netWmName = Atom(connection, "_NET_WM_NAME");
  if (utf8 == XCB_ATOM_NONE || netWmName == XCB_ATOM_NONE) return;
  // The properties use 8-bit units, so this counts UTF-8 bytes, not characters; an empty title
  // writes a zero-length value.
  const auto length = static_cast<uint32_t>(title.size());
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, netWmName, utf8, 8, length, title.constData());
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_NAME, utf8, 8, length,
                      title.constData());
  xcb_flush(connection);
}

void KeepExactWindowTitles() {
  if (qApp == nullptr || QGuiApplication::platformName() != "xcb") return;
  static TitleKeeper* keeper = nullptr;
  if (keeper != nullptr) return;
  keeper = new TitleKeeper(qApp);
  // A filter on the application object sees events of all its main-thread objects, so windows
  // created later are covered too.
  qApp->installEventFilter(keeper);
}
