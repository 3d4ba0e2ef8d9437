// The WAV header reader: which files play, in what encoding, and which
// samples, from bytes built here chunk by chunk.

#include <QtTest>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>

#include "session/WavFile.h"

namespace {

// Builds WAV files in memory as strings and checks what ReadWavFormat makes of them. Le writes
// integers low byte first, Chunk, Fmt and Extensible build the pieces from it, and Riff puts the
// file header in front. formats_data turns each file into a table row with the result expected,
// and Qt Test runs formats once per row. The expected offsets are sums of the sizes these helpers
// produce, so a change to a helper can move them.
std::string Le(uint32_t value, int nBytes) {
  std::string out;
  for (int i = 0; i < nBytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return out;
}

// A claimed size goes into the header as it is and leaves out the pad byte, so a row can misstate
// its length. With the default, the size is the body's own and the pad after an odd body is not
// counted: a 9-byte body claims 9 and takes 8 + 9 + 1 = 18 bytes.
std::string Chunk(const std::string& id, const std::string& body, uint32_t claimed = UINT32_MAX) {
  std::string out = id + Le(claimed == UINT32_MAX ? static_cast<uint32_t>(body.size()) : claimed, 4) + body;
  if (body.size() % 2 != 0 && claimed == UINT32_MAX) out.push_back('\0');
  return out;
}

std::string Fmt(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, int blockAlign = -1) {
  // 24-bit stereo gives 2 * 24 / 8 = 6. The division drops a remainder, so 12-bit mono would give
  // 1; rows with such widths pass their own blockAlign.
  const uint16_t align =
      blockAlign < 0 ? static_cast<uint16_t>(channels * bits / 8) : static_cast<uint16_t>(blockAlign);
  return Le(tag, 2) + Le(channels, 2) + Le(rate, 4) + Le(rate * align, 4) + Le(align, 2) + Le(bits, 2);
}

// WAVE_FORMAT_EXTENSIBLE around a sub-format.
std::string Extensible(uint16_t subFormat, uint16_t channels, uint32_t rate, uint16_t bits) {
  // The 22 counts the bytes that follow it, 2 + 4 + 2 + 14, which makes the body 40 bytes long.
  // The tail is given its length because it holds zero bytes.
  return Fmt(0xFFFE, channels, rate, bits) + Le(22, 2) + Le(bits, 2) + Le(0, 4) + Le(subFormat, 2) +
         std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
}

std::string Riff(const std::string& chunks) {
  return "RIFF" + Le(static_cast<uint32_t>(4 + chunks.size()), 4) + "WAVE" + chunks;
}

}  // namespace

class WavFileTest : public QObject {
  Q_OBJECT

