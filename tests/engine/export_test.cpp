// The export texts: CSV fields, ISO 8601 times, the history and group
// statistics rows, and the metrics exposition.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

#include "engine/Clock.h"
#include "engine/export/CsvText.h"
#include "engine/export/GroupCsv.h"
#include "engine/export/HistoryCsv.h"
#include "engine/export/MetricsText.h"
#include "engine/export/TimeText.h"
#include "engine/target/TargetList.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FakeClock.h"
#include "tests/support/ScratchFolder.h"

namespace {

// Sets the process's time zone for the life of the scope.
class ScopedTimeZone {
 public:
  // Setting TZ changes the whole process, so the old value is kept for the destructor. Scopes must
  // end in the reverse order of their start, or the wrong zone is restored.
  explicit ScopedTimeZone(const char* zone) {
    const char* old = std::getenv("TZ");
    m_bHadOld = old != nullptr;
    // The text is copied because the setenv below may invalidate the pointer that getenv returned.
    if (m_bHadOld) m_strOld = old;
    setenv("TZ", zone, 1);
    // The C library may go on using the zone it read earlier until tzset reads TZ again. The
    // destructor needs the same call after it restores the variable.
    tzset();
  }
  ~ScopedTimeZone() {
    if (m_bHadOld) {
      setenv("TZ", m_strOld.c_str(), 1);
    } else {
      // An unset TZ is not the same as an empty one: unset means the system's default zone, empty
      // means UTC. This is why m_bHadOld is kept beside the string.
      unsetenv("TZ");
    }
    tzset();
  }
  // A copy would restore the zone a second time, at the end of its own life.
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  bool m_bHadOld = false;
  std::string m_strOld;
};

// AppendIsoUtc adds to a string that the caller owns; this wrapper starts from an empty one so
// that a test can compare or join the result directly.
std::string Utc(int64_t t) {
  std::string out;
  AppendIsoUtc(out, t);
  return out;
}

TEST(CsvText, FieldsAreQuotedOnlyWhenTheyMustBe) {
  const struct {
    const char* name;
    std::string field;
    std::string written;
  } cases[] = {
      {"plain", "Roof north", "Roof north"},
      {"empty", "", ""},
      {"comma", "Barn, east", "\"Barn, east\""},
      {"quote", "the \"big\" tower", "\"the \"\"big\"\" tower\""},
      {"line feed", "two\nlines", "\"two\nlines\""},
      {"carriage return", "a\rb", "\"a\rb\""},
      {"only a quote", "\"", "\"\"\"\""},
      {"utf-8 stays", "Caf\xC3\xA9", "Caf\xC3\xA9"},
      {"leading space stays", " x ", " x "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    // A field with a comma, a quote, a line feed or a carriage return is put in quotes, and each
    // quote inside is doubled. The lone quote thus becomes four: the opening one, two for the
    // character itself, and the closing one.
    AppendCsvField(out, c.field);
    EXPECT_EQ(out, c.written);
  }
  std::string record;
  // The empty last field still gets its comma, so the record keeps three fields: a, then "b,c" in
  // quotes, then nothing before the CR LF.
  AppendCsvRecord(record, {"a", "b,c", ""});
  EXPECT_EQ(record, "a,\"b,c\",\r\n");
}

TEST(TimeText, UtcTimesAgreeWithTheCLibrary) {
  // The moments lie on both sides of the epoch, at both ends of a signed 32-bit time and beyond
  // it. 2000 is a leap year and 2100 is not, so the century rule of the calendar is covered too.
  const int64_t moments[] = {0,
                             1,
                             -1,
                             951782400 /* 2000-02-29 */,
                             1700002800,
                             2147483647,
                             -2147483648LL,
                             4102444800 /* 2100-01-01 */,
                             1709251199 /* 2024-02-29 23:59:59 */};
  for (const int64_t t : moments) {
    SCOPED_TRACE(t);
    const time_t tt = static_cast<time_t>(t);
    tm parts{};
    // An ASSERT, because the strftime below would otherwise format fields that were never filled
    // in.
    ASSERT_NE(gmtime_r(&tt, &parts), nullptr);
    char expected[32];
    strftime(expected, sizeof expected, "%Y-%m-%dT%H:%M:%SZ", &parts);
    EXPECT_EQ(Utc(t), expected);
  }
  // One literal that does not depend on strftime, so that a mistake in the format string above
  // could not hide.
  EXPECT_EQ(Utc(2147483647), "2038-01-19T03:14:07Z");
}

TEST(TimeText, LocalTimesCarryTheOffsetInForceThen) {
  // The offset is in seconds east of UTC. With -19800 the moment 23:00:00 UTC becomes
  // 17:30:00-05:30. Offset 0 is written +00:00, not Z, and seconds appear in the offset only where
  // it has some: -2670 gives -00:44:30, and the epoch falls on the evening before.
  const struct {
    int64_t t;
    int32_t offset;
    const char* written;
  } cases[] = {
      {1700002800, 3600, "2023-11-15T00:00:00+01:00"},
      {1700002800, -5 * 3600 - 30 * 60, "2023-11-14T17:30:00-05:30"},
      {1700002800, 0, "2023-11-14T23:00:00+00:00"},
      {0, -(44 * 60 + 30), "1969-12-31T23:15:30-00:44:30"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    std::string out;
    AppendIsoLocal(out, c.t, c.offset);
    EXPECT_EQ(out, c.written);
  }
}

// The cache must give, second by second across real changes of offset,
// what the C library gives for each moment on its own.
TEST(TimeText, OffsetCacheMatchesEveryMomentAcrossZoneChanges) {
  const struct {
    const char* zone;
    int64_t tChange;  // a moment near a change of the zone's offset
  } cases[] = {
      {"Europe/Berlin", 1679792400},        // 2023-03-26 01:00 UTC, summer time begins
      {"Europe/Berlin", 1698541200},        // 2023-10-29 01:00 UTC, summer time ends
      {"Australia/Lord_Howe", 1680359400},  // 2023-04-01 14:30 UTC, half an hour back
      {"Asia/Kathmandu", 504901800},        // 1986-01-01, +05:30 to +05:45
      {"Africa/Monrovia", 63593070},        // 1972-01-07, -00:44:30 to UTC
  };
  const SystemClock clock;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.zone);
    // The zone must be in force before the first offset is asked for below. It is set anew for
    // each case and restored at the end of the pass, also when an ASSERT leaves the test early.
    const ScopedTimeZone zone(c.zone);
    // A new cache for each zone, so that no offset learnt under the previous one can answer here.
    LocalOffsetCache cache(clock);
    int nChanges = 0;
    // Starting from the offset at the first moment of the loop keeps the first pass from counting
    // as a change.
    int32_t previous = clock.LocalOffsetSeconds(c.tChange - 3 * 3600);
    for (int64_t t = c.tChange - 3 * 3600; t < c.tChange + 3 * 3600; ++t) {
      const int32_t expected = clock.LocalOffsetSeconds(t);
      nChanges += expected != previous ? 1 : 0;
      previous = expected;
      // An ASSERT stops at the first wrong second; the six hours hold 21600 of them, and each
      // could fail.
      ASSERT_EQ(cache.OffsetAt(t), expected) << "at " << t;
    }
    // This checks the case, not the cache. Without the zone's data the C library falls back to
    // UTC, cache and clock would agree on 0 throughout, and the loop would prove nothing.
    EXPECT_EQ(nChanges, 1) << "the case should hold one change of offset";
    // Out of order, as after the wall clock was set back.
    EXPECT_EQ(cache.OffsetAt(c.tChange - 3 * 3600), clock.LocalOffsetSeconds(c.tChange - 3 * 3600));
  }
}

class HistoryCsvTest : public ::testing::Test {
 protected:
  // Writes an entry straight into the target's ring. Leaving out the microseconds stores
  // RTT_US_UNKNOWN, which the export shows as an empty last column.
  void Record(uint16_t event, int32_t t, uint16_t value, uint32_t us = RTT_US_UNKNOWN) {
    target->m_history[static_cast<size_t>(target->m_nHistoryPos)] = {event, t, value};
    // The microseconds live in an array of their own under the same index, so both writes must
    // come before the position moves on.
    target->m_historyUs[static_cast<size_t>(target->m_nHistoryPos)] = us;
    // m_nHistoryPos is the next slot to write. Once the ring has wrapped, that slot also holds the
    // oldest entry, which is where an export has to begin.
    if (++target->m_nHistoryPos == HISTORY_SIZE) {
      target->m_nHistoryPos = 0;
      target->m_bHistoryWrapped = true;
    }
  }
  // A default span takes in the whole history. The row count goes to nRows for the test to check
  // after the call.
  std::string Export(const HistorySpan& span = {}) {
    std::string out;
    nRows = AppendHistoryCsv(out, *target, span, clock);
    return out;
  }

