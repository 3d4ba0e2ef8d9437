#pragma once

#include <cstdint>
#include <istream>
#include <optional>

// What a sound server needs to play a WAV file's samples: their encoding
// and where they lie in the file.  Uncompressed samples only (integer PCM
// of 8, 16, 24 or 32 bits, or 32-bit float), as WAV_FORMAT_PCM, IEEE float
// or their WAVE_FORMAT_EXTENSIBLE forms.
struct WavFormat {
  enum class Encoding { unsigned8, signed16, signed24, signed32, float32 };
  Encoding eEncoding = Encoding::signed16;
  uint16_t nChannels = 0;
  uint32_t nSampleRate = 0;  // frames per second
  uint32_t nFrameBytes = 0;  // bytes of one frame: every channel's sample
  uint64_t nDataOffset = 0;  // the first sample's byte in the file
  uint64_t nDataBytes = 0;   // whole frames only
};

// The format of the RIFF/WAVE file in `in`, read from its chunk headers;
// nothing for a file that is not one, holds no samples, or holds samples
// in an encoding other than the above.  A data chunk that claims more than
// the file holds is cut to what is there, as writers that stream leave
// the size unset.  Reads only headers: the samples stay in the file.
std::optional<WavFormat> ReadWavFormat(std::istream& in);
