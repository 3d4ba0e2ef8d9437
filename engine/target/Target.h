#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/alerts/MailOutcome.h"
#include "engine/ping/Pinger.h"
#include "engine/target/ConfirmBurst.h"
#include "engine/target/History.h"
#include "engine/target/HistoryTimes.h"
#include "engine/target/LinkQuality.h"
#include "engine/target/OleDateTime.h"
#include "engine/target/RttHistogram.h"
#include "engine/target/SettingLimits.h"
#include "engine/target/SideSettings.h"

class CTarget;
class IClock;

// The settings' ranges.  The properties dialog refuses a value outside
// them; a value outside them read from a target file is brought to the
// nearest limit (see CTarget::VisitStoredFields).
constexpr SettingLimits PING_SIZE_LIMITS{PING_MIN_SIZE, PING_MAX_SIZE};
constexpr SettingLimits PING_RATE_LIMITS{5, 600};
constexpr SettingLimits TTL_LIMITS{5, 100};
constexpr SettingLimits MAX_REPLY_TIME_LIMITS{1, 10};
constexpr SettingLimits FAIL_PING_RATE_LIMITS{5, 600};
constexpr SettingLimits BAD_PINGS_FOR_FAIL_LIMITS{1, 100};
constexpr SettingLimits GOOD_PINGS_TO_RESUME_LIMITS{1, 100};
// The ring index: a file holding another is damaged, never clamped.
constexpr SettingLimits HISTORY_INDEX_LIMITS{0, HISTORY_SIZE - 1};

// One stored field: the member, its role and, for a number with a range,
// the range.  A setting outside its range is brought to the nearest limit
// when read from a file; any other field outside its range makes the file
// damaged.
template <class T>
struct StoredField {
  using Type = T;
  T CTarget::*pMember;
  FieldRole role;
  const SettingLimits* pLimits = nullptr;
};

// Minimum ping value that means "no good ping yet".
constexpr int32_t NO_MIN_PING = 32768;

// Where an open properties dialog shows the target's statistics.
class ITargetStatisticsView {
 public:
  virtual void ShowStatistics(const CTarget& target) = 0;

 protected:
  ~ITargetStatisticsView() = default;
};

// The target's open graph window, as the engine sees it.  The target owns it
// (m_pGraphDlg) from the moment the user opens the graph until CloseGraph;
// destroying it closes the window.
class ITargetGraph {
 public:
  virtual ~ITargetGraph() = default;
  // Track is on and the window exists: new events move the view.
  virtual bool IsTracking() const = 0;
  // Ends the view at the newest entry, keeping its span.
  virtual void FollowNewest() = 0;
  // Run enables the Track box; Stop unticks and disables it.
  virtual void SetGroupRunning(bool bRunning) = 0;
};

// Counts of one time slice of the history, filled by AggregateSlice for one
// pixel column of the graph.
struct SliceStats {
  int32_t tStart = 0;     // first second of the slice
  int32_t tEnd = 0;       // last second of the slice, inclusive
  int32_t nGood = 0;      // good pings in the slice
  int32_t nAvgMs = 0;     // their average round-trip time, 2..32767; 0 without good pings
  int32_t nBad = 0;       // bad pings in the slice
  int32_t nTopEvent = 0;  // highest control event code (3..6) in the slice, 0 for none
};

// One monitored host: its settings, running statistics, failure-mode
// counters, the ring of its last HISTORY_SIZE events and four saved graph
// views.  A plain record: the scheduler, the dialogs and the file code work
// on its fields directly.  Large (the ring is inside), so keep it on the heap.
class CTarget {
 public:
  // clock gives the times of history entries and of the log-cleared date;
  // it must outlive the target.
  explicit CTarget(const IClock& clock);
  // A target whose ring is about to be filled whole (read from a file): the
  // ring is left as the allocator gave it instead of being zeroed first.
  struct UnfilledHistory {};
  CTarget(const IClock& clock, UnfilledHistory);
  ~CTarget();

  CTarget(const CTarget&) = delete;
  CTarget& operator=(const CTarget&) = delete;