  // Declared before target, whose initializer uses it: members are built in the order of their
  // declaration.
  FakeClock clock;  // local time is UTC+2 throughout
  std::unique_ptr<CTarget> target = std::make_unique<CTarget>(clock);
  // -1 is no possible row count, so a test that forgot to call Export would not pass by chance on
  // an expected 0.
  int64_t nRows = -1;
  static constexpr int32_t T = 1700002800;  // 2023-11-14 23:00:00 UTC
  // Two hours east moves T from 23:00 UTC to 01:00 on the next day, so the two time columns differ
  // in their date as well.
  void SetUp() override { clock.m_localOffset = 7200; }
};

TEST_F(HistoryCsvTest, EveryEventKindHasItsRow) {
  Record(EVENT_RUN, T, 0);
  Record(EVENT_ENABLED, T + 1, 0);
  Record(EVENT_GOOD_PING, T + 2, 23, 23456);
  // Zero is a measured time and is written as 0; only an unknown time leaves its column empty.
  Record(EVENT_GOOD_PING, T + 3, 0, 0);
  // The largest 16-bit milliseconds, and microseconds above the signed 32-bit range: the expected
  // 4294967294 would come out negative if it were printed as signed.
  Record(EVENT_GOOD_PING, T + 4, 65535, 0xFFFFFFFEu);
  Record(EVENT_BAD_PING, T + 5, PING_TIMEOUT, 777);  // a stray time beside a bad ping is not a round trip
  Record(EVENT_BAD_PING, T + 6, PING_HOST_UNREACHABLE);
  // A result code without a text of its own is written as "Unknown error".
  Record(EVENT_BAD_PING, T + 7, 77);
  Record(EVENT_DISABLED, T + 8, 0);
  Record(EVENT_STOP, T + 9, 0);
  // An event kind the export does not know is written with its number, and its value 5 is left
  // out.
  Record(9, T + 10, 5);
  Record(EVENT_GOOD_PING, T + 11, 7);  // recorded before microseconds were kept
  EXPECT_EQ(Export(),
            "Time (UTC),Time (local),Event,Round trip (ms),Result,Round trip (us)\r\n"
            "2023-11-14T23:00:00Z,2023-11-15T01:00:00+02:00,run,,,\r\n"
            "2023-11-14T23:00:01Z,2023-11-15T01:00:01+02:00,enabled,,,\r\n"
            "2023-11-14T23:00:02Z,2023-11-15T01:00:02+02:00,good ping,23,,23456\r\n"
            "2023-11-14T23:00:03Z,2023-11-15T01:00:03+02:00,good ping,0,,0\r\n"
            "2023-11-14T23:00:04Z,2023-11-15T01:00:04+02:00,good ping,65535,,4294967294\r\n"
            "2023-11-14T23:00:05Z,2023-11-15T01:00:05+02:00,bad ping,,Timeout,\r\n"
            "2023-11-14T23:00:06Z,2023-11-15T01:00:06+02:00,bad ping,,Remote host unreachable,\r\n"
            "2023-11-14T23:00:07Z,2023-11-15T01:00:07+02:00,bad ping,,Unknown error,\r\n"
            "2023-11-14T23:00:08Z,2023-11-15T01:00:08+02:00,disabled,,,\r\n"
            "2023-11-14T23:00:09Z,2023-11-15T01:00:09+02:00,stop,,,\r\n"
            "2023-11-14T23:00:10Z,2023-11-15T01:00:10+02:00,event 9,,,\r\n"
            "2023-11-14T23:00:11Z,2023-11-15T01:00:11+02:00,good ping,7,,\r\n");
  EXPECT_EQ(nRows, 12);
}

TEST_F(HistoryCsvTest, EmptyHistoryIsTheHeaderAlone) {
  EXPECT_EQ(Export(), HISTORY_CSV_HEADER);
  // The header is not counted as a row.
  EXPECT_EQ(nRows, 0);
  // A cleared history keeps its old entries in the ring; none of them is written.
  Record(EVENT_RUN, T, 0);
  target->ClearHistory();
  EXPECT_EQ(Export(), HISTORY_CSV_HEADER);
}

TEST_F(HistoryCsvTest, WrappedRingStartsAtTheOldestEntry) {
  // Fill the ring and 5 more: the oldest entry now sits at index 5.
  // The microseconds follow the ring's index.
  for (int32_t i = 0; i < HISTORY_SIZE + 5; ++i)
    Record(EVENT_GOOD_PING, T + i, static_cast<uint16_t>(i % 1000), static_cast<uint32_t>(i));
  const std::string csv = Export();
  EXPECT_EQ(nRows, HISTORY_SIZE);
  // Skips the header: the first row begins just after the first CR LF.
  const size_t firstRow = csv.find("\r\n") + 2;
  EXPECT_EQ(csv.substr(firstRow, csv.find("\r\n", firstRow) - firstRow),
            Utc(T + 5) + ",2023-11-15T01:00:05+02:00,good ping,5,,5");
  // The text ends in CR LF, which starts at size - 2. Searching back from size - 3 passes over it
  // and finds the end of the row before, so the substring is the last row. Its index is 100004,
  // hence 4 ms after the remainder by 1000.
  EXPECT_EQ(csv.substr(csv.rfind("\r\n", csv.size() - 3) + 2),
            Utc(T + HISTORY_SIZE + 4) + ",2023-11-16T04:46:44+02:00,good ping,4,,100004\r\n");
}

TEST_F(HistoryCsvTest, SpanTakesTheEntriesWithinItInRingOrder) {
  Record(EVENT_RUN, T, 0);
  Record(EVENT_GOOD_PING, T + 10, 1);
  Record(EVENT_GOOD_PING, T + 20, 2);
  // The wall clock was set back: this entry lies in the span though it comes last.
  Record(EVENT_GOOD_PING, T + 30, 3);
  Record(EVENT_GOOD_PING, T + 15, 4);
  // Both ends belong to the span: T + 10 and T + 20 are kept, T and T + 30 are not, and T + 15 is
  // found although a later time stands before it in the ring.
  const std::string csv = Export({false, T + 10, T + 20});
  EXPECT_EQ(nRows, 3);
  EXPECT_NE(csv.find(",good ping,1,,\r\n"), std::string::npos);
  EXPECT_NE(csv.find(",good ping,2,,\r\n"), std::string::npos);
  EXPECT_NE(csv.find(",good ping,4,,\r\n"), std::string::npos);
  // Rows keep the order of recording and are not sorted by time: T + 20 comes before T + 15.
  EXPECT_LT(csv.find(",good ping,2,"), csv.find(",good ping,4,"));
  Export({false, T + 31, T + 99});
  EXPECT_EQ(nRows, 0);
}

// Builds a target with only its names set, so that each test states the statistics it relies on.
std::unique_ptr<CTarget> StatsTarget(const char* description, const char* ip) {
  auto t = std::make_unique<CTarget>(StillClock());
  t->m_strDescription = description;
  t->m_strIpAddress = ip;
  t->m_strFileName = std::string(ip) + ".qtf";
  return t;
}

TEST(GroupCsv, OneRowPerTargetWithItsStatisticsAndLastEmail) {
  TargetList targets;
  auto a = StatsTarget("Roof, \"north\"", "198.18.1.2");
  a->m_strUrl = "ap1.example.org";
  a->m_nTotalPings = 200;
  a->m_nBadPings = 3;
  a->m_nMinPing = 1;
  a->m_nAvgPing = 4;
  a->m_nMaxPing = 90;
  a->m_bFailMode = true;
  a->m_lastMail = {1700002800, false, 75, "msmtp: cannot connect to 127.0.0.1, port 2525"};
  a->m_side.nMinRttUs = 850;
  a->m_side.nMaxRttUs = 90123;
  // The average is cut, not rounded: 94973 / 3 = 31657.67 is expected as 31657.
  a->m_side.nRttUsSum = 850 + 90123 + 4000;
  a->m_side.nRttUsCount = 3;
  // The window: 10, 12, lost, 30, 10 ms: 20 % lost, jitter (2 + 20) / 2.
  int64_t t = 0;
  // A 0 in this list stands for the lost ping. Jitter is taken only between neighbours that were
  // both answered: 10 to 12 gives 2, 30 to 10 gives 20, and the steps to and from the lost one do
  // not count.
  for (const uint32_t ms : {10, 12, 0, 30, 10}) {
    a->m_quality.Add(
        {t += 5000, ms > 0 ? ms * 1000 : CLinkQuality::NO_RTT, ms > 0, 1, ms > 0 ? uint8_t(0) : uint8_t(1)},
        a->m_side);
  }
  auto b = StatsTarget("Caf\xE9", "198.18.1.6");  // Windows-1252 from another system
  // This target has no pings at all, so its percentage, times, loss and jitter stay empty, not
  // zero. A mail that was sent shows its time and no error text.
  b->m_lastMail = {1700002801, true, 0, ""};
  // With an empty description the address stands in the first column too.
  auto c = StatsTarget("", "198.18.1.10");
  c->m_nTotalPings = 5;
  c->m_nBadPings = 5;
  // A mail still pending has neither a time nor an error in its row.
  c->m_bEmailPending = true;
  for (int i = 0; i < 5; ++i) c->m_quality.Add({i * 5000, CLinkQuality::NO_RTT, false, 1, 1}, c->m_side);
  targets.m_pTargets[0] = std::move(a);
  targets.m_pTargets[1] = std::move(b);
  targets.m_pTargets[2] = std::move(c);
  // The slots were filled directly, so the count has to be set by hand.
  targets.m_nTargets = 3;
  std::string out;
  AppendGroupStatisticsCsv(out, targets);
  EXPECT_EQ(out, std::string(GROUP_CSV_HEADER) +
                     "\"Roof, \"\"north\"\"\",198.18.1.2,ap1.example.org,200,3,98.5,1,4,90,yes,failed,"
                     "2023-11-14T23:00:00Z,\"msmtp: cannot connect to 127.0.0.1, port 2525\","
                     "850,31657,90123,20.0,11.0,warning\r\n"
                     "Caf\xC3\xA9,198.18.1.6,,0,0,,,,,no,sent,2023-11-14T23:00:01Z,,,,,,,ok\r\n"
                     "198.18.1.10,198.18.1.10,,5,5,0.0,,,,no,pending,,,,,,100.0,,ok\r\n");
}

TEST(MetricsText, LabelValuesEscapeBackslashQuoteAndLineFeed) {
  const struct {
    const char* value;
    const char* escaped;
  } cases[] = {
      {"plain", "plain"},
      {"a\\b", "a\\\\b"},
      {"say \"hi\"", "say \\\"hi\\\""},
      {"two\nlines", "two\\nlines"},
      {"\\n", "\\\\n"},
      {"tab\tand\rcr", "tab\tand\rcr"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // The backslash itself is escaped, so a backslash followed by the letter n stays distinct from
    // a real line feed. Tab and carriage return pass unchanged.
    EXPECT_EQ(EscapeLabelValue(c.value), c.escaped);
  }
}

TEST(MetricsText, AcceptHeaderChoosesTheFormat) {
  const struct {
    const char* accept;
    MetricsFormat format;
  } cases[] = {
      {"", MetricsFormat::prometheus},
      {"*/*", MetricsFormat::prometheus},
      {"text/plain;version=0.0.4", MetricsFormat::prometheus},
      {"application/openmetrics-text;version=1.0.0,application/openmetrics-text;version=0.0.1;q=0.75,"
       "text/plain;version=0.0.4;q=0.5,*/*;q=0.1",
       MetricsFormat::openMetrics},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.accept);
    EXPECT_EQ(MetricsFormatForAccept(c.accept), c.format);
  }
}

class MetricsTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto t = std::make_unique<CTarget>(StillClock());
    t->m_strIpAddress = "198.18.1.2";
    t->m_strDescription = "Roof \"north\"\nmast\\2";
    t->m_strFileName = "198_18_1_2.qtf";
    t->m_bEnabled = true;
    t->m_nLastRttUs = 1234;
    t->m_nTotalPings = 10;
    t->m_nBadPings = 2;
    t->m_nMinPing = 1;
    t->m_nAvgPing = 3;
    t->m_nMaxPing = 1500;
    // The totals of packets are set apart from the window filled below. The tests expect exactly
    // 12 and 3 afterwards, so adding pings to the window must not change them.
    t->m_side.nPacketsSent = 12;
    t->m_side.nPacketsLost = 3;
    for (int i = 0; i < 5; ++i)
      t->m_quality.Add({i * 5000, 3000, i != 2, 1, uint8_t(i == 2 ? 1 : 0)}, t->m_side);
    // The values test the buckets' edges: 45 and 100 us both count at or below 0.0001 s, as a
    // bound includes its own value; 2600 us lies just above 0.0025 s; 7 s is beyond the last bound
    // and counts in +Inf alone. Their sum is 7.002745 s.
    for (const uint32_t us : {45u, 100u, 2600u, 7000000u}) t->m_rttHistogram.Add(us);
    // The second target never gets a last, minimum or maximum round trip, so the tests can expect
    // NaN there and an empty histogram.
    auto fresh = std::make_unique<CTarget>(StillClock());
    fresh->m_strIpAddress = "198.18.1.6";
    fresh->m_strDescription = "Caf\xE9";
    fresh->m_strFileName = "198_18_1_6.qtf";
    fresh->m_bFailMode = true;
    // One in three lost: the ratio is written so that it reads back exactly.
    for (int i = 0; i < 3; ++i)
      fresh->m_quality.Add({i * 5000, CLinkQuality::NO_RTT, i != 0, 1, uint8_t(i == 0 ? 1 : 0)},
                           fresh->m_side);
    targets.m_pTargets[0] = std::move(t);
    targets.m_pTargets[1] = std::move(fresh);
    targets.m_nTargets = 2;
  }
  TargetList targets;
  // The group's name holds quotes so that the escaping of the group label is covered as well.
  MetricsProgramState program{"1.21", true, "Roof \"west\".qgf"};
};

