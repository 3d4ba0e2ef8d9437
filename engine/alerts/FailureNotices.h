#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/Clock.h"
#include "engine/alerts/AlertNotices.h"
#include "engine/alerts/DesktopNotifier.h"
#include "engine/target/TargetList.h"

// Failures that come together are one event for the user, so they are told
// together.
constexpr uint32_t NOTICE_GROUP_WINDOW_MS = 10000;
// How long a notice that a target answers again stays on the desktop.
constexpr int RECOVERY_NOTICE_EXPIRE_MS = 10000;
// How long a notice of a change of link quality stays: the list and the
// tray show the level for as long as it holds, so the notice never has to
// be taken back.
constexpr int QUALITY_NOTICE_EXPIRE_MS = 10000;
// The notification categories of failures and of the other notices.
constexpr const char* FAILURE_NOTICE_CATEGORY = "network.error";
constexpr const char* NETWORK_NOTICE_CATEGORY = "network";

// Words the desktop notifications of targets entering and leaving failure
// mode, and keeps them true for as long as they are shown.
//
// A target that fails within NOTICE_GROUP_WINDOW_MS of the first failure of
// the current group joins that group, whose one notification is updated in
// place to name them all; a failure after the window starts a new group and
// a new notification.  Recoveries are grouped the same way, apart from the
// failures.
//
// A failure notification stays until what it says no longer holds: a
// target that answers again leaves it (the last one to leave turns it into
// the recovery notice, which expires), and a target switched off leaves it
// too; stopping, unloading the group, switching the notices off and the end
// of the program close every failure notification.
//
// A change of a target's link quality is told the same way: one notice per
// change of level, changes within NOTICE_GROUP_WINDOW_MS of the first of a
// group in one notification, apart from failures and recoveries.  A target
// in failure mode tells nothing of its link (its failure says more), and
// its entry leaves the quality notice when it fails.  Nor does it for one
// quality window after it answers again: that window still holds the lost
// pings of the outage, which its failure and its recovery have told.
//
// All targets at once: when every enabled target (two or more) is in
// failure mode and all of them entered it within the longest time any of
// them needs to be declared failed (see LongestDetectionMs), one
// notification says that all targets stopped answering and replaces the
// single ones: the likely cause is then this computer's own network.
//
// Times are the clock's tick count (grouping) and wall seconds (texts).
class CFailureNotices final : public IAlertNotices {
 public:
  CFailureNotices(const TargetList& targets, IClock& clock, IDesktopNotifier& notifier);
  ~CFailureNotices();
  CFailureNotices(const CFailureNotices&) = delete;
  CFailureNotices& operator=(const CFailureNotices&) = delete;

  // The target's state (m_bFailMode) is already the new one.
  void OnFailureModeEntered(const CTarget& target) override;
  void OnFailureModeLeft(const CTarget& target) override;
  void OnQualityChanged(const CTarget& target, QualityLevel before, QualityLevel now) override;
  void OnTargetWithdrawn(const CTarget& target) override;
  void OnMonitoringStopped() override;
  void OnGroupUnloaded() override;
  void OnProgramEnding() override;

  // The "Desktop Notifications" setting: while off, nothing is shown, and
  // switching it off closes the failures shown.
  void SetEnabled(bool bEnabled);
  bool IsEnabled() const { return m_bEnabled; }

  // The target that the notification with this id is about (the first of
  // its group); 0 when the id is not one of ours.
  uint64_t TargetOf(uint32_t nNotificationId) const;

  // Notices that outlive the program.  A program that is killed leaves its
  // failure notifications on the desktop, where nothing would ever close
  // them.  So the owner keeps the ids of the failure notifications on
  // screen where the next run finds them (the settings store): changed
  // runs with the new list whenever it changes, from the event that changed
  // it.  At start the owner hands the stored ids to ReplaceLeftOvers, which
  // replaces each (same application name, same id) with a notice that
  // expires and says that it is out of date; where the service shows that
  // notice under an id of its own instead, it is asked to close the old
  // one.  changed runs once afterwards with the current list, so the
  // stored ids can be replaced.
  std::vector<uint32_t> FailureIdsOnScreen() const;
  void SetOnScreenChanged(std::function<void(const std::vector<uint32_t>& ids)> changed);
  void ReplaceLeftOvers(const std::vector<uint32_t>& ids);

