/*
 * Stores a target's hourly records in a checksummed binary file and gathers them for availability
 * reports. An update reads the old file, merges the new hours, drops the expired ones and writes
 * the whole file anew. Decoding judges the header first and then each record by itself, so damage
 * in one record leaves its neighbours readable. For a group report, the listed targets are loaded
 * on several threads, and each target's hourly file is read by the thread that loaded it. The
 * checksum tables are shared by all of these paths and do not change once built.
 */
#include "storage/AggregateFile.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <optional>

#include "engine/Clock.h"
#include "engine/target/StoredText.h"
#include "engine/target/Target.h"
#include "storage/FileIo.h"
#include "storage/GroupFile.h"
#include "storage/Profile.h"
#include "storage/ReadInParallel.h"
#include "storage/SideFiles.h"
#include "storage/TargetFile.h"

namespace {

constexpr char MAGIC[16] = {'Q', 'U', 'I', 'L', 'L', 'M', 'E', 'R', 'E', ' ', 'H', 'O', 'U', 'R', 'L', 'Y'};
constexpr uint16_t KIND_HOUR = 1;
constexpr const char* GROUP_TAG = "Quillmere Group File";

// CRC-32C (Castagnoli: the reflected polynomial 0x82F63B78, as iSCSI and
// ext4 use it).  A year of records for a group is some 40 MB, so it is
// taken with the processor's crc32 instruction where there is one (SSE 4.2),
// and eight bytes a step from tables (slicing by eight) elsewhere.
class Crc32 {
 public:
  // Table 0 holds the effect of one byte on the checksum. Table t holds the same effect carried on
  // through t further zero bytes, which lets eight lookups stand for eight single-byte steps. Each
  // table is built from the one before it, so t must run upwards.
  Crc32() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1U) != 0 ? 0x82F63B78U ^ (c >> 1) : c >> 1;
      m_table[0][i] = c;
    }
    for (uint32_t i = 0; i < 256; ++i) {
      for (size_t t = 1; t < 8; ++t)
        m_table[t][i] = (m_table[t - 1][i] >> 8) ^ m_table[0][m_table[t - 1][i] & 0xFF];
    }
#if defined(__x86_64__)
    // Asked once here, so that Of only tests a flag before it uses an instruction the processor
    // may lack.
    m_bHardware = __builtin_cpu_supports("sse4.2") != 0;
#endif
  }

  // Starts from all ones and inverts the result, as CRC-32C prescribes. Both ways must give the
  // same value, since a file written on one machine may be read on another.
  uint32_t Of(const uint8_t* p, size_t n) const {
#if defined(__x86_64__)
    if (m_bHardware) return OfWithInstruction(p, n);
#endif
    uint32_t c = 0xFFFFFFFFU;
    while (n >= 8) {
      // The running checksum is folded into the first four bytes. Of the eight, p[0] still has
      // seven bytes behind it and so takes table 7, while p[7] has none and takes table 0.
      const uint32_t lo =
          c ^ (uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24);
      const uint32_t hi = uint32_t{p[4]} | uint32_t{p[5]} << 8 | uint32_t{p[6]} << 16 | uint32_t{p[7]} << 24;
      c = m_table[7][lo & 0xFF] ^ m_table[6][(lo >> 8) & 0xFF] ^ m_table[5][(lo >> 16) & 0xFF] ^
          m_table[4][lo >> 24] ^ m_table[3][hi & 0xFF] ^ m_table[2][(hi >> 8) & 0xFF] ^
          m_table[1][(hi >> 16) & 0xFF] ^ m_table[0][hi >> 24];
      p += 8;
      n -= 8;
    }
    while (n-- > 0) c = m_table[0][(c ^ *p++) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFU;
  }

 private:
#if defined(__x86_64__)
  __attribute__((target("sse4.2"))) static uint32_t OfWithInstruction(const uint8_t* p, size_t n) {
    uint64_t c = 0xFFFFFFFFU;
    while (n >= 8) {
      uint64_t word = 0;
      // Copied rather than read through a cast pointer, because p need not be aligned for 8 bytes.
      std::memcpy(&word, p, sizeof word);  // little-endian, as the tables read it
      c = __builtin_ia32_crc32di(c, word);
      p += 8;
      n -= 8;
    }
    auto c32 = static_cast<uint32_t>(c);
    while (n-- > 0) c32 = __builtin_ia32_crc32qi(c32, *p++);
    return c32 ^ 0xFFFFFFFFU;
  }
  bool m_bHardware = false;
#endif
  std::array<std::array<uint32_t, 256>, 8> m_table{};
};

