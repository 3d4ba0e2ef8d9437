#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The group-file version this program writes; files up to it are read.
constexpr uint32_t GROUP_FILE_VERSION = 100;
// How much of a group file is read.  A real one holds at most 32 short
// names; entries beyond this many bytes count as unreadable.
constexpr size_t GROUP_FILE_MAX_BYTES = size_t{1024} * 1024;

enum class GroupFileStatus {
  ok,
  cannotOpen,    // missing, unreadable, or not a regular file
  notGroupFile,  // shorter than the header, or bytes 1..L are not the tag
  badVersion,    // the version after the tag is above GROUP_FILE_VERSION
};

struct GroupFileCheck {
  GroupFileStatus status = GroupFileStatus::ok;
  uint32_t nVersion = 0;  // the version after the tag, once the file is that long
};

// The test of ValidateGroupFile on the first bytes of a file: bytes 1 to
// tag.size() hold the tag (byte 0, its length prefix, is not compared) and
// the 32-bit version that follows is at most GROUP_FILE_VERSION.
GroupFileCheck CheckGroupHeader(const uint8_t* pData, size_t nSize, const std::string& tag);

// What a group file lists.
struct GroupEntries {
  std::vector<std::string> names;  // bare file names in file order, at most MAX_TARGETS
  int nFailed = 0;                 // entries (or a damaged header) that yield no name
};

// Reads the entries of a group file that passed CheckGroupHeader.  A file of
// an older version lists nothing.  Entries that are cut off, are not bare
// file names, or lie beyond the first MAX_TARGETS count as failed; so does
// a count or version that cannot be read.
GroupEntries ReadGroupEntries(const uint8_t* pData, size_t nSize);

// The bytes of a group file: tag, GROUP_FILE_VERSION, count, names.
std::vector<uint8_t> EncodeGroupFile(const std::string& tag, const std::vector<std::string>& names);
