// Feeds arbitrary bytes to the target-file reader, both through the file
// check and straight through the archive, first as they stand and then with
// a blank ring of HISTORY_SIZE entries appended.  The second form lets small
// inputs (items 1 to 29 of a file) reach every check of a whole record, so
// that the fuzzer's mutations go into the fields rather than into the 800 KB
// ring, which holds no structure.  A record that is taken must hold only
// values the rest of the program can rely on (settings brought into their
// limits) and must read back the same after writing; settings alone never
// make a record refused; a record that is refused must leave the target as
// it was.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <vector>

#include "engine/Clock.h"
#include "engine/target/Target.h"
#include "storage/ArchiveReader.h"
#include "storage/FileIo.h"
#include "storage/TargetFile.h"

namespace {

void Check(bool bCondition) {
  if (!bCondition) std::abort();
}

// Marks the target so that any field a refused read touched shows.
void Mark(CTarget& t) {
  t.m_strDescription = "\x01unchanged";
  t.m_strFileName = "\x01unchanged";
  t.m_nHistoryPos = 77;
  t.m_nPingRate = 77;
  t.m_strEmail = "\x01unchanged";
  t.m_history[0].tTime = 77;
  t.m_history[HISTORY_SIZE - 1].tTime = 77;
}

bool IsMarked(const CTarget& t) {
  return t.m_strDescription == "\x01unchanged" && t.m_strFileName == "\x01unchanged" &&
         t.m_nHistoryPos == 77 && t.m_nPingRate == 77 && t.m_strEmail == "\x01unchanged" &&
         t.m_history[0].tTime == 77 && t.m_history[HISTORY_SIZE - 1].tTime == 77;
}

// Four bytes of the input from the k-th group on, as a setting that is
// mostly far out of range.
int32_t WildValue(const uint8_t* pData, size_t nSize, size_t k) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v = (v << 8) | (nSize == 0 ? 0xA5 : pData[(4 * k + i) % nSize]);
  return static_cast<int32_t>(v);
}

// Gives the record in t settings from the input, writes and reads it: it is
// taken, each setting at its nearest limit.
void CheckWildSettingsAreClamped(CTarget& t, const uint8_t* pData, size_t nSize) {
  struct Setting {
    int32_t CTarget::*pField;
    SettingLimits limits;
  } const settings[] = {
      {&CTarget::m_nPingRate, PING_RATE_LIMITS},
      {&CTarget::m_nPingSize, PING_SIZE_LIMITS},
      {&CTarget::m_nTtl, TTL_LIMITS},
      {&CTarget::m_nMaxReplyTime, MAX_REPLY_TIME_LIMITS},
      {&CTarget::m_nFailPingRate, FAIL_PING_RATE_LIMITS},
      {&CTarget::m_nBadPingsForFail, BAD_PINGS_FOR_FAIL_LIMITS},
      {&CTarget::m_nGoodPingsToResume, GOOD_PINGS_TO_RESUME_LIMITS},
  };
  int32_t wild[std::size(settings)];
  for (size_t k = 0; k < std::size(settings); ++k) {
    wild[k] = WildValue(pData, nSize, k);
    t.*settings[k].pField = wild[k];
  }
  const std::vector<uint8_t> bytes = EncodeTarget(t);
  static CTarget* const pRead = new CTarget(MachineClock());
  ArchiveReader ar(bytes.data(), bytes.size());
  Check(ReadTarget(ar, *pRead) == TargetFileStatus::ok);
  for (size_t k = 0; k < std::size(settings); ++k) {
    Check((*pRead).*settings[k].pField == settings[k].limits.Clamp(wild[k]));
  }
}

void CheckTaken(const CTarget& t, const uint8_t* pData, size_t nSize) {
  Check(t.m_nHistoryPos >= 0 && t.m_nHistoryPos < HISTORY_SIZE);
  Check(IsBareFileName(t.m_strFileName));
  Check(PING_RATE_LIMITS.Contains(t.m_nPingRate) && PING_SIZE_LIMITS.Contains(t.m_nPingSize) &&
        TTL_LIMITS.Contains(t.m_nTtl) && MAX_REPLY_TIME_LIMITS.Contains(t.m_nMaxReplyTime) &&
        FAIL_PING_RATE_LIMITS.Contains(t.m_nFailPingRate) &&
        BAD_PINGS_FOR_FAIL_LIMITS.Contains(t.m_nBadPingsForFail) &&
        GOOD_PINGS_TO_RESUME_LIMITS.Contains(t.m_nGoodPingsToResume));
  // Written again, the record reads back to the same bytes.
  const std::vector<uint8_t> bytes = EncodeTarget(t);
  static CTarget* const pAgain = new CTarget(MachineClock());
  ArchiveReader ar(bytes.data(), bytes.size());
  Check(ReadTarget(ar, *pAgain) == TargetFileStatus::ok);
  Check(EncodeTarget(*pAgain) == bytes);
  CheckWildSettingsAreClamped(*pAgain, pData, nSize);
}

// Reads bytes both ways and checks the outcome.
void ReadBothWays(const uint8_t* pData, size_t nSize, CTarget& target) {
  Mark(target);
  const TargetFileCheck check = ReadTargetBytes(pData, nSize, &target);
  if (check.status == TargetFileStatus::ok) {
    CheckTaken(target, pData, nSize);
  } else {
    Check(IsMarked(target));
  }

  Mark(target);
  ArchiveReader ar(pData, nSize);
  const TargetFileStatus status = ReadTarget(ar, target);
  Check(ar.Position() <= nSize);
  if (status == TargetFileStatus::ok) {
    CheckTaken(target, pData, nSize);
  } else {
    Check(IsMarked(target));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
  // One target for the whole run: each holds a 800 KB ring.
  static CTarget* const pTarget = new CTarget(MachineClock());
  static std::vector<uint8_t>* const pPadded = new std::vector<uint8_t>();

  ReadBothWays(pData, nSize, *pTarget);
  pPadded->assign(pData, pData + nSize);
  pPadded->resize(nSize + sizeof(HistoryEntry) * HISTORY_SIZE, 0);
  ReadBothWays(pPadded->data(), pPadded->size(), *pTarget);
  return 0;
}
