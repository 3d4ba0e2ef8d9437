#pragma once

#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <string>

#include "engine/export/MetricsText.h"
#include "session/RequestGate.h"

class QHttpServer;
class QHttpServerRequest;
class QHttpServerResponse;

// Where the metrics endpoint listens.
struct ListenAddress {
  QHostAddress address{QHostAddress::LocalHost};
  quint16 nPort = 0;  // 0: any free port (the system's choice)

  bool operator==(const ListenAddress& other) const {
    return address == other.address && nPort == other.nPort;
  }
};

// Reads "PORT", ":PORT", "ADDRESS:PORT" or "[IPV6-ADDRESS]:PORT".  The
// address must be numeric (nothing is looked up), or "localhost"; without
// one the endpoint stays on 127.0.0.1.  False with the reason in error.
bool ParseListenAddress(const QString& text, ListenAddress& out, QString& error);
// "127.0.0.1:9464", "[::1]:9464".
QString ListenAddressText(const ListenAddress& address);

// The settings value ("Settings" section) that turns the endpoint on: an
// address as ParseListenAddress reads it; empty or missing leaves it off.
constexpr const char* METRICS_LISTEN_SETTING = "Metrics Listen";

// The HTTP endpoint that serves the metrics at GET /metrics, built on Qt
// HTTP Server behind a RequestGate that enforces the RequestLimits.  Every
// other path answers 404, every other method on /metrics 405.  The text
// comes from render, called on the event loop's thread for each request
// with the format the request's Accept header asks for.
//
// Off until Listen; Listen, Stop and Listen again (to move it) may be called
// at any time, so that a preferences dialog can drive it.
class MetricsEndpoint final : public QObject {
  Q_OBJECT

 public:
  using Render = std::function<std::string(MetricsFormat)>;

  explicit MetricsEndpoint(Render render, RequestLimits limits = {}, QObject* parent = nullptr);
  ~MetricsEndpoint() override;

  // Listens at address.  When the endpoint listens elsewhere already it
  // moves there, and stays where it was (same address and port) if address
  // cannot be bound; at the same address it changes nothing.  False with
  // the reason in error.
  bool Listen(const ListenAddress& address, QString& error);
  // Stops listening; connections under way are dropped.
  void Stop();
  bool IsListening() const;
  // Where it listens, with the port the system chose for port 0.
  ListenAddress BoundAddress() const;
  // Connections open at the moment (held by the gate or being answered).
  int OpenConnections() const;

 private:
  // Makes a server listening at address through a new gate, or nothing
  // (error filled).  Changes no member.
  std::unique_ptr<QHttpServer> Bind(const ListenAddress& address, RequestGate*& gate, QString& error);
  QHttpServerResponse Respond(const QHttpServerRequest& request);

  Render m_render;
  RequestLimits m_limits;
  ListenAddress m_requested;              // what Listen was given last
  std::unique_ptr<QHttpServer> m_server;  // null while stopped
  QPointer<RequestGate> m_gate;           // m_server's listening socket, owned by it
};
