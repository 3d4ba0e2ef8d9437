#pragma once

#include <string>

// Plays a WAV file without waiting for it.  Every sound is heard: one that
// comes while others play is mixed with them, and none plays twice; a
// missing or unplayable file is silently ignored.
class ISoundPlayer {
 public:
  virtual ~ISoundPlayer() = default;
  virtual void PlayAsync(const std::string& path) = 0;
};
