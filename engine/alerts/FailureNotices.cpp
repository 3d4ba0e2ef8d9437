/*
 * Turns failures, recoveries and link-quality changes of targets into desktop notifications,
 * gathering events that come close together into one. An event becomes an Entry worded at that
 * moment and is put into a Notice; Compose builds the text from the entries and Send hands it to
 * the notifier. The service's id arrives later in a callback, so updates and closings requested
 * before then are held in the Notice's flags. Open failures stand in m_failures with the newest
 * last, while m_recoveries and m_quality point to the latest group of their kind. Changes to the
 * failures shown end in ReportOnScreen, which passes their ids on.
 */
#include "engine/alerts/FailureNotices.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <utility>

#include "engine/export/TimeText.h"
#include "engine/target/StoredText.h"
#include "engine/target/TargetStatus.h"

namespace {

constexpr const char* PRODUCT = "Quillmere";
// A due target is pinged at the next pass of the scheduler's 200 ms timer.
constexpr int64_t PASS_MS = 200;

// A count of things in words that read well in a sentence: "one target",
// "two targets", ..., "twelve targets", then "13 targets".
std::string CountText(size_t n, const std::string& noun) {
  static const char* const WORDS[] = {"no",    "one",   "two",  "three", "four",   "five",  "six",
                                      "seven", "eight", "nine", "ten",   "eleven", "twelve"};
  // The count is the index, so 0 gives "no" and 12 gives "twelve"; 13 equals the array's size and
  // falls through to digits.
  const std::string number = n < std::size(WORDS) ? WORDS[n] : std::to_string(n);
  return number + " " + noun + (n == 1 ? "" : "s");
}

// Changes an ASCII letter only: a text that starts with digits, such as "13 targets", or with a
// UTF-8 sequence comes back as it was.
std::string Capitalized(std::string text) {
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
  return text;
}

// A span of time as a person says it: "45 s", "3 min", "2 h 5 min".
std::string DurationText(int64_t seconds) {
  // The span is a difference of wall times, which turns negative when the clock is set back in
  // between; it then reads "0 s".
  if (seconds < 0) seconds = 0;
  if (seconds < 60) return std::to_string(seconds) + " s";
  const int64_t minutes = seconds / 60;
  if (minutes < 60) return std::to_string(minutes) + " min";
  const int64_t hours = minutes / 60;
  // Units are cut off, not rounded: 7500 s are 125 min and read "2 h 5 min", 7200 s read "2 h".
  // From 48 hours on only whole days are told, so 71 h read "2 days", and the plural fits because
  // the smallest count is 2.
  if (hours < 48)
    return std::to_string(hours) + " h" + (minutes % 60 ? " " + std::to_string(minutes % 60) + " min" : "");
  return std::to_string(hours / 24) + " days";
}

const char* LevelWord(QualityLevel level) {
  switch (level) {
    case QualityLevel::critical: return "critical";
    case QualityLevel::warning: return "warning";
    default: return "OK";
  }
}

// "Barn, 198.18.1.6", or the address alone when it is the display name.
std::string NameAndAddress(const CTarget& t) {
  const std::string name = StoredTextToUtf8(t.GetDisplayName());
  const std::string address = StoredTextToUtf8(t.m_strIpAddress);
  // Both texts are compared after decoding, in the form in which they are shown. An empty address
  // leaves the name alone, without a trailing comma.
  return name == address || address.empty() ? name : name + ", " + address;
}

}  // namespace

// The clock and the notifier are held by reference and must outlive this object.
CFailureNotices::CFailureNotices(const TargetList& targets, IClock& clock, IDesktopNotifier& notifier)
    : m_targets(targets), m_clock(clock), m_notifier(notifier) {}

// Closes nothing on the desktop; OnProgramEnding does that and has to be called before. Once
// m_pAlive is gone, answers of the notifier still under way return without touching this object.
CFailureNotices::~CFailureNotices() = default;

