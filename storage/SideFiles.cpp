/*
 * Converts what is kept beside a target file to and from two side files: a line-based text of
 * settings, records and the last e-mail's outcome, and a binary file of microsecond values. Both
 * carry a RingTie, a snapshot of the target's history ring taken when they were encoded. On
 * reading, the caller passes the tie of the ring it now has; records and microseconds are taken
 * only when the two agree, while settings and the mail outcome are taken regardless. The helpers
 * for escaping, number parsing and range checks serve the text form, and each encoder must stay in
 * step with its decoder.
 */
#include "storage/SideFiles.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <limits>
#include <map>
#include <type_traits>

#include "engine/target/Target.h"
#include "storage/ArchiveReader.h"
#include "storage/ArchiveWriter.h"
#include "storage/FileIo.h"

namespace {

constexpr std::string_view TARGET_EXTENSION = ".qtf";
constexpr std::string_view UTF8_BOM = "\xEF\xBB\xBF";

// The keys beside those of VisitSideFields.
constexpr std::string_view MAIL_TIME = "MailTime";
constexpr std::string_view MAIL_SENT = "MailSent";
constexpr std::string_view MAIL_EXIT_STATUS = "MailExitStatus";
constexpr std::string_view MAIL_ERROR = "MailError";
constexpr std::string_view RING_STATE = "RingState";

// ---- Texts

// The length of the UTF-8 sequence at text[i], 0 when it is not a well-formed
// one (overlong forms, surrogates and code points above U+10FFFF are not).
size_t Utf8Length(std::string_view text, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  size_t n = 0;
  // Bounds for the second byte only, narrowed below for four lead bytes. E0 80 80 would be
  // overlong, so E0 needs at least A0; ED A0 80 would be the surrogate U+D800, so ED stops at 9F.
  // F0 starts at 90 for the same reason as E0, and F4 8F BF BF is U+10FFFF, the last code point.
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // Must come before the reads below, which would otherwise run past the end of a sequence that is
  // cut short.
  if (i + n > text.size()) return 0;
  if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
  for (size_t k = 2; k < n; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  }
  return n;
}

void AppendHexEscape(std::string& out, unsigned char c) {
  static const char DIGITS[] = "0123456789ABCDEF";
  out += "\\x";
  out += DIGITS[c >> 4];
  out += DIGITS[c & 15];
}

// A text as one line of UTF-8 that gives its bytes back exactly.
void AppendEscaped(std::string& out, std::string_view text) {
  // The step depends on the case: a well-formed sequence is copied whole, anything else moves on
  // one byte. After a malformed lead byte the next byte is therefore judged afresh: the bytes C3
  // 41 become \xC3 followed by a plain A.
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7F) {
      AppendHexEscape(out, c);
    } else if (c >= 0x80) {
      const size_t n = Utf8Length(text, i);
      if (n == 0) {
        AppendHexEscape(out, c);
      } else {
        out.append(text.substr(i, n));
        i += n;
        continue;
      }
    } else {
      out += static_cast<char>(c);
    }
    ++i;
  }
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Undoes AppendEscaped, and also takes lower-case hex digits. An unknown escape or one cut off at
// the end fails the whole text, and out then holds only the part decoded so far.
bool Unescape(std::string_view value, std::string& out) {
  out.clear();
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\') {
      out += value[i];
      continue;
    }
    if (++i == value.size()) return false;
    switch (value[i]) {
      case '\\': out += '\\'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 'x': {
        // Here i stands on the x, and both digits must lie inside the value. Exactly two are
        // taken, so a hex digit that follows as ordinary text is not swallowed.
        if (i + 2 >= value.size()) return false;
        const int high = HexDigit(value[i + 1]);
        const int low = HexDigit(value[i + 2]);
        if (high < 0 || low < 0) return false;
        out += static_cast<char>(high * 16 + low);
        i += 2;
        break;
      }
      default: return false;
    }
  }
  return true;
}

// ---- Numbers

// A decimal integer as sign and magnitude, so that any of the field types
// can be checked against its range without overflow.
struct ParsedInteger {
  bool bNegative = false;
  uint64_t nMagnitude = 0;
  bool bHuge = false;  // more than 64 bits of magnitude
};