// Built on first use. The language initialises a local static once even when several threads
// arrive together, as the parallel group read may make them do.
const Crc32& Crc() {
  static const Crc32 crc;
  return crc;
}

// Little-endian fields at fixed offsets.
void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void Put64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Get32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
uint64_t Get64(const uint8_t* p) { return uint64_t{Get32(p)} | uint64_t{Get32(p + 4)} << 32; }

// The offsets of the 32-bit fields from 16 to 52, in this order.
constexpr uint32_t HourRecord::*U32_FIELDS[] = {
    &HourRecord::nMonitoredMs,   &HourRecord::nFailureMs,     &HourRecord::nDegradedMs,
    &HourRecord::nUnreachableMs, &HourRecord::nMaintenanceMs, &HourRecord::nLeadMs,
    &HourRecord::nInnerMs,       &HourRecord::nTailMs,        &HourRecord::nPacketsSent,
    &HourRecord::nPacketsLost,
};
constexpr size_t U32_FIELDS_AT = 16;
constexpr size_t RTT_SUM_AT = 56;
constexpr size_t RTT_COUNT_AT = 64;
constexpr size_t HISTOGRAM_AT = 68;
constexpr size_t RECORD_CRC_AT = AGGREGATE_RECORD_SIZE - 4;
// Ten fields of 4 bytes from 16 end at 56, and 68 + 64 histogram bytes + 8 zero bytes end at 140.
// A field added without moving the offsets stops the build.
static_assert(U32_FIELDS_AT + 4 * std::size(U32_FIELDS) == RTT_SUM_AT);
static_assert(HISTOGRAM_AT + size_t{2} * RTT_BUCKETS + 8 == RECORD_CRC_AT);

// The record is cleared first so that the bytes no field covers are zero, and the checksum is put
// in last because it covers everything before it.
void EncodeRecord(const HourRecord& r, uint8_t* p) {
  std::memset(p, 0, AGGREGATE_RECORD_SIZE);
  Put16(p, KIND_HOUR);
  Put16(p + 2, r.nFlags);
  Put32(p + 4, r.nOutagesBegun);
  Put64(p + 8, static_cast<uint64_t>(r.tStart));
  for (size_t i = 0; i < std::size(U32_FIELDS); ++i) Put32(p + U32_FIELDS_AT + 4 * i, r.*U32_FIELDS[i]);
  Put64(p + RTT_SUM_AT, r.nRttSumUs);
  Put32(p + RTT_COUNT_AT, r.nRttCount);
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p + HISTOGRAM_AT, r.rtt.data(), sizeof r.rtt);
  } else {
    for (size_t b = 0; b < r.rtt.size(); ++b) Put16(p + HISTOGRAM_AT + 2 * b, r.rtt[b]);
  }
  Put32(p + RECORD_CRC_AT, Crc().Of(p, RECORD_CRC_AT));
}

// False for a record that is not sound.
bool DecodeRecord(const uint8_t* p, HourRecord& r) {
  // Tested before any field is stored, so r is unchanged when the record is refused.
  if (Get32(p + RECORD_CRC_AT) != Crc().Of(p, RECORD_CRC_AT) || Get16(p) != KIND_HOUR) return false;
  // Only the known flag bits are kept; others are dropped, and do not come back when the file is
  // next written.
  r.nFlags =
      static_cast<uint16_t>(Get16(p + 2) & (HOUR_STARTS_IN_OUTAGE | HOUR_ENDS_IN_OUTAGE | HOUR_ONE_OUTAGE));
  r.nOutagesBegun = Get32(p + 4);
  r.tStart = static_cast<int64_t>(Get64(p + 8));
  for (size_t i = 0; i < std::size(U32_FIELDS); ++i) r.*U32_FIELDS[i] = Get32(p + U32_FIELDS_AT + 4 * i);
  r.nRttSumUs = Get64(p + RTT_SUM_AT);
  r.nRttCount = Get32(p + RTT_COUNT_AT);
  // The histogram's 2-byte counts lie as the file has them on a
  // little-endian machine.
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(r.rtt.data(), p + HISTOGRAM_AT, sizeof r.rtt);
  } else {
    for (size_t b = 0; b < r.rtt.size(); ++b) r.rtt[b] = Get16(p + HISTOGRAM_AT + 2 * b);
  }
  return true;
}

}  // namespace

