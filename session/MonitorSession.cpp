#include "session/MonitorSession.h"

#include <QDir>
#include <QMetaObject>
#include <QStringList>
#include <chrono>
#include <cstdio>
#include <set>
#include <utility>

#include "engine/alerts/FailureNotices.h"
#include "engine/alerts/ProgramMailer.h"
#include "engine/export/MetricsText.h"
#include "engine/monitor/RouteGateway.h"
#include "engine/report/TargetStates.h"
#include "session/DbusNotifier.h"
#include "session/MetricsEndpoint.h"
#include "session/PulseSoundPlayer.h"
#include "session/QtMailer.h"
#include "session/StandardErrorPrompts.h"
#include "storage/AggregateFile.h"
#include "storage/CheckpointWriter.h"
#include "storage/FileIo.h"
#include "storage/Profile.h"
#include "storage/UserPrompts.h"

namespace {

const char* const MRU_GROUP = "MRU Group";
// The ids of the failure notices on the desktop, so that the next run can
// replace those that a killed run left there: "12,15" in "Settings".
const char* const NOTICES_ON_SCREEN = "Failure Notices";

std::vector<uint32_t> StoredNoticeIds() {
  std::string stored;
  if (CProfile().Contains("Settings", NOTICES_ON_SCREEN))
    CProfile().GetOrCreateString("Settings", NOTICES_ON_SCREEN, "", stored);
  std::vector<uint32_t> ids;
  for (const QString& part : QString::fromStdString(stored).split(',', Qt::SkipEmptyParts)) {
    bool bNumber = false;
    const uint id = part.trimmed().toUInt(&bNumber);
    if (bNumber && id != 0) ids.push_back(id);
  }
  return ids;
}

void StoreNoticeIds(const std::vector<uint32_t>& ids) {
  QStringList parts;
  for (const uint32_t id : ids) parts << QString::number(id);
  CProfile().WriteString("Settings", NOTICES_ON_SCREEN, parts.join(',').toStdString());
}

// services, with the machine's clock where none was handed in.
MonitorSession::Services WithClock(MonitorSession::Services services) {
  if (services.pClock == nullptr) services.pClock = &MachineClock();
  return services;
}

// The ping engine's clock: its own when handed in, the scheduler's for a
// network in memory, the machine's otherwise.
IClock& PingClockOf(const MonitorSession::Services& services) {
  if (services.pPingClock != nullptr) return *services.pPingClock;
  if (services.pTransport != nullptr) return *services.pClock;
  return MachineClock();
}

}  // namespace

MonitorSession::MonitorSession(Services services, QObject* parent)
    : QObject(parent),
      m_services(WithClock(std::move(services))),
      m_pOwnPrompts(m_services.pPrompts == nullptr ? std::make_unique<StandardErrorPrompts>() : nullptr),
      m_pOwnSound(m_services.pSound == nullptr ? std::make_unique<PulseSoundPlayer>() : nullptr),
      m_pOwnNotifier(m_services.pNotifier == nullptr && m_services.pNotices == nullptr
                         ? std::make_unique<DbusNotifier>()
                         : nullptr),
      m_prompts(m_services.pPrompts != nullptr ? *m_services.pPrompts : *m_pOwnPrompts),
      m_sound(m_services.pSound != nullptr ? *m_services.pSound : *m_pOwnSound),
      m_pNotifier(m_services.pNotifier != nullptr ? m_services.pNotifier : m_pOwnNotifier.get()),
      m_pinger(m_services.pTransport != nullptr ? *m_services.pTransport : SystemIcmpTransport(),
               PingClockOf(m_services)),
      m_group(m_prompts, *m_services.pClock),
      // Looked up for every message; outcomes come back through this session's event loop.
      m_pMailer(MakeProgramMailer(
          this, [this] { return LookUpMailProgram(); }, *m_services.pClock, m_services.nMailSendTimeoutMs)),
      m_pDesktopNotices(
          m_services.pNotices == nullptr
              ? std::make_unique<CFailureNotices>(m_group.m_targets, *m_services.pClock, *m_pNotifier)
              : nullptr),
      m_notices(m_services.pNotices != nullptr ? *m_services.pNotices : *m_pDesktopNotices),
      m_scheduler(m_group.m_targets, m_pinger, *m_services.pClock, m_sound, *m_pMailer, m_notices, *this),
      // Off until StartMetrics.
      m_pMetrics(std::make_unique<MetricsEndpoint>([](MetricsFormat) { return std::string(); })),
      // Outcomes come back through this session's event loop; Qt drops them
      // once the session has gone.
      m_checkpoints(
          [this](std::function<void()> call) {
            QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
          },
          [this](const CheckpointReport& report) { OnCheckpointReport(report); }) {
  m_group.CreateWorkingFolders(m_services.strBaseDir.empty() ? QDir::currentPath().toStdString()
                                                             : m_services.strBaseDir);
  LookUpMailProgram();
  // Every failure's path is probed and decided against its parent: the
  // named one, or the gateway of its route.
  m_scheduler.EnableTriage(m_services.gatewayFor ? m_services.gatewayFor : GatewayLookup(RouteGatewayFor));
  if (m_pNotifier != nullptr && m_pDesktopNotices != nullptr) {
    m_pNotifier->SetActivationHandler([this](uint32_t nId) {
      emit targetActivated(static_cast<quint64>(m_pDesktopNotices->TargetOf(nId)));
    });
    m_pNotifier->SetActionHandler(
        [this](uint32_t nId, const std::string& strAction) { OnNoticeAction(nId, strAction); });
    // A failure told by a run that was killed is out of date now.
    m_pDesktopNotices->SetOnScreenChanged(StoreNoticeIds);
    if (const std::vector<uint32_t> leftOvers = StoredNoticeIds(); !leftOvers.empty()) {
      m_pDesktopNotices->ReplaceLeftOvers(leftOvers);
    }
  }
  m_monitorTimer.setInterval(MONITOR_TICK_MS);
  connect(&m_monitorTimer, &QTimer::timeout, this, [this] { MonitorTick(); });
  connect(&m_checkpointTimer, &QTimer::timeout, this, [this] { CheckpointNow(); });
}

