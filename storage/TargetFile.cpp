#include "storage/TargetFile.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "engine/target/Target.h"
#include "storage/ArchiveReader.h"
#include "storage/ArchiveWriter.h"
#include "storage/FileIo.h"
#include "storage/UserPrompts.h"

namespace {

constexpr size_t TAG_LENGTH = 21;                   // characters of "Quillmere Target File"
constexpr size_t VERSION_OFFSET = 1 + TAG_LENGTH;   // 22
constexpr size_t HEADER_SIZE = VERSION_OFFSET + 4;  // 26
constexpr size_t HISTORY_BYTES = sizeof(HistoryEntry) * HISTORY_SIZE;

// The stored fields of one record, read in full before any of them reaches
// the target.  The ring stays in the source bytes until then.
struct StoredFields {
  std::string strFileTag;
  std::array<GraphView, 4> savedViews{};
  std::string strDescription;
  std::string strIpAddress;
  std::string strUrl;
  std::string strFileName;
  int32_t nPingRate = 0;
  int32_t nPingSize = 0;
  int32_t nTtl = 0;
  int32_t nMaxReplyTime = 0;
  int32_t nBadPingsForFail = 0;
  int32_t nGoodPingsToResume = 0;
  int32_t nFailPingRate = 0;
  bool bPlayWav = false;
  bool bSendEmail = false;
  OleDateTime timeLogCleared;
  uint32_t nTotalPings = 0;
  uint32_t nBadPings = 0;
  int32_t nMinPing = 0;
  int32_t nAvgPing = 0;
  int32_t nMaxPing = 0;
  int32_t nAvgAccum = 0;
  std::string strWavFile;
  std::string strEmail;
  int32_t nHistoryPos = 0;
  bool bHistoryWrapped = false;
  bool bEnabled = false;
  const uint8_t* pRing = nullptr;  // HISTORY_BYTES bytes in file form
};

int32_t Clamped(int32_t value, SettingLimits limits) { return std::clamp(value, limits.nMin, limits.nMax); }

// A setting outside the range the dialog accepts (a file from another
// version, or edited by hand) is brought to the nearest limit, so that the
// target keeps its place in its group with settings the dialog and the
// scheduler can take.
void ClampSettings(StoredFields& f) {
  f.nPingRate = Clamped(f.nPingRate, PING_RATE_LIMITS);
  f.nPingSize = Clamped(f.nPingSize, PING_SIZE_LIMITS);
  f.nTtl = Clamped(f.nTtl, TTL_LIMITS);
  f.nMaxReplyTime = Clamped(f.nMaxReplyTime, MAX_REPLY_TIME_LIMITS);
  f.nBadPingsForFail = Clamped(f.nBadPingsForFail, BAD_PINGS_FOR_FAIL_LIMITS);
  f.nGoodPingsToResume = Clamped(f.nGoodPingsToResume, GOOD_PINGS_TO_RESUME_LIMITS);
  f.nFailPingRate = Clamped(f.nFailPingRate, FAIL_PING_RATE_LIMITS);
}

// The checks a complete record must pass: a ring index outside the ring
// would break memory safety, and a stored file name that is not a bare name
// would lead out of the targets folder.
bool IsSound(const StoredFields& f) {
  return f.nHistoryPos >= 0 && f.nHistoryPos < HISTORY_SIZE && IsBareFileName(f.strFileName);
}

// Items 4 to 30, after the tag and the version.
bool ReadBody(ArchiveReader& ar, StoredFields& f) {
  for (GraphView& view : f.savedViews) {
    ar.ReadI32(view.tLeft);
    ar.ReadI32(view.tRight);
  }
  ar.ReadText(f.strDescription);
  ar.ReadText(f.strIpAddress);
  ar.ReadText(f.strUrl);
  ar.ReadText(f.strFileName);
  // The numeric settings are not in the order of the record.
  ar.ReadI32(f.nPingRate);
  ar.ReadI32(f.nPingSize);
  ar.ReadI32(f.nTtl);
  ar.ReadI32(f.nMaxReplyTime);
  ar.ReadI32(f.nBadPingsForFail);
  ar.ReadI32(f.nGoodPingsToResume);
  ar.ReadI32(f.nFailPingRate);
  ar.ReadFlag(f.bPlayWav);
  ar.ReadFlag(f.bSendEmail);
  ar.ReadDateTime(f.timeLogCleared);
  ar.ReadU32(f.nTotalPings);
  ar.ReadU32(f.nBadPings);
  ar.ReadI32(f.nMinPing);
  ar.ReadI32(f.nAvgPing);
  ar.ReadI32(f.nMaxPing);
  ar.ReadI32(f.nAvgAccum);
  ar.ReadText(f.strWavFile);
  ar.ReadText(f.strEmail);
  ar.ReadI32(f.nHistoryPos);
  ar.ReadFlag(f.bHistoryWrapped);
  ar.ReadFlag(f.bEnabled);
  f.pRing = ar.ReadBlock(HISTORY_BYTES);
  if (ar.Failed() || !IsSound(f)) return false;
  ClampSettings(f);
  return true;
}

void CopyRingFromFile(const uint8_t* pRing, std::array<HistoryEntry, HISTORY_SIZE>& history) {
  if constexpr (std::endian::native == std::endian::little) {
    // HistoryEntry is packed to its 8-byte file form.
    std::memcpy(history.data(), pRing, HISTORY_BYTES);
  } else {
    ArchiveReader ar(pRing, HISTORY_BYTES);
    for (HistoryEntry& entry : history) {
      uint16_t event = 0;
      int32_t time = 0;
      uint16_t value = 0;
      ar.ReadU16(event);
      ar.ReadI32(time);
      ar.ReadU16(value);
      entry = {event, time, value};
    }
  }
}

void Apply(StoredFields& f, CTarget& t) {
  t.m_strFileTag = std::move(f.strFileTag);
  t.m_savedViews = f.savedViews;
  t.m_strDescription = std::move(f.strDescription);
  t.m_strIpAddress = std::move(f.strIpAddress);
  t.m_strUrl = std::move(f.strUrl);
  t.m_strFileName = std::move(f.strFileName);
  t.m_nPingRate = f.nPingRate;
  t.m_nPingSize = f.nPingSize;
  t.m_nTtl = f.nTtl;
  t.m_nMaxReplyTime = f.nMaxReplyTime;
  t.m_nBadPingsForFail = f.nBadPingsForFail;
  t.m_nGoodPingsToResume = f.nGoodPingsToResume;
  t.m_nFailPingRate = f.nFailPingRate;
  t.m_bPlayWav = f.bPlayWav;
  t.m_bSendEmail = f.bSendEmail;
  t.m_timeLogCleared = f.timeLogCleared;
  t.m_nTotalPings = f.nTotalPings;
  t.m_nBadPings = f.nBadPings;
  t.m_nMinPing = f.nMinPing;
  t.m_nAvgPing = f.nAvgPing;
  t.m_nMaxPing = f.nMaxPing;
  t.m_nAvgAccum = f.nAvgAccum;
  // Only the average is stored; the exact sum that the average is kept from
  // starts again from it.
  const uint64_t nGood = f.nTotalPings >= f.nBadPings ? f.nTotalPings - f.nBadPings : 0;
  t.m_nGoodRttSumMs = f.nAvgPing > 0 ? static_cast<uint64_t>(f.nAvgPing) * nGood : 0;
  t.m_strWavFile = std::move(f.strWavFile);
  t.m_strEmail = std::move(f.strEmail);
  t.m_nHistoryPos = f.nHistoryPos;
  t.m_bHistoryWrapped = f.bHistoryWrapped;
  t.m_bEnabled = f.bEnabled;
  CopyRingFromFile(f.pRing, t.m_history);
}

// The whole record: the tag (taken as it stands), the version, items 4 to 30.
TargetFileStatus ParseRecord(ArchiveReader& ar, StoredFields& f) {
  uint32_t version = 0;
  if (!ar.ReadText(f.strFileTag) || !ar.ReadU32(version)) return TargetFileStatus::damaged;
  if (version != TARGET_FILE_VERSION) return TargetFileStatus::badVersion;
  return ReadBody(ar, f) ? TargetFileStatus::ok : TargetFileStatus::damaged;
}

// The header test of ValidateTargetFile, on the first bytes of a file.
TargetFileCheck CheckHeader(const uint8_t* pData, size_t nSize) {
  if (nSize < VERSION_OFFSET || std::memcmp(pData + 1, CTarget::TARGET_FILE_TAG, TAG_LENGTH) != 0) {
    return {TargetFileStatus::notTargetFile, 0};
  }
  if (nSize < HEADER_SIZE) return {TargetFileStatus::notTargetFile, 0};
  uint32_t version = 0;
  ArchiveReader ar(pData + VERSION_OFFSET, 4);
  ar.ReadU32(version);
  if (version != TARGET_FILE_VERSION) return {TargetFileStatus::badVersion, version};
  return {TargetFileStatus::ok, version};
}

TargetFileCheck CheckFile(const std::string& path, CTarget* pTarget, std::vector<uint8_t>& bytes) {
  // A target file is never read through a link: the group would write it
  // back through the same link at unload.
  const FileReadStatus read = ReadFileBytes(path, TARGET_FILE_MAX_BYTES, bytes, LinkPolicy::refuse);
  if (read == FileReadStatus::cannotOpen) return {TargetFileStatus::cannotOpen, 0};
  TargetFileCheck check = ReadTargetBytes(bytes.data(), bytes.size(), pTarget);
  // A file above the limit is never read into a target, however its
  // first bytes look.
  if (read == FileReadStatus::tooLarge && check.status == TargetFileStatus::ok) {
    check.status = TargetFileStatus::damaged;
  }
  return check;
}

void ShowProblem(const TargetFileCheck& check, const std::string& path, IUserPrompts& prompts) {
  std::string text;
  switch (check.status) {
    case TargetFileStatus::ok: return;
    case TargetFileStatus::cannotOpen: text = "Could not open file:  " + path; break;
    case TargetFileStatus::notTargetFile:
    case TargetFileStatus::damaged: text = path + "\n\nIs not an Quillmere target file."; break;
    case TargetFileStatus::badVersion:
      text = path + "\n\nFile Version: " + std::to_string(check.nVersion) +
             "\n\nTarget file version not supported.";
      break;
  }
  prompts.Show(text, "FILE ERROR", PromptIcon::none, PromptButtons::ok);
}

}  // namespace

