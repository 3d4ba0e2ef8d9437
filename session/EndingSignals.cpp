#include "session/EndingSignals.h"

#include <fcntl.h>
#include <unistd.h>

#include <QPointer>
#include <cerrno>
#include <csignal>
#include <cstdio>

namespace {

constexpr int ENDING_SIGNALS[] = {SIGTERM, SIGINT, SIGHUP};
constexpr size_t ENDING_SIGNAL_COUNT = sizeof ENDING_SIGNALS / sizeof ENDING_SIGNALS[0];

// The pipe's write end for the handler, -1 while no object lives.
volatile sig_atomic_t g_nWriteFd = -1;
// What each signal did before the object took it.
struct sigaction g_previous[ENDING_SIGNAL_COUNT];

extern "C" void OnEndingSignal(int nSignal) {
  const int savedErrno = errno;
  const int fd = g_nWriteFd;
  if (fd >= 0) {
    const unsigned char byte = static_cast<unsigned char>(nSignal);
    // A full pipe already holds a request to end: the byte may be lost.
    [[maybe_unused]] const ssize_t written = write(fd, &byte, 1);
  }
  errno = savedErrno;
}

}  // namespace

EndingSignals::EndingSignals(QObject* parent) : QObject(parent) {
  int fds[2];
  if (g_nWriteFd >= 0 || pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    std::fprintf(stderr, "quillmere: termination signals will end the program without writing its files\n");
    return;
  }
  m_nReadFd = fds[0];
  m_nWriteFd = fds[1];
  g_nWriteFd = m_nWriteFd;
  m_pNotifier = std::make_unique<QSocketNotifier>(m_nReadFd, QSocketNotifier::Read);
  connect(m_pNotifier.get(), &QSocketNotifier::activated, this, &EndingSignals::OnReadable);
  struct sigaction action {};
  action.sa_handler = OnEndingSignal;
  sigemptyset(&action.sa_mask);
  // Calls that the signal interrupts go on as if nothing happened.
  action.sa_flags = SA_RESTART;
  for (size_t i = 0; i < ENDING_SIGNAL_COUNT; ++i) sigaction(ENDING_SIGNALS[i], &action, &g_previous[i]);
}

EndingSignals::~EndingSignals() {
  if (m_pNotifier == nullptr) return;
  for (size_t i = 0; i < ENDING_SIGNAL_COUNT; ++i) sigaction(ENDING_SIGNALS[i], &g_previous[i], nullptr);
  g_nWriteFd = -1;
  m_pNotifier.reset();
  close(m_nReadFd);
  close(m_nWriteFd);
}

std::string EndingSignals::NameOf(int nSignal) {
  switch (nSignal) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    default: return "signal " + std::to_string(nSignal);
  }
}

void EndingSignals::OnReadable() {
  unsigned char bytes[16];
  const ssize_t n = read(m_nReadFd, bytes, sizeof bytes);
  // A receiver may end the run and this object with it.
  const QPointer<EndingSignals> alive(this);
  for (ssize_t i = 0; i < n && alive; ++i) emit endingRequested(bytes[i]);
}
