// Feeds arbitrary bytes to the hourly-file reader.  Whatever it takes must
// be what the rest of the program relies on: records in strictly increasing
// order of start with only the known flags; written again, they read back
// the same and sound; and the reader never takes more records than the
// bytes hold whole.  With the header of a sound file put in front, short
// inputs reach the records' checks rather than stopping at the header.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/report/HourRecord.h"
#include "storage/AggregateFile.h"

namespace {

void Check(bool bCondition) {
  if (!bCondition) std::abort();
}

bool SameRecord(const HourRecord& a, const HourRecord& b) {
  return a.tStart == b.tStart && a.nFlags == b.nFlags && a.nMonitoredMs == b.nMonitoredMs &&
         a.nFailureMs == b.nFailureMs && a.nDegradedMs == b.nDegradedMs &&
         a.nUnreachableMs == b.nUnreachableMs && a.nMaintenanceMs == b.nMaintenanceMs &&
         a.nOutagesBegun == b.nOutagesBegun && a.nLeadMs == b.nLeadMs && a.nInnerMs == b.nInnerMs &&
         a.nTailMs == b.nTailMs && a.nPacketsSent == b.nPacketsSent && a.nPacketsLost == b.nPacketsLost &&
         a.nRttSumUs == b.nRttSumUs && a.nRttCount == b.nRttCount && a.rtt == b.rtt;
}

void CheckRead(const uint8_t* pData, size_t nSize) {
  std::vector<HourRecord> records;
  const AggregateRead read = DecodeAggregateBytes(pData, nSize, records);
  if (read.status == AggregateFileStatus::notAggregateFile ||
      read.status == AggregateFileStatus::badVersion) {
    Check(records.empty());
    return;
  }
  Check(nSize >= AGGREGATE_HEADER_SIZE);
  Check(records.size() <= (nSize - AGGREGATE_HEADER_SIZE) / AGGREGATE_RECORD_SIZE);
  Check(read.status != AggregateFileStatus::ok || read.nPassedOver == 0);
  for (size_t i = 0; i < records.size(); ++i) {
    Check((records[i].nFlags & ~(HOUR_STARTS_IN_OUTAGE | HOUR_ENDS_IN_OUTAGE | HOUR_ONE_OUTAGE)) == 0);
    if (i > 0) Check(records[i - 1].tStart < records[i].tStart);
  }
  const std::vector<uint8_t> again = EncodeAggregateFile(records);
  std::vector<HourRecord> back;
  Check(DecodeAggregateBytes(again.data(), again.size(), back).status == AggregateFileStatus::ok);
  Check(back.size() == records.size());
  for (size_t i = 0; i < back.size(); ++i) Check(SameRecord(back[i], records[i]));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
  CheckRead(pData, nSize);
  static const std::vector<uint8_t> header = EncodeAggregateFile({});
  std::vector<uint8_t> withHeader(header);
  withHeader.insert(withHeader.end(), pData, pData + nSize);
  CheckRead(withHeader.data(), withHeader.size());
  return 0;
}
