#include "session/PulseSoundPlayer.h"

#include <pulse/context.h>
#include <pulse/mainloop-api.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <list>
#include <optional>
#include <vector>

#include "session/WavFile.h"

namespace {

// The stream's buffer holds this much sound: a stop drops no more, and the
// server asks for more in pieces of about a quarter of it.
constexpr int BUFFER_MS = 200;

pa_sample_format_t SampleFormatOf(WavFormat::Encoding encoding) {
  switch (encoding) {
    case WavFormat::Encoding::unsigned8: return PA_SAMPLE_U8;
    case WavFormat::Encoding::signed16: return PA_SAMPLE_S16LE;
    case WavFormat::Encoding::signed24: return PA_SAMPLE_S24LE;
    case WavFormat::Encoding::signed32: return PA_SAMPLE_S32LE;
    case WavFormat::Encoding::float32: return PA_SAMPLE_FLOAT32LE;
  }
  return PA_SAMPLE_INVALID;
}

// Whole frames that last about ms milliseconds, at least one.
uint32_t BytesFor(const WavFormat& format, int ms) {
  const uint64_t frames =
      std::max<uint64_t>(uint64_t{format.nSampleRate} * static_cast<uint64_t>(ms) / 1000, 1);
  return static_cast<uint32_t>(frames * format.nFrameBytes);
}

}  // namespace

// Everything here but nPlaying belongs to libpulse's thread: its callbacks
// run there with the loop's lock held, and the player's own calls take the
// lock first.
struct PulseSoundPlayer::Connection {
  struct Sound {
    Connection* pOwner = nullptr;
    std::ifstream in;
    WavFormat format;
    uint64_t nLeft = 0;  // bytes of samples not yet handed to the server
    pa_stream* pStream = nullptr;
  };

  pa_threaded_mainloop* pLoop = nullptr;
  pa_context* pContext = nullptr;
  bool bContextLost = false;         // failed or ended: replaced at the next sound
  std::vector<std::string> waiting;  // paths to start once the context is ready
  std::list<Sound> sounds;           // streams open
  std::vector<char> buffer;          // one write's samples
  std::atomic<int> nPlaying{0};

  ~Connection() {
    if (pLoop == nullptr) return;
    pa_threaded_mainloop_lock(pLoop);
    while (!sounds.empty()) Finish(sounds.front());
    DropContext();
    pa_threaded_mainloop_unlock(pLoop);
    pa_threaded_mainloop_stop(pLoop);
    pa_threaded_mainloop_free(pLoop);
  }

  void Play(const std::string& path) {
    ++nPlaying;
    if (pLoop == nullptr) {
      pLoop = pa_threaded_mainloop_new();
      if (pLoop == nullptr || pa_threaded_mainloop_start(pLoop) < 0) {
        if (pLoop != nullptr) pa_threaded_mainloop_free(pLoop);
        pLoop = nullptr;
        --nPlaying;
        return;
      }
    }
    pa_threaded_mainloop_lock(pLoop);
    waiting.push_back(path);
    if (pContext == nullptr || bContextLost) {
      Connect();
    } else if (pa_context_get_state(pContext) == PA_CONTEXT_READY) {
      // The file is opened and read on libpulse's thread, not the caller's.
      pa_mainloop_api_once(
          pa_threaded_mainloop_get_api(pLoop),
          [](pa_mainloop_api*, void* self) { static_cast<Connection*>(self)->StartWaiting(); }, this);
    }
    pa_threaded_mainloop_unlock(pLoop);
  }

  void Connect() {
    DropContext();
    pContext = pa_context_new(pa_threaded_mainloop_get_api(pLoop), "Quillmere");
    if (pContext != nullptr) {
      pa_context_set_state_callback(pContext, &Connection::OnContextState, this);
      if (pa_context_connect(pContext, nullptr, PA_CONTEXT_NOFLAGS, nullptr) >= 0) return;
    }
    bContextLost = true;
    DropWaiting();
  }

  void DropContext() {
    if (pContext == nullptr) return;
    pa_context_set_state_callback(pContext, nullptr, nullptr);
    pa_context_disconnect(pContext);
    pa_context_unref(pContext);
    pContext = nullptr;
    bContextLost = false;
  }

  void DropWaiting() {
    nPlaying -= static_cast<int>(waiting.size());
    waiting.clear();
  }

  static void OnContextState(pa_context* context, void* self) {
    auto& connection = *static_cast<Connection*>(self);
    switch (pa_context_get_state(context)) {
      case PA_CONTEXT_READY: connection.StartWaiting(); break;
      case PA_CONTEXT_FAILED:
      case PA_CONTEXT_TERMINATED:
        // No server, or it went away: what was playing has ended.  The
        // context itself goes at the next sound, outside its own callback.
        connection.bContextLost = true;
        while (!connection.sounds.empty()) connection.Finish(connection.sounds.front());
        connection.DropWaiting();
        break;
      default: break;
    }
  }

