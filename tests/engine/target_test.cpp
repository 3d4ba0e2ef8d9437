#include "engine/target/Target.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/target/StoredFieldCopy.h"
#include "tests/support/FakeClock.h"

namespace {

class TargetTest : public ::testing::Test {
 protected:
  // Declared before the target that is built with it: members are destroyed in reverse order, so
  // the clock outlives the target.
  FakeClock clock;
  std::unique_ptr<CTarget> target = std::make_unique<CTarget>(clock);
};

// A graph that only remembers what the target asked of it.
struct SpyGraph final : ITargetGraph {
  bool bTracking = false;
  // The counters live in the test and not in the spy, because the target owns the spy and may
  // destroy it before the test reads them.
  int* pFollowed;
  bool* pDestroyed;
  SpyGraph(int* followed, bool* destroyed) : pFollowed(followed), pDestroyed(destroyed) {}
  ~SpyGraph() override { *pDestroyed = true; }
  bool IsTracking() const override { return bTracking; }
  void FollowNewest() override { ++*pFollowed; }
  void SetGroupRunning(bool) override {}
};

TEST_F(TargetTest, NewTargetHasTheDocumentedInitialValues) {
  EXPECT_TRUE(target->IsHistoryEmpty());
  EXPECT_EQ(target->m_nMinPing, 32768);
  EXPECT_EQ(target->m_nPingSize, 8);
  EXPECT_EQ(target->m_nPingRate, 10);
  EXPECT_EQ(target->m_nTtl, 20);
  EXPECT_EQ(target->m_nMaxReplyTime, 4);
  EXPECT_EQ(target->m_nFailPingRate, 30);
  EXPECT_EQ(target->m_nBadPingsForFail, 4);
  EXPECT_EQ(target->m_nGoodPingsToResume, 4);
  EXPECT_EQ(target->m_strFileTag, "Quillmere Target File");
  EXPECT_EQ(target->m_strStability, "100");
  // The log-cleared date is now, as an OLE date: 2023-11-14 22:13:21 is day 45244.
  EXPECT_NEAR(target->m_timeLogCleared.m_dt, 45244.0 + (22 * 3600 + 13 * 60 + 21) / 86400.0, 1e-6);
  EXPECT_EQ(target->m_timeLogCleared.m_status, OleDateTime::valid);
}

TEST_F(TargetTest, RingWrapsAfterIndex99999AndThenOverwritesTheOldestEntry) {
  // Stops one entry short of a full ring: the next slot is the last one, and nothing has wrapped
  // yet.
  for (int i = 0; i < HISTORY_SIZE - 1; ++i) target->RecordEvent(EVENT_GOOD_PING, i);
  EXPECT_EQ(target->m_nHistoryPos, 99999);
  EXPECT_FALSE(target->m_bHistoryWrapped);

  clock.AdvanceMs(5000);
  target->RecordEvent(EVENT_BAD_PING, PING_TIMEOUT);  // written at index 99999
  EXPECT_EQ(target->m_nHistoryPos, 0);
  // The flag is set as soon as the position returns to 0, before any entry is overwritten. From
  // then on the oldest entry is the one at the writing position, and the newest is the one before
  // it, here 99999.
  EXPECT_TRUE(target->m_bHistoryWrapped);
  EXPECT_EQ(target->NewestIndex(), 99999);
  EXPECT_EQ(target->OldestIndex(), 0);
  EXPECT_EQ(target->GetNewestTime(), clock.WallSeconds());

  // Replaces the oldest entry, at index 0, so the oldest is now at index 1.
  target->RecordEvent(EVENT_STOP, 0);
  EXPECT_EQ(target->m_history[0].wEvent, EVENT_STOP);
  EXPECT_EQ(target->m_nHistoryPos, 1);
  EXPECT_EQ(target->OldestIndex(), 1);
  EXPECT_EQ(target->NewestIndex(), 0);
}

TEST_F(TargetTest, RecordEventKeepsTheLow16BitsOfBothArguments) {
  // Both arguments are wider than the 16-bit fields: 0x10001 is stored as 1 and 0x12345 as 0x2345,
  // without an error.
  target->RecordEvent(0x10001, 0x12345);
  const HistoryEntry& entry = target->m_history[0];
  EXPECT_EQ(entry.wEvent, 1);
  EXPECT_EQ(entry.wValue, 0x2345);
  const int32_t time = entry.tTime;  // a copy: the packed field may not be bound to a reference
  EXPECT_EQ(time, clock.WallSeconds());
}

// The text is the share of good pings with one decimal: 3 bad of 7 leaves 4 / 7, or 57.1 %. "100
// %" without a decimal means no bad ping at all; 1 bad in 4000000000 rounds to "100.0 %". With no
// pings there is nothing to divide by, and dashes are shown.
TEST_F(TargetTest, StabilityTexts) {
  struct Case {
    uint32_t total, bad;
    const char* text;
  };
  const Case cases[] = {
      {0, 0, "---"},
      {10, 0, "100 %"},
      {3, 1, "66.7 %"},
      {1, 1, "0.0 %"},
      {3, 2, "33.3 %"},
      {7, 3, "57.1 %"},
      {4000000000u, 1, "100.0 %"},
  };
  for (const Case& c : cases) {
    target->m_nTotalPings = c.total;
    target->m_nBadPings = c.bad;
    EXPECT_EQ(target->GetStabilityText(), c.text) << c.total << " pings, " << c.bad << " bad";
  }
}

TEST_F(TargetTest, RefreshStatisticsUpdatesTheTextAndAnAttachedView) {
  struct View final : ITargetStatisticsView {
    int calls = 0;
    void ShowStatistics(const CTarget&) override { ++calls; }
  } view;
  target->m_nTotalPings = 3;
  target->m_nBadPings = 1;
  // No view is attached yet, and the text must be updated all the same.
  target->RefreshStatistics();
  EXPECT_EQ(target->m_strStability, "66.7 %");
  target->m_pStatisticsView = &view;
  target->RefreshStatistics();
  EXPECT_EQ(view.calls, 1);
}

TEST_F(TargetTest, TrackingGraphFollowsEveryNewEntry) {
  int followed = 0;
  bool destroyed = false;
  auto graph = std::make_unique<SpyGraph>(&followed, &destroyed);
  // Kept because ownership moves to the target on the next line; the pointer is valid as long as
  // the target holds the graph.
  SpyGraph* spy = graph.get();
  target->m_pGraphDlg = std::move(graph);
  // Recorded while tracking is off, so the graph must not be moved.
  target->RecordEvent(EVENT_RUN, 0);
  EXPECT_EQ(followed, 0);
  spy->bTracking = true;
  target->RecordEvent(EVENT_GOOD_PING, 12);
  EXPECT_EQ(followed, 1);
}

TEST_F(TargetTest, ClearHistoryResetsStatisticsAndViewsButKeepsSettingsAndLatch) {
  int followed = 0;
  bool destroyed = false;
  target->m_pGraphDlg = std::make_unique<SpyGraph>(&followed, &destroyed);
  // Five entries, so that index 4 can show afterwards that the ring's contents stay.
  for (int i = 0; i < 5; ++i) target->RecordEvent(EVENT_GOOD_PING, 20);
  target->m_nTotalPings = 9;
  target->m_nBadPings = 4;
  target->m_nMinPing = 3;
  target->m_nAvgPing = target->m_nAvgAccum = 20;
  target->m_nMaxPing = 90;
  target->m_bFailMode = true;
  target->m_nBadRun = 4;
  target->m_nGoodRun = 2;
  target->m_bEmailSent = true;
  target->m_bEnabled = true;
  target->m_nLastResult = -1;
  target->m_nPingRate = 60;
  target->m_savedViews[1] = {100, 200};
  // One day later, so the log-cleared date can equal the present time only if ClearHistory sets it
  // anew.
  clock.AdvanceMs(86400 * 1000);

  target->ClearHistory();

  EXPECT_TRUE(destroyed);
  // Clearing destroys the graph, not just the target's pointer to it; the spy's destructor has set
  // the flag.
  EXPECT_EQ(target->m_pGraphDlg, nullptr);
  EXPECT_TRUE(target->IsHistoryEmpty());
  EXPECT_EQ(target->m_history[4].wValue, 20) << "entries are not erased";
  EXPECT_EQ(target->m_nTotalPings, 0u);
  EXPECT_EQ(target->m_nBadPings, 0u);
  EXPECT_EQ(target->m_nMinPing, 32768);
  EXPECT_EQ(target->m_nAvgPing, 0);
  EXPECT_EQ(target->m_nAvgAccum, 0);
  EXPECT_EQ(target->m_nMaxPing, 0);
  EXPECT_FALSE(target->m_bFailMode);
  EXPECT_EQ(target->m_nBadRun, 0);
  EXPECT_EQ(target->m_nGoodRun, 0);
  EXPECT_EQ(target->m_savedViews[1].tLeft, 0);
  EXPECT_EQ(target->m_savedViews[1].tRight, 0);
  EXPECT_EQ(target->m_timeLogCleared, OleDateTime::Now(clock));
  // What stays.
  EXPECT_TRUE(target->m_bEmailSent);
  EXPECT_TRUE(target->m_bEnabled);
  EXPECT_EQ(target->m_nLastResult, -1);
  EXPECT_EQ(target->m_nPingRate, 60);
}

// What the properties dialog puts back on Cancel: every field of the roles
// copied, and nothing of the others.
TEST_F(TargetTest, StoredFieldCopyPutsBackTheFieldsOfItsRolesAlone) {
  // Derives each value from n, so a field shows which call it comes from. An odd n turns
  // m_bSendEmail on, an even one turns it off.
  auto set = [](CTarget& t, int n) {
    t.m_strFileTag = "tag " + std::to_string(n);
    t.m_strDescription = "Roof " + std::to_string(n);
    t.m_nPingRate = 10 + n;
    t.m_bSendEmail = n % 2 == 1;
    t.m_strEmail = std::to_string(n) + "@example.org";
    t.m_nTotalPings = 100u + static_cast<uint32_t>(n);
    t.m_timeLogCleared = {OleDateTime::valid, 45000.0 + n};
    t.m_savedViews[2] = {n, n + 1};
    t.m_history[HISTORY_SIZE - 1].wValue = static_cast<uint16_t>(n);
  };
  set(*target, 1);
  // Both copies are taken at n = 1, before the target is changed to 2. A field put back therefore
  // reads 1, and one left alone reads 2.
  const StoredFieldCopy settings(*target, {FieldRole::setting});
  const StoredFieldCopy records(*target, {FieldRole::tag, FieldRole::record});
  set(*target, 2);

  settings.ApplyTo(*target);
  EXPECT_EQ(target->m_strDescription, "Roof 1");
  EXPECT_EQ(target->m_nPingRate, 11);
  EXPECT_TRUE(target->m_bSendEmail);
  EXPECT_EQ(target->m_strEmail, "1@example.org");
  EXPECT_EQ(target->m_strFileTag, "tag 2");
  EXPECT_EQ(target->m_nTotalPings, 102u);
  // The ring is a record, so putting back the settings must not undo pings that came in meanwhile.
  EXPECT_EQ(target->m_history[HISTORY_SIZE - 1].wValue, 2);

  records.ApplyTo(*target);
  EXPECT_EQ(target->m_strFileTag, "tag 1");
  EXPECT_EQ(target->m_nTotalPings, 101u);
  EXPECT_EQ(target->m_timeLogCleared.m_dt, 45001.0);
  EXPECT_EQ(target->m_savedViews[2].tLeft, 1);
  EXPECT_EQ(target->m_history[HISTORY_SIZE - 1].wValue, 1);
  EXPECT_EQ(target->m_strDescription, "Roof 1");
}

// The fields are filled from the lowest priority to the highest, so each new one must displace the
// name shown before.
TEST_F(TargetTest, DisplayNamePrefersDescriptionThenUrlThenAddress) {
  target->m_strIpAddress = "127.0.0.9";
  EXPECT_EQ(target->GetDisplayName(), "127.0.0.9");
  target->m_strUrl = "ap.example.org";
  EXPECT_EQ(target->GetDisplayName(), "ap.example.org");
  target->m_strDescription = "Roof";
  EXPECT_EQ(target->GetDisplayName(), "Roof");
}

}  // namespace

// The file a target is kept in is named after its address; an IPv6 name
// must still be one bare file name.
TEST(DefaultTargetFileNameTest, EachFamilyHasItsForm) {
  struct Case {
    const char* address;
    const char* file;
  };
  const Case cases[] = {
      {"198.18.0.2", "198_18_0_2.qtf"},
      {"127.1", "127_0_0_1.qtf"},
      {"2001:db8::1", "2001-db8--1.qtf"},
      {"2001:DB8:0:0:0:0:0:A", "2001-db8--a.qtf"},
      {"::ffff:198.18.0.2", "--ffff-198_18_0_2.qtf"},
      {"fe80::1%1", "fe80--1%lo.qtf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    IpAddress address;
    ASSERT_TRUE(ParseAddressLiteral(c.address, address));
    EXPECT_EQ(DefaultTargetFileName(address), c.file);
  }
  // An address that was never set yields no file name, not even a bare extension.
  EXPECT_EQ(DefaultTargetFileName(IpAddress{}), "");
}