// Gives 0 for an id that is unknown or whose notice was closed. For a notice of several targets it
// is the one that stood first when the service last answered.
uint64_t CFailureNotices::TargetOf(uint32_t nNotificationId) const {
  const auto it = m_targetOfNotice.find(nNotificationId);
  return it == m_targetOfNotice.end() ? 0 : it->second;
}

std::string CFailureNotices::TimeText(int32_t wallSeconds) const {
  // "2024-05-01 14:03:07", local time.
  std::string iso;
  // The offset is asked for the event's own time, so that the text is right on either side of a
  // daylight-saving change.
  AppendIsoLocal(iso, wallSeconds, m_clock.LocalOffsetSeconds(wallSeconds));
  if (iso.size() < 19) return iso;
  // The first 19 characters end with the seconds, and whatever follows is cut off. The date takes
  // up 0 to 9, so index 10 is the separator.
  iso.resize(19);
  iso[10] = ' ';
  return iso;
}

// The longest time an enabled target may need to enter failure mode, which is how far apart the
// failures of one outage can lie. With 3 bad pings, a rate of 60 s and a reply time of 3 s it is 3
// * (63000 + 200) = 189600 ms. Negative settings count as 0, and at least one ping is assumed.
uint32_t CFailureNotices::LongestDetectionMs() const {
  int64_t longest = 0;
  for (int i = 0; i < m_targets.m_nTargets; ++i) {
    if (!m_targets.IsValidIndex(i) || !m_targets[i].m_bEnabled) continue;
    const CTarget& t = m_targets[i];
    const int64_t pings = std::max<int64_t>(t.m_nBadPingsForFail, 1);
    const int64_t perPing =
        (std::max<int64_t>(t.m_nPingRate, 0) + std::max<int64_t>(t.m_nMaxReplyTime, 0)) * 1000;
    longest = std::max(longest, pings * (perPing + PASS_MS));
  }
  // The sum is formed in 64 bits and capped here, because the caller compares it with a 32-bit
  // difference of ticks.
  return static_cast<uint32_t>(std::min<int64_t>(longest, std::numeric_limits<uint32_t>::max()));
}

CFailureNotices::Entry CFailureNotices::MakeEntry(const CTarget& target, bool bFailure) const {
  if (!bFailure) return MakeRecoveryEntry(target, nullptr);
  const int32_t wall = m_clock.WallSeconds();
  const std::string name = NameAndAddress(target);
  const std::string when = TimeText(wall);
  const int32_t bad = std::max(target.m_nBadPingsForFail, 1);
  // The values follow the order of Entry's members: after the name come the line for a list, then
  // the headline and the detail for a notice of one target. The tick serves to measure ages, the
  // wall time to show them.
  return {target.m_nId,
          name,
          name + ": failed at " + when,
          name + " failed",
          "Failed at " + when + " after " +
              (bad == 1 ? "a bad ping" : std::to_string(bad) + " bad pings in a row") +
              "; now pinged every " + std::to_string(target.m_nFailPingRate) + " s until it answers again.",
          m_clock.TickCount(),
          wall};
}

// failedAt is null when no failure entry is held for the target, for instance because notices were
// off when it failed; the text then leaves out how long it was down. With an entry 125 s old it
// ends in "2 min after it failed".
CFailureNotices::Entry CFailureNotices::MakeRecoveryEntry(const CTarget& target,
                                                          const Entry* failedAt) const {
  const int32_t wall = m_clock.WallSeconds();
  const std::string name = NameAndAddress(target);
  const std::string since =
      "answers again since " + TimeText(wall) +
      (failedAt ? ", " + DurationText(wall - failedAt->tWall) + " after it failed" : "");
  return {target.m_nId,        name, name + ": " + since, name + " answers again", Capitalized(since) + ".",
          m_clock.TickCount(), wall};
}

