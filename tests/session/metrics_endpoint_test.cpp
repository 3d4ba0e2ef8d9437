// The metrics endpoint over real TCP connections on loopback: what it
// answers, what it drops (malformed, oversized, slow, too many), that it
// keeps answering meanwhile, and that it can be stopped and moved.  Short
// limits keep the slow cases quick; the clients run on the event loop that
// also runs the endpoint, so nothing here could pass if the endpoint waited.

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>
#include <memory>
#include <vector>

#include "session/MetricsEndpoint.h"

namespace {

constexpr int TIMEOUT_MS = 1000;
constexpr qint64 MAX_BYTES = 4096;

// A client connection on the test's event loop.
class Client {
 public:
  // Connects at once: the kernel completes the handshake on loopback, the
  // endpoint accepts the connection when the event loop next runs.
  explicit Client(quint16 port, const QHostAddress& host = QHostAddress(QHostAddress::LocalHost)) {
    m_socket.connectToHost(host, port);
    m_socket.waitForConnected(2000);
  }
  void Send(const QByteArray& bytes) {
    m_socket.write(bytes);
    m_socket.flush();
  }
  // Waits until the server has closed the connection, at most waitMs.
  bool WaitClosed(int waitMs = 10000) {
    QElapsedTimer timer;
    timer.start();
    while (m_socket.state() != QAbstractSocket::UnconnectedState && timer.elapsed() < waitMs) {
      QTest::qWait(5);
      m_received += m_socket.readAll();
    }
    m_received += m_socket.readAll();
    return m_socket.state() == QAbstractSocket::UnconnectedState;
  }
  bool IsOpen() const { return m_socket.state() == QAbstractSocket::ConnectedState; }
  const QByteArray& Received() const { return m_received; }

 private:
  QTcpSocket m_socket;
  QByteArray m_received;
};

}  // namespace

class MetricsEndpointTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<MetricsEndpoint> m_endpoint;
  std::vector<MetricsFormat> m_asked;  // the formats render was called with

  quint16 Port() const { return m_endpoint->BoundAddress().nPort; }
  // The whole answer to one request.
  QByteArray Ask(const QByteArray& request, quint16 port = 0) {
    Client client(port != 0 ? port : Port());
    client.Send(request);
    if (!client.WaitClosed()) return "<still open>";
    return client.Received();
  }

 private slots:
  void init() {
    m_asked.clear();
    RequestLimits limits;
    limits.nMaxRequestBytes = MAX_BYTES;
    limits.nTimeoutMs = TIMEOUT_MS;
    limits.nMaxConnections = 4;
    m_endpoint = std::make_unique<MetricsEndpoint>(
        [this](MetricsFormat format) {
          m_asked.push_back(format);
          return std::string(format == MetricsFormat::openMetrics ? "om_sample 1\n# EOF\n" : "sample 1\n");
        },
        limits);
    QString error;
    QVERIFY2(m_endpoint->Listen({QHostAddress(QHostAddress::LocalHost), 0}, error), qPrintable(error));
  }
  void cleanup() { m_endpoint.reset(); }

  void answersAndDrops_data() {
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("answer");  // how the answer begins; empty: dropped without one
    const QByteArray ok = "HTTP/1.1 200 OK\r\n";
    QTest::newRow("get") << QByteArray("GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n") << ok;
    QTest::newRow("get with a query") << QByteArray("GET /metrics?x=1 HTTP/1.1\r\n\r\n") << ok;
    QTest::newRow("http/1.0, bare line feeds") << QByteArray("GET /metrics HTTP/1.0\n\n") << ok;
    QTest::newRow("post with a small body")
        << QByteArray("POST /metrics HTTP/1.1\r\nContent-Length: 4\r\n\r\nabcd")
        << QByteArray("HTTP/1.1 405");
    QTest::newRow("head") << QByteArray("HEAD /metrics HTTP/1.1\r\n\r\n") << QByteArray("HTTP/1.1 405");
    QTest::newRow("another path") << QByteArray("GET /metrics/x HTTP/1.1\r\n\r\n")
                                  << QByteArray("HTTP/1.1 404");
    QTest::newRow("root") << QByteArray("GET / HTTP/1.1\r\n\r\n") << QByteArray("HTTP/1.1 404");
    QTest::newRow("not http") << QByteArray("HELLO THERE\r\n\r\n") << QByteArray();
    QTest::newRow("tls hello") << QByteArray("\x16\x03\x01\x00\xa5\x01\x00\x00\xa1\x03\x03\r\n\r\n", 16)
                               << QByteArray();
    QTest::newRow("headers too large")
        << "GET /metrics HTTP/1.1\r\nX-Pad: " + QByteArray(MAX_BYTES, 'a') + "\r\n\r\n"
        << QByteArray();
    QTest::newRow("no end, too large")
        << "GET /metrics HTTP/1.1\r\nX-Pad: " + QByteArray(3 * MAX_BYTES, 'a') << QByteArray();
    QTest::newRow("body too large") << QByteArray(
                                           "POST /metrics HTTP/1.1\r\nContent-Length: 100000\r\n\r\nab")
                                    << QByteArray();
    QTest::newRow("chunked body")
        << QByteArray("POST /metrics HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n0\r\n\r\n")
        << QByteArray();
    QTest::newRow("negative length") << QByteArray("POST /metrics HTTP/1.1\r\nContent-Length: -1\r\n\r\n")
                                     << QByteArray();
    QTest::newRow("two lengths")
        << QByteArray("POST /metrics HTTP/1.1\r\nContent-Length: 1\r\ncontent-length: 2\r\n\r\nab")
        << QByteArray();
  }
  void answersAndDrops() {
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, answer);
    const QByteArray received = Ask(request);
    if (answer.isEmpty()) {
      QCOMPARE(received, QByteArray());
    } else {
      QVERIFY2(received.startsWith(answer), ("[" + received + "]").constData());
    }
    if (answer.startsWith("HTTP/1.1 200")) {
      QVERIFY(received.contains("\r\nContent-Type: text/plain; version=0.0.4; charset=utf-8\r\n"));
      QVERIFY(received.endsWith("\r\n\r\nsample 1\n"));
    }
    if (answer.startsWith("HTTP/1.1 405")) QVERIFY(received.contains("\r\nAllow: GET\r\n"));
    // Whatever came before, the endpoint answers the next request.
    QVERIFY(Ask("GET /metrics HTTP/1.1\r\n\r\n").startsWith("HTTP/1.1 200 OK"));
  }

  void acceptHeaderChoosesOpenMetrics() {
    const QByteArray received =
        Ask("GET /metrics HTTP/1.1\r\nAccept: "
            "application/openmetrics-text;version=1.0.0,text/plain;q=0.5\r\n\r\n");
    QVERIFY(received.contains(
        "\r\nContent-Type: application/openmetrics-text; version=1.0.0; charset=utf-8\r\n"));
    QVERIFY(received.endsWith("om_sample 1\n# EOF\n"));
    QCOMPARE(m_asked.size(), size_t(1));
    QCOMPARE(m_asked[0], MetricsFormat::openMetrics);
  }

  void slowRequestsAreDroppedWhileOthersAreAnswered() {
    // One that stops half-way, one that trickles a byte at a time and never
    // ends its headers: both outlive the time limit.
    Client stalled(Port());
    stalled.Send("GET /metr");
    Client trickle(Port());
    QTimer drip;
    int nDrips = 0;
    connect(&drip, &QTimer::timeout, [&] {
      trickle.Send("a");
      ++nDrips;
    });
    trickle.Send("GET /metrics HTTP/1.1\r\nX: ");
    drip.start(20);
    for (int i = 0; i < 3; ++i) QVERIFY(Ask("GET /metrics HTTP/1.1\r\n\r\n").startsWith("HTTP/1.1 200 OK"));
    QVERIFY(stalled.WaitClosed());
    QVERIFY(trickle.WaitClosed());
    drip.stop();
    QVERIFY2(nDrips > 3, "the trickle kept sending while it was held");
    QCOMPARE(stalled.Received(), QByteArray());
    QCOMPARE(trickle.Received(), QByteArray());
    QTRY_COMPARE(m_endpoint->OpenConnections(), 0);
  }

  void connectionsBeyondTheLimitAreClosedAtOnce() {
    std::vector<std::unique_ptr<Client>> idle;
    for (int i = 0; i < 4; ++i) idle.push_back(std::make_unique<Client>(Port()));
    QTRY_COMPARE(m_endpoint->OpenConnections(), 4);
    Client extra(Port());
    extra.Send("GET /metrics HTTP/1.1\r\n\r\n");
    QVERIFY(extra.WaitClosed(TIMEOUT_MS / 2));
    QCOMPARE(extra.Received(), QByteArray());
    for (const auto& client : idle) QVERIFY(client->IsOpen());
    // Once the idle ones are gone, requests are answered again.
    for (const auto& client : idle) QVERIFY(client->WaitClosed());
    QVERIFY(Ask("GET /metrics HTTP/1.1\r\n\r\n").startsWith("HTTP/1.1 200 OK"));
  }

  void stopsAndMoves() {
    const quint16 first = Port();
    QString error;
    // The same address again changes nothing.
    QVERIFY(m_endpoint->Listen({QHostAddress(QHostAddress::LocalHost), 0}, error));
    QCOMPARE(Port(), first);
    // A port that is taken: the endpoint stays where it was.
    QTcpServer busy;
    QVERIFY(busy.listen(QHostAddress::LocalHost, 0));
    QVERIFY(!m_endpoint->Listen({QHostAddress(QHostAddress::LocalHost), busy.serverPort()}, error));
    QVERIFY2(
        error.startsWith(QString("Could not listen for metrics on 127.0.0.1:%1:\n\n").arg(busy.serverPort())),
        qPrintable(error));
    QVERIFY(m_endpoint->IsListening());
    QCOMPARE(Port(), first);
    QVERIFY(Ask("GET /metrics HTTP/1.1\r\n\r\n").startsWith("HTTP/1.1 200 OK"));
    // Moved: the old port is closed, the new one answers.
    QVERIFY(m_endpoint->Listen({QHostAddress("127.0.0.2"), 0}, error));
    QCOMPARE(m_endpoint->BoundAddress().address, QHostAddress("127.0.0.2"));
    QCOMPARE(Ask("GET /metrics HTTP/1.1\r\n\r\n", first), QByteArray());
    Client moved(Port(), QHostAddress("127.0.0.2"));
    moved.Send("GET /metrics HTTP/1.1\r\n\r\n");
    QVERIFY(moved.WaitClosed());
    QVERIFY(moved.Received().startsWith("HTTP/1.1 200 OK"));
    // From loopback to every address on the same port: the endpoint's own
    // socket is in the way and must go first.
    const quint16 second = Port();
    QVERIFY(m_endpoint->Listen({QHostAddress(QHostAddress::AnyIPv4), second}, error));
    QCOMPARE(Port(), second);
    QCOMPARE(m_endpoint->BoundAddress().address, QHostAddress(QHostAddress::AnyIPv4));
    m_endpoint->Stop();
    QVERIFY(!m_endpoint->IsListening());
    QVERIFY(m_endpoint->Listen({QHostAddress(QHostAddress::LocalHost), first}, error));
    QVERIFY(Ask("GET /metrics HTTP/1.1\r\n\r\n", first).startsWith("HTTP/1.1 200 OK"));
  }

  void listenAddresses_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("address");  // as ListenAddressText writes it
    QTest::newRow("port alone") << "9464" << true << "127.0.0.1:9464";
    QTest::newRow("colon and port") << ":9464" << true << "127.0.0.1:9464";
    QTest::newRow("ipv4") << "0.0.0.0:9464" << true << "0.0.0.0:9464";
    QTest::newRow("localhost") << "localhost:1" << true << "127.0.0.1:1";
    QTest::newRow("ipv6") << "[::1]:9464" << true << "[::1]:9464";
    QTest::newRow("any free port") << "127.0.0.1:0" << true << "127.0.0.1:0";
    QTest::newRow("spaces") << " 127.0.0.1:80 " << true << "127.0.0.1:80";
    QTest::newRow("short ipv4") << "1.2.3:80" << false << "";
    QTest::newRow("host name") << "example.org:80" << false << "";
    QTest::newRow("ipv6 without brackets") << "::1:80" << false << "";
    QTest::newRow("port too large") << "127.0.0.1:65536" << false << "";
    QTest::newRow("port not a number") << "127.0.0.1:http" << false << "";
    QTest::newRow("signed port") << "+80" << false << "";
    QTest::newRow("empty") << "" << false << "";
    QTest::newRow("unclosed bracket") << "[::1:80" << false << "";
  }
  void listenAddresses() {
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(QString, address);
    ListenAddress parsed;
    QString error;
    QCOMPARE(ParseListenAddress(text, parsed, error), ok);
    if (ok) {
      QCOMPARE(ListenAddressText(parsed), address);
    } else {
      QVERIFY(error.contains("is not ADDRESS:PORT"));
    }
  }
};

QTEST_GUILESS_MAIN(MetricsEndpointTest)
#include "metrics_endpoint_test.moc"
