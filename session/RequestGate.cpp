#include "session/RequestGate.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

namespace {

// The value of header `name` in the header block (without the request line's
// end), trimmed; null when the header is absent.  A header that appears
// twice answers "\n", which no value can hold, so that the caller refuses it.
QByteArray HeaderValue(const QByteArray& block, const QByteArray& name) {
  QByteArray found;
  for (const QByteArray& rawLine : block.split('\n')) {
    const QByteArray line = rawLine.endsWith('\r') ? rawLine.chopped(1) : rawLine;
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0 || line.left(colon).trimmed().toLower() != name) continue;
    if (!found.isNull()) return "\n";
    found = line.mid(colon + 1).trimmed();
  }
  return found;
}

}  // namespace

RequestGate::RequestGate(const RequestLimits& limits, QObject* parent)
    : QTcpServer(parent), m_limits(limits) {}

void RequestGate::incomingConnection(qintptr descriptor) {
  auto* socket = new QTcpSocket(this);
  if (!socket->setSocketDescriptor(descriptor)) {
    delete socket;
    return;
  }
  ++m_nOpen;
  connect(socket, &QObject::destroyed, this, [this] { --m_nOpen; });
  // Whoever ends the connection (the client, the gate, the server), it goes.
  // The HTTP server deletes its sockets the same way; a second deleteLater
  // is harmless.
  connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
  if (m_nOpen > m_limits.nMaxConnections) {
    socket->abort();
    socket->deleteLater();
    return;
  }
  // One byte more than allowed is enough to tell that a request is too large.
  socket->setReadBufferSize(m_limits.nMaxRequestBytes + 1);
  auto* deadline = new QTimer(socket);
  deadline->setSingleShot(true);
  connect(deadline, &QTimer::timeout, socket, [socket] {
    socket->abort();
    socket->deleteLater();
  });
  deadline->start(m_limits.nTimeoutMs);
  connect(socket, &QTcpSocket::readyRead, this, [this, socket] { OnReadyRead(socket); });
}

RequestGate::Progress RequestGate::Examine(QTcpSocket& socket) const {
  const QByteArray held = socket.peek(socket.bytesAvailable());
  if (held.size() > m_limits.nMaxRequestBytes) return Progress::refused;
  // The header block ends with an empty line; bare line feeds are read too.
  qsizetype end = held.indexOf("\r\n\r\n");
  qsizetype bodyStart = end + 4;
  const qsizetype bare = held.indexOf("\n\n");
  if (bare >= 0 && (end < 0 || bare < end)) {
    end = bare;
    bodyStart = bare + 2;
  }
  // Without its end the header block can only grow past the limit.
  if (end < 0) return held.size() >= m_limits.nMaxRequestBytes ? Progress::refused : Progress::incomplete;
  const QByteArray block = held.left(end);
  // A chunked body has no length to check before it has arrived; the
  // endpoint serves bodiless GET requests and has no use for one.
  if (!HeaderValue(block, "transfer-encoding").isNull()) return Progress::refused;
  qint64 nBody = 0;
  const QByteArray length = HeaderValue(block, "content-length");
  if (!length.isNull()) {
    bool bOk = false;
    nBody = length.toLongLong(&bOk);
    if (!bOk || nBody < 0 || length.startsWith('+')) return Progress::refused;
  }
  if (nBody > m_limits.nMaxRequestBytes - bodyStart) return Progress::refused;
  return held.size() >= bodyStart + nBody ? Progress::complete : Progress::incomplete;
}

void RequestGate::OnReadyRead(QTcpSocket* socket) {
  switch (Examine(*socket)) {
    case Progress::incomplete: break;
    case Progress::refused:
      socket->abort();
      socket->deleteLater();
      break;
    case Progress::complete: Admit(socket); break;
  }
}

void RequestGate::Admit(QTcpSocket* socket) {
  disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
  const QPointer<QTcpSocket> guard(socket);
  // The server takes the socket now (pendingConnectionAvailable) and waits
  // for readyRead, which has been and gone: raise it again, so that it
  // reads the request from the buffer and answers it before this returns.
  addPendingConnection(socket);
  emit socket->readyRead();
  // One request per connection: the answer is flushed, then the connection
  // closes, and nothing the client sends after it is read.
  if (guard) socket->disconnectFromHost();
}