CFailureNotices::Entry CFailureNotices::MakeQualityEntry(const CTarget& target, QualityLevel before,
                                                         QualityLevel now) const {
  const int32_t wall = m_clock.WallSeconds();
  const std::string name = NameAndAddress(target);
  const CLinkQuality& q = target.m_quality;
  const std::string change =
      std::string(LevelWord(now)) + " since " + TimeText(wall) + " (was " + LevelWord(before) + ")";
  std::string figures;
  // Appends a figure only when it has a text, so that a missing one leaves neither its label nor a
  // stray comma.
  auto add = [&](const std::string& figure, const char* what) {
    if (figure.empty()) return;
    figures += (figures.empty() ? "" : ", ") + std::string(what) + figure;
  };
  add(PercentText(q.LossRatio()), "loss ");
  add(MillisecondsText(q.MeanRttUs()), "round trip ");
  add(MillisecondsText(q.JitterUs()), "jitter ");
  const std::string deciding = QualityFigureText(q, DecidingFigure(q, target.m_side));
  std::string detail = Capitalized(change) + ".";
  if (!figures.empty()) {
    detail += "\nOver the last " +
              std::to_string(QUALITY_WINDOW_LIMITS.Clamp(target.m_side.nQualityWindowS)) + " s: " + figures +
              ".";
  }
  return {target.m_nId,
          name,
          name + ": " + change + (deciding.empty() ? "" : ", " + deciding),
          name + ": link quality " + (now == QualityLevel::ok ? "OK again" : LevelWord(now)),
          detail,
          m_clock.TickCount(),
          wall};
}

// A target stands in at most one failure notice, because OnFailureModeEntered takes it out of the
// old one before it goes into another. The first match is therefore the only one. The returned
// pointer keeps the notice alive even after it leaves m_failures.
CFailureNotices::NoticePtr CFailureNotices::FailureOf(uint64_t nTargetId) const {
  for (const NoticePtr& notice : m_failures) {
    for (const Entry& e : notice->entries) {
      if (e.nTargetId == nTargetId) return notice;
    }
  }
  return nullptr;
}

// Whether a new event may still join the notice; a null or closed one takes none. A start at
// 0xFFFFFF00 and a now of 0x100 give a difference of 512 ms.
bool CFailureNotices::IsGathering(const NoticePtr& notice, uint32_t now) const {
  // Measured from the first event, so a steady trickle cannot hold one
  // notification open for ever.  Unsigned difference: safe across the wrap
  // of the tick count.
  return notice && !notice->bClosed && now - notice->dwStartTick < NOTICE_GROUP_WINDOW_MS;
}

// Keeps one entry per target, so that the number of entries is the number of targets named. A
// replaced entry keeps its place in the list.
void CFailureNotices::Put(Notice& notice, const Entry& entry) {
  const auto same = std::find_if(notice.entries.begin(), notice.entries.end(),
                                 [&](const Entry& e) { return e.nTargetId == entry.nTargetId; });
  if (same != notice.entries.end()) {
    *same = entry;  // failed again (or recovered again) within the window
  } else {
    notice.entries.push_back(entry);
  }
}

// Tells a common outage from single failures: every enabled target must be in failure mode, and
// the others must have failed within the longest detection time. The entering target's m_bFailMode
// is tested too, so it must be set before this is called.
bool CFailureNotices::AllStoppedAnswering(const CTarget& entering, uint32_t now) const {
  const uint32_t longest = LongestDetectionMs();
  int enabled = 0;
  for (int i = 0; i < m_targets.m_nTargets; ++i) {
    if (!m_targets.IsValidIndex(i) || !m_targets[i].m_bEnabled) continue;
    ++enabled;
    const CTarget& t = m_targets[i];
    if (!t.m_bFailMode) return false;
    if (t.m_nId == entering.m_nId) continue;
    // The others must have failed recently enough to be the same outage:
    // a host that has been down for hours did not stop with the rest.
    const NoticePtr notice = FailureOf(t.m_nId);
    // In failure mode without an entry, as when it failed while notices were off: its time of
    // failure is unknown, so it does not count as part of this outage.
    if (!notice) return false;
    const auto entry = std::find_if(notice->entries.begin(), notice->entries.end(),
                                    [&](const Entry& e) { return e.nTargetId == t.m_nId; });
    if (now - entry->dwTick > longest) return false;
  }
  // With a single enabled target, "all" would say no more than its own failure does.
  return enabled >= 2;
}

