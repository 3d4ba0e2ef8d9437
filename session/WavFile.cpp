/*
 * Finds where a WAV file's samples lie and how they are encoded by walking the RIFF chunks from
 * the front. Each chunk's size leads to the next header; a fmt chunk is checked and remembered,
 * and the first data chunk after it completes the answer. The stream is left wherever the last
 * read ended, so a caller must seek to nDataOffset before reading samples.
 */
#include "session/WavFile.h"

#include <array>
#include <cstring>

namespace {

constexpr uint16_t FORMAT_PCM = 1;
constexpr uint16_t FORMAT_FLOAT = 3;
constexpr uint16_t FORMAT_EXTENSIBLE = 0xFFFE;
// The most channels a PulseAudio stream takes, and its highest rate.
constexpr uint16_t MOST_CHANNELS = 32;
constexpr uint32_t HIGHEST_RATE = 384000;

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// Decides by the count of bytes received, so a read that stops at the end of the file is a
// failure.
bool ReadExactly(std::istream& in, uint8_t* p, size_t n) {
  in.read(reinterpret_cast<char*>(p), static_cast<std::streamsize>(n));
  return static_cast<size_t>(in.gcount()) == n;
}

// The encoding of a "fmt " chunk's fields; nothing for one not played.
std::optional<WavFormat::Encoding> EncodingOf(uint16_t format, uint16_t bits) {
  if (format == FORMAT_FLOAT) return bits == 32 ? std::optional(WavFormat::Encoding::float32) : std::nullopt;
  if (format != FORMAT_PCM) return std::nullopt;
  switch (bits) {
    case 8: return WavFormat::Encoding::unsigned8;
    case 16: return WavFormat::Encoding::signed16;
    case 24: return WavFormat::Encoding::signed24;
    case 32: return WavFormat::Encoding::signed32;
    default: return std::nullopt;
  }
}

}  // namespace

std::optional<WavFormat> ReadWavFormat(std::istream& in) {
  std::array<uint8_t, 12> riff{};
  if (!ReadExactly(in, riff.data(), riff.size())) return std::nullopt;
  if (std::memcmp(riff.data(), "RIFF", 4) != 0 || std::memcmp(riff.data() + 8, "WAVE", 4) != 0)
    return std::nullopt;
  // The file's real size bounds every chunk, whatever the chunks claim.
  in.seekg(0, std::ios::end);
  const auto fileEnd = static_cast<uint64_t>(in.tellg());
  uint64_t at = riff.size();
  std::optional<WavFormat> format;
  // Fewer than 8 bytes at the end cannot hold a chunk header and are ignored. Each round moves at
  // least 8 bytes on, so the walk ends even among empty chunks.
  while (at + 8 <= fileEnd) {
    in.clear();
    in.seekg(static_cast<std::streamoff>(at));
    std::array<uint8_t, 8> header{};
    if (!ReadExactly(in, header.data(), header.size())) return std::nullopt;
    const uint64_t body = at + header.size();
    const uint64_t size = Le32(header.data() + 4);
    if (std::memcmp(header.data(), "fmt ", 4) == 0) {
      std::array<uint8_t, 26> fmt{};  // the fields, and an extensible form's sub-format
      // A chunk of 16 to 25 bytes is read for its 16 plain fields only; one of 26 or more is read
      // up to the sub-format.
      if (size < 16 || !ReadExactly(in, fmt.data(), size >= fmt.size() ? fmt.size() : 16))
        return std::nullopt;
      uint16_t tag = Le16(fmt.data());
      if (tag == FORMAT_EXTENSIBLE) {
        if (size < fmt.size()) return std::nullopt;
        // The sub-format GUID of the extensible form begins with the plain format tag.
        tag = Le16(fmt.data() + 24);
      }
      const uint16_t channels = Le16(fmt.data() + 2);
      const uint32_t rate = Le32(fmt.data() + 4);
      const uint16_t blockAlign = Le16(fmt.data() + 12);
      const uint16_t bits = Le16(fmt.data() + 14);
      const std::optional<WavFormat::Encoding> encoding = EncodingOf(tag, bits);
      // Frames must be packed: 2 channels of 24 bits need a blockAlign of 2 * 3 = 6. This also
      // keeps the frame size above 0 for the remainder taken below.
      if (!encoding || channels == 0 || channels > MOST_CHANNELS || rate == 0 || rate > HIGHEST_RATE ||
          blockAlign != static_cast<uint32_t>(channels) * (bits / 8))
        return std::nullopt;
      format = WavFormat{*encoding, channels, rate, blockAlign, 0, 0};
    } else if (std::memcmp(header.data(), "data", 4) == 0) {
      if (!format) return std::nullopt;  // samples before their format
      // The loop's condition gives body <= fileEnd, so the subtraction cannot wrap.
      const uint64_t bytes = size <= fileEnd - body ? size : fileEnd - body;
      format->nDataOffset = body;
      // A cut-off last frame is dropped: 1003 bytes at 4 a frame become 1000.
      format->nDataBytes = bytes - bytes % format->nFrameBytes;
      if (format->nDataBytes == 0) return std::nullopt;
      return format;
    }
    // A chunk of 5 bytes puts the next header at body + 6. The sum is taken in 64 bits, so a
    // 32-bit size cannot wrap it.
    at = body + size + (size & 1);  // chunks are padded to an even length
  }
  return std::nullopt;
}