bool ParseInteger(std::string_view text, ParsedInteger& out) {
  out = {};
  if (!text.empty() && text.front() == '-') {
    out.bNegative = true;
    text.remove_prefix(1);
  }
  // Also refuses a lone minus sign. The length cap counts leading zeros, so a long run of them is
  // refused even when the number itself is small.
  if (text.empty() || text.size() > 40) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tests for overflow before multiplying. With 1844674407370955161 so far, a digit 5 still fits
    // and gives the 64-bit maximum, while a 6 sets bHuge. From then on the magnitude stays as it
    // was and the remaining characters are only checked to be digits.
    if (out.nMagnitude > (std::numeric_limits<uint64_t>::max() - digit) / 10) {
      out.bHuge = true;
    } else if (!out.bHuge) {
      out.nMagnitude = out.nMagnitude * 10 + digit;
    }
  }
  // Makes "-0" a plain 0; otherwise IsBelow would put it under a lower bound of 0 and an unsigned
  // record would refuse it.
  if (out.nMagnitude == 0 && !out.bHuge) out.bNegative = false;
  return true;
}

// The range of a field: its type's, narrowed by its limits.  hi is never
// below 0 for the types and limits in use.
struct Range {
  int64_t lo;
  uint64_t hi;
};

template <class T>
Range RangeOf(const SettingLimits* pLimits) {
  // The low end is signed and the high end unsigned, so one Range can describe both a signed and
  // an unsigned 64-bit type.
  Range range{static_cast<int64_t>(std::numeric_limits<T>::min()),
              static_cast<uint64_t>(std::numeric_limits<T>::max())};
  if (pLimits != nullptr) {
    range.lo = std::max<int64_t>(range.lo, pLimits->nMin);
    // A negative nMax is raised to 0 before the cast, since as an unsigned number it would become
    // huge and limit nothing.
    range.hi = std::min<uint64_t>(range.hi, static_cast<uint64_t>(std::max(pLimits->nMax, 0)));
  }
  return range;
}

bool IsBelow(const ParsedInteger& v, int64_t lo) {
  if (!v.bNegative) return lo > 0 && v.nMagnitude < static_cast<uint64_t>(lo);
  if (v.bHuge) return true;
  if (lo >= 0) return true;
  // Gets the magnitude of lo without negating it directly, which would overflow for the smallest
  // 64-bit value. For lo = -128 this is 127 + 1 = 128, so -128 is within range and -129 is below
  // it.
  const uint64_t nLoMagnitude = static_cast<uint64_t>(-(lo + 1)) + 1;
  return v.nMagnitude > nLoMagnitude;
}

bool IsAbove(const ParsedInteger& v, uint64_t hi) { return !v.bNegative && (v.bHuge || v.nMagnitude > hi); }

template <class T>
T ValueOf(const ParsedInteger& v) {
  if (!v.bNegative) return static_cast<T>(v.nMagnitude);
  // The unsigned subtraction wraps to the two's complement pattern: a magnitude of 1 gives the
  // bits of -1, and 2^63 gives the smallest int64_t. Callers must have checked the range first, as
  // the casts would silently cut off a larger number.
  return static_cast<T>(static_cast<int64_t>(0 - v.nMagnitude));
}

// Takes text into value as a field of role with limits: a setting outside
// its range is brought to the nearer limit, a record outside it is refused.
// False, value unchanged, when refused or when text is not such a value.
template <class T>
bool TakeValue(std::string_view text, T& value, FieldRole role, const SettingLimits* pLimits) {
  if constexpr (std::is_same_v<T, std::string>) {
    // Decoded into a local string, because a failing Unescape leaves a partial result that must
    // not reach value.
    std::string decoded;
    if (!Unescape(text, decoded)) return false;
    value = std::move(decoded);
    return true;
  } else if constexpr (std::is_same_v<T, bool>) {
    ParsedInteger v;
    if (!ParseInteger(text, v)) return false;
    // Any non-zero number counts as true, so "2" and "-1" are taken as well as the "1" that
    // AppendValue writes. Role and limits play no part for flags or texts.
    value = v.nMagnitude != 0 || v.bHuge;
    return true;
  } else {
    static_assert(std::is_integral_v<T>, "a side field of a type the side file cannot hold");
    ParsedInteger v;
    if (!ParseInteger(text, v)) return false;
    const Range range = RangeOf<T>(pLimits);
    const bool bBelow = IsBelow(v, range.lo);
    const bool bAbove = IsAbove(v, range.hi);
    if (!bBelow && !bAbove) {
      value = ValueOf<T>(v);
      return true;
    }
    if (role != FieldRole::setting) return false;
    // With limits of 1 to 100, a setting of 500 becomes 100 and one of -5 becomes 1; a record with
    // the same text was refused above and keeps its old value.
    value = bBelow ? static_cast<T>(range.lo) : static_cast<T>(range.hi);
    return true;
  }
}