void CFailureNotices::OnFailureModeEntered(const CTarget& target) {
  if (!m_bEnabled) return;
  // Its failure says more than its link did.
  if (m_quality && Names(*m_quality, target.m_nId)) Remove(m_quality, target.m_nId);
  const uint32_t now = m_clock.TickCount();
  const Entry entry = MakeEntry(target, true);
  NoticePtr joined;
  if (const NoticePtr shown = FailureOf(target.m_nId)) {
    // Failed again before its recovery was told.
    if (shown == m_failures.back() && IsGathering(shown, now)) {
      joined = shown;
    } else {
      Remove(shown, target.m_nId);
    }
  }
  if (AllStoppedAnswering(target, now)) {
    // One notification for all of them: the newest takes in the others.
    if (m_failures.empty()) {
      m_failures.push_back(std::make_shared<Notice>());
      m_failures.back()->dwStartTick = now;
    }
    // The newest notice is used whatever its age, so the gathering window does not matter here.
    // Close leaves m_failures as it is, which keeps the loop valid; the assign afterwards drops
    // the closed ones.
    const NoticePtr all = m_failures.back();
    for (const NoticePtr& other : m_failures) {
      if (other == all) continue;
      for (const Entry& e : other->entries) Put(*all, e);
      Close(other);
    }
    m_failures.assign(1, all);
    Put(*all, entry);
    // Oldest failure first, by age and not by raw tick: at now = 100 a tick of 0xFFFFFFFF has age
    // 101 and comes before a tick of 50 with age 50.
    std::stable_sort(all->entries.begin(), all->entries.end(),
                     [now](const Entry& a, const Entry& b) { return now - a.dwTick > now - b.dwTick; });
    all->bAllTargets = true;
    Send(all);
  } else {
    if (!joined) {
      if (!m_failures.empty() && IsGathering(m_failures.back(), now)) {
        joined = m_failures.back();
      } else {
        joined = std::make_shared<Notice>();
        joined->dwStartTick = now;
        m_failures.push_back(joined);
      }
    }
    // An earlier outage of all targets may have set the flag on this notice; the new failure did
    // not pass that test.
    joined->bAllTargets = false;
    Put(*joined, entry);
    Send(joined);
  }
  ReportOnScreen();
}

void CFailureNotices::OnFailureModeLeft(const CTarget& target) {
  const uint32_t now = m_clock.TickCount();
  // Noted even while notices are off, so that OnQualityChanged still holds back if they are
  // switched on shortly afterwards.
  m_answeredAgainAt[target.m_nId] = now;
  if (!m_bEnabled) return;
  const NoticePtr failure = FailureOf(target.m_nId);
  Entry entry;
  if (failure) {
    auto& entries = failure->entries;
    const auto failed = std::find_if(entries.begin(), entries.end(),
                                     [&](const Entry& e) { return e.nTargetId == target.m_nId; });
    // Made before the erase, because it reads the time of failure from the entry about to go. The
    // find succeeds, as FailureOf matched on the same id.
    entry = MakeRecoveryEntry(target, &*failed);
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [&](const Entry& e) { return e.nTargetId == target.m_nId; }),
                  entries.end());
  } else {
    entry = MakeRecoveryEntry(target, nullptr);
  }
  // An open recovery group takes the entry, and the failure notice is then reworded or closed.
  // Otherwise a failure notice left empty is turned into the recovery, and in the remaining case
  // the recovery gets a notice of its own.
  if (IsGathering(m_recoveries, now)) {
    Put(*m_recoveries, entry);
    Send(m_recoveries);
    if (failure) Settle(failure);
  } else if (failure && failure->entries.empty()) {
    // The recovery takes the failure's place on the desktop.
    m_failures.erase(std::find(m_failures.begin(), m_failures.end(), failure));
    // nShownId is kept, so Compose replaces the same notification. Being out of m_failures, the
    // notice is no longer found by FailureOf or reported as a failure on screen.
    failure->bFailure = false;
    failure->bAllTargets = false;
    failure->dwStartTick = now;
    failure->entries.assign(1, entry);
    m_recoveries = failure;
    Send(failure);
  } else {
    // Other targets are still named in it, so it is sent again without this one.
    if (failure) Send(failure);
    m_recoveries = std::make_shared<Notice>();
    m_recoveries->bFailure = false;
    m_recoveries->dwStartTick = now;
    Put(*m_recoveries, entry);
    Send(m_recoveries);
  }
  ReportOnScreen();
}