  // Appends an event to the ring (low 16 bits of both arguments) at the
  // clock's current time, with its microsecond round trip beside it, and
  // lets a tracking graph follow it.
  void RecordEvent(int32_t nEvent, int32_t nValue, uint32_t nRttUs = RTT_US_UNKNOWN);
  // The same with the time given instead of read from the clock: for an
  // event that is recorded after the moment it stands for.
  void RecordEventAt(int32_t nEvent, int32_t nValue, int32_t tTime, uint32_t nRttUs = RTT_US_UNKNOWN);
  // "---" without pings, "100 %" without bad pings, else the good share.
  std::string GetStabilityText() const;
  // Recomputes m_strStability and shows the statistics in an attached view.
  void RefreshStatistics();
  // Clears the history, the statistics, the failure counters and the saved
  // views, and closes the graph.  Settings, m_bEnabled and the e-mail latch stay.
  void ClearHistory();
  // Clears the statistics and the history position and stamps the
  // log-cleared date: what a cleared history and a new target share.
  void ResetStatistics();
  // Description, else URL, else IP address.
  std::string GetDisplayName() const;
  // Builds the quality window, once, from the pings of the ring that lie
  // within the window before nowMs (on the monotonic clock), when every
  // good one of them has its microseconds; with bSkipNewest the newest
  // entry is left out (the ping that is about to be added).  Seeded pings
  // count one packet each, and the level is judged only at the next ping.
  void SeedQualityFromHistory(int64_t nowMs, bool bSkipNewest);

  bool IsHistoryEmpty() const { return m_nHistoryPos == 0 && !m_bHistoryWrapped; }
  // Ring index of the oldest and of the newest valid entry (history not empty).
  int32_t OldestIndex() const { return m_bHistoryWrapped ? m_nHistoryPos : 0; }
  int32_t NewestIndex() const { return (m_nHistoryPos == 0 ? HISTORY_SIZE : m_nHistoryPos) - 1; }
  // The earliest and the latest time in the history; the history must not
  // be empty.  They are the times of the oldest and of the newest entry
  // unless the wall clock was set back while events were recorded: the
  // span then still covers every entry.  These queries and AggregateSlice
  // keep m_times up to date as they go: call them from the thread that
  // records events only.
  int32_t GetOldestTime() const;
  int32_t GetNewestTime() const;
  // Counts the entries of slice.tStart..slice.tEnd into slice and returns
  // slice.nAvgMs.  With bContinue the scan resumes where the previous slice's
  // stopped (m_nScanCursor); without it, it starts at the oldest entry.
  // Entries whose times step back are counted in their slices all the same:
  // the scan then follows each rising run of times on its own, and
  // m_nScanCursor holds the earliest entry not yet reached (the newest
  // index once all are).
  int32_t AggregateSlice(SliceStats& slice, bool bContinue);
  // Whoever writes m_history other than through RecordEvent, leaving the
  // write index, the wrap flag and the times of the oldest and newest entry
  // as they were, calls this so that the time queries look at the ring anew.
  void HistoryRewritten() { m_times.Invalidate(); }

  // Closes and frees the graph window, if one is open.
  void CloseGraph() { m_pGraphDlg.reset(); }

  // Calls visit(StoredField<T>) for every stored field, in the order of the
  // target file.  The file writer and reader and the properties dialog's
  // snapshots all go through this one list, so a new stored field is added
  // here and in the record below, nowhere else.
  template <class Visit>
  static void VisitStoredFields(Visit&& visit);
  // The range of the number pMember from that list; nullptr for a number without one.
  static const SettingLimits* LimitsOf(int32_t CTarget::*pMember);

  // Tells this target from every other of the run, also after it is gone:
  // results that arrive late find their target by it.
  const uint64_t m_nId;
  // The clock the target was made with.
  const IClock& m_clock;

