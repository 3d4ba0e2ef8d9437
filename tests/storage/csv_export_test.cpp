// Exports read back by a real CSV parser: Python's csv module (Debian's
// /usr/bin/python3) parses the files the export functions wrote, checks the
// RFC 4180 form and the two times of every row, and prints the rows, which
// are compared here with the ring and with the group's targets.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/Clock.h"
#include "engine/ping/Pinger.h"
#include "engine/target/TargetList.h"
#include "storage/CsvExport.h"
#include "storage/FileIo.h"
#include "storage/TargetFile.h"
#include "tests/storage/StorageTestSupport.h"
#include "tests/support/ChildProcess.h"

namespace {

constexpr const char* PYTHON = "/usr/bin/python3";
const std::string READER = std::string(QUILLMERE_SOURCE_DIR) + "/tests/storage/read_export_csv.py";

class CsvExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(PYTHON, X_OK) != 0) GTEST_SKIP() << PYTHON << " is not installed (Debian package python3)";
    // Local times across a change of summer time, in the test and in the reader.
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
  }
  void TearDown() override {
    unsetenv("TZ");
    tzset();
  }

  // The reader's lines for the file at path; fails the test when it refuses the file.
  std::vector<std::string> Read(const char* mode, const std::string& path) {
    std::string output;
    const int status = RunProgram({PYTHON, READER, mode, path}, &output);
    EXPECT_EQ(status, 0) << output;
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  TempFolder folder;
};

// What the reader prints for an entry and the microseconds beside it.
std::string Expected(const HistoryEntry& e, uint32_t us) {
  std::string line = std::to_string(e.tTime) + "|";
  switch (e.wEvent) {
    case EVENT_GOOD_PING:
      return line + "good ping|" + std::to_string(e.wValue) + "||" +
             (us != RTT_US_UNKNOWN ? std::to_string(us) : "");
    case EVENT_BAD_PING: return line + "bad ping||" + CPinger::GetResultText(e.wValue) + "|";
    case EVENT_ENABLED: return line + "enabled|||";
    case EVENT_RUN: return line + "run|||";
    case EVENT_DISABLED: return line + "disabled|||";
    case EVENT_STOP: return line + "stop|||";
    default: return line + "event " + std::to_string(e.wEvent) + "|||";
  }
}

// A ring with every event kind and every result code, good pings of 0 to
// 65535 ms, times ten seconds apart that run across the end of summer time
// (2023-10-29 01:00 UTC) and, once, back in time.
void FillRing(CTarget& t, int nEntries, int32_t tFirst) {
  std::mt19937 random(7);
  int32_t time = tFirst;
  for (int n = 0; n < nEntries; ++n) {
    HistoryEntry& e = t.m_history[static_cast<size_t>(t.m_nHistoryPos)];
    const int kind = n % 40;
    if (kind < 6) {
      e.wEvent = static_cast<uint16_t>(kind + 1);
    } else if (kind == 6) {
      e.wEvent = 9;  // a code no version writes
    } else {
      e.wEvent = random() % 4 == 0 ? EVENT_BAD_PING : EVENT_GOOD_PING;
    }
    e.wValue = static_cast<uint16_t>(e.wEvent == EVENT_BAD_PING ? random() % 12 : random() % 65536);
    if (n % 997 == 0) e.wValue = e.wEvent == EVENT_GOOD_PING ? 65535 : e.wValue;
    e.tTime = time;
    time += n == nEntries / 2 ? -3600 : 10;  // the wall clock set back an hour, once
    // Microseconds beside most good pings; none beside the older ones.
    t.m_historyUs[static_cast<size_t>(t.m_nHistoryPos)] =
        e.wEvent == EVENT_GOOD_PING && n % 5 != 0 ? static_cast<uint32_t>(random()) : RTT_US_UNKNOWN;
    if (++t.m_nHistoryPos == HISTORY_SIZE) {
      t.m_nHistoryPos = 0;
      t.m_bHistoryWrapped = true;
    }
  }
}

