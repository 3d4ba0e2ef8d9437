#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "session/PulseSoundPlayer.h"
#include "tests/support/SoundServer.h"

namespace {

// Writes a WAV file holding a 440 Hz tone.
void WriteTone(const QString& path, int sampleRate, double seconds) {
  const std::string wav = ToneWav(sampleRate, seconds);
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
    if (!m_server.Start(whyNot)) QSKIP(whyNot.c_str());
    QVERIFY(m_files.isValid());
  }
  void init() { QTRY_VERIFY_WITH_TIMEOUT(SinkInputs(m_server).isEmpty(), 10000); }

  // The call returns while the sound still has to play: its stream shows up
  // afterwards, and goes when the tone has ended.
  void playsAWavFileWithoutBlocking() {
    const QString tone = m_files.filePath("tone.wav");
    WriteTone(tone, 11025, 1.5);
    PulseSoundPlayer player;
    player.PlayAsync(tone.toStdString());
    QTRY_COMPARE_WITH_TIMEOUT(SinkInputs(m_server).size(), 1, 10000);
    QVERIFY2(SinkInputs(m_server).first().contains("11025Hz"), qPrintable(SinkInputs(m_server).first()));
    QTRY_VERIFY_WITH_TIMEOUT(SinkInputs(m_server).isEmpty(), 15000);
  }

  // Targets that enter failure mode together start their sounds within
  // microseconds: every call is heard, once.  Each file is a tone of its own
  // rate, which tells the streams apart; a rate given twice is one file
  // played for two targets.  The streams are watched until all have ended,
  // and every stream the server ever showed is counted by its id.
  void everySoundIsHeardOnce_data() {
    QTest::addColumn<QList<int>>("rates");
    QTest::addColumn<bool>("bOneAfterTheOther");  // the second starts once the first plays
    QTest::newRow("a second sound while the first plays") << QList<int>{8000, 22050} << true;
    QTest::newRow("one file for three targets at once") << QList<int>{16000, 16000, 16000} << false;
    QList<int> burst;
    for (int i = 0; i < 32; ++i) burst.push_back(8000 + 500 * i);
    QTest::newRow("a burst of 32 at once") << burst << false;
  }
  void everySoundIsHeardOnce() {
    QFETCH(QList<int>, rates);
    QFETCH(bool, bOneAfterTheOther);
    PulseSoundPlayer player;
    std::map<std::string, std::string> seen;  // stream id -> its line
    int nMostAtOnce = 0;                      // streams seen playing together
    const auto look = [&] {
      const QStringList lines = SinkInputs(m_server);
      for (const QString& line : lines)
        seen.emplace(line.section('\t', 0, 0).toStdString(), line.toStdString());
      nMostAtOnce = std::max(nMostAtOnce, static_cast<int>(lines.size()));
      return lines.size();
    };
    for (int i = 0; i < rates.size(); ++i) {
      const QString path = m_files.filePath(QString("tone%1.wav").arg(rates[i]));
      if (!QFile::exists(path)) WriteTone(path, rates[i], 3);
      player.PlayAsync(path.toStdString());
      if (i == 0 && bOneAfterTheOther) QTRY_VERIFY_WITH_TIMEOUT(look() == 1, 10000);
    }
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 30000 && !(seen.size() >= static_cast<size_t>(rates.size()) && look() == 0)) {
      look();
      QTest::qWait(20);
    }
    std::multiset<int> heard;
    for (const auto& entry : seen) {
      const QString line = QString::fromStdString(entry.second);
      static const QRegularExpression RATE("\\b(\\d+)Hz\\b");
      heard.insert(RATE.match(line).captured(1).toInt());
    }
    const std::multiset<int> expected(rates.begin(), rates.end());
    QCOMPARE(QList<int>(heard.begin(), heard.end()), QList<int>(expected.begin(), expected.end()));
    // The second did not cut the first short: they were mixed.
    if (bOneAfterTheOther) QCOMPARE(nMostAtOnce, 2);
    // Each effect lets go of its stream once the sound has ended.
    QTRY_COMPARE_WITH_TIMEOUT(player.Playing(), 0, 5000);
  }

  void missingAndUnplayableFilesAreIgnored() {
    const QString notWav = m_files.filePath("notes.wav");
    QFile file(notWav);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("These are notes, not a sound.\n");
    file.close();
    PulseSoundPlayer player;
    player.PlayAsync(m_files.filePath("missing.wav").toStdString());
    player.PlayAsync(notWav.toStdString());
    player.PlayAsync("");
    QTest::qWait(1000);
    QCOMPARE(SinkInputs(m_server).size(), 0);

    // The player still plays a good file afterwards.
    const QString tone = m_files.filePath("after.wav");
    WriteTone(tone, 16000, 3);
    player.PlayAsync(tone.toStdString());
    QTRY_COMPARE_WITH_TIMEOUT(SinkInputs(m_server).size(), 1, 10000);
  }

  // The sound server goes away in the middle of a sound (restarted, or the
  // user logged in again): the sound ends with it, and the next one finds
  // the new server.
  void aServerThatWentAwayIsFoundAgain() {
    const QString tone = m_files.filePath("long.wav");
    WriteTone(tone, 12000, 5);
    PulseSoundPlayer player;
    player.PlayAsync(tone.toStdString());
    QTRY_COMPARE_WITH_TIMEOUT(SinkInputs(m_server).size(), 1, 10000);
    m_server.Stop();
    QTRY_COMPARE_WITH_TIMEOUT(player.Playing(), 0, 5000);
    std::string whyNot;
    QVERIFY2(m_server.Start(whyNot), whyNot.c_str());
    player.PlayAsync(tone.toStdString());
    QTRY_COMPARE_WITH_TIMEOUT(SinkInputs(m_server).size(), 1, 10000);
    QVERIFY2(SinkInputs(m_server).first().contains("12000Hz"), qPrintable(SinkInputs(m_server).first()));
  }

 private:
  PrivateSoundServer m_server;
  QTemporaryDir m_files;
};

QTEST_GUILESS_MAIN(SoundTest)
#include "sound_test.moc"
