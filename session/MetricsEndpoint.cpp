/*
 * Reads listen addresses and serves the metrics text over HTTP at an address that can change while
 * the program runs. Listen has Bind make a gate that already listens and a server on top of it,
 * and only then replaces the current pair, so a failed first attempt leaves the running endpoint
 * untouched. Each request for /metrics reaches Respond, which picks the format and calls the
 * render function. The server owns the gate; m_gate only observes it and goes when the server
 * does.
 */
#include "session/MetricsEndpoint.h"

#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QRegularExpression>

namespace {

// IPv4 in four dotted numbers only: the C library's shorter forms ("1.2.3"
// for 1.2.0.3) are more likely a typing error than meant.
bool IsPlainAddress(const QString& host, const QHostAddress& address) {
  // Only IPv4 has the short forms, so an IPv6 address passes. The pattern checks the shape alone;
  // the caller has already had setAddress accept the numbers.
  if (address.protocol() != QAbstractSocket::IPv4Protocol) return true;
  static const QRegularExpression DOTTED("^[0-9]{1,3}(\\.[0-9]{1,3}){3}$");
  return DOTTED.match(host).hasMatch();
}

}  // namespace

bool ParseListenAddress(const QString& text, ListenAddress& out, QString& error) {
  const QString trimmed = text.trimmed();
  QString host;
  // Text without a colon is all port, and the empty host keeps the default loopback address.
  QString port = trimmed;
  if (trimmed.startsWith('[')) {
    const qsizetype close = trimmed.indexOf(']');
    if (close < 0 || close + 1 >= trimmed.size() || trimmed[close + 1] != ':') {
      error = QString("\"%1\" is not ADDRESS:PORT: an IPv6 address is written [ADDRESS]:PORT.").arg(text);
      return false;
    }
    // For "[::1]:9464" the bracket closes at 4, so the host is the 3 characters from 1 and the
    // port starts at 6.
    host = trimmed.mid(1, close - 1);
    port = trimmed.mid(close + 2);
  } else if (const qsizetype colon = trimmed.lastIndexOf(':'); colon >= 0) {
    host = trimmed.left(colon);
    port = trimmed.mid(colon + 1);
    // A bare "::1" splits at its last colon into ":" and "1"; the colon left in the host shows
    // that brackets are needed.
    if (host.contains(':')) {
      error = QString("\"%1\" is not ADDRESS:PORT: an IPv6 address is written [ADDRESS]:PORT.").arg(text);
      return false;
    }
  }
  bool bOk = false;
  const uint nPort = port.toUInt(&bOk);
  if (!bOk || port.startsWith('+') || nPort > 65535) {
    error = QString("\"%1\" is not ADDRESS:PORT: the port must be a number from 0 to 65535.").arg(text);
    return false;
  }
  ListenAddress parsed;
  parsed.nPort = static_cast<quint16>(nPort);
  if (host.compare("localhost", Qt::CaseInsensitive) == 0) {
    parsed.address = QHostAddress(QHostAddress::LocalHost);
  } else if (!host.isEmpty() && (!parsed.address.setAddress(host) || !IsPlainAddress(host, parsed.address))) {
    error = QString(R"("%1" is not ADDRESS:PORT: "%2" is not a numeric IP address.)").arg(text, host);
    return false;
  }
  // out is written only once everything has been accepted; on failure it keeps its old value.
  out = parsed;
  return true;
}

QString ListenAddressText(const ListenAddress& address) {
  const QString host = address.address.toString();
  return (address.address.protocol() == QAbstractSocket::IPv6Protocol ? "[" + host + "]" : host) + ":" +
         QString::number(address.nPort);
}

MetricsEndpoint::MetricsEndpoint(Render render, RequestLimits limits, QObject* parent)
    : QObject(parent), m_render(std::move(render)), m_limits(limits) {}

// Defined here, where QHttpServer is a complete type, as the unique_ptr needs to delete it.
MetricsEndpoint::~MetricsEndpoint() = default;

std::unique_ptr<QHttpServer> MetricsEndpoint::Bind(const ListenAddress& address, RequestGate*& gate,
                                                   QString& error) {
  auto listener = std::make_unique<RequestGate>(m_limits);
  if (!listener->listen(address.address, address.nPort)) {
    error = QString("Could not listen for metrics on %1:\n\n%2")
                .arg(ListenAddressText(address), listener->errorString());
    return nullptr;
  }
  auto server = std::make_unique<QHttpServer>();
  // The route is not limited to GET, so that Respond sees the other methods and can answer 405
  // itself.
  server->route("/metrics", [this](const QHttpServerRequest& request) { return Respond(request); });
  // The server takes the gate as its child and deletes it with itself.
  gate = listener.get();
  server->bind(listener.release());
  return server;
}

bool MetricsEndpoint::Listen(const ListenAddress& address, QString& error) {
  // Compared with the address asked for, not the bound one: asking for port 0 again keeps the port
  // the system chose.
  if (m_server && address == m_requested) return true;
  RequestGate* gate = nullptr;
  std::unique_ptr<QHttpServer> server = Bind(address, gate, error);
  if (!server && IsListening() && address.nPort != 0 && address.nPort == m_gate->serverPort()) {
    // Our own socket may be what holds the port (0.0.0.0:P after
    // 127.0.0.1:P): try again without it, and go back to it when that fails
    // too.
    const ListenAddress old = BoundAddress();
    // The bound address had to be read before this: Stop clears the gate, the only place that
    // knows the real port when 0 was asked for.
    Stop();
    server = Bind(address, gate, error);
    if (!server) {
      // The caller is to learn why the new address failed, so an error from going back is kept out
      // of error.
      QString ignored;
      m_server = Bind(old, gate, ignored);
      if (m_server) m_gate = gate;
      return false;
    }
  }
  if (!server) return false;
  m_server = std::move(server);
  m_gate = gate;
  m_requested = address;
  return true;
}

void MetricsEndpoint::Stop() {
  // Deletes the gate along with the server. m_requested stays, and BoundAddress returns it while
  // stopped.
  m_server.reset();
  m_gate = nullptr;
}

bool MetricsEndpoint::IsListening() const { return m_server != nullptr && m_gate && m_gate->isListening(); }

ListenAddress MetricsEndpoint::BoundAddress() const {
  if (!IsListening()) return m_requested;
  return {m_gate->serverAddress(), m_gate->serverPort()};
}

int MetricsEndpoint::OpenConnections() const { return m_gate ? m_gate->OpenConnections() : 0; }

QHttpServerResponse MetricsEndpoint::Respond(const QHttpServerRequest& request) {
  if (request.method() != QHttpServerRequest::Method::Get) {
    QHttpServerResponse refused("text/plain", "Only GET is served here.\n",
                                QHttpServerResponse::StatusCode::MethodNotAllowed);
    refused.setHeader("Allow", "GET");
    return refused;
  }
  const MetricsFormat format = MetricsFormatForAccept(request.value("Accept").toStdString());
  QHttpServerResponse response(MetricsContentType(format), QByteArray::fromStdString(m_render(format)));
  response.setHeader("Connection", "close");
  return response;
}
