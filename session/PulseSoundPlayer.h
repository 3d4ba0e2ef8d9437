#pragma once

#include <memory>
#include <string>

#include "engine/alerts/SoundPlayer.h"

// Plays WAV files on the desktop's sound server (PulseAudio, or PipeWire's
// PulseAudio service) through libpulse: one connection to the server, made
// at the first sound, and one stream per sound.  libpulse's own thread
// reads the files and feeds the streams, so PlayAsync only hands the path
// over and never waits.
//
// Every sound is heard: targets that enter failure mode together start
// their sounds within microseconds of each other, so a new sound never
// stops one still playing; each is a stream of its own, mixed by the sound
// server, played once.  A missing or unplayable file, or no sound server,
// plays nothing and reports nothing; a server that went away is connected
// to again at the next sound.
class PulseSoundPlayer final : public ISoundPlayer {
 public:
  PulseSoundPlayer();
  // Stops the sounds still playing and closes the connection.
  ~PulseSoundPlayer() override;

  PulseSoundPlayer(const PulseSoundPlayer&) = delete;
  PulseSoundPlayer& operator=(const PulseSoundPlayer&) = delete;

  // Starts path beside the sounds still playing.
  void PlayAsync(const std::string& path) override;

  // Sounds started and not yet ended (or found unplayable).
  int Playing() const;

 private:
  struct Connection;
  std::unique_ptr<Connection> m_connection;
};
