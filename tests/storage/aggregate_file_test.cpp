// The hourly file beside a target file: its layout as documented (read back
// by an independent reader), records read as far as they are sound after
// any cut or flipped byte, the atomic update with retention and moves, the
// "Aggregate Days" setting, and a group read for a report.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "engine/report/HourRecord.h"
#include "engine/target/TargetList.h"
#include "storage/AggregateFile.h"
#include "storage/FileIo.h"
#include "storage/GroupFile.h"
#include "storage/Profile.h"
#include "storage/TargetFile.h"
#include "tests/storage/StorageTestSupport.h"
#include "tests/support/ChildProcess.h"

namespace {

// Checks the hourly file from its raw bytes up to the report that reads it. Record makes hours
// whose fields can be told apart, EncodeAggregateFile turns them into bytes, and the tests cut,
// flip or reorder those bytes before decoding them again. ReaderLine renders a record as text,
// which serves both to match the Python reader's output and to compare records in ExpectSame.
// Tests that touch the disk or the settings make a TempFolder first, because it also redirects the
// settings store.
constexpr const char* PYTHON = "/usr/bin/python3";
const std::string READER = std::string(QUILLMERE_SOURCE_DIR) + "/tests/storage/read_hourly_file.py";
// 2024-05-01 00:00 UTC.
constexpr int64_t MAY_FIRST_2024 = 1714521600;

// A record whose every field holds a value of its own.
HourRecord Record(int n) {
  // The ten counters run on from 1000 * (n + 1), so the record for n = 2 holds 3000 to 3009. Two
  // fields swapped in the file therefore show up as a difference.
  HourRecord r;
  r.tStart = MAY_FIRST_2024 + n * 3600;
  r.nFlags = static_cast<uint16_t>(n % 8);
  r.nOutagesBegun = 100U + static_cast<uint32_t>(n);
  uint32_t value = 1000U * static_cast<uint32_t>(n + 1);
  for (uint32_t* p : {&r.nMonitoredMs, &r.nFailureMs, &r.nDegradedMs, &r.nUnreachableMs, &r.nMaintenanceMs,
                      &r.nLeadMs, &r.nInnerMs, &r.nTailMs, &r.nPacketsSent, &r.nPacketsLost}) {
    *p = value++;
  }
  // Wider than 32 bits, so a sum cut to 32 bits on its way through the file would not compare
  // equal.
  r.nRttSumUs = 0x123456789ULL + static_cast<uint64_t>(n);
  r.nRttCount = 7U + static_cast<uint32_t>(n);
  for (size_t b = 0; b < r.rtt.size(); ++b) r.rtt[b] = static_cast<uint16_t>(b * 3 + static_cast<size_t>(n));
  return r;
}

std::vector<HourRecord> Records(int n, int nFirst = 0) {
  // nFirst is the number of the first hour, not a count: Records(1, 3) is hour 3 alone, and
  // Records(3) followed by it equals Records(4).
  std::vector<HourRecord> records;
  for (int i = 0; i < n; ++i) records.push_back(Record(nFirst + i));
  return records;
}

// CRC-32C, bit by bit.
uint32_t Crc32c(const uint8_t* p, size_t n) {
  // The low bit leaves first, so the polynomial stands in its reflected form. The start value of
  // all ones and the final complement are part of the checksum; without either the result would
  // not match the header's.
  uint32_t c = 0xFFFFFFFFU;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c & 1U) != 0 ? (c >> 1) ^ 0x82F63B78U : c >> 1;
  }
  return ~c;
}

// bytes with version 2 in a header whose checksum is right.
std::vector<uint8_t> LaterVersion(std::vector<uint8_t> bytes) {
  // The version has to change before the sum is taken, as the checksum covers the first 60 bytes.
  // It is stored low byte first in bytes 60 to 63.
  bytes[16] = 2;
  const uint32_t crc = Crc32c(bytes.data(), 60);
  for (int i = 0; i < 4; ++i) bytes[60 + static_cast<size_t>(i)] = static_cast<uint8_t>(crc >> (8 * i));
  return bytes;
}

