#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/alerts/MailOutcome.h"
#include "engine/target/History.h"
#include "engine/target/SideSettings.h"

class CTarget;

// Files beside a target file.  The target file keeps its format byte for
// byte; what the program keeps beyond it lives in side files of the same
// base name (the target file's name without a final ".qtf"), each read
// when present, taken as defaults when absent, stale or damaged, and never
// able to cost the target file.  They are written by the same save as the
// target file and go wherever it goes (see TargetFile.h).
enum class SideFileKind {
  text,          // BASE.qts: the side settings and records, and the last e-mail's outcome
  microseconds,  // BASE.qtu: the microsecond round trip of every ring entry
  aggregates,    // BASE.qta: hourly aggregates of the history
};

// The path of the side file of kind that belongs to the target file at
// targetPath, in the same folder.
std::string SideFilePath(const std::string& targetPath, SideFileKind kind);

// What ties a side file to the target file it was written with: the ring's
// position and wrapped flag, the ping counts, the log-cleared date and the
// newest entry.  Every event, a cleared history and another target's file
// change it; a change of settings alone does not.  A side file whose tie
// differs from the target file's is stale (written before a crash
// interrupted the save, or beside another copy of the file) and its records
// are not taken.
struct RingTie {
  int32_t nPos = 0;              // m_nHistoryPos
  bool bWrapped = false;         // m_bHistoryWrapped
  uint32_t nTotalPings = 0;      // m_nTotalPings
  uint32_t nBadPings = 0;        // m_nBadPings
  int32_t nClearedStatus = 0;    // m_timeLogCleared.m_status
  uint64_t nClearedBits = 0;     // m_timeLogCleared.m_dt, as its bits
  HistoryEntry newest{0, 0, 0};  // the entry at NewestIndex()

  bool operator==(const RingTie& other) const;
};
RingTie RingTieOf(const CTarget& target);

// ---- The text side file (.qts)
//
// UTF-8 text, one "Key=Value" per line after the first line, which is
// SIDE_TEXT_TAG, a blank and the file's version.  The keys are those of
// VisitSideFields in its order, then the last e-mail's outcome (MailTime,
// MailSent, MailExitStatus, MailError) and RingState (the RingTie the
// records belong to).  Numbers are decimal, flags 0 or 1, texts escaped:
// "\\", "\n", "\r" and "\xHH" for other control characters and for bytes
// that are not UTF-8.  Lines with keys a newer version wrote are kept and
// written back after these, as they stand, as many as the file's limit
// leaves room for.

constexpr const char* SIDE_TEXT_TAG = "Quillmere Side File";
constexpr uint32_t SIDE_TEXT_VERSION = 1;
// Largest text side file taken; a larger one is damaged.
constexpr size_t SIDE_TEXT_MAX_BYTES = size_t{64} * 1024;

std::string EncodeSideText(const CTarget& target);

// What a text side file gives a target.
struct SideText {
  TargetSide side;        // settings in their limits; records, or their defaults
  MailOutcome lastMail;   // the last e-mail's outcome, or none
  bool bTagged = false;   // the file began with SIDE_TEXT_TAG and a version: it was read
  bool bRecords = false;  // its RingState matched: its records were taken (each still checked)
};

// Reads the bytes of a text side file.  Starts from the defaults; from a
// tagged file takes each setting brought into its limits (a value that is
// not a number keeps the default), each record that is a number within
// its range when RingState equals tie, the mail outcome, and the lines of
// unknown keys (into side.strKeptLines).  A file above
// SIDE_TEXT_MAX_BYTES, or without the tag, gives the defaults alone.
SideText DecodeSideText(std::string_view text, const RingTie& tie);

// ---- The microsecond ring (.qtu)
//
// Little-endian: the 8 bytes MICRO_MAGIC, the version (32 bits), the number
// of values (32 bits, HISTORY_SIZE), the RingTie (position, wrapped flag,
// total and bad pings as 32 bits each, the log-cleared status as 32 bits
// and date as 64 bits, the newest entry as its 8 file bytes), then the
// HISTORY_SIZE values of m_historyUs in ring order.

constexpr char MICRO_MAGIC[8] = {'Q', 'M', 'U', 'S', 'R', 'I', 'N', 'G'};
constexpr uint32_t MICRO_VERSION = 1;
constexpr size_t MICRO_HEADER_BYTES = 8 + 4 + 4 + 5 * 4 + 8 + 8;  // 52
constexpr size_t MICRO_FILE_BYTES = MICRO_HEADER_BYTES + sizeof(uint32_t) * HISTORY_SIZE;

std::vector<uint8_t> EncodeMicroseconds(const CTarget& target);
// The same into bytes, using the memory it holds already.
void EncodeMicrosecondsInto(const CTarget& target, std::vector<uint8_t>& bytes);

// True when header (MICRO_HEADER_BYTES of a .qtu file) is of this version,
// holds HISTORY_SIZE values and is tied to tie.
bool IsMicrosecondHeaderFor(const uint8_t* pHeader, size_t nSize, const RingTie& tie);

// Reads the .qtu file at path into values (HISTORY_SIZE of them) when it is
// whole, of this version and tied to tie; else fills values with
// RTT_US_UNKNOWN.  True when the file was taken.
bool ReadMicrosecondFile(const std::string& path, const RingTie& tie, uint32_t* pValues);

// Reads the .qts file at path (absent, unreadable, oversized or damaged:
// the defaults).
SideText ReadSideTextFile(const std::string& path, const RingTie& tie);