// The labels without their braces.
constexpr const char* LABEL_LIST_A =
    "address=\"198.18.1.2\",description=\"Roof \\\"north\\\"\\nmast\\\\2\",file=\"198_18_1_2.qtf\","
    "group=\"Roof \\\"west\\\".qgf\"";
constexpr const char* LABEL_LIST_B =
    "address=\"198.18.1.6\",description=\"Caf\xC3\xA9\",file=\"198_18_1_6.qtf\",group=\"Roof "
    "\\\"west\\\".qgf\"";
// Plain samples use the closed form. The histogram's buckets need the open list, because their le
// label goes inside the same braces.
const std::string LABELS_A = std::string("{") + LABEL_LIST_A + "}";
const std::string LABELS_B = std::string("{") + LABEL_LIST_B + "}";

TEST_F(MetricsTextTest, PrometheusTextHasEverySampleOfEveryTarget) {
  const std::string text = RenderMetrics(targets, program, MetricsFormat::prometheus);
  const std::string a = LABELS_A, b = LABELS_B;
  // Where a string holds both targets' samples, it also checks that they follow each other
  // directly, in the order of the list, with no other family between them.
  const std::string expected[] = {
      "# TYPE quillmere_build_info gauge\nquillmere_build_info{version=\"1.21\"} 1\n",
      "# TYPE quillmere_monitoring_running gauge\nquillmere_monitoring_running 1\n",
      "quillmere_target_up" + a + " 1\nquillmere_target_up" + b + " 0\n",
      "quillmere_target_enabled" + a + " 1\nquillmere_target_enabled" + b + " 0\n",
      "quillmere_target_failure_mode" + a + " 0\nquillmere_target_failure_mode" + b + " 1\n",
      "quillmere_target_last_rtt_seconds" + a + " 0.001234\nquillmere_target_last_rtt_seconds" + b + " NaN\n",
      "# TYPE quillmere_target_pings_total counter\nquillmere_target_pings_total" + a + " 10\n",
      "quillmere_target_bad_pings_total" + a + " 2\nquillmere_target_bad_pings_total" + b + " 0\n",
      "quillmere_target_min_rtt_seconds" + a + " 0.001000\nquillmere_target_min_rtt_seconds" + b + " NaN\n",
      "quillmere_target_avg_rtt_seconds" + a + " 0.003000\n",
      "quillmere_target_max_rtt_seconds" + a + " 1.500000\n",
      "# TYPE quillmere_target_packets_sent_total counter\nquillmere_target_packets_sent_total" + a + " 12\n",
      "quillmere_target_packets_lost_total" + a + " 3\nquillmere_target_packets_lost_total" + b + " 0\n",
      "quillmere_target_loss_ratio" + a + " 0.2\nquillmere_target_loss_ratio" + b + " 0.3333333333333333\n",
      "quillmere_target_quality_level" + a + " 1\nquillmere_target_quality_level" + b + " 0\n",
  };
  for (const std::string& part : expected)
    EXPECT_NE(text.find(part), std::string::npos) << part << "\nin\n" << text;
  // The end mark and the unit lines belong to OpenMetrics only.
  EXPECT_EQ(text.find("# EOF"), std::string::npos);
  EXPECT_EQ(text.find("# UNIT"), std::string::npos);
}