// Tells a change of level unless the target is in failure mode, where the failure notice already
// speaks for it.
void CFailureNotices::OnQualityChanged(const CTarget& target, QualityLevel before, QualityLevel now) {
  if (!m_bEnabled || target.m_bFailMode || before == now) return;
  const uint32_t tick = m_clock.TickCount();
  if (const auto answered = m_answeredAgainAt.find(target.m_nId); answered != m_answeredAgainAt.end()) {
    const auto windowMs =
        static_cast<uint32_t>(QUALITY_WINDOW_LIMITS.Clamp(target.m_side.nQualityWindowS)) * 1000;
    // Until a full window has passed since the recovery, the figures still reach back into the
    // outage. A window of 60 s holds changes back for 60000 ms.
    if (tick - answered->second < windowMs) return;
    // Forgotten once it has passed, so that this old tick cannot look recent again after the
    // counter wraps.
    m_answeredAgainAt.erase(answered);
  }
  if (!IsGathering(m_quality, tick)) {
    m_quality = std::make_shared<Notice>();
    m_quality->bFailure = false;
    m_quality->bQuality = true;
    m_quality->dwStartTick = tick;
  }
  // A second change within the group replaces the first: from OK to warning to critical, the
  // notice ends with "critical" and "(was warning)".
  Put(*m_quality, MakeQualityEntry(target, before, now));
  Send(m_quality);
}

bool CFailureNotices::Names(const Notice& notice, uint64_t nTargetId) {
  return std::any_of(notice.entries.begin(), notice.entries.end(),
                     [nTargetId](const Entry& e) { return e.nTargetId == nTargetId; });
}

// Works while notices are off too. A recovery that names the target is left to expire.
void CFailureNotices::OnTargetWithdrawn(const CTarget& target) {
  if (const NoticePtr failure = FailureOf(target.m_nId)) Remove(failure, target.m_nId);
  if (m_quality && Names(*m_quality, target.m_nId)) Remove(m_quality, target.m_nId);
  ReportOnScreen();
}

void CFailureNotices::OnMonitoringStopped() {
  CloseFailures();
  // A recovery or a change of quality shown goes by itself; later ones
  // start a group of their own.
  m_recoveries.reset();
  m_quality.reset();
  ReportOnScreen();
}

void CFailureNotices::OnGroupUnloaded() {
  // The times belong to targets of the group that is going.
  m_answeredAgainAt.clear();
  CloseFailures();
  // Here recoveries and quality changes are taken off the desktop as well, whereas
  // OnMonitoringStopped only lets go of them.
  for (NoticePtr* notice : {&m_recoveries, &m_quality}) {
    if (*notice) Close(*notice);
    notice->reset();
  }
  ReportOnScreen();
}

void CFailureNotices::OnProgramEnding() { OnGroupUnloaded(); }

// Switching on shows nothing by itself: targets already in failure mode are not told of
// afterwards, only later events are.
void CFailureNotices::SetEnabled(bool bEnabled) {
  m_bEnabled = bEnabled;
  if (bEnabled) return;
  CloseFailures();
  m_recoveries.reset();
  m_quality.reset();
  ReportOnScreen();
}

void CFailureNotices::Remove(const NoticePtr& notice, uint64_t nTargetId) {
  auto& entries = notice->entries;
  entries.erase(std::remove_if(entries.begin(), entries.end(),
                               [&](const Entry& e) { return e.nTargetId == nTargetId; }),
                entries.end());
  Settle(notice);
}

