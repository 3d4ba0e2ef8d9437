#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/report/AvailabilityReport.h"
#include "engine/report/HourRecord.h"
#include "engine/target/SettingLimits.h"

class CTarget;

// The hourly file: a target's hourly records (HourRecord), kept beside its
// target file for as long as the "Aggregate Days" setting says, so that an
// availability report can look back further than the history ring.  The
// target file itself is never touched: a damaged or missing hourly file
// costs at most the records in it.
//
// Layout, all integers little-endian, no padding:
//
//   header, 64 bytes
//     0  16  "QUILLMERE HOURLY" (ASCII)
//    16   4  version, AGGREGATE_FILE_VERSION (1)
//    20   4  record size, AGGREGATE_RECORD_SIZE (144)
//    24   4  histogram buckets, RTT_BUCKETS (32)
//    28  32  zero
//    60   4  CRC-32C (Castagnoli, as iSCSI and ext4 compute it) of bytes 0..59
//   then the records, 144 bytes each, their starts strictly increasing:
//     0   2  kind: 1, an hour
//     2   2  HourFlags
//     4   4  outages begun
//     8   8  first second of the local hour, seconds since 1970 UTC (signed)
//    16   4  monitored ms          20   4  failure ms
//    24   4  degraded ms           28   4  unreachable ms
//    32   4  maintenance ms
//    36   4  lead ms               40   4  inner ms          44   4  tail ms
//    48   4  packets sent          52   4  packets lost
//    56   8  sum of the good round trips, us
//    64   4  good round trips
//    68  64  the round-trip histogram, 32 buckets of 2 bytes (RTT_BUCKET_EDGES_US)
//   132   8  zero
//   140   4  CRC-32C of bytes 0..139 of the record
//
// 144 bytes an hour make 1.26 MB a year.  Each record carries its own
// checksum, so that a damaged file is read as far as it is sound: a record
// cut short at the end, one whose checksum or kind is wrong, or one that
// does not come after the record before it is passed over, and the records
// around it are read.

constexpr uint32_t AGGREGATE_FILE_VERSION = 1;
constexpr size_t AGGREGATE_HEADER_SIZE = 64;
constexpr size_t AGGREGATE_RECORD_SIZE = 144;
// Largest file taken: ten years of hours is 12.6 MB.
constexpr size_t AGGREGATE_FILE_MAX_BYTES = size_t{32} * 1024 * 1024;

// "Aggregate Days" in [Settings]: how many days of hourly records are kept.
// 0 keeps none.
constexpr const char* AGGREGATE_DAYS_SETTING = "Aggregate Days";
constexpr int AGGREGATE_DAYS_DEFAULT = 400;
constexpr SettingLimits AGGREGATE_DAYS_LIMITS{0, 3650};

// The days to keep, as the setting says (created with the default when
// missing), brought into AGGREGATE_DAYS_LIMITS.
int ReadAggregateDays();

// The hourly file of the target file at targetPath: its side file of the
// aggregates kind (SideFilePath: the name without a final ".qtf", then
// ".qta"), beside the file the path stands for (FileBehind, under the
// working folders' rule for links), as the other side files are.  "" when
// the target file is a link that the rule does not take.
std::string AggregateFilePath(const std::string& targetPath);

enum class AggregateFileStatus {
  ok,
  cannotOpen,        // missing, unreadable, not a regular file, or a link the working folders' rule refuses
  notAggregateFile,  // shorter than the header, or another file
  badVersion,        // written by a later version: not read, and never overwritten
  damaged,           // the records that were sound were read; the others passed over
};

struct AggregateRead {
  AggregateFileStatus status = AggregateFileStatus::ok;
  size_t nPassedOver = 0;  // records (or a piece of one at the end) that were not sound
};

// The whole file of records (sorted by start, one per hour).
std::vector<uint8_t> EncodeAggregateFile(const std::vector<HourRecord>& records);
// Reads the records of a file's bytes into records (replacing what it held).
AggregateRead DecodeAggregateBytes(const uint8_t* pData, size_t nSize, std::vector<HourRecord>& records);
// The same for the file at path, under the working folders' rule for links
// (LinkPolicy::insideFolder).
AggregateRead ReadAggregateFile(const std::string& path, std::vector<HourRecord>& records);

// Adds newRecords (what was gathered since the last write) to the hourly
// file at path, drops the records that began before tKeepFrom, and writes
// the file atomically (SaveFileAtomically; a symbolic link at path is
// refused).  The file's records are read from basePath when it is not
// empty and path holds no hourly file yet (the target moved to a new file
// name), else from path; a missing or damaged file counts as holding what
// could be read of it.  A symbolic link at path is taken as the working
// folders' rule says (LinkPolicy::insideFolder).  False with the reason in
// error, the old file as it was: also for a file of a later version, which
// is kept.
bool UpdateAggregateFile(const std::string& path, const std::vector<HourRecord>& newRecords,
                         int64_t tKeepFrom, std::string& error, const std::string& basePath = "");

// The report's view of target: its name as the list shows it, its
// address, and the records of the hourly file beside it in targetsDir.
ReportSource ReportSourceOf(const CTarget& target, const std::string& targetsDir);

// The group file at groupPath read for a report: each target file it
// lists (in targetsDir) that can be read, with its hourly records; a
// target without an hourly file has none.  False with the reason in error
// when the group file is not one that can be read.
bool ReadGroupReportSources(const std::string& groupPath, const std::string& targetsDir,
                            std::vector<ReportSource>& sources, std::string& error);