// The independent reader's line for a record.
std::string ReaderLine(const HourRecord& r) {
  // The text must match the script's output byte for byte: fields in this order with single
  // spaces, the buckets joined by commas, and a newline at the end.
  std::string line =
      std::to_string(r.tStart) + " " + std::to_string(r.nFlags) + " " + std::to_string(r.nOutagesBegun);
  for (const uint32_t v : {r.nMonitoredMs, r.nFailureMs, r.nDegradedMs, r.nUnreachableMs, r.nMaintenanceMs,
                           r.nLeadMs, r.nInnerMs, r.nTailMs, r.nPacketsSent, r.nPacketsLost}) {
    line += " " + std::to_string(v);
  }
  line += " " + std::to_string(r.nRttSumUs) + " " + std::to_string(r.nRttCount) + " ";
  for (size_t b = 0; b < r.rtt.size(); ++b) line += (b == 0 ? "" : ",") + std::to_string(r.rtt[b]);
  return line + "\n";
}

void ExpectSame(const std::vector<HourRecord>& got, const std::vector<HourRecord>& want) {
  // An ASSERT in a helper ends only the helper, so the calling test goes on after a mismatch in
  // size. It still keeps the loop from reading past the shorter list.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i)
    EXPECT_EQ(ReaderLine(got[i]), ReaderLine(want[i])) << "record " << i;
}

// The bytes pass through two readers, the script and the program's own, so an error shared by the
// encoder and decoder can still be seen. The 8784 records at the end are the hours of a leap year,
// 366 * 24.
TEST(AggregateFile, IsWrittenAsDocumented) {
  if (access(PYTHON, X_OK) != 0) GTEST_SKIP() << PYTHON << " is not installed (Debian package python3)";
  TempFolder folder;
  const std::vector<HourRecord> records = Records(5);
  const std::vector<uint8_t> bytes = EncodeAggregateFile(records);
  EXPECT_EQ(bytes.size(), AGGREGATE_HEADER_SIZE + 5 * AGGREGATE_RECORD_SIZE);
  const std::string path = folder.File("a.qta");
  WriteAll(path, bytes);
  std::string output;
  ASSERT_EQ(RunProgram({PYTHON, READER, path}, &output), 0) << output;
  std::string expected;
  for (const HourRecord& r : records) expected += ReaderLine(r);
  EXPECT_EQ(output, expected);
  // And back.
  std::vector<HourRecord> read;
  EXPECT_EQ(ReadAggregateFile(path, read).status, AggregateFileStatus::ok);
  ExpectSame(read, records);
  // A year of hours stays well within 2 MB.
  EXPECT_LT(EncodeAggregateFile(std::vector<HourRecord>(8784)).size(), size_t{2} * 1000 * 1000);
}

TEST(AggregateFile, IsReadUpToACutAnywhere) {
  const std::vector<HourRecord> records = Records(4);
  const std::vector<uint8_t> bytes = EncodeAggregateFile(records);
  // Runs up to and including the full size, so the uncut file is checked as well.
  for (size_t nCut = 0; nCut <= bytes.size(); ++nCut) {
    SCOPED_TRACE("cut at " + std::to_string(nCut));
    std::vector<HourRecord> read;
    const AggregateRead result = DecodeAggregateBytes(bytes.data(), nCut, read);
    if (nCut < AGGREGATE_HEADER_SIZE) {
      EXPECT_EQ(result.status, AggregateFileStatus::notAggregateFile);
      EXPECT_TRUE(read.empty());
      continue;
    }
    // A cut one byte into the third record leaves nWhole at 2, with status damaged and one record
    // passed over. A cut right after the header is at a boundary: an empty file that is ok.
    const size_t nWhole = (nCut - AGGREGATE_HEADER_SIZE) / AGGREGATE_RECORD_SIZE;
    const bool bAtBoundary = (nCut - AGGREGATE_HEADER_SIZE) % AGGREGATE_RECORD_SIZE == 0;
    EXPECT_EQ(result.status, bAtBoundary ? AggregateFileStatus::ok : AggregateFileStatus::damaged);
    EXPECT_EQ(result.nPassedOver, bAtBoundary ? 0U : 1U);
    ExpectSame(read, std::vector<HourRecord>(records.begin(), records.begin() + static_cast<long>(nWhole)));
  }
}