void WriteTarget(ArchiveWriter& ar, const CTarget& t) {
  ar.WriteText(t.m_strFileTag);
  ar.WriteU32(TARGET_FILE_VERSION);
  for (const GraphView& view : t.m_savedViews) {
    ar.WriteI32(view.tLeft);
    ar.WriteI32(view.tRight);
  }
  ar.WriteText(t.m_strDescription);
  ar.WriteText(t.m_strIpAddress);
  ar.WriteText(t.m_strUrl);
  ar.WriteText(t.m_strFileName);
  ar.WriteI32(t.m_nPingRate);
  ar.WriteI32(t.m_nPingSize);
  ar.WriteI32(t.m_nTtl);
  ar.WriteI32(t.m_nMaxReplyTime);
  ar.WriteI32(t.m_nBadPingsForFail);
  ar.WriteI32(t.m_nGoodPingsToResume);
  ar.WriteI32(t.m_nFailPingRate);
  ar.WriteFlag(t.m_bPlayWav);
  ar.WriteFlag(t.m_bSendEmail);
  ar.WriteDateTime(t.m_timeLogCleared);
  ar.WriteU32(t.m_nTotalPings);
  ar.WriteU32(t.m_nBadPings);
  ar.WriteI32(t.m_nMinPing);
  ar.WriteI32(t.m_nAvgPing);
  ar.WriteI32(t.m_nMaxPing);
  ar.WriteI32(t.m_nAvgAccum);
  ar.WriteText(t.m_strWavFile);
  ar.WriteText(t.m_strEmail);
  ar.WriteI32(t.m_nHistoryPos);
  ar.WriteFlag(t.m_bHistoryWrapped);
  ar.WriteFlag(t.m_bEnabled);
  // All entries, the ones outside the valid range too.
  if constexpr (std::endian::native == std::endian::little) {
    ar.WriteBytes(t.m_history.data(), HISTORY_BYTES);
  } else {
    for (const HistoryEntry& entry : t.m_history) {
      ar.WriteU16(entry.wEvent);
      ar.WriteI32(entry.tTime);
      ar.WriteU16(entry.wValue);
    }
  }
}