  // The longest time, in ms, that an enabled target of the list takes to
  // enter failure mode after its host falls silent: each of its bad pings
  // waits out its interval (it runs from the end of the previous ping) and
  // its reply time, and is sent at the next pass.
  uint32_t LongestDetectionMs() const;

 private:
  struct Entry {
    uint64_t nTargetId = 0;
    std::string strName;      // "Barn, 198.18.1.6"
    std::string strLine;      // the target's line of the body of a notice that names several
    std::string strHeadline;  // the summary of a notice that names it alone: "Barn, 198.18.1.6 failed"
    std::string strDetail;    // ... and its body, which tells more than the summary
    uint32_t dwTick = 0;      // when it failed, recovered or changed level
    int32_t tWall = 0;
  };
  // One notification and the targets it names.
  struct Notice {
    bool bFailure = true;
    bool bQuality = false;     // tells changes of link quality (bFailure is then false)
    uint32_t dwStartTick = 0;  // tick of the first event: the window for joining it
    std::vector<Entry> entries;
    uint32_t nShownId = 0;        // the service's id, once it answered
    bool bAwaitingId = false;     // a Notify went out and its id has not come back
    bool bUpdateWaiting = false;  // the notice changed while its id was awaited
    bool bClosed = false;         // withdrawn: closed as soon as its id is known
    bool bAllTargets = false;     // told that all targets stopped answering, while that holds
  };
  using NoticePtr = std::shared_ptr<Notice>;

  Entry MakeEntry(const CTarget& target, bool bFailure) const;
  // The entry of a target that answers again; failedAt is the entry of its
  // failure when that was told.
  Entry MakeRecoveryEntry(const CTarget& target, const Entry* failedAt) const;
  Entry MakeQualityEntry(const CTarget& target, QualityLevel before, QualityLevel now) const;
  // The failure notice naming the target, or none.
  NoticePtr FailureOf(uint64_t nTargetId) const;
  // A notice that events may still join: its window is open.
  bool IsGathering(const NoticePtr& notice, uint32_t now) const;
  // Every enabled target (two or more) is failing, and each of them entered
  // failure mode within the longest detection time; entering is the one
  // that does so now.
  bool AllStoppedAnswering(const CTarget& entering, uint32_t now) const;
  // Takes the target out of notice; a notice left empty is closed, any
  // other updated (Settle).
  void Remove(const NoticePtr& notice, uint64_t nTargetId);
  void Settle(const NoticePtr& notice);
  static void Put(Notice& notice, const Entry& entry);
  static bool Names(const Notice& notice, uint64_t nTargetId);
  DesktopNotice Compose(const Notice& group) const;
  bool SaysAllTargets(const Notice& notice) const;
  void Send(const NoticePtr& notice);
  void Close(const NoticePtr& notice);
  void CloseFailures();
  void ReportOnScreen(bool bAlways = false);
  std::string TimeText(int32_t wallSeconds) const;

  const TargetList& m_targets;
  IClock& m_clock;
  IDesktopNotifier& m_notifier;
  bool m_bEnabled = true;
  std::vector<NoticePtr> m_failures;               // the failure notices shown, oldest first
  NoticePtr m_recoveries;                          // the current group of recoveries, or none
  NoticePtr m_quality;                             // the current group of changes of link quality, or none
  std::map<uint64_t, uint32_t> m_answeredAgainAt;  // target -> tick it left failure mode, for one window
  std::map<uint32_t, uint64_t> m_targetOfNotice;   // notification id -> first target of its group
  std::function<void(const std::vector<uint32_t>&)> m_onScreenChanged;
  std::vector<uint32_t> m_reportedOnScreen;  // the ids changed was last called with
  // Goes with this object, so that answers that come late find nothing.
  std::shared_ptr<bool> m_pAlive = std::make_shared<bool>(true);
};