TEST(AggregateFile, PassesOverARecordWithAFlippedByte) {
  const std::vector<HourRecord> records = Records(4);
  const std::vector<uint8_t> good = EncodeAggregateFile(records);
  // Every byte of the third record, each flipped in turn.
  for (size_t at = 0; at < AGGREGATE_RECORD_SIZE; ++at) {
    std::vector<uint8_t> bytes = good;
    // Skips the header and two whole records to reach the third.
    bytes[AGGREGATE_HEADER_SIZE + 2 * AGGREGATE_RECORD_SIZE + at] ^= 0x10;
    std::vector<HourRecord> read;
    const AggregateRead result = DecodeAggregateBytes(bytes.data(), bytes.size(), read);
    EXPECT_EQ(result.status, AggregateFileStatus::damaged) << "byte " << at;
    EXPECT_EQ(result.nPassedOver, 1U) << "byte " << at;
    // The fourth record is still expected: a bad record costs only itself, and reading goes on at
    // the next record's place.
    ExpectSame(read, {records[0], records[1], records[3]});
  }
}

TEST(AggregateFile, TellsItsHeadersDamageFromALaterVersion) {
  const std::vector<uint8_t> good = EncodeAggregateFile(Records(2));
  struct Case {
    const char* name;
    size_t at;  // byte of the header flipped
    AggregateFileStatus status;
    size_t nRecords;
  };
  // Only damage to the magic loses the records; with the other flips both are still read. The
  // flipped version byte counts as damage rather than a later version because the checksum no
  // longer fits it.
  const Case cases[] = {
      {"magic", 3, AggregateFileStatus::notAggregateFile, 0},
      {"versionDamaged", 16, AggregateFileStatus::damaged, 2},
      {"reserved", 40, AggregateFileStatus::damaged, 2},
      {"checksum", 61, AggregateFileStatus::damaged, 2},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = good;
    bytes[c.at] ^= 0x01;
    std::vector<HourRecord> read;
    EXPECT_EQ(DecodeAggregateBytes(bytes.data(), bytes.size(), read).status, c.status) << c.name;
    EXPECT_EQ(read.size(), c.nRecords) << c.name;
  }
  // Version 2, its header sound: a later program's file, not damage.
  std::vector<HourRecord> read;
  // The changed copy lives until the end of this statement, long enough for the call, and has the
  // same size as good.
  EXPECT_EQ(DecodeAggregateBytes(LaterVersion(good).data(), good.size(), read).status,
            AggregateFileStatus::badVersion);
  EXPECT_TRUE(read.empty());
}

TEST(AggregateFile, PassesOverRecordsOutOfOrder) {
  std::vector<HourRecord> records = Records(4);
  // The file now holds hours 0, 2, 1 and 3. Hour 1 comes after a later one and is passed over,
  // while hour 3 is still taken. The indexes expected below are those after the swap.
  std::swap(records[1], records[2]);
  const std::vector<uint8_t> bytes = EncodeAggregateFile(records);
  std::vector<HourRecord> read;
  const AggregateRead result = DecodeAggregateBytes(bytes.data(), bytes.size(), read);
  EXPECT_EQ(result.status, AggregateFileStatus::damaged);
  ExpectSame(read, {records[0], records[1], records[3]});
}