// The round-trip histogram: cumulative buckets from 0.1 ms to 5 s, then
// +Inf, the sum and the count, per target.
TEST_F(MetricsTextTest, RoundTripHistogramCountsEachRoundTripOnceAtOrBelowItsBounds) {
  const std::string text = RenderMetrics(targets, program, MetricsFormat::prometheus);
  std::string a = "# TYPE quillmere_target_rtt_seconds histogram\n";
  const struct {
    const char* le;
    int count;
  } buckets[] = {{"0.0001", 2}, {"0.00025", 2}, {"0.0005", 2}, {"0.001", 2}, {"0.0025", 2}, {"0.005", 3},
                 {"0.01", 3},   {"0.025", 3},   {"0.05", 3},   {"0.1", 3},   {"0.25", 3},   {"0.5", 3},
                 {"1", 3},      {"2.5", 3},     {"5", 3},      {"+Inf", 4}};
  std::string b;
  // Counts are cumulative: 2 up to 0.0025, 3 from 0.005 on, 4 at +Inf. A target without round
  // trips still writes every bucket, with 0.
  for (const auto& bucket : buckets) {
    a += "quillmere_target_rtt_seconds_bucket{" + std::string(LABEL_LIST_A) + ",le=\"" + bucket.le + "\"} " +
         std::to_string(bucket.count) + "\n";
    b +=
        "quillmere_target_rtt_seconds_bucket{" + std::string(LABEL_LIST_B) + ",le=\"" + bucket.le + "\"} 0\n";
  }
  a += "quillmere_target_rtt_seconds_sum" + LABELS_A + " 7.002745\n";
  a += "quillmere_target_rtt_seconds_count" + LABELS_A + " 4\n";
  b += "quillmere_target_rtt_seconds_sum" + LABELS_B + " 0.000000\n";
  b += "quillmere_target_rtt_seconds_count" + LABELS_B + " 0\n";
  // Searching for both blocks as one text checks that all of the first target's buckets, its sum
  // and its count come before the second target's.
  EXPECT_NE(text.find(a + b), std::string::npos) << a + b << "\nin\n" << text;
}

