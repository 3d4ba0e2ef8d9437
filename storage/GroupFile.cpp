/*
 * Tests, reads and builds group files, which hold a tag, a version, a count and that many file
 * names. The header is to be checked first, because reading the entries assumes a version already
 * accepted. The reader walks the bytes in the order the encoder writes them, and turns damage into
 * a tally of failed entries instead of an error.
 */
#include "storage/GroupFile.h"

#include <cstring>

#include "engine/target/TargetList.h"
#include "storage/ArchiveReader.h"
#include "storage/ArchiveWriter.h"
#include "storage/FileIo.h"

GroupFileCheck CheckGroupHeader(const uint8_t* pData, size_t nSize, const std::string& tag) {
  // The size test comes before the comparison, so the tag is compared only when the data reaches
  // its end.
  const size_t nVersionOffset = 1 + tag.size();
  if (nSize < nVersionOffset || std::memcmp(pData + 1, tag.data(), tag.size()) != 0) {
    return {GroupFileStatus::notGroupFile, 0};
  }
  ArchiveReader ar(pData + nVersionOffset, nSize - nVersionOffset);
  uint32_t version = 0;
  if (!ar.ReadU32(version)) return {GroupFileStatus::notGroupFile, 0};
  if (version > GROUP_FILE_VERSION) return {GroupFileStatus::badVersion, version};
  return {GroupFileStatus::ok, version};
}

GroupEntries ReadGroupEntries(const uint8_t* pData, size_t nSize) {
  GroupEntries entries;
  ArchiveReader ar(pData, nSize);
  std::string tag;
  uint32_t version = 0;
  int32_t count = 0;
  ar.ReadText(tag);
  ar.ReadU32(version);
  if (!ar.Failed() && version < GROUP_FILE_VERSION) return entries;
  // The version read through the archive differs from the checked one only
  // when the tag's length byte is wrong; such a file cannot be read.
  if (!ar.ReadI32(count) || version != GROUP_FILE_VERSION || count < 0) {
    entries.nFailed = 1;
    return entries;
  }
  for (int32_t i = 0; i < count; ++i) {
    if (i == MAX_TARGETS) {
      // Counts this entry and those after it: a count of 5 that breaks off at i = 2 adds 3.
      entries.nFailed += count - i;
      break;
    }
    std::string name;
    if (!ar.ReadText(name)) {
      entries.nFailed += count - i;
      break;
    }
    if (IsBareFileName(name)) {
      entries.names.push_back(std::move(name));
    } else {
      ++entries.nFailed;
    }
  }
  return entries;
}

std::vector<uint8_t> EncodeGroupFile(const std::string& tag, const std::vector<std::string>& names) {
  ArchiveWriter ar;
  ar.WriteText(tag);
  ar.WriteU32(GROUP_FILE_VERSION);
  ar.WriteI32(static_cast<int32_t>(names.size()));
  for (const std::string& name : names) ar.WriteText(name);
  return ar.Release();
}
