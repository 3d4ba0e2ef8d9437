#include <signal.h>
#include <sys/prctl.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>
#include <cmath>

#include "ui/QtSoundPlayer.h"

namespace {

// A PulseAudio server of the test's own with a null sink, reached through a
// private runtime folder (mode 0700), so that the test neither needs nor
// disturbs a desktop's sound server and hears no stream but its own.  It
// runs as a child that the kernel kills when this process dies, so that a
// test killed on a time-out leaves no server behind.
class PrivateSoundServer {
 public:
  ~PrivateSoundServer() {
    m_daemon.kill();
    m_daemon.waitForFinished(10000);
  }

  bool Start(QString& whyNot) {
    if (!m_dir.isValid()) {
      whyNot = "cannot create a temporary folder";
      return false;
    }
    if (QStandardPaths::findExecutable("pulseaudio").isEmpty() ||
        QStandardPaths::findExecutable("pactl").isEmpty()) {
      whyNot = "pulseaudio or pactl is not installed (Debian packages pulseaudio, pulseaudio-utils)";
      return false;
    }
    // The server and this process (Qt Multimedia, pactl) meet through these.
    QDir(m_dir.path()).mkpath("run");
    QDir(m_dir.path()).mkpath("config");
    QFile::setPermissions(m_dir.filePath("run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", m_dir.filePath("run").toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", m_dir.filePath("config").toLocal8Bit());
    qunsetenv("PULSE_SERVER");
    m_daemon.setStandardOutputFile(QProcess::nullDevice());
    m_daemon.setStandardErrorFile(m_dir.filePath("pulseaudio.log"));
    m_daemon.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
    m_daemon.start("pulseaudio", {"-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit", "-L",
                                  "module-null-sink sink_name=null", "-L", "module-native-protocol-unix"});
    QString info;
    for (int i = 0; i < 200 && m_daemon.state() != QProcess::NotRunning; ++i) {
      if (Pactl({"info"}, info)) return true;
      QThread::msleep(100);
    }
    QFile log(m_dir.filePath("pulseaudio.log"));
    log.open(QIODevice::ReadOnly);
    whyNot =
        "the private PulseAudio server did not start: " + QString::fromLocal8Bit(log.readAll().right(500));
    return false;
  }

  // Streams now playing, one line each ("id sink client driver format").
  QStringList SinkInputs() const {
    QString out;
    Pactl({"list", "short", "sink-inputs"}, out);
    return out.split('\n', Qt::SkipEmptyParts);
  }

 private:
  static bool Pactl(const QStringList& args, QString& out) {
    QProcess pactl;
    pactl.start("pactl", args);
    if (!pactl.waitForFinished(10000) || pactl.exitCode() != 0) return false;
    out = QString::fromLocal8Bit(pactl.readAllStandardOutput());
    return true;
  }

  QTemporaryDir m_dir;
  QProcess m_daemon;
};

// A WAV file (PCM, 16-bit, mono) holding a 440 Hz tone.
void WriteTone(const QString& path, int sampleRate, double seconds) {
  const quint32 samples = static_cast<quint32>(sampleRate * seconds);
  QByteArray data(static_cast<int>(samples * 2), '\0');
  for (quint32 i = 0; i < samples; ++i) {
    const auto value = static_cast<qint16>(8000 * std::sin(2 * M_PI * 440 * i / sampleRate));
    qToLittleEndian(value, data.data() + 2 * i);
  }
  QByteArray wav;
  auto u32 = [&wav](quint32 v) {
    char bytes[4];
    qToLittleEndian(v, bytes);
    wav.append(bytes, 4);
  };
  auto u16 = [&wav](quint16 v) {
    char bytes[2];
    qToLittleEndian(v, bytes);
    wav.append(bytes, 2);
  };
  wav.append("RIFF");
  u32(36 + static_cast<quint32>(data.size()));
  wav.append("WAVEfmt ");
  u32(16);
  u16(1);  // PCM
  u16(1);  // mono
  u32(static_cast<quint32>(sampleRate));
  u32(static_cast<quint32>(sampleRate) * 2);
  u16(2);
  u16(16);
  wav.append("data");
  u32(static_cast<quint32>(data.size()));
  wav.append(data);
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly));
  file.write(wav);
}

}  // namespace

class SoundTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    QString whyNot;
    if (!m_server.Start(whyNot)) QSKIP(qPrintable(whyNot));
    QVERIFY(m_files.isValid());
  }
  void init() { QTRY_VERIFY_WITH_TIMEOUT(m_server.SinkInputs().isEmpty(), 10000); }

  // The call returns while the sound still has to play: its stream shows up
  // afterwards, and goes when the tone has ended.
  void playsAWavFileWithoutBlocking() {
    const QString tone = m_files.filePath("tone.wav");
    WriteTone(tone, 11025, 1.5);
    QtSoundPlayer player;
    player.PlayAsync(tone.toStdString());
    QTRY_COMPARE_WITH_TIMEOUT(m_server.SinkInputs().size(), 1, 10000);
    QVERIFY2(m_server.SinkInputs().first().contains("11025Hz"), qPrintable(m_server.SinkInputs().first()));
    QTRY_VERIFY_WITH_TIMEOUT(m_server.SinkInputs().isEmpty(), 15000);
  }

  // Tones of different rates tell the two streams apart.
  void aNewSoundReplacesThePlayingOne() {
    const QString first = m_files.filePath("first.wav");
    const QString second = m_files.filePath("second.wav");
    WriteTone(first, 8000, 10);
    WriteTone(second, 22050, 10);
    QtSoundPlayer player;
    player.PlayAsync(first.toStdString());
    QTRY_COMPARE_WITH_TIMEOUT(m_server.SinkInputs().size(), 1, 10000);
    QVERIFY(m_server.SinkInputs().first().contains("8000Hz"));
    player.PlayAsync(second.toStdString());
    QTRY_VERIFY_WITH_TIMEOUT(
        m_server.SinkInputs().size() == 1 && m_server.SinkInputs().first().contains("22050Hz"), 10000);
  }

  void missingAndUnplayableFilesAreIgnored() {
    const QString notWav = m_files.filePath("notes.wav");
    QFile file(notWav);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("These are notes, not a sound.\n");
    file.close();
    QtSoundPlayer player;
    player.PlayAsync(m_files.filePath("missing.wav").toStdString());
    player.PlayAsync(notWav.toStdString());
    player.PlayAsync("");
    QTest::qWait(1000);
    QCOMPARE(m_server.SinkInputs().size(), 0);

    // The player still plays a good file afterwards.
    const QString tone = m_files.filePath("after.wav");
    WriteTone(tone, 16000, 3);
    player.PlayAsync(tone.toStdString());
    QTRY_COMPARE_WITH_TIMEOUT(m_server.SinkInputs().size(), 1, 10000);
  }

 private:
  PrivateSoundServer m_server;
  QTemporaryDir m_files;
};

QTEST_MAIN(SoundTest)
#include "sound_test.moc"
