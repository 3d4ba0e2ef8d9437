#include "storage/TargetFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

#include "engine/target/Target.h"
#include "storage/ArchiveReader.h"
#include "storage/ArchiveWriter.h"
#include "storage/FileIo.h"
#include "storage/SideFiles.h"
#include "storage/UserPrompts.h"

namespace {

constexpr size_t TAG_LENGTH = 21;                   // characters of "Quillmere Target File"
constexpr size_t VERSION_OFFSET = 1 + TAG_LENGTH;   // 22
constexpr size_t HEADER_SIZE = VERSION_OFFSET + 4;  // 26
constexpr size_t HISTORY_BYTES = sizeof(HistoryEntry) * HISTORY_SIZE;

using Views = std::array<GraphView, 4>;
using Ring = std::array<HistoryEntry, HISTORY_SIZE>;

// How each kind of stored field is written.
void Write(ArchiveWriter& ar, const std::string& text) { ar.WriteText(text); }
void Write(ArchiveWriter& ar, int32_t value) { ar.WriteI32(value); }
void Write(ArchiveWriter& ar, uint32_t value) { ar.WriteU32(value); }
void Write(ArchiveWriter& ar, bool value) { ar.WriteFlag(value); }
void Write(ArchiveWriter& ar, const OleDateTime& date) { ar.WriteDateTime(date); }
void Write(ArchiveWriter& ar, const Views& views) {
  for (const GraphView& view : views) {
    ar.WriteI32(view.tLeft);
    ar.WriteI32(view.tRight);
  }
}
void Write(ArchiveWriter& ar, const Ring& ring) {
  // All entries, the ones outside the valid range too.
  if constexpr (std::endian::native == std::endian::little) {
    ar.WriteBytes(ring.data(), HISTORY_BYTES);
  } else {
    for (const HistoryEntry& entry : ring) {
      ar.WriteU16(entry.wEvent);
      ar.WriteI32(entry.tTime);
      ar.WriteU16(entry.wValue);
    }
  }
}

// How each kind is read; the ring stays in the source bytes (see ReadFields).
void Read(ArchiveReader& ar, std::string& text) { ar.ReadText(text); }
void Read(ArchiveReader& ar, int32_t& value) { ar.ReadI32(value); }
void Read(ArchiveReader& ar, uint32_t& value) { ar.ReadU32(value); }
void Read(ArchiveReader& ar, bool& value) { ar.ReadFlag(value); }
void Read(ArchiveReader& ar, OleDateTime& date) { ar.ReadDateTime(date); }
void Read(ArchiveReader& ar, Views& views) {
  for (GraphView& view : views) {
    ar.ReadI32(view.tLeft);
    ar.ReadI32(view.tRight);
  }
}

void CopyRingFromFile(const uint8_t* pRing, Ring& history) {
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

// Reads the whole record, the tag (taken as it stands), the version and
// every stored field in file order, handing each field and its value to
// take; the ring's value is a pointer to its bytes in place.  With
// pRingElsewhere the bytes end where the ring would begin, and the ring is
// the one at pRingElsewhere.
template <class Take>
TargetFileStatus ReadFields(ArchiveReader& ar, const uint8_t* pRingElsewhere, Take&& take) {
  TargetFileStatus status = TargetFileStatus::ok;
  CTarget::VisitStoredFields([&](const auto& field) {
    using T = typename std::decay_t<decltype(field)>::Type;
    if (status != TargetFileStatus::ok) return;
    if constexpr (std::is_same_v<T, Ring>) {
      const uint8_t* pRing = pRingElsewhere;
      if (pRing == nullptr) {
        pRing = ar.ReadBlock(HISTORY_BYTES);
      } else if (ar.Remaining() != 0) {
        status = TargetFileStatus::damaged;
      }
      take(field, pRing);
    } else {
      T value{};
      Read(ar, value);
      take(field, value);
    }
    if (field.role == FieldRole::tag) {
      uint32_t version = 0;
      if (!ar.ReadU32(version)) {
        status = TargetFileStatus::damaged;
      } else if (version != TARGET_FILE_VERSION) {
        status = TargetFileStatus::badVersion;
      }
    }
  });
  if (status == TargetFileStatus::ok && ar.Failed()) status = TargetFileStatus::damaged;
  return status;
}

// The checks a value read must pass: a ring index outside the ring would
// break memory safety, and a stored file name that is not a bare name would
// lead out of the targets folder.  A setting outside its range passes: it
// is brought to the nearest limit (TakeValue).
template <class T, class V>
bool IsValid(const StoredField<T>& field, const V& value) {
  if constexpr (std::is_same_v<T, int32_t>) {
    return field.pLimits == nullptr || field.role == FieldRole::setting || field.pLimits->Contains(value);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return field.pMember != &CTarget::m_strFileName || IsBareFileName(value);
  } else {
    return true;
  }
}

// Puts one value read into the target.  A setting outside the range the
// dialog accepts (a file from another version, or edited by hand) is brought
// to the nearest limit, so that the target keeps its place in its group with
// settings the dialog and the scheduler can take.
template <class T, class V>
void TakeValue(CTarget& t, const StoredField<T>& field, V& value) {
  if constexpr (std::is_same_v<T, Ring>) {
    // A ring read straight into its place is there already.
    if (value != reinterpret_cast<const uint8_t*>((t.*field.pMember).data())) {
      CopyRingFromFile(value, t.*field.pMember);
    }
  } else if constexpr (std::is_same_v<T, int32_t>) {
    t.*field.pMember = field.pLimits != nullptr ? field.pLimits->Clamp(value) : value;
  } else {
    t.*field.pMember = std::move(value);
  }
}

// The whole record.  It is read twice: first only to check it, and only a
// complete, well-formed, valid one a second time into pTarget (when given),
// so that a refused record leaves the target exactly as it was.
TargetFileStatus ParseRecord(ArchiveReader& ar, CTarget* pTarget, const uint8_t* pRingElsewhere = nullptr) {
  const ArchiveReader start = ar;
  bool bValid = true;
  const TargetFileStatus status = ReadFields(ar, pRingElsewhere, [&](const auto& field, const auto& value) {
    bValid = bValid && IsValid(field, value);
  });
  if (status != TargetFileStatus::ok) return status;
  if (!bValid) return TargetFileStatus::damaged;
  if (pTarget == nullptr) return status;
  ArchiveReader again = start;
  ReadFields(again, pRingElsewhere,
             [&](const auto& field, auto& value) { TakeValue(*pTarget, field, value); });
  // Only the average is stored; the exact sum that the average is kept from
  // starts again from it.
  CTarget& t = *pTarget;
  const uint64_t nGood = t.m_nTotalPings >= t.m_nBadPings ? t.m_nTotalPings - t.m_nBadPings : 0;
  t.m_nGoodRttSumMs = t.m_nAvgPing > 0 ? static_cast<uint64_t>(t.m_nAvgPing) * nGood : 0;
  // The ring's times are the file's now: what the time queries knew of them is stale.
  t.HistoryRewritten();
  return status;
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

// Reads the side files of the target file at path into t, whose record was
// just read from it; each one that is absent, stale or damaged gives its
// defaults.  Nothing of what t held beside the file stays.
void ReadSideFiles(const std::string& path, LinkPolicy links, CTarget& t) {
  const std::string behind = FileBehind(path, links);
  const RingTie tie = RingTieOf(t);
  if (behind.empty()) {
    t.m_historyUs.fill(RTT_US_UNKNOWN);
    t.m_side = TargetSide{};
    t.m_lastMail = MailOutcome{};
    return;
  }
  ReadMicrosecondFile(SideFilePath(behind, SideFileKind::microseconds), tie, t.m_historyUs.data());
  SideText text = ReadSideTextFile(SideFilePath(behind, SideFileKind::text), tie);
  t.m_side = std::move(text.side);
  t.m_lastMail = std::move(text.lastMail);
}

TargetFileCheck CheckFile(const std::string& path, CTarget* pTarget, std::vector<uint8_t>& bytes,
                          LinkPolicy links) {
  const FileReadStatus read = ReadFileBytes(path, TARGET_FILE_MAX_BYTES, bytes, links);
  if (read == FileReadStatus::cannotOpen) return {TargetFileStatus::cannotOpen, 0};
  if (read == FileReadStatus::linkOutside) return {TargetFileStatus::linkOutside, 0};
  // A file above the limit is never read into a target, however its first
  // bytes look.
  TargetFileCheck check =
      ReadTargetBytes(bytes.data(), bytes.size(), read == FileReadStatus::tooLarge ? nullptr : pTarget);
  if (read == FileReadStatus::tooLarge && check.status == TargetFileStatus::ok) {
    check.status = TargetFileStatus::damaged;
  }
  if (check.status == TargetFileStatus::ok && pTarget != nullptr) ReadSideFiles(path, links, *pTarget);
  return check;
}

// CheckFile for a target that is dropped when the read fails: the last
// HISTORY_BYTES of the file go straight into its ring, and the record before
// them is checked and taken.  A file that does not end in its ring (or any
// other outcome but ok) is put back together and read by CheckFile's rules,
// so that the outcome is always the one CheckFile gives.
TargetFileCheck CheckFileIntoNewTarget(const std::string& path, CTarget& target,
                                       std::vector<uint8_t>& bytes) {
  const LinkPolicy links = LinkPolicy::insideFolder;
  if constexpr (std::endian::native != std::endian::little) {
    return CheckFile(path, &target, bytes, links);
  } else {
    uint8_t* const pRing = reinterpret_cast<uint8_t*>(target.m_history.data());
    bool bRingRead = false;
    const FileReadStatus read =
        ReadFileBytesWithTail(path, TARGET_FILE_MAX_BYTES, bytes, pRing, HISTORY_BYTES, bRingRead, links);
    if (read == FileReadStatus::cannotOpen) return {TargetFileStatus::cannotOpen, 0};
    if (read == FileReadStatus::linkOutside) return {TargetFileStatus::linkOutside, 0};
    if (bRingRead && CheckHeader(bytes.data(), bytes.size()).status == TargetFileStatus::ok) {
      ArchiveReader ar(bytes.data(), bytes.size());
      if (ParseRecord(ar, &target, pRing) == TargetFileStatus::ok) {
        ReadSideFiles(path, links, target);
        return {TargetFileStatus::ok, TARGET_FILE_VERSION};
      }
    }
    if (bRingRead) bytes.insert(bytes.end(), pRing, pRing + HISTORY_BYTES);
    TargetFileCheck check =
        ReadTargetBytes(bytes.data(), bytes.size(), read == FileReadStatus::tooLarge ? nullptr : &target);
    if (read == FileReadStatus::tooLarge && check.status == TargetFileStatus::ok) {
      check.status = TargetFileStatus::damaged;
    }
    if (check.status == TargetFileStatus::ok) ReadSideFiles(path, links, target);
    return check;
  }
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
    case TargetFileStatus::linkOutside: text = LinkOutsideText(path); break;
  }
  prompts.Show(text, "FILE ERROR", PromptIcon::none, PromptButtons::ok);
}

}  // namespace

void WriteTarget(ArchiveWriter& ar, const CTarget& t) {
  CTarget::VisitStoredFields([&](const auto& field) {
    Write(ar, t.*field.pMember);
    if (field.role == FieldRole::tag) ar.WriteU32(TARGET_FILE_VERSION);
  });
}

namespace {

// Room for every text with the longest prefix (7 bytes), so that the
// buffer never regrows.
size_t EncodedSize(const CTarget& target) {
  size_t nTexts = 0;
  CTarget::VisitStoredFields([&](const auto& field) {
    if constexpr (std::is_same_v<typename std::decay_t<decltype(field)>::Type, std::string>) {
      nTexts += (target.*field.pMember).size() + 7;
    }
  });
  return TARGET_FILE_BASE_SIZE + nTexts;
}

}  // namespace

std::vector<uint8_t> EncodeTarget(const CTarget& target) {
  ArchiveWriter ar(EncodedSize(target));
  WriteTarget(ar, target);
  return ar.Release();
}

TargetFileStatus ReadTarget(ArchiveReader& ar, CTarget& target) {
  const TargetFileStatus status = ParseRecord(ar, &target);
  // The file holds whole milliseconds only: the microseconds of the new
  // ring are unknown unless they are read from beside the file.
  if (status == TargetFileStatus::ok) target.m_historyUs.fill(RTT_US_UNKNOWN);
  return status;
}

TargetFileCheck ReadTargetBytes(const uint8_t* pData, size_t nSize, CTarget* pTarget) {
  TargetFileCheck check = CheckHeader(pData, nSize);
  if (check.status != TargetFileStatus::ok) return check;
  ArchiveReader ar(pData, nSize);
  // A length byte other than the tag's moves the version that the archive
  // reads away from bytes 22..25: then the record cannot be read either.
  if (pTarget == nullptr) {
    if (ParseRecord(ar, nullptr) != TargetFileStatus::ok) check.status = TargetFileStatus::damaged;
  } else if (ReadTarget(ar, *pTarget) != TargetFileStatus::ok) {
    check.status = TargetFileStatus::damaged;
  }
  return check;
}

namespace {

// The saves of one path, made one at a time, and the newest snapshot
// written there.
struct PathSaves {
  std::mutex mutex;
  uint64_t nWritten = 0;
};

PathSaves& SavesOf(const std::string& path) {
  static std::mutex registryMutex;
  static std::map<std::string, std::unique_ptr<PathSaves>> registry;
  const std::lock_guard<std::mutex> lock(registryMutex);
  std::unique_ptr<PathSaves>& saves = registry[path];
  if (!saves) saves = std::make_unique<PathSaves>();
  return *saves;
}

std::atomic<uint64_t> g_nNextSnapshot{1};

}  // namespace

TargetFileBytes EncodeTargetFiles(const CTarget& target) {
  TargetFileBytes bytes;
  EncodeTargetFilesInto(target, bytes);
  return bytes;
}

void EncodeTargetFilesInto(const CTarget& target, TargetFileBytes& bytes) {
  bytes.nSnapshot = g_nNextSnapshot.fetch_add(1);
  ArchiveWriter ar(std::move(bytes.target), EncodedSize(target));
  WriteTarget(ar, target);
  bytes.target = ar.Release();
  EncodeMicrosecondsInto(target, bytes.microseconds);
  bytes.text = EncodeSideText(target);
}

bool SaveTargetFiles(const std::string& path, const TargetFileBytes& bytes, std::string& error) {
  error.clear();
  PathSaves& saves = SavesOf(path);
  const std::lock_guard<std::mutex> lock(saves.mutex);
  if (bytes.nSnapshot != 0 && bytes.nSnapshot < saves.nWritten) return true;
  const LinkPolicy links = LinkPolicy::insideFolder;
  if (!SaveFileAtomically(path, bytes.target, error, links)) return false;
  saves.nWritten = std::max(saves.nWritten, bytes.nSnapshot);
  const std::string behind = FileBehind(path, links);
  if (behind.empty()) {
    error = "The target file was replaced by a link while it was written.";
    return false;
  }
  const struct {
    SideFileKind kind;
    std::string_view data;
  } sides[] = {
      {SideFileKind::microseconds,
       {reinterpret_cast<const char*>(bytes.microseconds.data()), bytes.microseconds.size()}},
      {SideFileKind::text, bytes.text},
  };
  for (const auto& side : sides) {
    const std::string sidePath = SideFilePath(behind, side.kind);
    std::string sideError;
    if (!SaveFileAtomically(sidePath, side.data, sideError, links)) {
      error = "The side file " + sidePath + " could not be written: " + sideError;
      return false;
    }
  }
  return true;
}

bool WriteTargetFile(const std::string& path, const CTarget& target, std::string& error) {
  return SaveTargetFiles(path, EncodeTargetFiles(target), error);
}

void DeleteTargetFiles(const std::string& path) {
  struct stat st {};
  if (path.empty() || path.find('\0') != std::string::npos || lstat(path.c_str(), &st) != 0) return;
  // unlink() takes the name's bytes as they are and removes a link, never
  // what it leads to; the side files belong to that file and stay with it.
  unlink(path.c_str());
  if (S_ISLNK(st.st_mode)) return;
  for (SideFileKind kind : {SideFileKind::text, SideFileKind::microseconds, SideFileKind::aggregates}) {
    unlink(SideFilePath(path, kind).c_str());
  }
}

TargetFileCheck ReadTargetFromFile(const std::string& path, CTarget& target, LinkPolicy links) {
  std::vector<uint8_t> scratch;
  return CheckFile(path, &target, scratch, links);
}

TargetFileCheck ReadTargetFromFile(const std::string& path, CTarget& target, std::vector<uint8_t>& scratch,
                                   LinkPolicy links) {
  return CheckFile(path, &target, scratch, links);
}

TargetFileCheck ReadNewTargetFromFile(const std::string& path, CTarget& target,
                                      std::vector<uint8_t>& scratch) {
  return CheckFileIntoNewTarget(path, target, scratch);
}

bool ValidateTargetFile(const std::string& path, IUserPrompts& prompts, LinkPolicy links) {
  std::vector<uint8_t> bytes;
  const TargetFileCheck check = CheckFile(path, nullptr, bytes, links);
  ShowProblem(check, path, prompts);
  return check.status == TargetFileStatus::ok;
}

bool LoadTargetFile(const std::string& path, CTarget& target, IUserPrompts& prompts, LinkPolicy links) {
  std::vector<uint8_t> bytes;
  const TargetFileCheck check = CheckFile(path, &target, bytes, links);
  ShowProblem(check, path, prompts);
  if (check.status != TargetFileStatus::ok) return false;
  target.m_strSpecsFile = path;
  return true;
}

std::string LinkOutsideText(const std::string& path) {
  return path + "\n\nIs a symbolic link that leads out of its folder, to " + LinkDestination(path) +
         ".\n\nTarget files are read and written only inside their folder.";
}
