#pragma once

#include <string>

// Plays a WAV file without waiting for it.  A new sound replaces one still
// playing; a missing or unplayable file is silently ignored.
class ISoundPlayer {
 public:
  virtual ~ISoundPlayer() = default;
  virtual void PlayAsync(const std::string& path) = 0;
};
