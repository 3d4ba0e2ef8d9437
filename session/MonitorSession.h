#pragma once

#include <QObject>
#include <QTimer>
#include <cstddef>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/alerts/MapiMail.h"
#include "engine/monitor/Scheduler.h"
#include "engine/ping/Pinger.h"
#include "engine/report/HourlyAggregates.h"
#include "session/AppVersion.h"
#include "session/QtPingDriver.h"
#include "storage/CheckpointWriter.h"
#include "storage/Group.h"

class CFailureNotices;
class IAlertNotices;
class IDesktopNotifier;
class IFailureMailer;
class ISoundPlayer;
class IUserPrompts;
class MetricsEndpoint;

// One monitoring session: the group of targets, the ping engine and its
// driver on the event loop, the scheduler with its three alerts (the sound,
// the failure e-mail through the mail program, the desktop notices), the
// 200 ms monitor timer and the metrics endpoint, for the whole run.  The
// main window holds one and shows it; a program without a window can hold
// one just the same, since nothing here touches a widget.
//
// The services are chosen once, here at construction: every one left empty
// in Services gets the real implementation, and tests hand in fakes.
//
// The session tells whoever shows it what changed through its signals, at
// the points where the scheduler and the group commands call for it; it
// never calls a window.
//
// Large (the group holds the Add Target template with its history ring):
// keep it on the heap or inside an object that is.
class MonitorSession final : public QObject, private IMonitorHost {
  Q_OBJECT

 public:
  struct Services {
    // Messages of the group's operations and the metrics endpoint; lines on
    // standard error by default (a window hands in its message boxes).
    IUserPrompts* pPrompts = nullptr;
    ISoundPlayer* pSound = nullptr;         // libpulse by default
    IDesktopNotifier* pNotifier = nullptr;  // the session D-Bus's notification service by default
    // Where the scheduler tells of failures and recoveries: by default the
    // desktop's notices, through pNotifier.  A holder without a desktop
    // hands in notices of its own, and then no desktop notifier is made at
    // all (nothing reaches for a session bus).
    IAlertNotices* pNotices = nullptr;
    IClock* pClock = nullptr;              // scheduler, history and e-mail times; the machine's by default
    IIcmpTransport* pTransport = nullptr;  // the ping engine's network
    // The ping engine's clock, for its time-outs and round trips: the
    // machine's by default, or pClock when a transport is handed in (a
    // network in memory moves its own clock).
    IClock* pPingClock = nullptr;
    // The folder the working folders go under; the current directory by default.
    std::string strBaseDir;
    // A group file to open at start-up instead of the most recent group,
    // through Load Group's checks and with its messages.
    std::string strGroupFile;
    // Where the metrics endpoint listens ("ADDRESS:PORT"); empty: as the
    // "Metrics Listen" setting says.
    std::string strMetricsListen;
    // How long the mail program may take over a failure e-mail.
    int nMailSendTimeoutMs = MAIL_SEND_TIMEOUT_MS;
    // The period of the checkpoints in ms; -1: the "Checkpoint Minutes"
    // setting, read when monitoring starts; 0: none.
    int nCheckpointMs = -1;
    // The gateway of the route to a target, its parent when it names none:
    // the kernel's routing tables of this thread's namespace by default.
    GatewayLookup gatewayFor;
  };

  // Chooses the services, creates the working folders and looks the mail
  // program up.  No group is open yet and the endpoint is off: the holder
  // calls OpenFirstGroup and StartMetrics at its own steps of start-up.
  explicit MonitorSession(Services services, QObject* parent = nullptr);
  ~MonitorSession() override;

  MonitorSession(const MonitorSession&) = delete;
  MonitorSession& operator=(const MonitorSession&) = delete;

  // ---- Start-up