  // Fields, in the order of the record.  "Stored" fields travel in the target
  // file; the others live only while the program runs.
  bool m_bAddMode = false;                    // dialog opened without a file name (add mode)
  bool m_bEditMode = false;                   // dialog opened with a file name (edit mode)
  int32_t m_nScanCursor = 0;                  // ring index where the graph's last slice scan stopped
  std::unique_ptr<ITargetGraph> m_pGraphDlg;  // the open graph window, owned
  int32_t m_nHistoryPos = 0;                  // stored: next ring index to write, 0..99999
  bool m_bHistoryWrapped = false;             // stored: the ring has been filled once
  bool m_bEmailSent = false;                  // failure e-mail sent; no other until reset
  bool m_bEmailPending = false;               // the failure e-mail is with the mail program
  MailOutcome m_lastMail;                     // how the last e-mail ended
  int32_t m_nAvgAccum = 0;                    // stored: running average carried between good pings
  bool m_bSpecsFromFile = false;              // the dialog's settings stand in an existing target file
  bool m_bEnabled = false;                    // stored: pinged while the group runs
  uint64_t m_nPingInFlight = 0;   // the ping engine's id of the target's ping in flight, 0 for none
  uint32_t m_dwLastPingTick = 0;  // tick count (ms) of the last ping or of Run
  PingReply m_testReply{};        // reply of the dialog's last successful Ping Test
  int32_t m_nLastResult = 0;      // ms of the last good ping, -1 after a bad one
  int64_t m_nLastRttUs = -1;      // microseconds of the last good ping; -1 before one and after a bad one
  std::string m_strWavFile;       // stored: full path of the failure sound, empty for none
  int32_t m_nGoodRun = 0;         // consecutive good pings while in failure mode
  int32_t m_nBadRun = 0;          // consecutive bad pings while in normal mode
  bool m_bFailMode = false;       // in failure mode
  int32_t m_tFailModeSince = 0;   // wall seconds when it entered failure mode; 0 outside it
  std::string m_strFileTag = TARGET_FILE_TAG;        // stored: file type text at the head of the file
  std::array<GraphView, 4> m_savedViews{};           // stored: saved graph views A to D
  std::array<HistoryEntry, HISTORY_SIZE> m_history;  // stored: the history ring, zeroed at first
  // Microsecond round trip of each ring entry, same index; RTT_US_UNKNOWN
  // where there is none.  Kept beside the target file, not in it.
  std::array<uint32_t, HISTORY_SIZE> m_historyUs;
  mutable HistoryTimes m_times;        // where the ring's times step back, for the time queries
  std::string m_strDescription;        // stored: free description
  std::string m_strIpAddress;          // stored: IPv4 or IPv6 address, pinged while monitoring
  std::string m_strUrl;                // stored: host name, pinged only by the Ping Test
  int32_t m_nPingSize = 8;             // stored: payload bytes, 8..1024
  int32_t m_nPingRate = 10;            // stored: seconds between pings in normal mode, 5..600
  int32_t m_nTtl = 20;                 // stored: hops, 5..100
  int32_t m_nMaxReplyTime = 4;         // stored: reply time-out in seconds, 1..10
  int32_t m_nFailPingRate = 30;        // stored: seconds between pings in failure mode, 5..600
  int32_t m_nBadPingsForFail = 4;      // stored: consecutive bad pings that enter failure mode, 1..100
  int32_t m_nGoodPingsToResume = 4;    // stored: consecutive good pings that leave it, 1..100
  bool m_bPlayWav = false;             // stored: play m_strWavFile on entering failure mode
  bool m_bSendEmail = false;           // stored: e-mail m_strEmail on entering failure mode
  std::string m_strFileName;           // stored: bare name of the target file (DefaultTargetFileName)
  OleDateTime m_timeLogCleared;        // stored: when statistics and history were last cleared
  uint32_t m_nTotalPings = 0;          // stored: pings sent
  uint32_t m_nBadPings = 0;            // stored: pings that failed
  std::string m_strStability = "100";  // stability text shown by the dialog
  int32_t m_nMinPing = NO_MIN_PING;    // stored: smallest good round-trip ms; 32768 = none yet
  int32_t m_nAvgPing = 0;              // stored: average good round-trip ms
  uint64_t m_nGoodRttSumMs = 0;        // exact sum of the good round-trip ms behind m_nAvgPing
  int32_t m_nMaxPing = 0;              // stored: largest good round-trip ms
  std::string m_strEmail;              // stored: address of the failure e-mail
  std::string m_strSpecsFile;          // path of the target file last loaded into this one, "" for none
  TargetSide m_side;                   // the settings and records kept beside the target file
  CLinkQuality m_quality;              // the quality window and its level; rebuilt at each start
  RttHistogram m_rttHistogram;         // good round trips since the start or the last clear
  ConfirmBurst m_burst;                // the confirm burst in flight, if any (m_nPingInFlight is then set)
  bool m_bQualityMailPending = false;  // the e-mail on critical quality is with the mail program
  MailOutcome m_lastQualityMail;       // how the last e-mail on critical quality ended