MonitorSession::~MonitorSession() {
  // A checkpoint's writes end before the session does.
  if (m_hourlyBatch.valid()) m_hourlyBatch.wait();
  // A notifier handed in may outlive the session.
  if (m_pNotifier != nullptr) {
    m_pNotifier->SetActivationHandler(nullptr);
    m_pNotifier->SetActionHandler(nullptr);
  }
}

bool MonitorSession::OpenFirstGroup() {
  if (m_services.strGroupFile.empty()) return ReopenMostRecentGroup();
  // As Load Group does after its file dialog: the checks and their messages.
  return m_group.LoadGroup(m_services.strGroupFile, false) != -1;
}

bool MonitorSession::ReopenMostRecentGroup() {
  const CMruList mru;
  if (mru.GetCount(MRU_GROUP) <= 0) return false;
  const std::string path = mru.Get(MRU_GROUP, 0);
  // Quietly: a group that has gone is dropped from the list, and only it.
  if (m_group.LoadGroup(path, true) == -1) {
    mru.Remove(MRU_GROUP, 0);
    return false;
  }
  return true;
}

MonitorSession::MetricsStart MonitorSession::StartMetrics() {
  m_pMetrics = std::make_unique<MetricsEndpoint>([this](MetricsFormat format) {
    // The group file's bare name labels every target's samples.
    const std::string& path = m_group.m_strGroupPath;
    const size_t slash = path.find_last_of('/');
    const std::string group = slash == std::string::npos ? path : path.substr(slash + 1);
    return RenderMetrics(m_group.m_targets, {AppVersionText(), m_scheduler.IsRunning(), group}, format);
  });
  MetricsStart start;
  std::string listen = m_services.strMetricsListen;
  if (listen.empty()) CProfile().GetOrCreateString("Settings", METRICS_LISTEN_SETTING, "", listen);
  if (listen.empty()) return start;
  ListenAddress address;
  QString error;
  if (!ParseListenAddress(QString::fromStdString(listen), address, error) ||
      !m_pMetrics->Listen(address, error)) {
    start.strError = error.toStdString();
    return start;
  }
  start.bListening = true;
  const ListenAddress bound = m_pMetrics->BoundAddress();
  if (!bound.address.isLoopback()) {
    start.strWarning = "the metrics endpoint at " + ListenAddressText(bound).toStdString() +
                       " can be reached from other machines and has no authentication: anyone who reaches "
                       "it can read the addresses and descriptions of the targets.";
  }
  return start;
}

MonitorSession::MetricsStart MonitorSession::MetricsSettingChanged() {
  m_services.strMetricsListen.clear();
  MetricsStart start = StartMetrics();
  if (!start.strError.empty())
    m_prompts.Show(start.strError, "METRICS ERROR", PromptIcon::warning, PromptButtons::ok);
  return start;
}

