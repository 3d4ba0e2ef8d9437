/*
 * Turns stored bytes into UTF-8, choosing the encoding for the text as a whole: a single malformed
 * sequence makes every byte decode as Windows-1252, even where other parts are well-formed UTF-8.
 */
#include "engine/target/StoredText.h"

#include <cstdint>

namespace {

// Code points of the bytes 0x80..0x9F in Windows-1252; the five bytes the
// code page leaves unassigned stand for themselves.
constexpr char16_t CP1252_HIGH[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Has no four-byte form, so cp must stay below 0x10000; the callers pass at most 0x2122. Example:
// 0x20AC becomes E2 82 AC.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

bool IsValidUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<uint8_t>(text[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    int extra = 0;
    uint32_t cp = 0;
    // Smallest code point that needs this length; C0 80 decodes to 0, below 0x80, and is refused
    // as overlong.
    uint32_t least = 0;
    if ((b & 0xE0) == 0xC0) {
      extra = 1, cp = b & 0x1F, least = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      extra = 2, cp = b & 0x0F, least = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      extra = 3, cp = b & 0x07, least = 0x10000;
    } else {
      return false;
    }
    // Subtracting cannot wrap because i < size; E2 82 at the end leaves 2 bytes, not more than
    // extra = 2, so it fails.
    if (text.size() - i <= static_cast<size_t>(extra)) return false;  // cut short
    for (int k = 1; k <= extra; ++k) {
      const auto c = static_cast<uint8_t>(text[i + static_cast<size_t>(k)]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += static_cast<size_t>(extra) + 1;
  }
  return true;
}

std::string StoredTextToUtf8(std::string_view stored) {
  if (IsValidUtf8(stored)) return std::string(stored);
  std::string out;
  // Only an estimate: 0x80 alone grows to three bytes, and the string then reallocates as needed.
  out.reserve(stored.size() * 2);
  for (const char ch : stored) {
    const auto b = static_cast<uint8_t>(ch);
    if (b >= 0x80 && b < 0xA0) {
      AppendUtf8(out, CP1252_HIGH[b - 0x80]);
    } else {
      // Outside 0x80..0x9F the byte equals its code point: E9 becomes C3 A9.
      AppendUtf8(out, b);
    }
  }
  return out;
}