template <class T>
void AppendValue(std::string& out, const T& value) {
  if constexpr (std::is_same_v<T, std::string>) {
    AppendEscaped(out, value);
  } else if constexpr (std::is_same_v<T, bool>) {
    out += value ? '1' : '0';
  } else {
    static_assert(std::is_integral_v<T>, "a side field of a type the side file cannot hold");
    out += std::to_string(value);
  }
}

// ---- The ring state in text: nine numbers, the date's bits in hex.

std::string RingStateText(const RingTie& tie) {
  char bits[17];
  static const char DIGITS[] = "0123456789abcdef";
  // Takes four bits at a time from the top, with shifts of 60, 56 and so on down to 0. Leading
  // zeros stay, as ParseRingState insists on exactly 16 digits: 0x10 is written as
  // 0000000000000010.
  for (int i = 0; i < 16; ++i) bits[i] = DIGITS[(tie.nClearedBits >> (60 - 4 * i)) & 15];
  bits[16] = '\0';
  return std::to_string(tie.nPos) + " " + (tie.bWrapped ? "1" : "0") + " " + std::to_string(tie.nTotalPings) +
         " " + std::to_string(tie.nBadPings) + " " + std::to_string(tie.nClearedStatus) + " " + bits + " " +
         std::to_string(tie.newest.wEvent) + " " + std::to_string(tie.newest.tTime) + " " +
         std::to_string(tie.newest.wValue);
}

template <class T>
bool ParseWhole(std::string_view text, T& value, int base = 10) {
  // The number has to fill the text: from_chars stops at the first character that does not belong,
  // and p == end then refuses "12x". It also takes no leading blank or plus sign, and reports a
  // number too large for T as an error.
  const char* const end = text.data() + text.size();
  const auto [p, ec] = std::from_chars(text.data(), end, value, base);
  return ec == std::errc() && p == end && !text.empty();
}

bool ParseRingState(std::string_view text, RingTie& tie) {
  std::string_view parts[9];
  // Cuts at single blanks. With too few numbers the last parts stay empty and ParseWhole refuses
  // them, as it does the empty part between two blanks in a row; text left after the ninth part is
  // refused below.
  for (std::string_view& part : parts) {
    const size_t blank = text.find(' ');
    part = text.substr(0, blank);
    text = blank == std::string_view::npos ? std::string_view() : text.substr(blank + 1);
  }
  if (!text.empty()) return false;
  uint32_t nWrapped = 0;
  uint16_t wEvent = 0;
  int32_t tTime = 0;
  uint16_t wValue = 0;
  // The numbers are parsed straight into tie, and the chain stops at the first bad one. After a
  // false result tie is partly filled and must not be used.
  const bool bOk = ParseWhole(parts[0], tie.nPos) && ParseWhole(parts[1], nWrapped) && nWrapped <= 1 &&
                   ParseWhole(parts[2], tie.nTotalPings) && ParseWhole(parts[3], tie.nBadPings) &&
                   ParseWhole(parts[4], tie.nClearedStatus) && parts[5].size() == 16 &&
                   ParseWhole(parts[5], tie.nClearedBits, 16) && ParseWhole(parts[6], wEvent) &&
                   ParseWhole(parts[7], tTime) && ParseWhole(parts[8], wValue);
  tie.bWrapped = nWrapped == 1;
  tie.newest = {wEvent, tTime, wValue};
  return bOk;
}

// ---- The microsecond ring's header

void WriteTie(ArchiveWriter& ar, const RingTie& tie) {
  // The order and widths here are the file format and must match ReadTie, which takes the 64
  // cleared bits as two halves, low one first.
  ar.WriteI32(tie.nPos);
  ar.WriteU32(tie.bWrapped ? 1 : 0);
  ar.WriteU32(tie.nTotalPings);
  ar.WriteU32(tie.nBadPings);
  ar.WriteI32(tie.nClearedStatus);
  ar.WriteU32(static_cast<uint32_t>(tie.nClearedBits));
  ar.WriteU32(static_cast<uint32_t>(tie.nClearedBits >> 32));
  ar.WriteU16(tie.newest.wEvent);
  ar.WriteI32(tie.newest.tTime);
  ar.WriteU16(tie.newest.wValue);
}