  void StartWaiting() {
    if (pContext == nullptr || pa_context_get_state(pContext) != PA_CONTEXT_READY) return;
    std::vector<std::string> paths;
    paths.swap(waiting);
    for (const std::string& path : paths) Start(path);
  }

  void Start(const std::string& path) {
    Sound& sound = sounds.emplace_back();
    sound.pOwner = this;
    sound.in.open(path, std::ios::binary);
    const std::optional<WavFormat> format = sound.in ? ReadWavFormat(sound.in) : std::nullopt;
    if (!format) {
      Finish(sound);
      return;
    }
    sound.format = *format;
    sound.nLeft = format->nDataBytes;
    sound.in.clear();
    sound.in.seekg(static_cast<std::streamoff>(format->nDataOffset));
    const pa_sample_spec spec{SampleFormatOf(format->eEncoding), format->nSampleRate,
                              static_cast<uint8_t>(format->nChannels)};
    sound.pStream = pa_stream_new(pContext, "alert", &spec, nullptr);
    if (sound.pStream == nullptr) {
      Finish(sound);
      return;
    }
    pa_stream_set_state_callback(sound.pStream, &Connection::OnStreamState, &sound);
    pa_stream_set_write_callback(sound.pStream, &Connection::OnWritable, &sound);
    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<uint32_t>(-1);
    attributes.tlength = BytesFor(*format, BUFFER_MS);
    attributes.prebuf = static_cast<uint32_t>(-1);
    attributes.minreq = static_cast<uint32_t>(-1);
    attributes.fragsize = static_cast<uint32_t>(-1);
    // The server's default output as it is now (a headset plugged in since
    // the last sound, say).
    if (pa_stream_connect_playback(sound.pStream, nullptr, &attributes, PA_STREAM_NOFLAGS, nullptr, nullptr) <
        0)
      Finish(sound);
  }

  static void OnStreamState(pa_stream* stream, void* self) {
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
      Sound& sound = *static_cast<Sound*>(self);
      sound.pOwner->Finish(sound);
    }
  }

  // The server has room for nBytes more: the next samples of the file, and
  // once they are all there, a drain that ends the sound when it has played.
  static void OnWritable(pa_stream* stream, size_t nBytes, void* self) {
    Sound& sound = *static_cast<Sound*>(self);
    Connection& connection = *sound.pOwner;
    const uint32_t frame = sound.format.nFrameBytes;
    while (nBytes >= frame && sound.nLeft > 0) {
      const uint64_t want = std::min<uint64_t>({nBytes, sound.nLeft, uint64_t{1} << 16}) / frame * frame;
      connection.buffer.resize(static_cast<size_t>(want));
      sound.in.read(connection.buffer.data(), static_cast<std::streamsize>(want));
      const auto got = static_cast<size_t>(sound.in.gcount()) / frame * frame;
      if (got == 0) {
        sound.nLeft = 0;  // the file was cut short since it was opened
        break;
      }
      if (pa_stream_write(stream, connection.buffer.data(), got, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
        connection.Finish(sound);
        return;
      }
      sound.nLeft -= got;
      nBytes -= got;
    }
    if (sound.nLeft > 0) return;
    pa_stream_set_write_callback(stream, nullptr, nullptr);
    pa_operation* drain = pa_stream_drain(
        stream,
        [](pa_stream*, int, void* played) {
          static_cast<Sound*>(played)->pOwner->Finish(*static_cast<Sound*>(played));
        },
        &sound);
    if (drain == nullptr) {
      connection.Finish(sound);
      return;
    }
    pa_operation_unref(drain);
  }

  // Closes the sound's stream, dropping what the server still holds of it,
  // and forgets the sound.  A drain still pending is cancelled with the
  // stream and never calls back.
  void Finish(Sound& sound) {
    if (sound.pStream != nullptr) {
      pa_stream_set_state_callback(sound.pStream, nullptr, nullptr);
      pa_stream_set_write_callback(sound.pStream, nullptr, nullptr);
      pa_stream_disconnect(sound.pStream);
      pa_stream_unref(sound.pStream);
    }
    sounds.remove_if([&sound](const Sound& s) { return &s == &sound; });
    --nPlaying;
  }
};

PulseSoundPlayer::PulseSoundPlayer() : m_connection(std::make_unique<Connection>()) {}

PulseSoundPlayer::~PulseSoundPlayer() = default;

void PulseSoundPlayer::PlayAsync(const std::string& path) {
  if (!path.empty()) m_connection->Play(path);
}

int PulseSoundPlayer::Playing() const { return m_connection->nPlaying; }