std::vector<std::string> ExpectedRows(const CTarget& t, const HistorySpan& span) {
  std::vector<std::string> rows;
  const int count = t.m_bHistoryWrapped ? HISTORY_SIZE : t.m_nHistoryPos;
  for (int n = 0, i = t.OldestIndex(); n < count; ++n, i = (i + 1) % HISTORY_SIZE) {
    const HistoryEntry& e = t.m_history[static_cast<size_t>(i)];
    if (span.bAll || (e.tTime >= span.tFrom && e.tTime <= span.tTo))
      rows.push_back(Expected(e, t.m_historyUs[static_cast<size_t>(i)]));
  }
  return rows;
}

TEST_F(CsvExportTest, HistoryRoundTripsThroughPythonsCsvModule) {
  constexpr int32_t T_SUMMER_ENDS = 1698541200;
  const struct {
    const char* name;
    int nEntries;  // recorded into an empty ring
    HistorySpan span;
  } cases[] = {
      {"full ring, wrapped, oldest in the middle", HISTORY_SIZE + 31337, {}},
      {"ring not yet wrapped", 5000, {}},
      {"visible span of a wrapped ring",
       HISTORY_SIZE + 7,
       {false, T_SUMMER_ENDS - 1800, T_SUMMER_ENDS + 1800}},
      {"one entry", 1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto target = std::make_unique<CTarget>(StillClock());
    FillRing(*target, c.nEntries, T_SUMMER_ENDS - 5 * 3600);
    const std::string path = folder.File("history.csv");
    std::string error;
    ASSERT_TRUE(WriteHistoryCsvFile(path, *target, c.span, MachineClock(), error)) << error;
    const std::vector<std::string> expected = ExpectedRows(*target, c.span);
    ASSERT_FALSE(expected.empty());
    const std::vector<std::string> rows = Read("history", path);
    ASSERT_EQ(rows.size(), expected.size());
    for (size_t i = 0; i < rows.size(); ++i) ASSERT_EQ(rows[i], expected[i]) << "row " << i + 1;
  }
}

std::string Hex(const std::string& text) {
  static const char* const DIGITS = "0123456789abcdef";
  std::string hex;
  for (const unsigned char c : text) {
    hex += DIGITS[c >> 4];
    hex += DIGITS[c & 15];
  }
  return hex;
}

TEST_F(CsvExportTest, GroupStatisticsRoundTripWithUserTexts) {
  TargetList targets;
  const char* const descriptions[] = {"Roof, \"north\" mast", "two\r\nlines", "Caf\xE9 \x80", "", "=1+1"};
  for (int i = 0; i < 5; ++i) {
    auto t = MakeTarget("198.18.1." + std::to_string(i + 1), "198_18_1_" + std::to_string(i + 1) + ".qtf",
                        descriptions[i]);
    t->m_strUrl = i == 3 ? "ap4.example.org" : "";
    t->m_nTotalPings = 100u * static_cast<uint32_t>(i);
    t->m_nBadPings = static_cast<uint32_t>(i);
    t->m_lastMail = {1700002800 + i, i % 2 == 0, 75, "msmtp: cannot connect, \"refused\""};
    targets.m_pTargets[static_cast<size_t>(i)] = std::move(t);
  }
  targets.m_nTargets = 5;
  const std::string path = folder.File("statistics.csv");
  std::string error;
  ASSERT_TRUE(WriteGroupStatisticsCsvFile(path, targets, error)) << error;
  const std::vector<std::string> rows = Read("fields", path);
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[0].substr(0, Hex("Name").size() + 1), Hex("Name") + ",");
  const std::string names[] = {"Roof, \"north\" mast", "two\r\nlines", "Caf\xC3\xA9 \xE2\x82\xAC",
                               "ap4.example.org", "=1+1"};
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    std::vector<std::string> fields;
    std::istringstream in(rows[static_cast<size_t>(i + 1)]);
    for (std::string field; std::getline(in, field, ',');) fields.push_back(field);
    if (rows[static_cast<size_t>(i + 1)].back() == ',') fields.push_back("");
    ASSERT_EQ(fields.size(), 19u);
    EXPECT_EQ(fields[0], Hex(names[i]));
    EXPECT_EQ(fields[1], Hex("198.18.1." + std::to_string(i + 1)));
    EXPECT_EQ(fields[3], Hex(std::to_string(100 * i)));
    EXPECT_EQ(fields[4], Hex(std::to_string(i)));
    EXPECT_EQ(fields[10], Hex(i % 2 == 0 ? "sent" : "failed"));
    EXPECT_EQ(fields[12], i % 2 == 0 ? "" : Hex("msmtp: cannot connect, \"refused\""));
  }
}