void MonitorSession::OnRunStop() { m_scheduler.OnRunStop(); }

void MonitorSession::MonitorTick() {
  m_scheduler.MonitorTick();
  // A queued pass after Stop counts nothing: the stop closed the time.
  if (m_scheduler.IsRunning()) SampleHourly(true);
}

void MonitorSession::CancelPing(CTarget& target) { m_scheduler.CancelPing(target); }

int MonitorSession::AcknowledgeAllFailed() {
  int n = 0;
  for (int i = 0; i < m_group.m_targets.m_nTargets; ++i) {
    if (m_group.m_targets.IsValidIndex(i) && m_scheduler.Acknowledge(m_group.m_targets[i])) ++n;
  }
  return n;
}

void MonitorSession::MuteAll(int64_t tUntil) {
  for (int i = 0; i < m_group.m_targets.m_nTargets; ++i) {
    if (m_group.m_targets.IsValidIndex(i)) m_scheduler.Mute(m_group.m_targets[i], tUntil);
  }
}

void MonitorSession::UnmuteAll() {
  for (int i = 0; i < m_group.m_targets.m_nTargets; ++i) {
    if (m_group.m_targets.IsValidIndex(i)) m_scheduler.Unmute(m_group.m_targets[i]);
  }
}

void MonitorSession::OnNoticeAction(uint32_t nId, const std::string& strAction) {
  if (m_pDesktopNotices == nullptr) return;
  for (const uint64_t id : m_pDesktopNotices->TargetsOf(nId)) {
    for (int i = 0; i < m_group.m_targets.m_nTargets; ++i) {
      if (!m_group.m_targets.IsValidIndex(i) || m_group.m_targets[i].m_nId != id) continue;
      CTarget& t = m_group.m_targets[i];
      if (strAction == NOTICE_ACTION_ACKNOWLEDGE) {
        m_scheduler.Acknowledge(t);
      } else if (strAction == NOTICE_ACTION_MUTE_HOUR) {
        m_scheduler.Mute(t, static_cast<int64_t>(m_services.pClock->WallSeconds()) + 3600);
      }
    }
  }
}

bool MonitorSession::LoadGroup(const std::string& path) {
  m_scheduler.CancelAllPings();
  // The unload writes the files that a checkpoint may be writing.
  m_checkpoints.WaitUntilIdle();
  // The hourly files of the group that may go are written first.
  WriteHourly();
  if (m_group.LoadGroup(path, false) == -1) return false;
  std::set<uint64_t> ids;
  for (int i = 0; i < m_group.m_targets.m_nTargets; ++i) ids.insert(m_group.m_targets[i].m_nId);
  std::erase_if(m_hourly, [&](const auto& entry) { return ids.count(entry.first) == 0; });
  // What was told of the targets that went no longer holds.
  m_notices.OnGroupUnloaded();
  return true;
}

bool MonitorSession::RemoveTarget(int nIndex) {
  if (!m_group.m_targets.IsValidIndex(nIndex)) return false;
  // Its ping in flight goes with it (and is simply made again at the next
  // pass when the user cancels the removal).
  const CTarget& target = m_group.m_targets[nIndex];
  m_scheduler.CancelPing(m_group.m_targets[nIndex]);
  m_notices.OnTargetWithdrawn(m_group.m_targets[nIndex]);
  if (m_scheduler.IsRunning()) SampleHourly(true);
  const uint64_t nId = target.m_nId;
  const std::string targetPath = m_group.TargetPath(target);
  if (!m_group.RemoveTarget(nIndex)) return false;
  // The hourly file goes where the target file went: written beside it
  // when it stays, or deleted with it (DeleteTargetFiles).
  HourlyWrite write;
  if (FileExists(targetPath) && TakeHourlyWrite(nId, targetPath, HourlyKeepFrom(), write)) {
    FinishHourlyBatch();
    std::string error;
    HourlyWriteDone(write, RunHourlyWrite(write, error), error);
  }
  m_hourly.erase(nId);
  if (m_group.m_targets.m_nTargets == 0 && m_scheduler.IsRunning()) m_scheduler.OnRunStop();
  return true;
}

MailProgramChoice MonitorSession::LookUpMailProgram() {
  MailProgramChoice choice = ::LookUpMailProgram();
  m_strMailProgram = choice.strPath;
  m_bMapiAvailable = choice.state == MailProgramState::available;
  return choice;
}