  // The open properties dialog's statistics readouts, or none.  Not owned.
  ITargetStatisticsView* m_pStatisticsView = nullptr;

  static constexpr const char* TARGET_FILE_TAG = "Quillmere Target File";
};

// The name of the file a target with this address is kept in:
// "198_18_0_2.qtf" for IPv4; for IPv6 the colons become '-' (and the dots of
// an embedded IPv4 address '_'), a zone kept after '%':
// "2001-db8--1.qtf", "fe80--1%eth0.qtf".  "" for no address.
std::string DefaultTargetFileName(const IpAddress& address);

template <class Visit>
void CTarget::VisitStoredFields(Visit&& visit) {
  using Views = std::array<GraphView, 4>;
  using Ring = std::array<HistoryEntry, HISTORY_SIZE>;
  const FieldRole tag = FieldRole::tag;
  const FieldRole setting = FieldRole::setting;
  const FieldRole record = FieldRole::record;
  visit(StoredField<std::string>{&CTarget::m_strFileTag, tag});
  visit(StoredField<Views>{&CTarget::m_savedViews, record});
  visit(StoredField<std::string>{&CTarget::m_strDescription, setting});
  visit(StoredField<std::string>{&CTarget::m_strIpAddress, setting});
  visit(StoredField<std::string>{&CTarget::m_strUrl, setting});
  visit(StoredField<std::string>{&CTarget::m_strFileName, setting});
  visit(StoredField<int32_t>{&CTarget::m_nPingRate, setting, &PING_RATE_LIMITS});
  visit(StoredField<int32_t>{&CTarget::m_nPingSize, setting, &PING_SIZE_LIMITS});
  visit(StoredField<int32_t>{&CTarget::m_nTtl, setting, &TTL_LIMITS});
  visit(StoredField<int32_t>{&CTarget::m_nMaxReplyTime, setting, &MAX_REPLY_TIME_LIMITS});
  visit(StoredField<int32_t>{&CTarget::m_nBadPingsForFail, setting, &BAD_PINGS_FOR_FAIL_LIMITS});
  visit(StoredField<int32_t>{&CTarget::m_nGoodPingsToResume, setting, &GOOD_PINGS_TO_RESUME_LIMITS});
  visit(StoredField<int32_t>{&CTarget::m_nFailPingRate, setting, &FAIL_PING_RATE_LIMITS});
  visit(StoredField<bool>{&CTarget::m_bPlayWav, setting});
  visit(StoredField<bool>{&CTarget::m_bSendEmail, setting});
  visit(StoredField<OleDateTime>{&CTarget::m_timeLogCleared, record});
  visit(StoredField<uint32_t>{&CTarget::m_nTotalPings, record});
  visit(StoredField<uint32_t>{&CTarget::m_nBadPings, record});
  visit(StoredField<int32_t>{&CTarget::m_nMinPing, record});
  visit(StoredField<int32_t>{&CTarget::m_nAvgPing, record});
  visit(StoredField<int32_t>{&CTarget::m_nMaxPing, record});
  visit(StoredField<int32_t>{&CTarget::m_nAvgAccum, record});
  visit(StoredField<std::string>{&CTarget::m_strWavFile, setting});
  visit(StoredField<std::string>{&CTarget::m_strEmail, setting});
  visit(StoredField<int32_t>{&CTarget::m_nHistoryPos, record, &HISTORY_INDEX_LIMITS});
  visit(StoredField<bool>{&CTarget::m_bHistoryWrapped, record});
  visit(StoredField<bool>{&CTarget::m_bEnabled, record});
  visit(StoredField<Ring>{&CTarget::m_history, record});
}
