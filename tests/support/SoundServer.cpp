/*
 * Runs a PulseAudio server private to the test, and makes the WAV data to play on it. Start points
 * this process's environment at folders of its own, forks the server and then asks it through
 * pactl until it answers; since the environment is inherited, the server and each later pactl find
 * the same socket. Those variables stay set after the server has stopped.
 */
#include "tests/support/SoundServer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "tests/support/ChildProcess.h"

namespace {

bool IsOnPath(const char* program) {
  // The name goes unquoted into a shell command, so pass plain program names.
  return RunProgram({"sh", "-c", std::string("command -v ") + program + " >/dev/null"}) == 0;
}

void AppendLe(std::string& out, uint32_t value, int nBytes) {
  // Lowest byte first: 44100 is 0xAC44, which in 4 bytes comes out as 44 AC 00 00.
  for (int i = 0; i < nBytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}  // namespace

PrivateSoundServer::PrivateSoundServer() : m_folder("sound") {}

PrivateSoundServer::~PrivateSoundServer() { Stop(); }

bool PrivateSoundServer::Start(std::string& whyNot) {
  if (m_folder.Path().empty()) {
    whyNot = "cannot create a temporary folder";
    return false;
  }
  if (!IsOnPath("pulseaudio") || !IsOnPath("pactl")) {
    whyNot = "pulseaudio or pactl is not installed (Debian packages pulseaudio, pulseaudio-utils)";
    return false;
  }
  // The server and this process (the sound library, pactl) meet through these.
  const std::string run = m_folder.File("run");
  const std::string config = m_folder.File("config");
  mkdir(run.c_str(), 0700);
  mkdir(config.c_str(), 0700);
  setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  // A server named here would take precedence over the private one.
  unsetenv("PULSE_SERVER");

  const std::string log = m_folder.File("pulseaudio.log");
  const pid_t pid = fork();
  if (pid < 0) {
    whyNot = "cannot fork the sound server";
    return false;
  }
  if (pid == 0) {
    // Has the kernel kill the server when the thread that forked it ends, even if no destructor
    // runs.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    const int in = open("/dev/null", O_RDONLY);
    const int err = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in >= 0) dup2(in, STDIN_FILENO);
    if (in >= 0) dup2(in, STDOUT_FILENO);
    if (err >= 0) dup2(err, STDERR_FILENO);
    execlp("pulseaudio", "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit", "-L",
           "module-null-sink sink_name=null", "-L", "module-native-protocol-unix",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  m_pid = pid;
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < giveUp) {
    int status = 0;
    if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
      m_pid = -1;
      break;
    }
    if (RunProgram({"pactl", "info"}) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const std::string text = m_folder.Read("pulseaudio.log");
  // Keeps the last 500 characters; a shorter log is taken whole.
  whyNot = "the private PulseAudio server did not start: " +
           text.substr(text.size() > 500 ? text.size() - 500 : 0);
  Stop();
  return false;
}

std::vector<std::string> PrivateSoundServer::SinkInputs() const {
  std::string out;
  if (RunProgram({"pactl", "list", "short", "sink-inputs"}, &out) != 0) return {};
  std::vector<std::string> lines;
  std::istringstream text(out);
  for (std::string line; std::getline(text, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

void PrivateSoundServer::Stop() { KillAndReap(m_pid); }

std::string ToneWav(int sampleRate, double seconds) {
  const auto samples = static_cast<uint32_t>(sampleRate * seconds);
  std::string wav = "RIFF";
  // The size counts what follows this field: 36 header bytes and 2 a sample. Half a second at
  // 44100 has 22050 samples, so 44136.
  AppendLe(wav, 36 + samples * 2, 4);
  wav += "WAVEfmt ";
  AppendLe(wav, 16, 4);
  AppendLe(wav, 1, 2);  // PCM
  AppendLe(wav, 1, 2);  // mono
  AppendLe(wav, static_cast<uint32_t>(sampleRate), 4);
  AppendLe(wav, static_cast<uint32_t>(sampleRate) * 2, 4);
  AppendLe(wav, 2, 2);
  AppendLe(wav, 16, 2);
  wav += "data";
  AppendLe(wav, samples * 2, 4);
  for (uint32_t i = 0; i < samples; ++i) {
    // A 440 Hz sine at about a quarter of full scale; the cast to uint16_t below keeps the bits of
    // negative values.
    const auto value = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * i / sampleRate));
    AppendLe(wav, static_cast<uint16_t>(value), 2);
  }
  return wav;
}
