#pragma once

#include <cstdint>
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

// Words the desktop notifications of targets entering and leaving failure
// mode.  A target that fails within NOTICE_GROUP_WINDOW_MS of the first
// failure of the current group joins that group, whose one notification is
// updated in place to name them all; a failure after the window starts a
// new group and a new notification.  Recoveries are grouped the same way,
// apart from the failures.  When a group of failures holds every enabled
// target of the list (two or more), the notification says that all targets
// stopped answering: the likely cause is then this computer's own network.
//
// Times are the clock's tick count (grouping) and wall seconds (texts).
class CFailureNotices final : public IAlertNotices {
 public:
  CFailureNotices(const TargetList& targets, IClock& clock, IDesktopNotifier& notifier);
  ~CFailureNotices();
  CFailureNotices(const CFailureNotices&) = delete;
  CFailureNotices& operator=(const CFailureNotices&) = delete;

  void OnFailureModeEntered(const CTarget& target) override;
  void OnFailureModeLeft(const CTarget& target) override;

  // The "Desktop Notifications" setting: while off, nothing is shown.
  void SetEnabled(bool bEnabled) { m_bEnabled = bEnabled; }
  bool IsEnabled() const { return m_bEnabled; }

  // The target that the notification with this id is about (the first of
  // its group); 0 when the id is not one of ours.
  uint64_t TargetOf(uint32_t nNotificationId) const;

 private:
  struct Entry {
    uint64_t nTargetId;
    std::string strName;  // "Barn, 198.18.1.6"
    std::string strLine;  // the target's line of the body
  };
  // One notification and the targets it names.
  struct Group {
    uint32_t dwStartTick = 0;  // tick of the group's first event
    std::vector<Entry> entries;
    int32_t tFirst = 0;  // wall seconds of the first and the last event
    int32_t tLast = 0;
    uint32_t nShownId = 0;        // the service's id, once it answered
    bool bAwaitingId = false;     // a Notify went out and its id has not come back
    bool bUpdateWaiting = false;  // the group changed while its id was awaited
    bool bFailure = true;
  };

  void Add(std::shared_ptr<Group>& current, bool bFailure, const CTarget& target);
  DesktopNotice Compose(const Group& group) const;
  void Send(const std::shared_ptr<Group>& group);
  bool IsEveryEnabledTarget(const Group& group) const;
  std::string TimeText(int32_t wallSeconds) const;

  const TargetList& m_targets;
  IClock& m_clock;
  IDesktopNotifier& m_notifier;
  bool m_bEnabled = true;
  std::shared_ptr<Group> m_failures;              // the current group of failures, or none
  std::shared_ptr<Group> m_recoveries;            // the current group of recoveries, or none
  std::map<uint32_t, uint64_t> m_targetOfNotice;  // notification id -> first target of its group
  // Goes with this object, so that answers that come late find nothing.
  std::shared_ptr<bool> m_pAlive = std::make_shared<bool>(true);
};