std::vector<uint8_t> EncodeTarget(const CTarget& target) {
  const size_t nTexts = target.m_strFileTag.size() + target.m_strDescription.size() +
                        target.m_strIpAddress.size() + target.m_strUrl.size() + target.m_strFileName.size() +
                        target.m_strWavFile.size() + target.m_strEmail.size();
  // Room for the longest prefixes, so that the buffer never regrows.
  ArchiveWriter ar(TARGET_FILE_BASE_SIZE + nTexts + size_t{7} * 7);
  WriteTarget(ar, target);
  return ar.Release();
}

TargetFileStatus ReadTarget(ArchiveReader& ar, CTarget& target) {
  StoredFields fields;
  const TargetFileStatus status = ParseRecord(ar, fields);
  if (status == TargetFileStatus::ok) Apply(fields, target);
  return status;
}

TargetFileCheck ReadTargetBytes(const uint8_t* pData, size_t nSize, CTarget* pTarget) {
  TargetFileCheck check = CheckHeader(pData, nSize);
  if (check.status != TargetFileStatus::ok) return check;
  ArchiveReader ar(pData, nSize);
  StoredFields fields;
  // A length byte other than the tag's moves the version that the archive
  // reads away from bytes 22..25: then the record cannot be read either.
  if (ParseRecord(ar, fields) != TargetFileStatus::ok) {
    check.status = TargetFileStatus::damaged;
    return check;
  }
  if (pTarget != nullptr) Apply(fields, *pTarget);
  return check;
}

bool WriteTargetFile(const std::string& path, const CTarget& target, std::string& error) {
  return SaveFileAtomically(path, EncodeTarget(target), error, LinkPolicy::refuse);
}

TargetFileCheck ReadTargetFromFile(const std::string& path, CTarget& target) {
  std::vector<uint8_t> scratch;
  return CheckFile(path, &target, scratch);
}

TargetFileCheck ReadTargetFromFile(const std::string& path, CTarget& target, std::vector<uint8_t>& scratch) {
  return CheckFile(path, &target, scratch);
}

bool ValidateTargetFile(const std::string& path, IUserPrompts& prompts) {
  std::vector<uint8_t> bytes;
  const TargetFileCheck check = CheckFile(path, nullptr, bytes);
  ShowProblem(check, path, prompts);
  return check.status == TargetFileStatus::ok;
}

bool LoadTargetFile(const std::string& path, CTarget& target, IUserPrompts& prompts) {
  std::vector<uint8_t> bytes;
  const TargetFileCheck check = CheckFile(path, &target, bytes);
  ShowProblem(check, path, prompts);
  if (check.status != TargetFileStatus::ok) return false;
  target.m_strSpecsFile = path;
  return true;
}
