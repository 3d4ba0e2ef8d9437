/*
 * Drives the pinger from a descriptor notifier and a timer, which both end in OnDue. OnDue lets
 * the engine work, then Rearm reads its descriptor and next deadline again to set up the following
 * wake-up. The engine calls Rearm too, whenever its schedule changes.
 */
#include "session/QtPingDriver.h"

#include <QSocketNotifier>
#include <climits>

#include "engine/ping/Pinger.h"

QtPingDriver::QtPingDriver(CPinger& pinger, QObject* parent) : QObject(parent), m_pinger(pinger) {
  m_timer.setSingleShot(true);
  m_timer.setTimerType(Qt::PreciseTimer);
  connect(&m_timer, &QTimer::timeout, this, &QtPingDriver::OnDue);
  m_pinger.SetScheduleChanged([this] { Rearm(); });
  Rearm();
}

// The callback holds this, so it is cleared here; the pinger must still be alive.
QtPingDriver::~QtPingDriver() { m_pinger.SetScheduleChanged(nullptr); }

void QtPingDriver::Rearm() {
  const int fd = m_pinger.WakeDescriptor();
  if (fd != m_nWatchedFd) {
    m_pNotifier.reset();
    m_nWatchedFd = fd;
    if (fd >= 0) {
      m_pNotifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
      connect(m_pNotifier.get(), &QSocketNotifier::activated, this, &QtPingDriver::OnDue);
    }
  }
  if (fd < 0) {
    // Stepping waits on the transport itself, which here only moves its
    // clock: one step per turn of the event loop.
    if (m_pinger.PendingCount() > 0 && !m_timer.isActive()) m_timer.start(0);
    return;
  }
  const int64_t next = m_pinger.NextDeadlineNs();
  if (next == INT64_MAX) {
    m_timer.stop();
    return;
  }
  const int64_t leftNs = next - m_pinger.Clock().MonotonicNanoseconds();
  // Rounded up, so that the timer is not set short of the deadline: 1,200,000 ns left gives 2 ms,
  // not 1.
  const int64_t ms = leftNs <= 0 ? 0 : (leftNs + 999999) / 1000000;
  m_timer.start(static_cast<int>(ms > INT_MAX ? INT_MAX : ms));
}

void QtPingDriver::OnDue() {
  if (m_nWatchedFd < 0) {
    m_pinger.Step(INT64_MAX);
  } else {
    m_pinger.Process();
  }
  Rearm();
}