bool ReadTie(ArchiveReader& ar, RingTie& tie) {
  uint32_t nWrapped = 0;
  uint32_t nLow = 0;
  uint32_t nHigh = 0;
  uint16_t wEvent = 0;
  int32_t tTime = 0;
  uint16_t wValue = 0;
  ar.ReadI32(tie.nPos);
  ar.ReadU32(nWrapped);
  ar.ReadU32(tie.nTotalPings);
  ar.ReadU32(tie.nBadPings);
  ar.ReadI32(tie.nClearedStatus);
  ar.ReadU32(nLow);
  ar.ReadU32(nHigh);
  ar.ReadU16(wEvent);
  ar.ReadI32(tTime);
  ar.ReadU16(wValue);
  tie.bWrapped = nWrapped != 0;
  tie.nClearedBits = static_cast<uint64_t>(nHigh) << 32 | nLow;
  tie.newest = {wEvent, tTime, wValue};
  // Failure is asked for once, after the last read, and covers the reads above. A wrapped flag
  // other than 0 or 1 is taken as damage.
  return !ar.Failed() && nWrapped <= 1;
}

}  // namespace

std::string SideFilePath(const std::string& targetPath, SideFileKind kind) {
  // "dir/a.qtf" gives "dir/a.qts" for the text file. The extension is matched with its case, so
  // "dir/a.QTF" keeps it and gives "dir/a.QTF.qts".
  std::string base = targetPath;
  const size_t slash = base.find_last_of('/');
  const size_t nNameAt = slash == std::string::npos ? 0 : slash + 1;
  // "x/.qtf" has the base "x/.qtf": the name would be empty without it.
  if (base.size() - nNameAt > TARGET_EXTENSION.size() && base.ends_with(TARGET_EXTENSION)) {
    base.resize(base.size() - TARGET_EXTENSION.size());
  }
  switch (kind) {
    case SideFileKind::text: return base + ".qts";
    case SideFileKind::microseconds: return base + ".qtu";
    case SideFileKind::aggregates: return base + ".qta";
  }
  return base;
}

// A new member of RingTie has to be added here too, or side files that differ in it would pass as
// matching. The cleared time is compared as bits, so it matches only when it is exactly the same.
bool RingTie::operator==(const RingTie& other) const {
  return nPos == other.nPos && bWrapped == other.bWrapped && nTotalPings == other.nTotalPings &&
         nBadPings == other.nBadPings && nClearedStatus == other.nClearedStatus &&
         nClearedBits == other.nClearedBits && newest.wEvent == other.newest.wEvent &&
         newest.tTime == other.newest.tTime && newest.wValue == other.newest.wValue;
}

RingTie RingTieOf(const CTarget& t) {
  RingTie tie;
  tie.nPos = t.m_nHistoryPos;
  tie.bWrapped = t.m_bHistoryWrapped;
  tie.nTotalPings = t.m_nTotalPings;
  tie.nBadPings = t.m_nBadPings;
  tie.nClearedStatus = t.m_timeLogCleared.m_status;
  tie.nClearedBits = std::bit_cast<uint64_t>(t.m_timeLogCleared.m_dt);
  // A position outside the ring is never read from a file; guard all the same.
  const int32_t nNewest =
      t.m_nHistoryPos > 0 && t.m_nHistoryPos <= HISTORY_SIZE ? t.m_nHistoryPos - 1 : HISTORY_SIZE - 1;
  // The newest entry lies just before the position: position 5 gives slot 4, and position 0 gives
  // the last slot. On a ring not yet filled this is simply what that slot holds, which serves the
  // comparison as well.
  tie.newest = t.m_history[static_cast<size_t>(nNewest)];
  return tie;
}