  // Opens the group file of Services, with Load Group's checks and
  // messages, or else reopens the most recent group quietly (a recent group
  // that has gone is dropped from the list, and only it).  True when a
  // group was loaded.
  bool OpenFirstGroup();
  // What became of the metrics endpoint at StartMetrics: texts for the
  // holder to show as it sees fit, for nothing here may make the start wait
  // on a user.
  struct MetricsStart {
    bool bListening = false;
    std::string strError;    // why it does not listen where it was asked to; "" when it does or was not asked
    std::string strWarning;  // it listens where other machines reach it, without authentication; "" if not
  };
  // Starts the metrics endpoint where Services or else the "Metrics Listen"
  // setting says; off when neither names an address.  Shows nothing: the
  // answer says what went wrong.  Called again, it starts the endpoint anew.
  MetricsStart StartMetrics();

  // ---- Monitoring

  // The Run button: starts monitoring when it is off, stops it when it is on.
  void OnRunStop();
  // Runs one pass of the scheduler now and samples the hourly aggregates
  // (what the 200 ms timer does).
  void MonitorTick();
  bool IsRunning() const { return m_scheduler.IsRunning(); }
  // The timer that drives MonitorTick runs (exactly while monitoring).
  bool IsMonitorTimerActive() const { return m_monitorTimer.isActive(); }
  // Pings started (by the scheduler or a Ping Test) whose outcome has not
  // been applied yet.
  size_t PingsInFlight() const { return m_pinger.PendingCount(); }
  // Drops target's ping in flight, if it has one.
  void CancelPing(CTarget& target);
  // Switches target on or off (a double click, the "Disabled" header): the
  // event is recorded, and switching off drops its ping in flight.
  void SetTargetEnabled(CTarget& target, bool bEnabled) { m_scheduler.SetTargetEnabled(target, bEnabled); }
  // Holding a target's alerts (the list's menu, the tray, a notice's
  // actions): acknowledge its failure until it answers again (false when it
  // is not in failure mode), mute it until a time (wall seconds), unmute
  // it.  The "all" forms act on every target that is in failure mode
  // (acknowledge) or of the group (mute, unmute).
  bool Acknowledge(CTarget& target) { return m_scheduler.Acknowledge(target); }
  void Mute(CTarget& target, int64_t tUntil) { m_scheduler.Mute(target, tUntil); }
  void Unmute(CTarget& target) { m_scheduler.Unmute(target); }
  int AcknowledgeAllFailed();
  void MuteAll(int64_t tUntil);
  void UnmuteAll();
  // Why the target's alerts are held now.
  const Suppression& SuppressionOf(CTarget& target) { return m_scheduler.SuppressionOf(target); }
  // The target whose properties dialog is open (-1 for none): its
  // statistics are refreshed after each of its pings.
  void SetDialogTarget(int nIndex) { m_scheduler.m_nDialogTarget = nIndex; }

  // ---- The group

  CGroup& Group() { return m_group; }
  const TargetList& Targets() const { return m_group.m_targets; }
  // Load Group on path, once the user chose it: the pings in flight belong
  // to the group that goes.  True when the group was replaced.
  bool LoadGroup(const std::string& path);
  // Removes the target at nIndex (CGroup::RemoveTarget asks about its file);
  // its ping in flight goes with it, and removing the last target stops
  // monitoring.  True when it was removed.
  bool RemoveTarget(int nIndex);

  // ---- Services

  CPinger& Pinger() { return m_pinger; }
  IUserPrompts& Prompts() { return m_prompts; }
  ISoundPlayer& Sound() { return m_sound; }
  IClock& Clock() { return *m_services.pClock; }
  // The metrics endpoint, off unless the setting or the command line asked for it.
  MetricsEndpoint& Metrics() { return *m_pMetrics; }
  // Looks the mail program up from the "Mail Program" setting, keeping the
  // answer for MapiAvailable and MailProgram.
  MailProgramChoice LookUpMailProgram();
  // E-mail is possible, as last looked up.
  bool MapiAvailable() const { return m_bMapiAvailable; }
  // The mail program, as last looked up.
  const std::string& MailProgram() const { return m_strMailProgram; }
  // The "Desktop Notifications" setting: while off, the scheduler's notices
  // show nothing.
  void SetNotificationsEnabled(bool bEnabled);
  bool NotificationsOn() const;
  // The "Metrics Listen" setting was changed: it wins over the address of
  // Services for the rest of the run, and the endpoint moves there.  The
  // user has just chosen it, so a failure to listen there is told through
  // the prompts ("METRICS ERROR") as well as in the answer.
  MetricsStart MetricsSettingChanged();

