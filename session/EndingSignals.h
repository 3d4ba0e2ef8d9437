#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <memory>
#include <string>

// Turns the termination signals SIGTERM, SIGINT and SIGHUP into a Qt signal
// emitted from the event loop of the thread that made this object, so that
// the run can end as a close does: stop, write every file, quit.  The
// handler does nothing but write the signal's number into a pipe (about all
// that a handler may do safely); a socket notifier on the pipe's other end
// reads it from the event loop.  Signals that come before the event loop
// runs wait in the pipe until it does.
//
// One object at a time, made on the thread whose event loop is to end: while
// it lives the three signals are caught, and its destructor puts back what
// they did before.
class EndingSignals final : public QObject {
  Q_OBJECT

 public:
  explicit EndingSignals(QObject* parent = nullptr);
  ~EndingSignals() override;
  EndingSignals(const EndingSignals&) = delete;
  EndingSignals& operator=(const EndingSignals&) = delete;

  // The pipe and the handlers are in place.
  bool IsActive() const { return m_pNotifier != nullptr; }

  // "SIGTERM", "SIGINT", "SIGHUP"; "signal N" for any other.
  static std::string NameOf(int nSignal);

 signals:
  // A termination signal arrived; emitted once for each one received.
  void endingRequested(int nSignal);

 private:
  void OnReadable();

  int m_nReadFd = -1;   // the pipe's end that the notifier watches
  int m_nWriteFd = -1;  // the end that the handler writes
  std::unique_ptr<QSocketNotifier> m_pNotifier;
};