TEST(AggregateFile, NamesTheFileBesideItsTarget) {
  TempFolder folder;
  const std::string dir = folder.File("Targets");
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  struct Case {
    const char* target;
    const char* hourly;
  };
  // Only one .qtf at the end is replaced, so roof.qtf.qtf keeps its first; a name without the
  // extension gets .qta added.
  const Case cases[] = {{"198_18_0_2.qtf", "198_18_0_2.qta"},
                        {"2001-db8--1.qtf", "2001-db8--1.qta"},
                        {"fe80--1%eth0.qtf", "fe80--1%eth0.qta"},
                        {"roof", "roof.qta"},
                        {"roof.qtf.qtf", "roof.qtf.qta"}};
  for (const Case& c : cases) {
    EXPECT_EQ(AggregateFilePath(dir + "/" + c.target), dir + "/" + c.hourly) << c.target;
  }
  // A target file that is a link inside its folder has its hours beside
  // the file it leads to, as its other side files; one that leads out of
  // the folder has none.
  folder.Write("Targets/real.qtf", "x");
  ASSERT_EQ(symlink("real.qtf", (dir + "/link.qtf").c_str()), 0);
  EXPECT_EQ(AggregateFilePath(dir + "/link.qtf"), dir + "/real.qta");
  folder.Write("outside.qtf", "x");
  ASSERT_EQ(symlink(folder.File("outside.qtf").c_str(), (dir + "/out.qtf").c_str()), 0);
  EXPECT_EQ(AggregateFilePath(dir + "/out.qtf"), "");
}

TEST(AggregateFile, UpdatesJoiningTheHourInProgressAndDroppingOldHours) {
  TempFolder folder;
  const std::string path = folder.File("t.qta");
  std::string error;
  // Five hours, then the fifth again (its next part) and a sixth.
  ASSERT_TRUE(UpdateAggregateFile(path, Records(5), 0, error)) << error;
  // A partial hour with the start of one already stored. Its counts are to be added to the stored
  // ones: 5000 + 500 monitored and 5008 + 3 packets sent.
  HourRecord more = HourRecord{};
  more.tStart = Record(4).tStart;
  more.nMonitoredMs = 500;
  more.nPacketsSent = 3;
  // The keep-from time of 0 drops nothing, since the hours here all start later.
  ASSERT_TRUE(UpdateAggregateFile(path, {more, Record(5)}, 0, error)) << error;
  std::vector<HourRecord> read;
  ASSERT_EQ(ReadAggregateFile(path, read).status, AggregateFileStatus::ok);
  ASSERT_EQ(read.size(), 6U);
  EXPECT_EQ(read[4].nMonitoredMs, Record(4).nMonitoredMs + 500);
  EXPECT_EQ(read[4].nPacketsSent, Record(4).nPacketsSent + 3);
  // Keeping from the third hour on drops the first two.
  ASSERT_TRUE(UpdateAggregateFile(path, {}, Record(2).tStart, error)) << error;
  ASSERT_EQ(ReadAggregateFile(path, read).status, AggregateFileStatus::ok);
  // The limit itself is kept: hours 2 to 5 remain. The vector held six records before this read,
  // so the size also shows that reading replaces what was there.
  ASSERT_EQ(read.size(), 4U);
  EXPECT_EQ(read[0].tStart, Record(2).tStart);
  // A damaged file gives what it holds, and is sound again afterwards.
  std::vector<uint8_t> bytes = ReadAll(path);
  // Damages the second record, hour 3. The update that follows keeps the rest, adds hour 6 and
  // writes the file anew, so the next read finds no damage.
  bytes[AGGREGATE_HEADER_SIZE + AGGREGATE_RECORD_SIZE + 9] ^= 0xFF;
  WriteAll(path, bytes);
  ASSERT_TRUE(UpdateAggregateFile(path, {Record(6)}, 0, error)) << error;
  ASSERT_EQ(ReadAggregateFile(path, read).status, AggregateFileStatus::ok);
  ASSERT_EQ(read.size(), 4U);  // 2, 4, 5 and 6
  EXPECT_EQ(read[1].tStart, Record(4).tStart);
}