void MonitorSession::SetNotificationsEnabled(bool bEnabled) {
  if (m_pDesktopNotices != nullptr) m_pDesktopNotices->SetEnabled(bEnabled);
}

bool MonitorSession::NotificationsOn() const {
  return m_pDesktopNotices != nullptr && m_pDesktopNotices->IsEnabled();
}

bool MonitorSession::End(std::vector<TargetFileFailure>* pFailures) {
  if (m_scheduler.IsRunning()) m_scheduler.OnRunStop();
  m_notices.OnProgramEnding();
  // The files written here hold everything a checkpoint under way holds.
  m_checkpoints.WaitUntilIdle();
  std::vector<TargetFileFailure> failures;
  const bool bWritten = m_group.WriteAllTargetFiles(&failures);
  for (int i = 0; i < m_group.m_targets.m_nTargets; ++i) {
    const std::string path = m_group.TargetPath(m_group.m_targets[i]);
    bool bFailed = false;
    for (const TargetFileFailure& f : failures) bFailed = bFailed || f.strPath == path;
    if (!bFailed) m_checkpoints.MarkWritten(m_group.m_targets[i]);
  }
  if (pFailures != nullptr) pFailures->insert(pFailures->end(), failures.begin(), failures.end());
  // The hourly files after the target files: what a failure of theirs
  // costs is theirs alone.
  WriteHourly();
  return bWritten;
}

int MonitorSession::CheckpointNow() {
  const int nQueued = m_checkpoints.Checkpoint(m_group);
  CheckpointHourly();
  emit checkpointQueued(nQueued);
  return nQueued;
}

std::string MonitorSession::CheckpointTrouble() const {
  std::string text;
  for (const auto& [path, why] : m_checkpointFailures) text += (text.empty() ? "" : "\n") + path + ": " + why;
  return text;
}

void MonitorSession::OnCheckpointReport(const CheckpointReport& report) {
  for (const CheckpointReport::Failure& f : report.failed) m_checkpointFailures[f.strPath] = f.strError;
  // Recoveries name targets, not files: a file whose target's checkpoint
  // failed is looked for by that target's name.
  for (const std::string& name : report.recovered) {
    for (int i = 0; i < m_group.m_targets.m_nTargets; ++i) {
      if (m_group.m_targets[i].GetDisplayName() == name)
        m_checkpointFailures.erase(m_group.TargetPath(m_group.m_targets[i]));
    }
  }
  emit checkpointReported(report);
}

void MonitorSession::SampleHourly(bool bMonitored) {
  const IClock& clock = *m_services.pClock;
  const auto tWall = static_cast<int64_t>(clock.WallSeconds());
  const TargetList& targets = m_group.m_targets;
  for (int i = 0; i < targets.m_nTargets; ++i) {
    const CTarget& t = targets[i];
    const auto [it, bNew] = m_hourly.try_emplace(t.m_nId);
    // The hours gathered belong with the file the target has now; should
    // it move to another name, they go along.
    if (bNew && IsBareFileName(t.m_strFileName))
      it->second.strPath = AggregateFilePath(m_group.TargetPath(t));
    it->second.gathered.Sample(t, bMonitored && t.m_bEnabled, ReadTargetStates(t, tWall, clock), clock);
  }
}

std::vector<MonitorSession::HourlyWrite> MonitorSession::TakeHourlyWrites() {
  // What the last pass has not counted yet counts too.
  if (m_scheduler.IsRunning()) SampleHourly(true);
  const int64_t tKeepFrom = HourlyKeepFrom();
  std::vector<HourlyWrite> writes;
  const TargetList& targets = m_group.m_targets;
  for (int i = 0; i < targets.m_nTargets; ++i) {
    HourlyWrite write;
    if (IsBareFileName(targets[i].m_strFileName) &&
        TakeHourlyWrite(targets[i].m_nId, m_group.TargetPath(targets[i]), tKeepFrom, write)) {
      writes.push_back(std::move(write));
    }
  }
  return writes;
}

int64_t MonitorSession::HourlyKeepFrom() const {
  return static_cast<int64_t>(m_services.pClock->WallSeconds()) - int64_t{ReadAggregateDays()} * 86400;
}

