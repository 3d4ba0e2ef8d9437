/*
 * Decodes little-endian values from borrowed bytes, in the order in which they were written. The
 * typed reads all draw their bytes through ReadBlock, which checks the bounds and moves the
 * position. A typed read that fails leaves the caller's value as it was, though the position may
 * already have passed its first parts.
 */
#include "storage/ArchiveReader.h"

#include <bit>

const uint8_t* ArchiveReader::ReadBlock(size_t nBytes) {
  // Compared with what remains, because m_nPos + nBytes could wrap for a huge length.
  if (m_bFailed || nBytes > Remaining()) {
    m_bFailed = true;
    return nullptr;
  }
  const uint8_t* p = m_pData + m_nPos;
  m_nPos += nBytes;
  return p;
}

bool ArchiveReader::ReadU8(uint8_t& value) {
  const uint8_t* p = ReadBlock(1);
  if (p == nullptr) return false;
  value = p[0];
  return true;
}

bool ArchiveReader::ReadU16(uint16_t& value) {
  const uint8_t* p = ReadBlock(2);
  if (p == nullptr) return false;
  value = static_cast<uint16_t>(p[0] | (p[1] << 8));
  return true;
}

bool ArchiveReader::ReadU32(uint32_t& value) {
  const uint8_t* p = ReadBlock(4);
  if (p == nullptr) return false;
  value = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
          (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
  return true;
}

bool ArchiveReader::ReadI32(int32_t& value) {
  uint32_t u = 0;
  if (!ReadU32(u)) return false;
  value = static_cast<int32_t>(u);
  return true;
}

bool ArchiveReader::ReadFlag(bool& value) {
  uint32_t u = 0;
  if (!ReadU32(u)) return false;
  value = u != 0;
  return true;
}

// A length below 255 is one byte; 300 is stored as FF 2C 01, and FF FF FF announces a 32-bit
// length.
bool ArchiveReader::ReadText(std::string& text) {
  uint8_t b = 0;
  if (!ReadU8(b)) return false;
  size_t n = b;
  if (b == 0xFF) {
    uint16_t w = 0;
    if (!ReadU16(w)) return false;
    n = w;
    if (w == 0xFFFE) {
      // Set by hand, since the bytes of the mark itself were read without failure.
      m_bFailed = true;
      return false;
    }
    if (w == 0xFFFF) {
      uint32_t dw = 0;
      if (!ReadU32(dw)) return false;
      n = dw;
    }
  }
  const uint8_t* p = ReadBlock(n);
  if (p == nullptr) return false;
  text.assign(reinterpret_cast<const char*>(p), n);
  return true;
}

bool ArchiveReader::ReadDateTime(OleDateTime& date) {
  int32_t status = 0;
  uint32_t low = 0;
  uint32_t high = 0;
  if (!ReadI32(status) || !ReadU32(low) || !ReadU32(high)) return false;
  date.m_status = status;
  date.m_dt = std::bit_cast<double>(static_cast<uint64_t>(high) << 32 | low);
  return true;
}
