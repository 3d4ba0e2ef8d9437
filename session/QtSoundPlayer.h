#pragma once

#include <QSoundEffect>
#include <memory>
#include <string>

#include "engine/alerts/SoundPlayer.h"

// Plays WAV files with Qt Multimedia's QSoundEffect, which streams them to
// the desktop's sound server (PulseAudio or PipeWire's PulseAudio service).
// Lives in the user-interface thread and uses its event loop: PlayAsync
// only starts the sound.
class QtSoundPlayer final : public ISoundPlayer {
 public:
  QtSoundPlayer();
  ~QtSoundPlayer() override;

  // Stops the sound still playing, if any, and starts path.  A missing or
  // unplayable file plays nothing and reports nothing.
  void PlayAsync(const std::string& path) override;

 private:
  std::unique_ptr<QSoundEffect> m_pEffect;  // the sound playing or last played, null before the first
};
