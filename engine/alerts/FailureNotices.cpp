#include "engine/alerts/FailureNotices.h"

#include <algorithm>
#include <utility>

#include "engine/export/TimeText.h"
#include "engine/target/StoredText.h"

namespace {

constexpr const char* PRODUCT = "Quillmere";

// "Barn, 198.18.1.6", or the address alone when it is the display name.
std::string NameAndAddress(const CTarget& t) {
  const std::string name = StoredTextToUtf8(t.GetDisplayName());
  const std::string address = StoredTextToUtf8(t.m_strIpAddress);
  return name == address || address.empty() ? name : name + ", " + address;
}

}  // namespace

CFailureNotices::CFailureNotices(const TargetList& targets, IClock& clock, IDesktopNotifier& notifier)
    : m_targets(targets), m_clock(clock), m_notifier(notifier) {}

CFailureNotices::~CFailureNotices() = default;

void CFailureNotices::OnFailureModeEntered(const CTarget& target) {
  if (m_bEnabled) Add(m_failures, true, target);
}

void CFailureNotices::OnFailureModeLeft(const CTarget& target) {
  if (m_bEnabled) Add(m_recoveries, false, target);
}

uint64_t CFailureNotices::TargetOf(uint32_t nNotificationId) const {
  const auto it = m_targetOfNotice.find(nNotificationId);
  return it == m_targetOfNotice.end() ? 0 : it->second;
}

std::string CFailureNotices::TimeText(int32_t wallSeconds) const {
  // "2024-05-01 14:03:07", local time.
  std::string iso;
  AppendIsoLocal(iso, wallSeconds, m_clock.LocalOffsetSeconds(wallSeconds));
  if (iso.size() < 19) return iso;
  iso.resize(19);
  iso[10] = ' ';
  return iso;
}

void CFailureNotices::Add(std::shared_ptr<Group>& current, bool bFailure, const CTarget& target) {
  const uint32_t now = m_clock.TickCount();
  const int32_t wall = m_clock.WallSeconds();
  // Measured from the group's first event, so a steady trickle of failures
  // cannot hold one notification open for ever.  Unsigned difference: safe
  // across the wrap of the tick count.
  if (!current || now - current->dwStartTick >= NOTICE_GROUP_WINDOW_MS) {
    current = std::make_shared<Group>();
    current->dwStartTick = now;
    current->tFirst = wall;
    current->bFailure = bFailure;
  }
  Group& group = *current;
  group.tLast = wall;
  const std::string name = NameAndAddress(target);
  const std::string line = name + (bFailure ? ": failed at " : ": answers again since ") + TimeText(wall);
  const auto same = std::find_if(group.entries.begin(), group.entries.end(),
                                 [&](const Entry& e) { return e.nTargetId == target.m_nId; });
  if (same != group.entries.end()) {
    same->strName = name;
    same->strLine = line;  // failed again (or recovered again) within the window
  } else {
    group.entries.push_back({target.m_nId, name, line});
  }
  if (group.bAwaitingId) {
    // The update goes out as soon as the service has named the notification.
    group.bUpdateWaiting = true;
    return;
  }
  Send(current);
}

bool CFailureNotices::IsEveryEnabledTarget(const Group& group) const {
  int enabled = 0;
  for (int i = 0; i < m_targets.m_nTargets; ++i) {
    if (!m_targets.IsValidIndex(i) || !m_targets[i].m_bEnabled) continue;
    ++enabled;
    const uint64_t id = m_targets[i].m_nId;
    const bool bInGroup = std::any_of(group.entries.begin(), group.entries.end(),
                                      [id](const Entry& e) { return e.nTargetId == id; });
    if (!bInGroup) return false;
  }
  return enabled >= 2;
}

DesktopNotice CFailureNotices::Compose(const Group& group) const {
  DesktopNotice notice;
  notice.nReplacesId = group.nShownId;
  notice.bCritical = group.bFailure;
  notice.nExpireMs = group.bFailure ? 0 : RECOVERY_NOTICE_EXPIRE_MS;
  const size_t n = group.entries.size();
  if (group.bFailure && IsEveryEnabledTarget(group)) {
    notice.strSummary = std::string(PRODUCT) + ": all targets stopped answering";
    const std::string when = group.tFirst == group.tLast
                                 ? "at " + TimeText(group.tFirst)
                                 : "between " + TimeText(group.tFirst) + " and " + TimeText(group.tLast);
    notice.strBody = "All " + std::to_string(n) + " enabled targets failed " + when +
                     ".\nThis computer's own network may be down.";
    return notice;
  }
  if (n == 1) {
    notice.strSummary = std::string(PRODUCT) + ": " + group.entries.front().strName +
                        (group.bFailure ? " failed" : " answers again");
  } else {
    notice.strSummary = std::string(PRODUCT) + ": " + std::to_string(n) +
                        (group.bFailure ? " targets failed" : " targets answer again");
  }
  for (const Entry& e : group.entries) {
    if (!notice.strBody.empty()) notice.strBody += '\n';
    notice.strBody += e.strLine;
  }
  return notice;
}

void CFailureNotices::Send(const std::shared_ptr<Group>& group) {
  group->bAwaitingId = true;
  group->bUpdateWaiting = false;
  const uint64_t firstTarget = group->entries.front().nTargetId;
  const std::weak_ptr<bool> alive = m_pAlive;
  // The group lives on with its answer, so that an update that waited for
  // the id still goes out after a newer group has begun.
  m_notifier.Notify(Compose(*group), [this, alive, group, firstTarget](uint32_t nId) {
    if (alive.expired()) return;
    m_targetOfNotice[nId] = firstTarget;
    group->nShownId = nId;
    group->bAwaitingId = false;
    if (group->bUpdateWaiting) Send(group);
  });
}