TEST(AggregateFile, FollowsItsTargetToANewNameAndKeepsALaterVersion) {
  TempFolder folder;
  std::string error;
  const std::string oldPath = folder.File("198_18_0_2.qta");
  const std::string newPath = folder.File("198_18_0_3.qta");
  ASSERT_TRUE(UpdateAggregateFile(oldPath, Records(3), 0, error)) << error;
  // The last argument names the file the target had before. Its hours 0 to 2 are joined with the
  // new hour 3, though nothing exists yet at the new path.
  ASSERT_TRUE(UpdateAggregateFile(newPath, Records(1, 3), 0, error, oldPath)) << error;
  std::vector<HourRecord> read;
  ASSERT_EQ(ReadAggregateFile(newPath, read).status, AggregateFileStatus::ok);
  ExpectSame(read, Records(4));
  // A file of a later version is not ours to replace.
  WriteAll(newPath, LaterVersion(ReadAll(newPath)));
  const std::vector<uint8_t> before = ReadAll(newPath);
  // Refusing must leave the file untouched, which the comparison of its bytes before and after
  // confirms.
  EXPECT_FALSE(UpdateAggregateFile(newPath, Records(1, 9), 0, error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(ReadAll(newPath), before);
}

TEST(AggregateFile, TakesOnlyLinksThatStayInTheirFolder) {
  TempFolder folder;
  const std::string dir = folder.File("Targets");
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  std::string error;
  // A link to a file outside the folder is neither read nor replaced.
  const std::string elsewhere = folder.Write("elsewhere", "keep me");
  const std::string outside = dir + "/out.qta";
  ASSERT_EQ(symlink(elsewhere.c_str(), outside.c_str()), 0);
  // The update has to fail without following the link; the file outside must keep its text, and
  // reading by the same link reports cannotOpen.
  EXPECT_FALSE(UpdateAggregateFile(outside, Records(2), 0, error));
  EXPECT_EQ(folder.Read("elsewhere"), "keep me");
  std::vector<HourRecord> read;
  EXPECT_EQ(ReadAggregateFile(outside, read).status, AggregateFileStatus::cannotOpen);
  // A link inside it is written through; the link stays.
  ASSERT_TRUE(UpdateAggregateFile(dir + "/real.qta", Records(1), 0, error)) << error;
  const std::string inside = dir + "/in.qta";
  ASSERT_EQ(symlink("real.qta", inside.c_str()), 0);
  ASSERT_TRUE(UpdateAggregateFile(inside, Records(1, 1), 0, error)) << error;
  struct stat st {};
  // lstat looks at the link itself, where stat would follow it and could not tell whether a plain
  // file had taken its place.
  ASSERT_EQ(lstat(inside.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(ReadAggregateFile(dir + "/real.qta", read).status, AggregateFileStatus::ok);
  ExpectSame(read, Records(2));
}

TEST(AggregateFile, KeepsAsManyDaysAsTheSettingSays) {
  TempFolder folder;
  struct Case {
    const char* stored;  // nullptr: not set
    int nDays;
  };
  // Numbers are held within 0 to 3650, so -5 gives 0 and 99999 gives 3650. A missing value or one
  // that is not a number gives 400.
  const Case cases[] = {{nullptr, 400}, {"30", 30}, {"0", 0}, {"-5", 0}, {"99999", 3650}, {"many", 400}};
  for (const Case& c : cases) {
    QSettings settings("Norvex", "QUILLMERE");
    if (c.stored == nullptr) {
      settings.remove("Settings/Aggregate Days");
    } else {
      settings.setValue("Settings/Aggregate Days", c.stored);
    }
    // Writes the change out, so that ReadAggregateDays does not depend on what this object still
    // holds.
    settings.sync();
    EXPECT_EQ(ReadAggregateDays(), c.nDays) << (c.stored ? c.stored : "not set");
  }
  // Missing, it is created with its default.
  QSettings settings("Norvex", "QUILLMERE");
  settings.remove("Settings/Aggregate Days");
  settings.sync();
  // Called for its side effect alone: the setting must exist afterwards.
  ReadAggregateDays();
  EXPECT_TRUE(CProfile().Contains("Settings", AGGREGATE_DAYS_SETTING));
}

TEST(AggregateFile, GivesAReportTheGroupsTargetsWithTheirHours) {
  TempFolder folder;
  const std::string targets = folder.File("Targets") + "/";
  ASSERT_EQ(mkdir(targets.c_str(), 0755), 0);
  std::string error;
  auto roof = MakeTarget("198.18.0.2", "198_18_0_2.qtf", "Roof \xE9");  // Windows-1252 text
  auto mast = MakeTarget("198.18.0.3", "198_18_0_3.qtf");
  ASSERT_TRUE(WriteTargetFile(targets + roof->m_strFileName, *roof, error)) << error;
  ASSERT_TRUE(WriteTargetFile(targets + mast->m_strFileName, *mast, error)) << error;
  ASSERT_TRUE(UpdateAggregateFile(targets + "198_18_0_2.qta", Records(3), 0, error)) << error;
  const std::string group = folder.File("g.qgf");
  // The group names a target file that does not exist. It is left out of the sources without
  // failing the read, so two are expected from three names.
  const std::vector<uint8_t> bytes =
      EncodeGroupFile("Quillmere Group File", {"198_18_0_2.qtf", "missing.qtf", "198_18_0_3.qtf"});
  WriteAll(group, bytes);
  std::vector<ReportSource> sources;
  ASSERT_TRUE(ReadGroupReportSources(group, targets, sources, error)) << error;
  ASSERT_EQ(sources.size(), 2U);
  // The description's single byte E9 comes back as the two UTF-8 bytes C3 A9.
  EXPECT_EQ(sources[0].strName, "Roof \xC3\xA9");
  EXPECT_EQ(sources[0].strAddress, "198.18.0.2");
  ExpectSame(sources[0].records, Records(3));
  // Without a description the address serves as the name, and a target without an hourly file
  // gives no records rather than an error.
  EXPECT_EQ(sources[1].strName, "198.18.0.3");
  EXPECT_TRUE(sources[1].records.empty());
  // A full group, read by threads that each reuse one record (on a machine
  // of fewer than 32 cores, several targets to a thread): nothing of one
  // target's file is left in the next's, and the group's order holds.
  std::vector<std::string> many;
  const int nMany = MAX_TARGETS;
  for (int i = 0; i < nMany; ++i) {
    const std::string address = "198.18.1." + std::to_string(i + 1);
    const std::string name = "many_" + std::to_string(i) + ".qtf";
    // Every second target has a description and every third has hours, so neighbours differ and
    // all four combinations occur within six targets. A name or hours left over from the target
    // before would show.
    auto t = MakeTarget(address, name, i % 2 == 0 ? "Mast " + std::to_string(i) : "");
    ASSERT_TRUE(WriteTargetFile(targets + name, *t, error)) << error;
    if (i % 3 == 0) {
      ASSERT_TRUE(UpdateAggregateFile(AggregateFilePath(targets + name), Records(2), 0, error)) << error;
    }
    many.push_back(name);
  }
  WriteAll(group, EncodeGroupFile("Quillmere Group File", many));
  ASSERT_TRUE(ReadGroupReportSources(group, targets, sources, error)) << error;
  ASSERT_EQ(sources.size(), static_cast<size_t>(nMany));
  for (int i = 0; i < nMany; ++i) {
    const ReportSource& source = sources[static_cast<size_t>(i)];
    EXPECT_EQ(source.strName, i % 2 == 0 ? "Mast " + std::to_string(i) : "198.18.1." + std::to_string(i + 1));
    EXPECT_EQ(source.strAddress, "198.18.1." + std::to_string(i + 1));
    EXPECT_EQ(source.records.size(), i % 3 == 0 ? 2U : 0U) << i;
  }
  // Not a group file.
  EXPECT_FALSE(ReadGroupReportSources(targets + "198_18_0_2.qtf", targets, sources, error));
  EXPECT_NE(error.find("Is not an Quillmere group file."), std::string::npos) << error;
  EXPECT_FALSE(ReadGroupReportSources(folder.File("nothing.qgf"), targets, sources, error));
  EXPECT_EQ(error, "Could not open file:  " + folder.File("nothing.qgf"));
}

}  // namespace
