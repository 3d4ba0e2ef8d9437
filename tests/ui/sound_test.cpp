/*
 * Plays real WAV files through QtSoundPlayer and checks the result from the other side, by asking
 * a private sound server which streams it has. The server is started once for all the tests, and
 * init() waits until no stream is left, so that the tests don't see each other's sounds. Streams
 * come and go some time after PlayAsync returns, so the checks poll with generous time limits. The
 * sample rate in the server's listing tells which file is being heard.
 */
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "session/QtSoundPlayer.h"
#include "tests/support/SoundServer.h"

namespace {

// Writes a WAV file holding a 440 Hz tone.
void WriteTone(const QString& path, int sampleRate, double seconds) {
  const std::string wav = ToneWav(sampleRate, seconds);
  // The file is closed when the function returns, so the whole tone is written out before a player
  // opens it.
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly));
  file.write(wav.data(), static_cast<qint64>(wav.size()));
}

QStringList SinkInputs(const PrivateSoundServer& server) {
  QStringList lines;
  for (const std::string& line : server.SinkInputs()) lines.push_back(QString::fromStdString(line));
  return lines;
}

}  // namespace

class SoundTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    std::string whyNot;
    // A machine where the server can't start skips these tests, with the reason, instead of
    // failing them.
    if (!m_server.Start(whyNot)) QSKIP(whyNot.c_str());
    QVERIFY(m_files.isValid());
  }
  void init() { QTRY_VERIFY_WITH_TIMEOUT(SinkInputs(m_server).isEmpty(), 10000); }

  // The call returns while the sound still has to play: its stream shows up
  // afterwards, and goes when the tone has ended.
  void playsAWavFileWithoutBlocking() {
    const QString tone = m_files.filePath("tone.wav");
    WriteTone(tone, 11025, 1.5);
    QtSoundPlayer player;
    player.PlayAsync(tone.toStdString());
    QTRY_COMPARE_WITH_TIMEOUT(SinkInputs(m_server).size(), 1, 10000);
    QVERIFY2(SinkInputs(m_server).first().contains("11025Hz"), qPrintable(SinkInputs(m_server).first()));
    QTRY_VERIFY_WITH_TIMEOUT(SinkInputs(m_server).isEmpty(), 15000);
  }

  // Tones of different rates tell the two streams apart.
  void aNewSoundReplacesThePlayingOne() {
    const QString first = m_files.filePath("first.wav");
    const QString second = m_files.filePath("second.wav");
    // Both tones last ten seconds, so the first still has most of its time to go when it is
    // replaced.
    WriteTone(first, 8000, 10);
    WriteTone(second, 22050, 10);
    QtSoundPlayer player;
    player.PlayAsync(first.toStdString());
    QTRY_COMPARE_WITH_TIMEOUT(SinkInputs(m_server).size(), 1, 10000);
    QVERIFY(SinkInputs(m_server).first().contains("8000Hz"));
    player.PlayAsync(second.toStdString());
    QTRY_VERIFY_WITH_TIMEOUT(
        SinkInputs(m_server).size() == 1 && SinkInputs(m_server).first().contains("22050Hz"), 10000);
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
    // That nothing plays can't be polled for, so a fixed second is given in which a wrongly
    // started stream would show up.
    QTest::qWait(1000);
    QCOMPARE(SinkInputs(m_server).size(), 0);

    // The player still plays a good file afterwards.
    const QString tone = m_files.filePath("after.wav");
    WriteTone(tone, 16000, 3);
    player.PlayAsync(tone.toStdString());
    QTRY_COMPARE_WITH_TIMEOUT(SinkInputs(m_server).size(), 1, 10000);
  }

 private:
  PrivateSoundServer m_server;
  QTemporaryDir m_files;
};

QTEST_MAIN(SoundTest)
#include "sound_test.moc"