std::string EncodeSideText(const CTarget& t) {
  std::string out = std::string(SIDE_TEXT_TAG) + " " + std::to_string(SIDE_TEXT_VERSION) + "\n";
  // DecodeSideText goes through the same visitor, so a field added there is both written and read
  // without a change here. The program's own lines come first, so that the size limit can cut only
  // the kept ones.
  VisitSideFields([&](const auto& field) {
    out += field.key;
    out += '=';
    AppendValue(out, t.m_side.*field.pMember);
    out += '\n';
  });
  const auto line = [&](std::string_view key, const auto& value) {
    out += key;
    out += '=';
    AppendValue(out, value);
    out += '\n';
  };
  line(MAIL_TIME, t.m_lastMail.tTime);
  line(MAIL_SENT, t.m_lastMail.bSent);
  line(MAIL_EXIT_STATUS, t.m_lastMail.nExitStatus);
  line(MAIL_ERROR, t.m_lastMail.strError);
  out += std::string(RING_STATE) + "=" + RingStateText(RingTieOf(t)) + "\n";
  // The kept lines, as many whole ones as the file can hold: a file above
  // the limit would be read as damaged, the program's own lines with it.
  std::string_view kept = t.m_side.strKeptLines;
  while (!kept.empty()) {
    const size_t end = kept.find('\n');
    const std::string_view keptLine = kept.substr(0, end);
    // The 1 is for the line end added below. The first line that does not fit ends the loop, so
    // shorter lines after it are dropped too and the kept ones stay an unbroken run from the
    // start.
    if (out.size() + keptLine.size() + 1 > SIDE_TEXT_MAX_BYTES) break;
    out.append(keptLine);
    out += '\n';
    kept = end == std::string_view::npos ? std::string_view() : kept.substr(end + 1);
  }
  return out;
}

SideText DecodeSideText(std::string_view text, const RingTie& tie) {
  SideText result;
  if (text.size() > SIDE_TEXT_MAX_BYTES) return result;
  if (text.starts_with(UTF8_BOM)) text.remove_prefix(UTF8_BOM.size());

  // The lines, without their line ends; the first is the tag and version.
  std::vector<std::string_view> lines;
  // A last line without a line end still counts. The lines are views into text, as are the keys
  // and values taken from them below, so its bytes must stay in place until decoding is done.
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view lineText = text.substr(0, end);
    // Line ends of another system; no value this file holds ends in a raw
    // CR (its texts are escaped), so every one goes, and a kept line reads
    // back as it is written.
    while (lineText.ends_with('\r')) lineText.remove_suffix(1);
    lines.push_back(lineText);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  const std::string tagged = std::string(SIDE_TEXT_TAG) + " ";
  uint32_t nVersion = 0;
  if (lines.empty() || !lines[0].starts_with(tagged) ||
      !ParseWhole(lines[0].substr(tagged.size()), nVersion) || nVersion == 0) {
    return result;
  }
  result.bTagged = true;

  std::map<std::string_view, bool> known{
      {MAIL_TIME, true}, {MAIL_SENT, true}, {MAIL_EXIT_STATUS, true}, {MAIL_ERROR, true}, {RING_STATE, true}};
  // Record keys count as known even if their values are refused later. Otherwise a stale record
  // would land among the kept lines and be written again beside the program's own line.
  VisitSideFields([&](const auto& field) { known[field.key] = true; });
  // The first value of each key; a repeated key is passed over.
  std::map<std::string_view, std::string_view> values;
  for (size_t i = 1; i < lines.size(); ++i) {
    const size_t equals = lines[i].find('=');
    // Lines with no equals sign or with an empty key are not kept, so they vanish at the next
    // write.
    if (equals == 0 || equals == std::string_view::npos) continue;
    const std::string_view key = lines[i].substr(0, equals);
    // Of "A=1" and then "A=2", the first wins. For an unknown key this also means that only its
    // first line is kept.
    if (!values.emplace(key, lines[i].substr(equals + 1)).second) continue;
    if (!known.contains(key)) {
      result.side.strKeptLines.append(lines[i]);
      result.side.strKeptLines += '\n';
    }
  }
  const auto valueOf = [&](std::string_view key, std::string_view& value) {
    const auto it = values.find(key);
    if (it == values.end()) return false;
    value = it->second;
    return true;
  };

  RingTie stored;
  std::string_view ringState;
  // A missing, malformed or differing ring state all lead to the same outcome: the records are
  // skipped and the settings below are still read.
  result.bRecords = valueOf(RING_STATE, ringState) && ParseRingState(ringState, stored) && stored == tie;
  VisitSideFields([&](const auto& field) {
    std::string_view value;
    if (field.role == FieldRole::record && !result.bRecords) return;
    // The result of TakeValue is not needed: a refused value leaves the member at the default it
    // has in a new SideText.
    if (valueOf(field.key, value)) TakeValue(value, result.side.*field.pMember, field.role, field.pLimits);
  });

  // The outcome of an e-mail stays true whatever happened to the ring since.
  std::string_view value;
  MailOutcome& mail = result.lastMail;
  // Read as records without limits, so a number that does not fit its member's type is refused,
  // not clamped. Each of the four stands alone, and a bad one does not discard the others.
  if (valueOf(MAIL_TIME, value)) TakeValue(value, mail.tTime, FieldRole::record, nullptr);
  if (valueOf(MAIL_SENT, value)) TakeValue(value, mail.bSent, FieldRole::record, nullptr);
  if (valueOf(MAIL_EXIT_STATUS, value)) TakeValue(value, mail.nExitStatus, FieldRole::record, nullptr);
  if (valueOf(MAIL_ERROR, value)) TakeValue(value, mail.strError, FieldRole::record, nullptr);
  return result;
}