// Brings the desktop in line after entries were taken out: what is left is sent again, an empty
// notice is closed. A quality notice is not in m_failures, so the find may come back empty;
// m_quality may go on pointing to the closed notice, which IsGathering refuses.
void CFailureNotices::Settle(const NoticePtr& notice) {
  if (!notice->entries.empty()) {
    Send(notice);
    return;
  }
  Close(notice);
  const auto it = std::find(m_failures.begin(), m_failures.end(), notice);
  if (it != m_failures.end()) m_failures.erase(it);
}

void CFailureNotices::CloseFailures() {
  for (const NoticePtr& notice : m_failures) Close(notice);
  m_failures.clear();
}

// Checked anew at each Compose, since the flag only records how things stood at the last failure.
// If A and B failed and C is then switched on, the notice reads "Two targets failed".
bool CFailureNotices::SaysAllTargets(const Notice& notice) const {
  if (!notice.bFailure || !notice.bAllTargets) return false;
  // Only while it names every enabled target: one that answers again, or
  // one switched on since, makes it a plain list.
  int enabled = 0;
  for (int i = 0; i < m_targets.m_nTargets; ++i) {
    if (!m_targets.IsValidIndex(i) || !m_targets[i].m_bEnabled) continue;
    ++enabled;
    const uint64_t id = m_targets[i].m_nId;
    if (std::none_of(notice.entries.begin(), notice.entries.end(),
                     [id](const Entry& e) { return e.nTargetId == id; }))
      return false;
  }
  return enabled >= 2;
}

DesktopNotice CFailureNotices::Compose(const Notice& group) const {
  DesktopNotice notice;
  // Still 0 before the service's first answer, which asks for a new notification; afterwards the
  // shown one is updated in place.
  notice.nReplacesId = group.nShownId;
  notice.bCritical = group.bFailure;
  notice.nExpireMs = group.bFailure   ? 0
                     : group.bQuality ? QUALITY_NOTICE_EXPIRE_MS
                                      : RECOVERY_NOTICE_EXPIRE_MS;
  notice.strCategory = group.bFailure ? FAILURE_NOTICE_CATEGORY : NETWORK_NOTICE_CATEGORY;
  const size_t n = group.entries.size();
  if (SaysAllTargets(group)) {
    // Searched for, not taken from the ends: the entries are ordered by tick, and the wall clock
    // may have been set in between.
    int32_t tFirst = group.entries.front().tWall;
    int32_t tLast = tFirst;
    for (const Entry& e : group.entries) {
      tFirst = std::min(tFirst, e.tWall);
      tLast = std::max(tLast, e.tWall);
    }
    notice.strSummary = "All targets stopped answering";
    const std::string when = tFirst == tLast ? "at " + TimeText(tFirst)
                                             : "between " + TimeText(tFirst) + " and " + TimeText(tLast);
    notice.strBody =
        (n == 2 ? std::string("Both enabled targets") : "All " + CountText(n, "enabled target")) +
        " failed " + when + ".\nThis computer's own network may be down.";
    return notice;
  }
  // The summary says what happened; the body when, and what else is known.
  if (n == 1) {
    notice.strSummary = group.entries.front().strHeadline;
    notice.strBody = group.entries.front().strDetail;
    return notice;
  }
  if (group.bQuality) {
    notice.strSummary = "Link quality of " + CountText(n, "target") + " changed";
  } else {
    notice.strSummary = Capitalized(CountText(n, "target")) + (group.bFailure ? " failed" : " answer again");
  }
  for (const Entry& e : group.entries) {
    if (!notice.strBody.empty()) notice.strBody += '\n';
    notice.strBody += e.strLine;
  }
  return notice;
}