// Both texts as the tools that read them judge them: promtool's linter for
// the Prometheus text, the Prometheus client's strict parser for
// OpenMetrics, which also checks the histogram's buckets, sum and count.
TEST_F(MetricsTextTest, PromtoolAndTheOpenMetricsParserAcceptBothTexts) {
  const char* const promtool = "/usr/bin/promtool";
  const char* const python = "/usr/bin/python3";
  if (access(promtool, X_OK) != 0) GTEST_SKIP() << "promtool is not installed (Debian package prometheus)";
  if (access(python, X_OK) != 0) GTEST_SKIP() << "python3 is not installed";
  // The folder must outlive both programs, which read the files written into it.
  const ScratchFolder folder("metrics-text");
  const std::string prom =
      folder.Write("metrics.prom", RenderMetrics(targets, program, MetricsFormat::prometheus));
  std::string output;
  // promtool reads the metrics from its standard input, so a shell is needed for the redirection.
  EXPECT_EQ(RunProgram({"/bin/sh", "-c", std::string(promtool) + " check metrics < '" + prom + "'"}, &output),
            0)
      << output;
  EXPECT_EQ(output.find("error"), std::string::npos) << output;
  const std::string om =
      folder.Write("metrics.om", RenderMetrics(targets, program, MetricsFormat::openMetrics));
  // The string serves both runs; promtool's words must not count in the search for the parser's
  // output below.
  output.clear();
  EXPECT_EQ(RunProgram({python, std::string(QUILLMERE_SOURCE_DIR) + "/tests/e2e/check_openmetrics.py", om},
                       &output),
            0)
      << output;
  // A sample in the output shows that the parser really read the histogram, which an exit code of
  // 0 alone would not.
  EXPECT_NE(output.find("quillmere_target_rtt_seconds_count{address=\"198.18.1.2\""), std::string::npos)
      << output;
}