std::vector<uint8_t> EncodeMicroseconds(const CTarget& t) {
  std::vector<uint8_t> bytes;
  EncodeMicrosecondsInto(t, bytes);
  return bytes;
}

void EncodeMicrosecondsInto(const CTarget& t, std::vector<uint8_t>& bytes) {
  // The caller's buffer moves into the writer and comes back through Release at the end, so a
  // caller encoding many targets can pass the same vector each time. Its former contents are not
  // kept.
  ArchiveWriter ar(std::move(bytes), MICRO_FILE_BYTES);
  ar.WriteBytes(MICRO_MAGIC, sizeof MICRO_MAGIC);
  ar.WriteU32(MICRO_VERSION);
  ar.WriteU32(HISTORY_SIZE);
  WriteTie(ar, RingTieOf(t));
  // The file holds the values in little-endian order, so on such a machine the array can be
  // written as one block; elsewhere each value goes through the writer.
  if constexpr (std::endian::native == std::endian::little) {
    ar.WriteBytes(t.m_historyUs.data(), sizeof t.m_historyUs);
  } else {
    for (const uint32_t us : t.m_historyUs) ar.WriteU32(us);
  }
  bytes = ar.Release();
}

bool IsMicrosecondHeaderFor(const uint8_t* pHeader, size_t nSize, const RingTie& tie) {
  // The size is compared first, so that memcmp and the subtraction below have enough bytes to work
  // on.
  if (nSize != MICRO_HEADER_BYTES || std::memcmp(pHeader, MICRO_MAGIC, sizeof MICRO_MAGIC) != 0) return false;
  ArchiveReader ar(pHeader + sizeof MICRO_MAGIC, nSize - sizeof MICRO_MAGIC);
  uint32_t nVersion = 0;
  uint32_t nCount = 0;
  RingTie stored;
  ar.ReadU32(nVersion);
  ar.ReadU32(nCount);
  // ReadTie must stay in this condition, as its check for a failed archive also covers the version
  // and count read just before it. A file made for another ring size is refused by nCount.
  return ReadTie(ar, stored) && nVersion == MICRO_VERSION && nCount == HISTORY_SIZE && stored == tie;
}

bool ReadMicrosecondFile(const std::string& path, const RingTie& tie, uint32_t* pValues) {
  // The values are read directly into pValues, which must have room for HISTORY_SIZE entries,
  // before the header has been judged. Until this function returns they may belong to another
  // ring.
  std::vector<uint8_t> header;
  bool bValuesRead = false;
  const FileReadStatus read =
      ReadFileBytesWithTail(path, MICRO_FILE_BYTES, header, reinterpret_cast<uint8_t*>(pValues),
                            sizeof(uint32_t) * HISTORY_SIZE, bValuesRead, LinkPolicy::insideFolder);
  if (read == FileReadStatus::ok && bValuesRead &&
      IsMicrosecondHeaderFor(header.data(), header.size(), tie)) {
    if constexpr (std::endian::native != std::endian::little) {
      for (int i = 0; i < HISTORY_SIZE; ++i) {
        const uint32_t v = pValues[i];
        // Reverses the four bytes for a big-endian machine: 0x11223344 becomes 0x44332211.
        pValues[i] = (v >> 24) | ((v >> 8) & 0xFF00U) | ((v << 8) & 0xFF0000U) | (v << 24);
      }
    }
    return true;
  }
  // Overwrites whatever the read left behind, so that after a failure the caller finds every value
  // unknown and not a mixture.
  std::fill(pValues, pValues + HISTORY_SIZE, RTT_US_UNKNOWN);
  return false;
}

SideText ReadSideTextFile(const std::string& path, const RingTie& tie) {
  std::vector<uint8_t> bytes;
  const FileReadStatus read = ReadFileBytes(path, SIDE_TEXT_MAX_BYTES, bytes, LinkPolicy::insideFolder);
  // A file that cannot be read gives the same result as a text without a valid tag line.
  if (read != FileReadStatus::ok) return SideText{};
  return DecodeSideText(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), tie);
}