TEST_F(CsvExportTest, FileThatCannotBeWrittenIsReportedAndNothingIsLeft) {
  auto target = std::make_unique<CTarget>(StillClock());
  FillRing(*target, 10, 1700000000);
  std::string error;
  EXPECT_FALSE(WriteHistoryCsvFile(folder.File("missing/history.csv"), *target, {}, MachineClock(), error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(FileExists(folder.File("missing")));
  // Over an old file: replaced whole.
  const std::string path = folder.File("old.csv");
  WriteAll(path, {'o', 'l', 'd'});
  ASSERT_TRUE(WriteHistoryCsvFile(path, *target, {}, MachineClock(), error)) << error;
  EXPECT_EQ(Read("history", path).size(), 10u);
}

// An export made from a target file must not replace that file or its side
// files, whatever name it is given; any other file, a link to one included,
// may be.
TEST_F(CsvExportTest, ExportToItsOwnTargetFileOrSideFileIsRefused) {
  ASSERT_EQ(mkdir(folder.File("Targets").c_str(), 0755), 0);
  const std::string target = folder.File("Targets/127_0_0_1.qtf");
  auto t = MakeTarget("127.0.0.1", "127_0_0_1.qtf");
  std::string error;
  ASSERT_TRUE(WriteTargetFile(target, *t, error)) << error;
  ASSERT_EQ(link(target.c_str(), folder.File("hard.qtf").c_str()), 0);
  ASSERT_EQ(symlink(target.c_str(), folder.File("soft.csv").c_str()), 0);
  ASSERT_EQ(symlink("127_0_0_1.qtf", folder.File("Targets/alias.qtf").c_str()), 0);
  WriteAll(folder.File("other.csv"), {'x'});
  ASSERT_EQ(symlink(folder.File("other.csv").c_str(), folder.File("to-other.csv").c_str()), 0);
  const char* const SAME = "It is the target file the history is read from.";
  const char* const SIDE = "It is a side file of the target file the history is read from.";
  struct Case {
    std::string out;
    std::string source;
    const char* reason;
  } cases[] = {
      {target, target, SAME},
      {folder.File("Targets/../Targets/./127_0_0_1.qtf"), target, SAME},
      {folder.File("hard.qtf"), target, SAME},
      {folder.File("soft.csv"), target, SAME},
      {target, folder.File("Targets/alias.qtf"), SAME},
      {folder.File("Targets/127_0_0_1.qts"), target, SIDE},
      {folder.File("Targets/127_0_0_1.qtu"), target, SIDE},
      {folder.File("Targets/127_0_0_1.qts"), folder.File("Targets/alias.qtf"), SIDE},
      {folder.File("other.csv"), target, ""},
      {folder.File("to-other.csv"), target, ""},
      {folder.File("new.csv"), target, ""},
      {folder.File("Targets/127_0_0_1.qta"), target, ""},  // none yet
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out + " from " + c.source);
    EXPECT_EQ(ExportReplacesItsSource(c.out, c.source), c.reason);
  }
}

}  // namespace