int ReadAggregateDays() {
  int nDays = AGGREGATE_DAYS_DEFAULT;
  CProfile().GetOrCreateInt("Settings", AGGREGATE_DAYS_SETTING, AGGREGATE_DAYS_DEFAULT, nDays);
  // A setting of 5000 gives 3650, and -1 gives 0.
  return std::clamp(nDays, AGGREGATE_DAYS_LIMITS.nMin, AGGREGATE_DAYS_LIMITS.nMax);
}

std::string AggregateFilePath(const std::string& targetPath) {
  const std::string behind = FileBehind(targetPath, LinkPolicy::insideFolder);
  return behind.empty() ? "" : SideFilePath(behind, SideFileKind::aggregates);
}

// The size is known beforehand: a year of 8760 hours takes 64 + 8760 * 144 = 1261504 bytes. The
// records must come in strictly increasing order of start, since decoding passes over one that
// does not.
std::vector<uint8_t> EncodeAggregateFile(const std::vector<HourRecord>& records) {
  std::vector<uint8_t> bytes(AGGREGATE_HEADER_SIZE + records.size() * AGGREGATE_RECORD_SIZE, 0);
  uint8_t* p = bytes.data();
  std::memcpy(p, MAGIC, sizeof MAGIC);
  Put32(p + 16, AGGREGATE_FILE_VERSION);
  Put32(p + 20, AGGREGATE_RECORD_SIZE);
  Put32(p + 24, RTT_BUCKETS);
  Put32(p + 60, Crc().Of(p, 60));
  for (size_t i = 0; i < records.size(); ++i) {
    EncodeRecord(records[i], p + AGGREGATE_HEADER_SIZE + i * AGGREGATE_RECORD_SIZE);
  }
  return bytes;
}

AggregateRead DecodeAggregateBytes(const uint8_t* pData, size_t nSize, std::vector<HourRecord>& records) {
  records.clear();
  AggregateRead result;
  // The size is tested first, so the bytes of an empty file are never touched.
  if (nSize < AGGREGATE_HEADER_SIZE || std::memcmp(pData, MAGIC, sizeof MAGIC) != 0) {
    result.status = AggregateFileStatus::notAggregateFile;
    return result;
  }
  const bool bHeaderSound = Get32(pData + 60) == Crc().Of(pData, 60);
  const bool bOurLayout = Get32(pData + 16) == AGGREGATE_FILE_VERSION &&
                          Get32(pData + 20) == AGGREGATE_RECORD_SIZE && Get32(pData + 24) == RTT_BUCKETS;
  // Another layout is believed only when the header's checksum holds. Otherwise a flipped bit in
  // the version field would pass for a later version, and UpdateAggregateFile would refuse to
  // write the file from then on.
  if (!bOurLayout && bHeaderSound) {
    result.status = AggregateFileStatus::badVersion;
    return result;
  }
  // A damaged header is read as this version's: each record's own checksum
  // tells whether that was right.
  if (!bHeaderSound) result.status = AggregateFileStatus::damaged;
  const size_t nBody = nSize - AGGREGATE_HEADER_SIZE;
  records.reserve(nBody / AGGREGATE_RECORD_SIZE);
  for (size_t at = AGGREGATE_HEADER_SIZE; at + AGGREGATE_RECORD_SIZE <= nSize; at += AGGREGATE_RECORD_SIZE) {
    HourRecord r;
    // The comparison is with the last record taken, not the last one seen, so a refused record
    // does not affect those after it. Of two sound records with the same start, the first is kept.
    if (!DecodeRecord(pData + at, r) || (!records.empty() && r.tStart <= records.back().tStart)) {
      ++result.nPassedOver;
      continue;
    }
    records.push_back(r);
  }
  // A body of 300 bytes holds two records and a piece of 12 bytes, which counts as one passed
  // over.
  if (nBody % AGGREGATE_RECORD_SIZE != 0) ++result.nPassedOver;
  if (result.nPassedOver > 0) result.status = AggregateFileStatus::damaged;
  return result;
}

AggregateRead ReadAggregateFile(const std::string& path, std::vector<HourRecord>& records) {
  std::vector<uint8_t> bytes;
  records.clear();
  const FileReadStatus status =
      ReadFileBytes(path, AGGREGATE_FILE_MAX_BYTES, bytes, LinkPolicy::insideFolder);
  if (status != FileReadStatus::ok && status != FileReadStatus::tooLarge)
    return {AggregateFileStatus::cannotOpen, 0};
  AggregateRead result = DecodeAggregateBytes(bytes.data(), bytes.size(), records);
  // What lies past the limit is not read.
  if (status == FileReadStatus::tooLarge && result.status == AggregateFileStatus::ok) {
    result.status = AggregateFileStatus::damaged;
  }
  return result;
}

