#pragma once

#include <QTcpServer>

class QTcpSocket;

// What a connection to the metrics endpoint may cost.
struct RequestLimits {
  qint64 nMaxRequestBytes = 8192;  // request line, headers and body together
  int nTimeoutMs = 5000;           // from accepting the connection to closing it
  int nMaxConnections = 16;        // connections open at once; more are closed at once
};

// A listening socket that hands a connection to the HTTP server bound to it
// only once the connection's whole request has arrived within the limits.
//
// Qt HTTP Server 6.4 reads whatever a client sends and keeps a connection
// as long as the client likes: it has no limit on the size of a request nor
// on the time it takes.  So the gate holds each new connection back, lets
// the request collect in the socket's own buffer (capped just above the
// limit) without reading it, and looks at it with peek: once the headers
// and the body their Content-Length announces are there, the connection
// goes to the server, which reads and answers the request from the buffer.
// A connection whose request grows past nMaxRequestBytes, announces a
// chunked body or is not complete and answered within nTimeoutMs is
// aborted; so is one beyond nMaxConnections.  After its one request the
// connection is closed, so that it can bring no second request past the
// gate.  Nothing here waits: every step runs from a signal of the event
// loop.
class RequestGate final : public QTcpServer {
  Q_OBJECT

 public:
  explicit RequestGate(const RequestLimits& limits, QObject* parent = nullptr);

  // Connections accepted and not yet destroyed.
  int OpenConnections() const { return m_nOpen; }

 protected:
  void incomingConnection(qintptr descriptor) override;

 private:
  // How far the request held in socket's buffer has come.
  enum class Progress { incomplete, complete, refused };
  Progress Examine(QTcpSocket& socket) const;
  void OnReadyRead(QTcpSocket* socket);
  void Admit(QTcpSocket* socket);

  RequestLimits m_limits;
  int m_nOpen = 0;
};