TEST_F(MetricsTextTest, OpenMetricsNamesFamiliesDeclaresUnitsAndEnds) {
  const std::string text = RenderMetrics(targets, program, MetricsFormat::openMetrics);
  // In OpenMetrics the TYPE line names the family without the sample's suffix:
  // quillmere_target_pings for quillmere_target_pings_total, quillmere_build for
  // quillmere_build_info.
  const std::string expected[] = {
      "# TYPE quillmere_build info\nquillmere_build_info{version=\"1.21\"} 1\n",
      "# TYPE quillmere_target_pings counter\nquillmere_target_pings_total" + LABELS_A + " 10\n",
      "# TYPE quillmere_target_last_rtt_seconds gauge\n# UNIT quillmere_target_last_rtt_seconds seconds\n",
      "# TYPE quillmere_target_packets_lost counter\nquillmere_target_packets_lost_total" + LABELS_A + " 3\n",
      "# TYPE quillmere_target_rtt_seconds histogram\n# UNIT quillmere_target_rtt_seconds seconds\n",
  };
  for (const std::string& part : expected)
    EXPECT_NE(text.find(part), std::string::npos) << part << "\nin\n" << text;
  // With a shorter text, size() - 6 would wrap round to a huge position and substr would throw.
  ASSERT_GE(text.size(), 6u);
  EXPECT_EQ(text.substr(text.size() - 6), "# EOF\n");
}

TEST_F(MetricsTextTest, EmptyGroupStillShowsTheProgram) {
  const TargetList none;
  const std::string text = RenderMetrics(none, {"1.21", false, ""}, MetricsFormat::prometheus);
  EXPECT_NE(text.find("quillmere_monitoring_running 0\n"), std::string::npos);
  // The brace in the search limits it to samples, so a TYPE line for the family would not fail the
  // test.
  EXPECT_EQ(text.find("quillmere_target_up{"), std::string::npos);
}

}  // namespace