bool UpdateAggregateFile(const std::string& path, const std::vector<HourRecord>& newRecords,
                         int64_t tKeepFrom, std::string& error, const std::string& basePath) {
  std::vector<HourRecord> records;
  AggregateRead read = ReadAggregateFile(path, records);
  // The base file is read only when nothing exists at path, so an hourly file already there is
  // never replaced by the records of the old name.
  if (read.status == AggregateFileStatus::cannotOpen && !basePath.empty() && basePath != path &&
      !FileExists(path)) {
    read = ReadAggregateFile(basePath, records);
  }
  // This must come before the merge: records is empty for such a file, and saving would replace
  // its contents with the new hours alone.
  if (read.status == AggregateFileStatus::badVersion) {
    error = "The hourly file was written by a later version of the program.";
    return false;
  }
  MergeHourRecords(records, newRecords);
  // A record that starts exactly at tKeepFrom stays.
  records.erase(std::remove_if(records.begin(), records.end(),
                               [&](const HourRecord& r) { return r.tStart < tKeepFrom; }),
                records.end());
  return SaveFileAtomically(path, EncodeAggregateFile(records), error, LinkPolicy::insideFolder);
}

ReportSource ReportSourceOf(const CTarget& target, const std::string& targetsDir) {
  ReportSource source;
  source.strName = StoredTextToUtf8(target.GetDisplayName());
  source.strAddress = StoredTextToUtf8(target.m_strIpAddress);
  // A name that fails this test is not joined to the folder; the source then has a name and an
  // address but no records.
  if (IsBareFileName(target.m_strFileName)) {
    const std::string path = AggregateFilePath(targetsDir + target.m_strFileName);
    // The status is not needed: a damaged file still gives its sound records, and a missing one
    // leaves the list empty.
    if (!path.empty()) ReadAggregateFile(path, source.records);
  }
  return source;
}

bool ReadGroupReportSources(const std::string& groupPath, const std::string& targetsDir,
                            std::vector<ReportSource>& sources, std::string& error) {
  sources.clear();
  std::vector<uint8_t> bytes;
  // Only a file that cannot be opened ends here; one over the size limit goes on to the header
  // check.
  if (ReadFileBytes(groupPath, GROUP_FILE_MAX_BYTES, bytes, LinkPolicy::follow) ==
      FileReadStatus::cannotOpen) {
    error = "Could not open file:  " + groupPath;
    return false;
  }
  const GroupFileCheck check = CheckGroupHeader(bytes.data(), bytes.size(), GROUP_TAG);
  if (check.status == GroupFileStatus::notGroupFile || check.status == GroupFileStatus::cannotOpen) {
    error = groupPath + "\n\nIs not an Quillmere group file.";
    return false;
  }
  if (check.status == GroupFileStatus::badVersion) {
    error = groupPath + "\n\nFile Version: " + std::to_string(check.nVersion) +
            "\n\nGroup file version not supported.";
    return false;
  }
  const GroupEntries entries = ReadGroupEntries(bytes.data(), bytes.size());
  // The targets' files and their hourly files are independent of one
  // another: read side by side, kept in the group's order.  Each thread
  // reads its targets into one record and one buffer of its own, so that
  // no read faults in a fresh megabyte (threads that do so at once queue
  // for the kernel's memory).
  struct Worker {
    std::unique_ptr<CTarget> target;
    std::vector<uint8_t> scratch;
  };
  // One entry for each thread, picked by nWorker, so no two threads share a target or a buffer.
  std::vector<Worker> workers(ParallelReadThreads(entries.names.size()));
  // One slot for each listed name. A thread writes only the slot of its own index, so no lock is
  // needed, and a slot left empty marks a target that could not be read.
  std::vector<std::optional<ReportSource>> read(entries.names.size());
  ReadInParallel(entries.names.size(), [&](size_t i, size_t nWorker) {
    const std::string& name = entries.names[i];
    Worker& w = workers[nWorker];
    if (!w.target) w.target = std::make_unique<CTarget>(MachineClock(), CTarget::UnfilledHistory{});
    // Every field a report takes is the file's own once the read is ok.
    if (ReadNewTargetFromFile(targetsDir + name, *w.target, w.scratch).status != TargetFileStatus::ok) return;
    // As Load Group does: the target is the file it was listed as.
    w.target->m_strFileName = name;
    read[i] = ReportSourceOf(*w.target, targetsDir);
  });
  // Going through the slots by index restores the group's order, whichever thread finished first.
  for (std::optional<ReportSource>& source : read) {
    if (source) sources.push_back(std::move(*source));
  }
  return true;
}