 private slots:
  void formats_data() {
    using E = WavFormat::Encoding;
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("bPlays");
    QTest::addColumn<int>("encoding");
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("rate");
    QTest::addColumn<qulonglong>("offset");
    QTest::addColumn<qulonglong>("bytes");
    // Rows that do not play leave out the rest, since formats does not compare it for them.
    auto row = [](const char* name, const std::string& file, bool bPlays, E e = E::signed16, int channels = 0,
                  int rate = 0, uint64_t offset = 0, uint64_t bytes = 0) {
      QTest::newRow(name) << QByteArray(file.data(), static_cast<qsizetype>(file.size())) << bPlays
                          << static_cast<int>(e) << channels << rate << qulonglong{offset}
                          << qulonglong{bytes};
    };
    const std::string tone(400, '\x11');
    // 44 is the 12-byte file header, 8 + 16 for the format chunk and 8 for the data chunk's
    // header.
    row("16-bit mono", Riff(Chunk("fmt ", Fmt(1, 1, 11025, 16)) + Chunk("data", tone)), true, E::signed16, 1,
        11025, 44, 400);
    row("8-bit", Riff(Chunk("fmt ", Fmt(1, 1, 8000, 8)) + Chunk("data", tone)), true, E::unsigned8, 1, 8000,
        44, 400);
    // Frames are 6 bytes, so 400 bytes hold 66 whole ones: 396 bytes count and the last 4 do not.
    row("24-bit stereo, a partial frame at the end",
        Riff(Chunk("fmt ", Fmt(1, 2, 48000, 24)) + Chunk("data", tone)), true, E::signed24, 2, 48000, 44,
        396);
    row("32-bit integer", Riff(Chunk("fmt ", Fmt(1, 2, 44100, 32)) + Chunk("data", tone)), true, E::signed32,
        2, 44100, 44, 400);
    row("32-bit float", Riff(Chunk("fmt ", Fmt(3, 1, 22050, 32)) + Chunk("data", tone)), true, E::float32, 1,
        22050, 44, 400);
    row("extensible PCM", Riff(Chunk("fmt ", Extensible(1, 2, 16000, 16)) + Chunk("data", tone)), true,
        E::signed16, 2, 16000, 68, 400);
    // A LIST chunk of odd length before the format: skipped with its pad byte.
    row("chunks of their own before the format",
        Riff(Chunk("LIST", "INFOISFT\x05\x00\x00\x00tone\x00") + Chunk("fmt ", Fmt(1, 1, 8000, 16)) +
             Chunk("data", tone)),
        true, E::signed16, 1, 8000, 8 + 12 + 18 + 24, 400);
    // One less than 0xFFFFFFFF, which Chunk would take as a request for the real size.
    row("a data size past the end of the file is cut to the file",
        Riff(Chunk("fmt ", Fmt(1, 1, 8000, 16)) + Chunk("data", tone, 0xFFFFFFFF - 1)), true, E::signed16, 1,
        8000, 44, 400);

    row("empty", "", false);
    row("not RIFF", "RIFX" + Riff(Chunk("fmt ", Fmt(1, 1, 8000, 16)) + Chunk("data", tone)).substr(4), false);
    row("RIFF but not WAVE", "RIFF" + Le(100, 4) + "AVI " + Chunk("fmt ", Fmt(1, 1, 8000, 16)), false);
    row("no data chunk", Riff(Chunk("fmt ", Fmt(1, 1, 8000, 16))), false);
    row("data before its format", Riff(Chunk("data", tone) + Chunk("fmt ", Fmt(1, 1, 8000, 16))), false);
    row("no samples", Riff(Chunk("fmt ", Fmt(1, 1, 8000, 16)) + Chunk("data", "")), false);
    row("less than one frame", Riff(Chunk("fmt ", Fmt(1, 2, 8000, 24)) + Chunk("data", "abcde")), false);
    row("compressed (ADPCM)", Riff(Chunk("fmt ", Fmt(2, 1, 8000, 4, 256)) + Chunk("data", tone)), false);
    row("extensible, compressed", Riff(Chunk("fmt ", Extensible(2, 1, 8000, 16)) + Chunk("data", tone)),
        false);
    // A frame size of 2 fits 12 bits held in 16, which leaves the sample width as the reason to
    // refuse.
    row("12-bit samples", Riff(Chunk("fmt ", Fmt(1, 1, 8000, 12, 2)) + Chunk("data", tone)), false);
    row("64-bit float", Riff(Chunk("fmt ", Fmt(3, 1, 8000, 64)) + Chunk("data", tone)), false);
    row("frame size that does not fit the samples",
        Riff(Chunk("fmt ", Fmt(1, 2, 8000, 16, 3)) + Chunk("data", tone)), false);
    row("no channels", Riff(Chunk("fmt ", Fmt(1, 0, 8000, 16)) + Chunk("data", tone)), false);
    row("more channels than a stream takes", Riff(Chunk("fmt ", Fmt(1, 33, 8000, 16)) + Chunk("data", tone)),
        false);
    row("rate 0", Riff(Chunk("fmt ", Fmt(1, 1, 0, 16)) + Chunk("data", tone)), false);
    row("rate above any server's", Riff(Chunk("fmt ", Fmt(1, 1, 400000, 16)) + Chunk("data", tone)), false);
    row("format chunk too short",
        Riff(Chunk("fmt ", Fmt(1, 1, 8000, 16).substr(0, 14)) + Chunk("data", tone)), false);
    row("format chunk cut by the end of the file", Riff(Chunk("fmt ", Fmt(1, 1, 8000, 16)).substr(0, 20)),
        false);
    // The sound chunks behind this one lie inside its claimed length and must not be found. A
    // position kept in 32 bits would wrap here: 20 + 0xFFFFFFF0 comes to 4.
    row("a chunk that claims the rest of the 4 GiB",
        Riff(Chunk("LIST", "abcd", 0xFFFFFFF0) + Chunk("fmt ", Fmt(1, 1, 8000, 16)) + Chunk("data", tone)),
        false);
  }
  void formats() {
    QFETCH(QByteArray, file);
    QFETCH(bool, bPlays);
    std::istringstream in(file.toStdString());
    const std::optional<WavFormat> format = ReadWavFormat(in);
    QCOMPARE(format.has_value(), bPlays);
    // QCOMPARE leaves the function on a mismatch, so a missing format here belongs to a row that
    // expects none.
    if (!format) return;
    QFETCH(int, encoding);
    QFETCH(int, channels);
    QFETCH(int, rate);
    QFETCH(qulonglong, offset);
    QFETCH(qulonglong, bytes);
    QCOMPARE(static_cast<int>(format->eEncoding), encoding);
    QCOMPARE(static_cast<int>(format->nChannels), channels);
    QCOMPARE(static_cast<int>(format->nSampleRate), rate);
    QCOMPARE(qulonglong{format->nDataOffset}, offset);
    QCOMPARE(qulonglong{format->nDataBytes}, bytes);
    // What is played lies inside the file.
    QVERIFY(format->nDataOffset + format->nDataBytes <= static_cast<uint64_t>(file.size()));
  }
};

QTEST_GUILESS_MAIN(WavFileTest)
#include "wav_file_test.moc"
