#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/support/ScratchFolder.h"

// A PulseAudio server of the test's own with a null sink, reached through a
// private runtime folder (mode 0700), so that a test neither needs nor
// disturbs a desktop's sound server and hears no stream but its own.  Start
// points this process's XDG_RUNTIME_DIR and XDG_CONFIG_HOME at the server's
// folders (and drops PULSE_SERVER), so that sound libraries and pactl find
// it.  The server is a child that the kernel kills when the thread that
// started it ends, so that a test killed on a time-out leaves no server
// behind.  Qt-free.
class PrivateSoundServer {
 public:
  PrivateSoundServer();
  // Stops the server; its folders go with the object.
  ~PrivateSoundServer();
  PrivateSoundServer(const PrivateSoundServer&) = delete;
  PrivateSoundServer& operator=(const PrivateSoundServer&) = delete;

  // Starts the server and waits until pactl reaches it.  False, with the
  // reason in whyNot, when it cannot run here.
  bool Start(std::string& whyNot);
  // Streams now playing, one line each ("id sink client driver format").
  std::vector<std::string> SinkInputs() const;
  // Kills the server, as a crash or a restart of the desktop's would; Start
  // starts a new one in the same folders.
  void Stop();

 private:
  ScratchFolder m_folder;  // runtime and configuration folders, the log
  pid_t m_pid = -1;        // the server, -1 when not running
};

// The bytes of a WAV file (PCM, 16-bit, mono) holding a 440 Hz tone.
std::string ToneWav(int sampleRate, double seconds);
