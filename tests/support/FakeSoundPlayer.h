#pragma once

#include <string>
#include <vector>

#include "engine/alerts/SoundPlayer.h"

// Plays nothing and remembers every sound it was asked to play.
class FakeSoundPlayer final : public ISoundPlayer {
 public:
  void PlayAsync(const std::string& path) override { m_played.push_back(path); }

  std::vector<std::string> m_played;  // the paths asked for, in order
};