bool MonitorSession::TakeHourlyWrite(uint64_t nTargetId, const std::string& targetPath, int64_t tKeepFrom,
                                     HourlyWrite& write) {
  const auto it = m_hourly.find(nTargetId);
  const std::string path = AggregateFilePath(targetPath);
  if (it == m_hourly.end() || path.empty()) return false;
  Hourly& hourly = it->second;
  // A target that moved to another file name takes its hours along.
  const bool bMoved = !hourly.strPath.empty() && hourly.strPath != path;
  if (!hourly.gathered.HasPending() && !bMoved) return false;
  write.nTargetId = nTargetId;
  write.strPath = path;
  write.strBasePath = hourly.strPath;
  write.records = hourly.gathered.TakeForWrite();
  write.tKeepFrom = tKeepFrom;
  hourly.strPath = path;
  return true;
}

bool MonitorSession::RunHourlyWrite(const HourlyWrite& write, std::string& error) {
  return UpdateAggregateFile(write.strPath, write.records, write.tKeepFrom, error, write.strBasePath);
}

void MonitorSession::HourlyWriteDone(const HourlyWrite& write, bool bWritten, const std::string& error) {
  const auto it = m_hourly.find(write.nTargetId);
  // A target that has gone since takes the records of a failed write along.
  if (it == m_hourly.end()) return;
  Hourly& hourly = it->second;
  if (bWritten) {
    hourly.bFailureTold = false;
    return;
  }
  hourly.gathered.GiveBack(write.records);
  if (!hourly.bFailureTold) {
    std::fprintf(stderr, "quillmere: Could not write file:  %s\n\n%s\n", write.strPath.c_str(),
                 error.c_str());
    hourly.bFailureTold = true;
  }
}

bool MonitorSession::CheckpointHourly() {
  // Writes made one after another: while a batch is under way, the next
  // checkpoint leaves its hours for the one after.
  if (m_hourlyBatch.valid() && m_hourlyBatch.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    return false;
  }
  FinishHourlyBatch();
  std::vector<HourlyWrite> writes = TakeHourlyWrites();
  if (writes.empty()) return true;
  m_hourlyBatch = std::async(std::launch::async, [this, writes = std::move(writes)]() mutable {
    std::vector<HourlyOutcome> outcomes;
    for (HourlyWrite& write : writes) {
      HourlyOutcome outcome;
      outcome.bWritten = RunHourlyWrite(write, outcome.strError);
      outcome.write = std::move(write);
      outcomes.push_back(std::move(outcome));
    }
    // Back on the session's thread; dropped if the session has gone by then.
    QMetaObject::invokeMethod(
        this, [this] { FinishHourlyBatch(); }, Qt::QueuedConnection);
    return outcomes;
  });
  return true;
}

void MonitorSession::FinishHourlyBatch() {
  if (!m_hourlyBatch.valid()) return;
  for (const HourlyOutcome& outcome : m_hourlyBatch.get()) {
    HourlyWriteDone(outcome.write, outcome.bWritten, outcome.strError);
  }
}

bool MonitorSession::WriteHourly() {
  // A checkpoint's writes come first, so that the parts of an hour reach
  // the file in their order.
  FinishHourlyBatch();
  bool bAll = true;
  for (const HourlyWrite& write : TakeHourlyWrites()) {
    std::string error;
    const bool bWritten = RunHourlyWrite(write, error);
    HourlyWriteDone(write, bWritten, error);
    bAll = bAll && bWritten;
  }
  return bAll;
}

void MonitorSession::ReleaseGroup() {
  m_group.ReleaseTargets();
  m_hourly.clear();
}

void MonitorSession::UpdateButtons() { emit buttonsChanged(); }

void MonitorSession::RefreshList() { emit rowsChanged(); }

void MonitorSession::MonitoringChanged(bool bRunning) {
  // Run: the time before it was not monitored.  Stop: the time up to it was.
  SampleHourly(!bRunning);
  if (bRunning) {
    m_monitorTimer.start();
    const int nPeriodMs =
        m_services.nCheckpointMs >= 0 ? m_services.nCheckpointMs : ReadCheckpointMinutes() * 60 * 1000;
    if (nPeriodMs > 0) {
      // The snapshots' memory, made ready off this thread before the first one.
      m_checkpoints.Prepare(m_group.m_targets.m_nTargets);
      m_checkpointTimer.start(nPeriodMs);
    }
  } else {
    m_monitorTimer.stop();
    m_checkpointTimer.stop();
    for (auto& entry : m_hourly) entry.second.gathered.EndOutage();
  }
  emit monitoringChanged(bRunning);
}
