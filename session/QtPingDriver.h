#pragma once

#include <QObject>
#include <QTimer>
#include <memory>

class CPinger;
class QSocketNotifier;

// Runs the ping engine from Qt's event loop: a socket notifier on the
// engine's wake descriptor and a timer for its next deadline call Process,
// so that no ping ever makes the event loop wait.  A transport without a
// descriptor (the tests' network in memory) is stepped from a zero-time
// timer instead, while pings are pending.
class QtPingDriver final : public QObject {
 public:
  explicit QtPingDriver(CPinger& pinger, QObject* parent = nullptr);
  ~QtPingDriver() override;

  QtPingDriver(const QtPingDriver&) = delete;
  QtPingDriver& operator=(const QtPingDriver&) = delete;

 private:
  // Follows the engine's descriptor and next deadline.
  void Rearm();
  void OnDue();

  CPinger& m_pinger;
  std::unique_ptr<QSocketNotifier> m_pNotifier;
  int m_nWatchedFd = -1;
  QTimer m_timer;  // single shot, at the next deadline
};