  // ---- Endings
  //
  // Every way a run ends comes here: the window's close today, and the
  // program's termination signals (SIGTERM, SIGINT, SIGHUP) and the end of
  // the desktop session, which are to be turned into calls from the event
  // loop of this thread, never handled inside a signal handler.  A periodic
  // checkpoint writes the target files the same way without stopping
  // (CGroup::WriteAllTargetFiles), so that an ending that cannot run (a
  // power cut) loses at most what came after the last checkpoint.

  // While monitoring runs, every target that has new events is written at
  // each checkpoint ("Checkpoint Minutes" of the settings, 10 by default, 0
  // for none): a snapshot of it is taken here on the event loop's thread and
  // a worker writes it with the same atomic save as every other write, so
  // the event loop never waits for the disk.  A file that cannot be written
  // keeps what it held, and is told once through checkpointReported until
  // it is written again.

  // Takes a checkpoint now, as the period does; answers how many targets it
  // queued for writing.
  int CheckpointNow();
  // The period of the checkpoints in force while monitoring runs, in ms; 0 for none.
  int CheckpointPeriodMs() const { return m_checkpointTimer.isActive() ? m_checkpointTimer.interval() : 0; }
  // The target files that the checkpoints could not write, and why, as one
  // line per file ("PATH: WHY"); "" while every checkpoint succeeds.
  std::string CheckpointTrouble() const;

  // Stops monitoring (a stop event for every target) and writes every
  // target file, each one even when an earlier one failed; a checkpoint
  // still being written is waited for first.  True when all
  // were written; the targets stay in the group either way, so that the
  // holder may ask whether to lose what could not be written.  pFailures,
  // when given, receives each file that could not be written and why.
  // Asks nothing and shows nothing: an ending by a signal or by the end of
  // the desktop session has nobody to answer.
  bool End(std::vector<TargetFileFailure>* pFailures = nullptr);
  // Closes every graph and lets the targets go, writing nothing: after End
  // succeeded, or once the loss was accepted.
  void ReleaseGroup();

  // ---- Hourly aggregates
  //
  // Every monitoring pass samples each target's hourly aggregates
  // (CHourlyAggregates); they are written to the hourly file beside each
  // target file at the end of the run (End), before a group is replaced or
  // a target removed, and whenever this is called: by checkpoints, and
  // before a report is made from the files.  A failure to write one is told
  // on standard error and costs nothing else: its records wait for the next
  // write, and the target files are written all the same.

  // One target's hours on their way to its hourly file.
  struct HourlyWrite {
    uint64_t nTargetId = 0;
    std::string strPath;      // the hourly file
    std::string strBasePath;  // the file its hours were in until now: another one when the target moved
    std::vector<HourRecord> records;
    int64_t tKeepFrom = 0;  // records that began before it are dropped ("Aggregate Days")
  };
  // What every target gathered since the last take, to be written with
  // RunHourlyWrite, which may run off the event loop (a checkpoint's
  // worker) as long as the writes run one after another in the order taken;
  // each outcome then comes back to HourlyWriteDone on this thread.
  std::vector<HourlyWrite> TakeHourlyWrites();
  static bool RunHourlyWrite(const HourlyWrite& write, std::string& error);
  // A failed write's records wait for the next; the failure is told on
  // standard error once, until a write of that file succeeds again.
  void HourlyWriteDone(const HourlyWrite& write, bool bWritten, const std::string& error);
  // All three, here and now, after a checkpoint's writes still under way.
  // True when every file was written.
  bool WriteHourly();
  // A checkpoint of the hourly files, which every checkpoint (CheckpointNow)
  // takes: the writes go to a thread of their own and their outcomes come
  // back through the event loop, so that the window never waits for the
  // disk.  False, leaving the hours for the next one, while the previous
  // checkpoint's writes of them are under way.
  bool CheckpointHourly();

