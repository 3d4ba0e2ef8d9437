#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/target/OleDateTime.h"

// Reads the encoding of ArchiveWriter from bytes that may be damaged or
// hostile.  Every read checks that its bytes are there before it touches
// them, a text is allocated only after its length has been found within the
// data, and the first failure sticks: every later read fails too, so a
// caller may read a whole record and test Failed() once.  The reader does
// not own the bytes; they must outlive it.
class ArchiveReader {
 public:
  ArchiveReader(const uint8_t* pData, size_t nSize) : m_pData(pData), m_nSize(nSize) {}

  bool ReadU16(uint16_t& value);
  bool ReadU32(uint32_t& value);
  bool ReadI32(int32_t& value);
  // A 32-bit flag.  Any value but 0 counts as set: what other writers
  // store for true is not always 1.
  bool ReadFlag(bool& value);
  // A length-prefixed text.  Fails when the length runs past the data, and
  // on the 0xFFFE mark of a 16-bit-character text, which these files never hold.
  bool ReadText(std::string& text);
  bool ReadDateTime(OleDateTime& date);
  // The next nBytes bytes in place, or nullptr when fewer remain.
  const uint8_t* ReadBlock(size_t nBytes);

  bool Failed() const { return m_bFailed; }
  size_t Position() const { return m_nPos; }
  size_t Remaining() const { return m_nSize - m_nPos; }

 private:
  bool ReadU8(uint8_t& value);

  const uint8_t* m_pData;  // first byte of the data
  size_t m_nSize;          // bytes of data
  size_t m_nPos = 0;       // bytes consumed
  bool m_bFailed = false;  // a read has failed; all later reads fail
};
