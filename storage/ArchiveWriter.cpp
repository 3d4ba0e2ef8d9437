/*
 * Appends values to a byte buffer in the little-endian encoding that ArchiveReader reads. No names
 * or types are stored, so the reading side must make the matching calls in the same order.
 */
#include "storage/ArchiveWriter.h"

#include <bit>
#include <utility>

ArchiveWriter::ArchiveWriter(size_t nReserve) { m_buffer.reserve(nReserve); }

// Clearing keeps the capacity, so a buffer handed back from an earlier use need not be allocated
// again.
ArchiveWriter::ArchiveWriter(std::vector<uint8_t>&& reuse, size_t nReserve) : m_buffer(std::move(reuse)) {
  m_buffer.clear();
  m_buffer.reserve(nReserve);
}

void ArchiveWriter::WriteU16(uint16_t value) {
  const uint8_t bytes[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
  WriteBytes(bytes, sizeof bytes);
}

void ArchiveWriter::WriteU32(uint32_t value) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  WriteBytes(bytes, sizeof bytes);
}

void ArchiveWriter::WriteI32(int32_t value) { WriteU32(static_cast<uint32_t>(value)); }

void ArchiveWriter::WriteFlag(bool value) { WriteU32(value ? 1 : 0); }

void ArchiveWriter::WriteText(const std::string& text) {
  const size_t n = text.size();
  // Length 254 takes one byte, 255 takes FF FF 00, and 65534 already takes the 32-bit form,
  // because FFFE as a 16-bit length is the mark ArchiveReader refuses.
  if (n < 0xFF) {
    m_buffer.push_back(static_cast<uint8_t>(n));
  } else if (n < 0xFFFE) {
    m_buffer.push_back(0xFF);
    WriteU16(static_cast<uint16_t>(n));
  } else {
    m_buffer.push_back(0xFF);
    WriteU16(0xFFFF);
    WriteU32(static_cast<uint32_t>(n));
  }
  WriteBytes(text.data(), n);
}

void ArchiveWriter::WriteDateTime(const OleDateTime& date) {
  WriteI32(date.m_status);
  // The double's bits are stored unchanged, low half first, so the value comes back exactly.
  const uint64_t bits = std::bit_cast<uint64_t>(date.m_dt);
  WriteU32(static_cast<uint32_t>(bits));
  WriteU32(static_cast<uint32_t>(bits >> 32));
}

void ArchiveWriter::WriteBytes(const void* pData, size_t nBytes) {
  if (nBytes == 0) return;
  // Copied in once: a resize would first fill the room with zeros.
  const auto* p = static_cast<const uint8_t*>(pData);
  m_buffer.insert(m_buffer.end(), p, p + nBytes);
}
