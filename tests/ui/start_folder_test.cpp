// Where the working folders go: under the current directory when the
// program is started from a terminal, under the user's data folder when it
// is started from its desktop entry.  The last case starts the built
// program for real with the desktop entry's own Exec line.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "ui/platform/StartFolder.h"

class StartFolderTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();
  void onlyTheDesktopEntryMovesTheFolders_data();
  void onlyTheDesktopEntryMovesTheFolders();
  void enteringMakesTheFolderAndForgetsTheVariable();
  void theDesktopEntryStartsTheProgramInTheDataFolder_data();
  void theDesktopEntryStartsTheProgramInTheDataFolder();

 private:
  // Stands in for the user's home folder; it is made anew for each test.
  std::unique_ptr<QTemporaryDir> m_home;
  QString m_dataHome;
  QString m_savedCurrent;
};

void StartFolderTest::init() {
  m_home = std::make_unique<QTemporaryDir>();
  m_dataHome = m_home->filePath("data");
  // Moves the user's data folder into the temporary home, so that no test writes to the real one.
  // The program started in the last test inherits the variable.
  qputenv("XDG_DATA_HOME", m_dataHome.toUtf8());
  m_savedCurrent = QDir::currentPath();
}

void StartFolderTest::cleanup() {
  // The tests change the directory of the whole test process, so it is put back before the
  // temporary home goes away.
  QDir::setCurrent(m_savedCurrent);
  qunsetenv("XDG_DATA_HOME");
  qunsetenv(DESKTOP_START_VARIABLE);
}

void StartFolderTest::onlyTheDesktopEntryMovesTheFolders_data() {
  QTest::addColumn<QString>("value");  // "-": not set
  QTest::addColumn<bool>("moved");
  QTest::newRow("from a terminal") << "-" << false;
  // Only the exact value 1 counts; the rows below show that another text or an empty value is the
  // same as no variable.
  QTest::newRow("from the desktop entry") << "1" << true;
  QTest::newRow("another value") << "yes" << false;
  QTest::newRow("empty") << "" << false;
}

void StartFolderTest::onlyTheDesktopEntryMovesTheFolders() {
  QFETCH(QString, value);
  QFETCH(bool, moved);
  // Starts out empty and is handed over as an argument, so the variables of the test process play
  // no part in this.
  QProcessEnvironment environment;
  if (value != "-") environment.insert(DESKTOP_START_VARIABLE, value);
  QCOMPARE(DesktopStartFolder(environment), moved ? m_dataHome + "/Quillmere" : QString());
}

void StartFolderTest::enteringMakesTheFolderAndForgetsTheVariable() {
  qputenv(DESKTOP_START_VARIABLE, "1");
  QVERIFY(EnterStartFolder());
  // canonicalPath() resolves links, as the temporary folder may lie behind one, and is empty for a
  // folder that doesn't exist.
  QCOMPARE(QDir::currentPath(), QDir(m_dataHome + "/Quillmere").canonicalPath());
  // Programs started later inherit the environment and would otherwise take the variable over.
  QVERIFY(!qEnvironmentVariableIsSet(DESKTOP_START_VARIABLE));
  // Without it the current directory stays.
  QDir::setCurrent(m_home->path());
  // Staying where it is counts as success too.
  QVERIFY(EnterStartFolder());
  QCOMPARE(QDir::currentPath(), QDir(m_home->path()).canonicalPath());
}

void StartFolderTest::theDesktopEntryStartsTheProgramInTheDataFolder_data() {
  QTest::addColumn<bool>("fromDesktop");
  QTest::newRow("Exec line of the desktop entry") << true;
  QTest::newRow("from a terminal") << false;
}

void StartFolderTest::theDesktopEntryStartsTheProgramInTheDataFolder() {
  QFETCH(bool, fromDesktop);
  QFile entry(QUILLMERE_SOURCE_DIR "/res/quillmere.desktop");
  QVERIFY(entry.open(QIODevice::ReadOnly | QIODevice::Text));
  QString exec;
  // mid(5) cuts off "Exec=", leaving the command with what stands before it.
  for (const QString& line : QString::fromUtf8(entry.readAll()).split('\n'))
    if (line.startsWith("Exec=")) exec = line.mid(5);
  QStringList words = exec.split(' ', Qt::SkipEmptyParts);
  QVERIFY(!words.isEmpty());
  QCOMPARE(words.last(), QString("quillmere"));
  // Only the program's name is replaced by the path of the built one; the words in front of it are
  // kept, as they are what marks a desktop start.
  words.last() = QUILLMERE_BINARY_DIR "/app/quillmere";
  if (!fromDesktop) words = QStringList{words.last()};

  // A launcher starts the program in the home folder.
  QProcess program;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("HOME", m_home->path());
  environment.insert("XDG_CONFIG_HOME", m_home->filePath("config"));
  environment.insert("QT_QPA_PLATFORM", "offscreen");
  // Only the Exec line may set the variable, not the environment the test was started from.
  environment.remove(DESKTOP_START_VARIABLE);
  program.setProcessEnvironment(environment);
  program.setWorkingDirectory(m_home->path());
  // The arguments are passed by reference, so start() sees the list after takeFirst() has taken
  // the command off it.
  program.start(words.takeFirst(), words);
  QVERIFY(program.waitForStarted());
  const QString expected = fromDesktop ? m_dataHome + "/Quillmere" : m_home->path();
  // The program makes its three folders after it has started, so they are waited for.
  QTRY_VERIFY_WITH_TIMEOUT(QDir(expected).exists("Targets") && QDir(expected).exists("Groups") &&
                               QDir(expected).exists("WAV Files"),
                           15000);
  program.kill();
  program.waitForFinished();
  // Checks the other place too: the folders must not turn up in both.
  QCOMPARE(QDir(m_home->path()).exists("Targets"), !fromDesktop);
  QCOMPARE(QDir(m_dataHome).exists("Quillmere"), fromDesktop);
}

QTEST_MAIN(StartFolderTest)
#include "start_folder_test.moc"
