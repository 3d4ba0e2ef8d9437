/*
 * Runs a monitoring session on an event loop without a display and turns what happens into log
 * lines. Everything the session uses is set up first, then the group is opened, the session's
 * signals are connected to the log, and monitoring starts. From then on the work happens in the
 * event loop, until a termination signal ends the session, writes the target files and sets the
 * exit status. A group that cannot be used ends the run with 2 before monitoring begins.
 */
#include "app/HeadlessRun.h"

#include <QCoreApplication>
#include <memory>
#include <string>
#include <vector>

#include "engine/Clock.h"
#include "engine/alerts/SoundPlayer.h"
#include "engine/target/StoredText.h"
#include "session/EndingSignals.h"
#include "session/LogNotices.h"
#include "session/MetricsEndpoint.h"
#include "session/MonitorSession.h"
#include "session/ServiceLog.h"

namespace {

// No sound without a desktop.
class NoSound final : public ISoundPlayer {
 public:
  void PlayAsync(const std::string& /*path*/) override {}
};

// Only 1 takes the singular: "1 target file", but "0 target files".
std::string CountText(int n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

int RunHeadless(const CommandLine& commandLine, int& argc, char* argv[]) {
  // argc has to be main's own variable, passed by reference, because QCoreApplication keeps
  // referring to it. Qt may take its options out of argv, which does no harm as the command line
  // has been read already.
  QCoreApplication app(argc, argv);
  NameApplication();
  ServiceLog log(commandLine.bQuiet     ? LogDetail::quiet
                 : commandLine.bVerbose ? LogDetail::verbose
                                        : LogDetail::normal,
                 ServiceLog::StandardErrorIsJournal());
  // Caught from here on: a signal that comes while the group loads waits
  // until the event loop runs, and then ends the run like any other.
  EndingSignals endings;

  LogPrompts prompts(log);
  NoSound sound;
  LogNotices notices(log, MachineClock());
  // The session gets plain pointers to the locals above. They are declared before it and so are
  // destroyed after it; keep that order.
  MonitorSession::Services services;
  services.pPrompts = &prompts;
  services.pSound = &sound;
  services.pNotices = &notices;
  services.strGroupFile = commandLine.strGroupFile;
  services.strMetricsListen = commandLine.strMetricsListen;
  // Large: on the heap.
  auto session = std::make_unique<MonitorSession>(services);
  if (!session->OpenFirstGroup()) {
    log.Write(LogPriority::error, "could not open the group " + commandLine.strGroupFile);
    return 2;
  }
  const TargetList& targets = session->Targets();
  // Without a target the run would go on with nothing to watch, so it counts as a failure to open.
  if (targets.m_nTargets == 0) {
    log.Write(LogPriority::error,
              "the group " + commandLine.strGroupFile + " holds no target that could be read");
    return 2;
  }

  // Neither text ends the run: monitoring matters more than the metrics, so both are logged as
  // warnings.
  const MonitorSession::MetricsStart metrics = session->StartMetrics();
  if (!metrics.strError.empty()) log.Write(LogPriority::warning, metrics.strError);
  if (!metrics.strWarning.empty()) log.Write(LogPriority::warning, metrics.strWarning);

  // The session is also the context object of these connections, so they end with it, before the
  // log and the notices that the lambdas refer to are destroyed.
  QObject::connect(session.get(), &MonitorSession::rowsChanged, session.get(),
                   [&notices, &targets] { notices.LogNewEvents(targets); });
  QObject::connect(session.get(), &MonitorSession::checkpointQueued, session.get(), [&log](int nTargets) {
    log.Write(LogPriority::debug,
              "checkpoint: writing " + CountText(nTargets, "target file", "target files"));
  });
  QObject::connect(session.get(), &MonitorSession::checkpointReported, session.get(),
                   [&log](const CheckpointReport& report) {
                     for (const CheckpointReport::Failure& f : report.failed) {
                       log.Write(LogPriority::warning, "checkpoint: could not write " + f.strPath + " (" +
                                                           StoredTextToUtf8(f.strName) + "): " + f.strError +
                                                           "; it holds what it held before");
                     }
                     // A notice ranks below a warning: with --quiet a failed write is logged, but
                     // not the later success.
                     for (const std::string& name : report.recovered)
                       log.Write(LogPriority::notice,
                                 "checkpoint: wrote " + StoredTextToUtf8(name) + " again");
                   });
  // Set by the first signal, so that a second one cannot end the session and write the files
  // again.
  bool bEnding = false;
  QObject::connect(&endings, &EndingSignals::endingRequested, session.get(), [&](int nSignal) {
    if (bEnding) return;
    bEnding = true;
    log.Write(LogPriority::notice, "ending on " + EndingSignals::NameOf(nSignal));
    std::vector<TargetFileFailure> failures;
    // Counted before End, so that the total is that of the targets the run had.
    const int nTargets = session->Targets().m_nTargets;
    session->End(&failures);
    // Logs any events that ending has added, ahead of the lines about the files.
    notices.LogNewEvents(targets);
    for (const TargetFileFailure& failure : failures)
      log.Write(LogPriority::error, "could not write " + failure.strPath + ": " + failure.strError);
    // With 5 targets and 1 failure the last line reads "ended: 4 of 5 target files written", goes
    // out as an error, so that --quiet shows it too, and the exit status is 1.
    const int nWritten = nTargets - static_cast<int>(failures.size());
    log.Write(failures.empty() ? LogPriority::notice : LogPriority::error,
              failures.empty() ? "ended: " + CountText(nWritten, "target file", "target files") + " written"
                               : "ended: " + std::to_string(nWritten) + " of " +
                                     CountText(nTargets, "target file", "target files") + " written");
    // Makes exec below return this status. It works because the signal is delivered from the
    // running event loop; before exec, the call would have no effect.
    QCoreApplication::exit(failures.empty() ? 0 : 1);
  });

  // Called on both sides of the start, so that events present after loading are logged before
  // those that starting adds.
  notices.LogNewEvents(targets);
  session->OnRunStop();
  notices.LogNewEvents(targets);
  int nEnabled = 0;
  for (int i = 0; i < targets.m_nTargets; ++i) nEnabled += targets[i].m_bEnabled ? 1 : 0;
  // Shows the address the endpoint is bound to, not the text of the option, and only when it is
  // listening.
  log.Write(LogPriority::notice,
            "started: monitoring " + CountText(nEnabled, "enabled target", "enabled targets") + " of " +
                CountText(targets.m_nTargets, "target", "targets") + " in " + commandLine.strGroupFile +
                (metrics.bListening
                     ? ", metrics at http://" +
                           ListenAddressText(session->Metrics().BoundAddress()).toStdString() + "/metrics"
                     : ""));
  return QCoreApplication::exec();
}