 signals:
  // Enabling the buttons may have to change (IMonitorHost::UpdateButtons).
  void buttonsChanged();
  // The targets' rows are to be brought up to date (IMonitorHost::RefreshList).
  void rowsChanged();
  // Monitoring was switched on or off; the timer follows already.
  void monitoringChanged(bool bRunning);
  // The user clicked a desktop notice about this target (0: one no longer known).
  void targetActivated(quint64 nTargetId);
  // A checkpoint queued nTargets targets for writing.
  void checkpointQueued(int nTargets);
  // Checkpoints could not write target files, or wrote them again after
  // that (told once each, not at every period); CheckpointTrouble() says
  // what stands now.
  void checkpointReported(const CheckpointReport& report);

 private:
  // IMonitorHost
  void UpdateButtons() override;
  void RefreshList() override;
  void MonitoringChanged(bool bRunning) override;

  bool ReopenMostRecentGroup();
  void OnCheckpointReport(const CheckpointReport& report);
  // A failure notice's action: its targets' alerts are acknowledged or muted.
  void OnNoticeAction(uint32_t nId, const std::string& strAction);
  // One monitoring pass's sample of every target's hourly aggregates; with
  // bMonitored the time since the previous one counts for the enabled targets.
  void SampleHourly(bool bMonitored);
  // The start of the oldest hour to keep, as "Aggregate Days" says now.
  int64_t HourlyKeepFrom() const;
  // The write of the hours of the target whose file is at targetPath; false
  // when there is nothing to write.
  bool TakeHourlyWrite(uint64_t nTargetId, const std::string& targetPath, int64_t tKeepFrom,
                       HourlyWrite& write);
  // Waits for the checkpoint's writes under way, if any, and takes their outcomes.
  void FinishHourlyBatch();

  struct HourlyOutcome {
    HourlyWrite write;
    bool bWritten = false;
    std::string strError;
  };

  // A target's hourly aggregates and the hourly file they belong to.
  struct Hourly {
    CHourlyAggregates gathered;
    std::string strPath;        // as the target's file was named when first seen, then as last taken
    bool bFailureTold = false;  // a failure to write was told and not yet followed by a success
  };

  Services m_services;
  std::unique_ptr<IUserPrompts> m_pOwnPrompts;
  std::unique_ptr<ISoundPlayer> m_pOwnSound;
  std::unique_ptr<IDesktopNotifier> m_pOwnNotifier;
  IUserPrompts& m_prompts;
  ISoundPlayer& m_sound;
  IDesktopNotifier* m_pNotifier;  // null when notices of the holder's own were handed in
  CPinger m_pinger;
  QtPingDriver m_pingDriver{m_pinger};  // runs the ping engine from the event loop
  CGroup m_group;
  std::unique_ptr<IFailureMailer> m_pMailer;           // the failure e-mails, through the mail program
  std::unique_ptr<CFailureNotices> m_pDesktopNotices;  // desktop notices, unless the holder handed in its own
  IAlertNotices& m_notices;                            // where the scheduler tells of failures and recoveries
  CScheduler m_scheduler;
  QTimer m_monitorTimer;                                    // drives the scheduler while the group runs
  std::unique_ptr<MetricsEndpoint> m_pMetrics;              // GET /metrics over HTTP, when switched on
  QTimer m_checkpointTimer;                                 // takes the checkpoints while the group runs
  CheckpointWriter m_checkpoints;                           // writes them on a worker of its own
  std::map<std::string, std::string> m_checkpointFailures;  // target file -> why its checkpoint failed
  bool m_bMapiAvailable = false;                            // e-mail possible, as last looked up
  std::string m_strMailProgram;                             // the mail program, as last looked up
  std::map<uint64_t, Hourly> m_hourly;                      // by target id
  std::future<std::vector<HourlyOutcome>>
      m_hourlyBatch;  // a checkpoint's writes of the hourly files under way
};
