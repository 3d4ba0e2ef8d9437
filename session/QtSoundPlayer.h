#pragma once

#include <QObject>
#include <string>

#include "engine/alerts/SoundPlayer.h"

// Plays WAV files with Qt Multimedia's QSoundEffect, which streams them to
// the desktop's sound server (PulseAudio or PipeWire's PulseAudio service).
// Lives in the thread of its event loop: PlayAsync only starts the sound.
//
// Every sound is heard: targets that enter failure mode together start
// their sounds within microseconds of each other, so a new sound never
// stops one still playing; they play at once, mixed by the sound server,
// each exactly once.
class QtSoundPlayer final : public ISoundPlayer {
 public:
  QtSoundPlayer();
  ~QtSoundPlayer() override;

  QtSoundPlayer(const QtSoundPlayer&) = delete;
  QtSoundPlayer& operator=(const QtSoundPlayer&) = delete;

  // Starts path beside the sounds still playing.  A missing or unplayable
  // file plays nothing and reports nothing.
  void PlayAsync(const std::string& path) override;

  // Sounds started and not yet ended (or found unplayable).
  int Playing() const;

 private:
  QObject m_effects;  // parent of one QSoundEffect per sound that has not ended
};