// At most one request per notice is under way. A second one sent before the id is known would
// carry nReplacesId 0 and put up another notification.
void CFailureNotices::Send(const NoticePtr& notice) {
  if (notice->bClosed || notice->entries.empty()) return;
  if (notice->bAwaitingId) {
    // The update goes out as soon as the service has named the notification.
    notice->bUpdateWaiting = true;
    return;
  }
  notice->bAwaitingId = true;
  notice->bUpdateWaiting = false;
  const std::weak_ptr<bool> alive = m_pAlive;
  // The notice lives on with its answer, so that an update that waited for
  // the id still goes out after a newer group has begun.
  m_notifier.Notify(Compose(*notice), [this, alive, notice](uint32_t nId) {
    // Must come first: when the object is gone, this may not be used, and the weak pointer is a
    // copy of the callback's own.
    if (alive.expired()) return;
    notice->bAwaitingId = false;
    if (notice->bClosed) {
      // Withdrawn while the service was naming it.
      if (nId != notice->nShownId) m_notifier.Close(nId);
      return;
    }
    notice->nShownId = nId;
    // Lets TargetOf lead a click on the notification to its first target.
    if (!notice->entries.empty()) m_targetOfNotice[nId] = notice->entries.front().nTargetId;
    // Composes from the entries as they are now, so several updates made during the wait go out as
    // one.
    if (notice->bUpdateWaiting) Send(notice);
    ReportOnScreen();
  });
}

// The flag comes first, because without an id the callback in Send has to do the closing, and Send
// refuses a closed notice from here on.
void CFailureNotices::Close(const NoticePtr& notice) {
  notice->bClosed = true;
  if (notice->nShownId == 0) return;  // closed when the service names it
  m_notifier.Close(notice->nShownId);
  m_targetOfNotice.erase(notice->nShownId);
}

std::vector<uint32_t> CFailureNotices::FailureIdsOnScreen() const {
  std::vector<uint32_t> ids;
  for (const NoticePtr& notice : m_failures) {
    // A notice the service has not named yet is left out; the callback in Send reports again once
    // its id is known.
    if (!notice->bClosed && notice->nShownId != 0) ids.push_back(notice->nShownId);
  }
  return ids;
}

// Does not call the handler itself; it first hears at the next change or from ReplaceLeftOvers.
void CFailureNotices::SetOnScreenChanged(std::function<void(const std::vector<uint32_t>&)> changed) {
  m_onScreenChanged = std::move(changed);
}

// Called after anything that may have changed the failures shown, and silent when the ids are the
// same as last time, unless bAlways is set.
void CFailureNotices::ReportOnScreen(bool bAlways) {
  if (!m_onScreenChanged) return;
  std::vector<uint32_t> ids = FailureIdsOnScreen();
  if (!bAlways && ids == m_reportedOnScreen) return;
  m_reportedOnScreen = ids;
  m_onScreenChanged(m_reportedOnScreen);
}

// Rewords failure notices left by an earlier run, given their ids, as a short-lived notice of the
// restart. An id of 0 names nothing, and one that this run already uses for a failure must not be
// overwritten.
void CFailureNotices::ReplaceLeftOvers(const std::vector<uint32_t>& ids) {
  const std::vector<uint32_t> ours = FailureIdsOnScreen();
  for (const uint32_t nId : ids) {
    if (nId == 0 || std::find(ours.begin(), ours.end(), nId) != ours.end()) continue;
    DesktopNotice notice;
    notice.strSummary = std::string(PRODUCT) + " was restarted";
    notice.strBody = "The failure told here before is out of date: monitoring starts afresh.";
    notice.nReplacesId = nId;
    notice.nExpireMs = RECOVERY_NOTICE_EXPIRE_MS;
    const std::weak_ptr<bool> alive = m_pAlive;
    m_notifier.Notify(notice, [this, alive, nId](uint32_t nShown) {
      // A service that keeps each program's ids apart shows a new notice
      // instead of replacing; the old one is then asked to go.
      if (!alive.expired() && nShown != nId) m_notifier.Close(nId);
    });
  }
  // With no failure shown the list is as empty as at the start and would count as unchanged;
  // reporting it anyway lets the handler replace the old ids.
  ReportOnScreen(true);
}
