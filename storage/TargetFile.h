#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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
  cannotOpen,     // missing, unreadable, not a regular file, or a symbolic link
  notTargetFile,  // shorter than the header, or bytes 1..21 are not the tag
  badVersion,     // bytes 22..25 hold another version than TARGET_FILE_VERSION
  damaged,        // ends early, a text runs past the end, a flag is not 0 or 1, the ring
                  // index is outside the ring, or the stored file name is not a bare name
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
// replaced and the others keep their values.  On any other outcome target
// is left exactly as it was.  The tag itself is taken as it stands; a
// setting outside its SettingLimits is taken as the nearest limit.
TargetFileStatus ReadTarget(ArchiveReader& ar, CTarget& target);

// Checks the bytes of a whole file the way ValidateTargetFile does (tag at
// bytes 1..21 whatever byte 0 holds, then the version at 22..25), then reads
// the record.  With pTarget null only checks; else fills *pTarget on ok only.
TargetFileCheck ReadTargetBytes(const uint8_t* pData, size_t nSize, CTarget* pTarget);

// Writes target to path atomically (see SaveFileAtomically); false with the
// reason in error when the file could not be written, the old file intact.
// A symbolic link at path is refused, never followed or replaced.
bool WriteTargetFile(const std::string& path, const CTarget& target, std::string& error);

// Reads the file at path into target, checking it as ReadTargetBytes does;
// shows nothing.  A symbolic link at path counts as a file that cannot be
// opened.  target changes only when the result is ok.  The file's
// bytes pass through scratch, which a caller reading many files reuses so
// that each read does not fault in a fresh 800 KB buffer.
TargetFileCheck ReadTargetFromFile(const std::string& path, CTarget& target);
TargetFileCheck ReadTargetFromFile(const std::string& path, CTarget& target, std::vector<uint8_t>& scratch);

// ReadTargetFromFile for a target that nothing else sees yet and that the
// caller drops unless the result is ok (a group's load): the ring is read
// from the file straight into target's history, before the rest of the
// record is checked, so that neither a zero fill nor a copy of 800 KB is
// paid per target.  On ok target holds what ReadTargetFromFile would give;
// on any other result its history is undefined.
TargetFileCheck ReadNewTargetFromFile(const std::string& path, CTarget& target,
                                      std::vector<uint8_t>& scratch);

// True when the file at path is a target file that can be read.  Otherwise
// tells the user why not (caption "FILE ERROR", no icon, OK) and answers
// false: "Could not open file:  <path>", "<path>\n\nIs not an Quillmere
// target file." (also for a short or damaged file), or the version message.
bool ValidateTargetFile(const std::string& path, IUserPrompts& prompts);

// ValidateTargetFile and the read in one pass over the file: reads it into
// target when it is good, and then notes path in target.m_strSpecsFile, so
// that Add can tell the file the settings came from; else shows
// ValidateTargetFile's message and leaves target unchanged.  For Add and for
// Load Target of the properties dialog.
bool LoadTargetFile(const std::string& path, CTarget& target, IUserPrompts& prompts);
