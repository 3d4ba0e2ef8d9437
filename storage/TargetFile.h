#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "storage/FileIo.h"

class ArchiveReader;
class ArchiveWriter;
class CTarget;
class IUserPrompts;

// The one target-file version this program writes and reads.
constexpr uint32_t TARGET_FILE_VERSION = 110;
// Size of a target file whose six texts are empty; each character of those
// texts adds one byte while the text is shorter than 255.
constexpr size_t TARGET_FILE_BASE_SIZE = 800148;
// Largest file taken for a target file.  A real one is a little over 800 KB;
// the limit keeps a huge or sparse file from exhausting memory.
constexpr size_t TARGET_FILE_MAX_BYTES = size_t{64} * 1024 * 1024;

enum class TargetFileStatus {
  ok,
  cannotOpen,     // missing, unreadable, not a regular file, or a link that leads to none
  notTargetFile,  // shorter than the header, or bytes 1..21 are not the tag
  badVersion,     // bytes 22..25 hold another version than TARGET_FILE_VERSION
  damaged,        // ends early, a text runs past the end, the ring index is outside
                  // the ring, or the stored file name is not a bare name
  linkOutside,    // a symbolic link that leads out of its folder (LinkPolicy::insideFolder)
};

struct TargetFileCheck {
  TargetFileStatus status = TargetFileStatus::ok;
  uint32_t nVersion = 0;  // the version at bytes 22..25, once the file is that long
};

// Appends every stored field of target in file order (the tag, the version,
// the saved views, the texts and settings, the statistics and the ring).
void WriteTarget(ArchiveWriter& ar, const CTarget& target);
// The whole file of target.
std::vector<uint8_t> EncodeTarget(const CTarget& target);

// Reads one target record.  Only a complete, well-formed record of version
// TARGET_FILE_VERSION is taken: then every stored field of target is
// replaced, the microseconds beside the ring become unknown, and the other
// fields keep their values.  On any other outcome target is left exactly as
// it was.  The tag itself is taken as it stands; a setting outside its
// SettingLimits is taken as the nearest limit; a flag that holds anything
// but 0 counts as set (and is written back as 1).
TargetFileStatus ReadTarget(ArchiveReader& ar, CTarget& target);

// Checks the bytes of a whole file the way ValidateTargetFile does (tag at
// bytes 1..21 whatever byte 0 holds, then the version at 22..25), then reads
// the record as ReadTarget does.  With pTarget null only checks; else fills
// *pTarget on ok only.  Side files are not read here.
TargetFileCheck ReadTargetBytes(const uint8_t* pData, size_t nSize, CTarget* pTarget);

// ---- Target files with their side files (SideFiles.h)
//
// Every function below that writes, reads or deletes a target file does the
// same with its side files: the text side file and the microsecond ring,
// named after the file the path stands for (FileBehind), so that a target
// file reached through a link inside its folder has its side files beside
// the file the link leads to.  The working folders' rule for links
// (LinkPolicy::insideFolder) holds for all of them unless a function says
// otherwise.

// The bytes of a target file and of its side files, made at one moment from
// one target, so that they can be written later or on another thread.
struct TargetFileBytes {
  std::vector<uint8_t> target;        // the target file
  std::vector<uint8_t> microseconds;  // the microsecond ring
  std::string text;                   // the text side file
  uint64_t nSnapshot = 0;             // orders the snapshots of the whole run (see SaveTargetFiles)
};
TargetFileBytes EncodeTargetFiles(const CTarget& target);
// The same into bytes, using the memory its buffers hold already.
void EncodeTargetFilesInto(const CTarget& target, TargetFileBytes& bytes);

// Writes the target file at path and then its side files, each one
// atomically (SaveFileAtomically).  The target file goes first: a process
// killed between the files leaves the new target file beside side files of
// the old one, which their ring state shows to be stale, so nothing read
// afterwards belongs to another state of the ring.  Saves of one path are
// made one at a time, and a save of an older snapshot than the last one
// written there writes nothing and succeeds (a checkpoint that a later
// write overtook).  False with the reason in error when a file could not
// be written; the files not yet written stay as they were.
bool SaveTargetFiles(const std::string& path, const TargetFileBytes& bytes, std::string& error);

// EncodeTargetFiles and SaveTargetFiles in one.
bool WriteTargetFile(const std::string& path, const CTarget& target, std::string& error);

// Deletes the target file at path and its side files.  A symbolic link at
// path is removed itself, and the files it leads to stay; failures are not
// reported.
void DeleteTargetFiles(const std::string& path);

// Reads the target file at path into target, checking it as ReadTargetBytes
// does, then its side files (absent, stale or damaged ones give defaults:
// the side settings and records, no e-mail outcome, microseconds unknown);
// shows nothing.  target changes only when the result is ok.  The file's
// bytes pass through scratch, which a caller reading many files reuses so
// that each read does not fault in a fresh 800 KB buffer.
TargetFileCheck ReadTargetFromFile(const std::string& path, CTarget& target,
                                   LinkPolicy links = LinkPolicy::insideFolder);
TargetFileCheck ReadTargetFromFile(const std::string& path, CTarget& target, std::vector<uint8_t>& scratch,
                                   LinkPolicy links = LinkPolicy::insideFolder);

// ReadTargetFromFile for a target that nothing else sees yet and that the
// caller drops unless the result is ok (a group's load): the ring and the
// microseconds are read from their files straight into target, before the
// rest of the record is checked, so that neither a zero fill nor a copy of
// 800 KB is paid per target.  On ok target holds what ReadTargetFromFile
// would give; on any other result its history is undefined.
TargetFileCheck ReadNewTargetFromFile(const std::string& path, CTarget& target,
                                      std::vector<uint8_t>& scratch);

// True when the file at path is a target file that can be read.  Otherwise
// tells the user why not (caption "FILE ERROR", no icon, OK) and answers
// false: "Could not open file:  <path>", "<path>\n\nIs not an Quillmere
// target file." (also for a short or damaged file), the version message, or
// LinkOutsideText for a link that leads out of its folder.
bool ValidateTargetFile(const std::string& path, IUserPrompts& prompts,
                        LinkPolicy links = LinkPolicy::follow);

// ValidateTargetFile and the read in one pass over the file: reads it and
// its side files into target when it is good, and then notes path in
// target.m_strSpecsFile, so that Add can tell the file the settings came
// from; else shows ValidateTargetFile's message and leaves target
// unchanged.  A path the user chose (Load Target, the command line) is
// followed through links by the kernel; Add reads its file in the targets
// folder with the working folders' rule.
bool LoadTargetFile(const std::string& path, CTarget& target, IUserPrompts& prompts,
                    LinkPolicy links = LinkPolicy::follow);

// The message for a target file at path that is a link out of its folder:
// "<path>\n\nIs a symbolic link that leads out of its folder, to <where>.
// Target files are read and written only inside their folder."
std::string LinkOutsideText(const std::string& path);
