#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/target/OleDateTime.h"

// Builds the bytes of a target or group file in memory: little-endian
// integers, length-prefixed 8-bit texts and 12-byte date/times, with no
// padding.  The whole file is assembled here and handed to the disk in one
// write, so encoding never costs a system call per field.
class ArchiveWriter {
 public:
  // nReserve: the expected size in bytes, to avoid regrowing the buffer.
  explicit ArchiveWriter(size_t nReserve = 0);
  // Writes into reuse, emptied first: memory it holds already is used again
  // rather than taken anew.
  ArchiveWriter(std::vector<uint8_t>&& reuse, size_t nReserve);

  void WriteU16(uint16_t value);
  void WriteU32(uint32_t value);
  void WriteI32(int32_t value);
  // A flag as a 32-bit word holding 0 or 1.
  void WriteFlag(bool value);
  // Length prefix (1 byte below 255; 0xFF + 16 bits below 65534; else
  // 0xFF, 0xFFFF + 32 bits), then the characters without a terminator.
  void WriteText(const std::string& text);
  // 32-bit status, then the OLE date as an 8-byte IEEE double.
  void WriteDateTime(const OleDateTime& date);
  // Raw bytes, copied as they stand.
  void WriteBytes(const void* pData, size_t nBytes);

  const std::vector<uint8_t>& Data() const { return m_buffer; }
  // Hands the bytes over; the writer is empty afterwards.
  std::vector<uint8_t> Release() { return std::move(m_buffer); }

 private:
  std::vector<uint8_t> m_buffer;  // the file so far
};
