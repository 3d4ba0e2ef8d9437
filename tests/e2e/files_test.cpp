// The application's files under stress: the application killed while it
// writes its target files at close, a working folder on a disk that fills
// up, and a working folder holding crafted group and target files and links.

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTreeView>
#include <QtTest>
#include <cerrno>
#include <cstring>
#include <memory>

#include "engine/target/TargetList.h"
#include "storage/ArchiveWriter.h"
#include "storage/FileIo.h"
#include "storage/GroupFile.h"
#include "storage/Profile.h"
#include "storage/SideFiles.h"
#include "storage/TargetFile.h"
#include "tests/e2e/E2eSupport.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeFileChooser.h"
#include "tests/support/ScratchFolder.h"
#include "ui/main/MainDlg.h"
#include "ui/target/TargetDlg.h"

namespace {

// Why this process has no mount namespace of its own ("" when it has one):
// main() makes it while the process still has a single thread.
std::string g_strNoPrivateMounts;

std::string MakePrivateMounts() {
  if (geteuid() != 0) return "mounting a tmpfs needs root";
  if (unshare(CLONE_NEWNS) != 0) return std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return std::string("making the mounts private: ") + std::strerror(errno);
  }
  return "";
}

const char* const GROUP_TAG = "Quillmere Group File";
const char* const UNLOAD_WARNING = "Some of this group's target files could not be saved.";
const char* const LOAD_WARNING =
    "Some of this group's target files are invalid or could not be opened.\n\nTo clear up this warning, "
    "re-save the group";

// A target as a user's group holds it: an address, its file name, and a
// history with some wear on it.
std::unique_ptr<CTarget> MakeTarget(int n, const std::string& description) {
  auto t = std::make_unique<CTarget>(StillClock());
  t->m_strIpAddress = "127.0.0." + std::to_string(n);
  t->m_strFileName = "127_0_0_" + std::to_string(n) + ".qtf";
  t->m_strDescription = description;
  t->m_nTotalPings = static_cast<uint32_t>(1000 + n);
  t->m_nBadPings = static_cast<uint32_t>(n);
  for (int i = 0; i < HISTORY_SIZE; ++i) {
    t->m_history[static_cast<size_t>(i)] = {EVENT_GOOD_PING, 1700000000 + 5 * i,
                                            static_cast<uint16_t>(n + i % 7)};
  }
  t->m_nHistoryPos = 1234 * n % HISTORY_SIZE;
  t->m_bHistoryWrapped = true;
  return t;
}

std::string Encoded(const CTarget& t) {
  const std::vector<uint8_t> bytes = EncodeTarget(t);
  return {bytes.begin(), bytes.end()};
}

// Writes a group of targets 1..n into the working folder at base and makes
// it the most recent group.  Returns the group file's path.
std::string WriteGroup(const std::string& base, int n, const std::string& description) {
  for (const char* folder : {"/Groups", "/Targets", "/WAV Files"})
    QDir().mkpath(QString::fromStdString(base + folder));
  std::vector<std::string> names;
  for (int i = 1; i <= n; ++i) {
    const auto t = MakeTarget(i, description);
    WriteBytes(base + "/Targets/" + t->m_strFileName, Encoded(*t));
    names.push_back(t->m_strFileName);
  }
  const std::string path = base + "/Groups/group.qgf";
  const std::vector<uint8_t> group = EncodeGroupFile(GROUP_TAG, names);
  WriteBytes(path, {group.begin(), group.end()});
  CMruList().Add("MRU Group", path, MRU_GROUP_MAX);
  CProfile().WriteInt("Settings", "Skip Welcome", 1);
  return path;
}

const char* const OVERWRITE_QUESTION =
    "A config file for this target already exists.\n\nOverwrite existing config file with new specs ?";
const char* const CLOSE_QUESTION =
    "Some target files could not be saved.\n\nExit anyway and lose their unsaved history?";

// Answers the next real message box with No (or OK), and notes what it said.
class NextBoxAnsweredNo {
 public:
  NextBoxAnsweredNo()
      : m_hand(std::make_unique<WhenShown<QMessageBox>>([this](QMessageBox* box) {
          m_bAsked = true;
          m_strText = box->text().toStdString();
          m_strCaption = box->windowTitle().toStdString();
          m_icon = box->icon();
          m_buttons = box->standardButtons();
          QAbstractButton* no = box->button(QMessageBox::No);
          (no != nullptr ? no : box->button(QMessageBox::Ok))->click();
        })) {}

  bool m_bAsked = false;
  std::string m_strText;
  std::string m_strCaption;
  QMessageBox::Icon m_icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons m_buttons;

 private:
  std::unique_ptr<WhenShown<QMessageBox>> m_hand;
};

ino_t InodeOf(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

}  // namespace

class FilesTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();
  void aCloseKilledWhileWritingLeavesOldOrNewFiles();
  void aFullDiskShowsTheWarningAndDamagesNoFile();
  void aRefusedCloseKeepsTheHistoryUntilThereIsRoom();
  void addAfterLoadTargetAsksBeforeReplacingAnotherFile();
  void aDamagedRecentListIsRepairedAtStartUp();
  void aGroupUnderAPathThatIsNotUtf8IsReopened();
  void hostileFilesLoadOnlyTheValidTargets();

 private:
  CMainDlg::Services Services(const std::string& base);

  std::unique_ptr<ScratchFolder> m_folder;  // each test's folders, settings included
  FakeFileChooser m_files;                  // answers the file dialogs
};

void FilesTest::init() {
  m_folder = std::make_unique<ScratchFolder>("files");
  QVERIFY(!m_folder->Path().empty());
  UseSettingsFolder(m_folder->File("settings"));
  m_files = FakeFileChooser();
}

void FilesTest::cleanup() { m_folder.reset(); }

CMainDlg::Services FilesTest::Services(const std::string& base) {
  CMainDlg::Services services;
  services.pFiles = &m_files;
  services.strBaseDir = base;
  return services;
}

void FilesTest::aCloseKilledWhileWritingLeavesOldOrNewFiles() {
  const std::string base = m_folder->File("work");
  WriteGroup(base, MAX_TARGETS, "before");
  // What each file holds before the close, and what the close writes.
  std::vector<std::string> names, oldFiles, newFiles;
  for (int i = 1; i <= MAX_TARGETS; ++i) {
    auto t = MakeTarget(i, "before");
    names.push_back(base + "/Targets/" + t->m_strFileName);
    oldFiles.push_back(Encoded(*t));
    t->m_strDescription = "after";
    newFiles.push_back(Encoded(*t));
  }

  // The moments of the kill, by the number of target files the close has
  // replaced (-1: as soon as the close begins; MAX_TARGETS + 1: no kill).
  for (const int nReplaced : {-1, 1, MAX_TARGETS / 2, MAX_TARGETS - 1, MAX_TARGETS + 1}) {
    std::vector<ino_t> inodes;
    for (int i = 0; i < MAX_TARGETS; ++i) {
      WriteBytes(names[static_cast<size_t>(i)], oldFiles[static_cast<size_t>(i)]);
      inodes.push_back(InodeOf(names[static_cast<size_t>(i)]));
    }
    QProcess app;
    app.setProcessChannelMode(QProcess::SeparateChannels);
    app.start(E2E_CLOSE_DRIVER,
              {QString::fromStdString(base), QString::fromStdString(m_folder->File("settings")), "after"});
    QVERIFY(app.waitForStarted());
    QByteArray out;
    while (!out.contains("closing\n") && app.state() == QProcess::Running) {
      app.waitForReadyRead(100);
      out += app.readAllStandardOutput();
    }
    QVERIFY2(out.contains("closing\n"), app.readAllStandardError().constData());
    if (nReplaced <= MAX_TARGETS) {
      for (;;) {
        int nChanged = 0;
        for (int i = 0; i < MAX_TARGETS; ++i)
          nChanged += InodeOf(names[static_cast<size_t>(i)]) != inodes[static_cast<size_t>(i)];
        if (nChanged >= nReplaced || app.state() != QProcess::Running) break;
      }
      kill(static_cast<pid_t>(app.processId()), SIGKILL);
    }
    QVERIFY(app.waitForFinished(30000));
    if (nReplaced > MAX_TARGETS) {
      QCOMPARE(app.exitStatus(), QProcess::NormalExit);
      QCOMPARE(app.exitCode(), 0);
    }

    int nNew = 0;
    for (int i = 0; i < MAX_TARGETS; ++i) {
      const std::string bytes = ReadBytes(names[static_cast<size_t>(i)]);
      const bool bNew = bytes == newFiles[static_cast<size_t>(i)];
      QVERIFY2(bNew || bytes == oldFiles[static_cast<size_t>(i)],
               qPrintable(QString("%1 is damaged after a kill at %2 replaced files")
                              .arg(QString::fromStdString(names[static_cast<size_t>(i)]))
                              .arg(nReplaced)));
      nNew += bNew ? 1 : 0;
    }
    qInfo("Kill after %d replaced files: %d of %d target files new", nReplaced, nNew, MAX_TARGETS);
    if (nReplaced == 1) QVERIFY2(nNew > 0 && nNew < MAX_TARGETS, "the kill did not land inside the close");
    if (nReplaced > MAX_TARGETS) QCOMPARE(nNew, MAX_TARGETS);
    // The next start loads the whole group, each target as its file holds it,
    // and removes the temporary file that a kill between the making of one
    // and its rename leaves: only the target files and their side files stay.
    MessageBoxAnswerer answerer;
    const auto w = std::make_unique<CMainDlg>(Services(base));
    QVERIFY2(answerer.m_seen.empty(), answerer.Describe().c_str());
    QStringList left = QDir(QString::fromStdString(base + "/Targets")).entryList(QDir::Files | QDir::Hidden);
    QCOMPARE(left.filter(QRegularExpression("\\.qtf$")).size(), MAX_TARGETS);
    left.removeIf([](const QString& name) {
      return QRegularExpression("^127_0_0_\\d+\\.qt[fsu]$").match(name).hasMatch();
    });
    QVERIFY2(left.isEmpty(), qPrintable(left.join(", ")));
    QCOMPARE(w->Session().Targets().m_nTargets, MAX_TARGETS);
    for (int i = 0; i < MAX_TARGETS; ++i) {
      const std::string description = w->Session().Targets()[i].m_strDescription;
      QVERIFY(description == "before" || description == "after");
    }
  }
}

void FilesTest::aFullDiskShowsTheWarningAndDamagesNoFile() {
  if (!g_strNoPrivateMounts.empty()) QSKIP(g_strNoPrivateMounts.c_str());
  const std::string base = m_folder->File("disk");
  SmallDisk disk(base, "4m");
  QVERIFY(disk.Ok());
  const std::string groupPath = WriteGroup(base, 3, "before");
  const std::string otherGroup = base + "/Groups/other.qgf";
  const std::vector<uint8_t> other = EncodeGroupFile(GROUP_TAG, {"127_0_0_1.qtf"});
  WriteBytes(otherGroup, {other.begin(), other.end()});
  const std::map<std::string, std::string> before = SnapshotFolder(base);

  auto answerer = std::make_unique<MessageBoxAnswerer>();
  auto w = std::make_unique<CMainDlg>(Services(base));
  QCOMPARE(w->Session().Targets().m_nTargets, 3);
  QVERIFY(disk.Fill(base + "/filler"));
  for (int i = 0; i < 3; ++i) w->Session().Group().m_targets[i].RecordEvent(EVENT_ENABLED, 0);

  // Properties' OK: the file cannot be written and the user is told.
  WhenShown<CTargetDlg> hand([](CTargetDlg* dlg) {
    dlg->findChild<QLineEdit*>("descriptionEdit")->setText("changed");
    dlg->findChild<QPushButton*>("okButton")->click();
  });
  Row(*w, 0).setSelected(true);
  ClickButton(*w, "propertiesButton");
  QVERIFY(hand.Seen());
  QCOMPARE(answerer->Count("FILE ERROR"), 1);
  QVERIFY2(
      answerer->m_seen.back().text.rfind("Could not write file:  " + base + "/Targets/127_0_0_1.qtf", 0) == 0,
      answerer->Describe().c_str());

  // Save Group: the same for the group file.
  m_files.m_paths.push_back(groupPath);
  ClickButton(*w, "saveGroupButton");
  QVERIFY2(answerer->Count("FILE ERROR") == 2, answerer->Describe().c_str());

  // Load Group: the group's files cannot be written, so it stays loaded
  // and the other group is not loaded.
  m_files.m_paths.push_back(otherGroup);
  ClickButton(*w, "loadGroupButton");
  QCOMPARE(answerer->Count("TARGET FILE ERROR(s)"), 1);
  QCOMPARE(answerer->m_seen.back().text, std::string(UNLOAD_WARNING));
  QCOMPARE(w->Session().Targets().m_nTargets, 3);
  QCOMPARE(w->Session().Group().m_strGroupPath, groupPath);
  QCOMPARE(w->windowTitle(), QString("Quillmere V1.21, group.qgf"));

  // Close while running: monitoring stops, the files cannot be written,
  // and No keeps the program with everything it recorded, monitoring again
  // as it was before the close.
  ClickButton(*w, "runButton");
  QVERIFY(w->Session().IsRunning());
  answerer.reset();
  NextBoxAnsweredNo question;
  QVERIFY(!w->close());
  QVERIFY(question.m_bAsked);
  QCOMPARE(question.m_strText, std::string(CLOSE_QUESTION));
  QCOMPARE(question.m_strCaption, std::string());
  QCOMPARE(question.m_icon, QMessageBox::Question);
  QCOMPARE(question.m_buttons, QMessageBox::Yes | QMessageBox::No);
  QVERIFY(w->Session().IsRunning());
  QVERIFY(w->Session().IsMonitorTimerActive());
  QCOMPARE(w->Session().Targets().m_nTargets, 3);
  for (int i = 0; i < 3; ++i) {
    const CTarget& t = w->Session().Targets()[i];
    const int32_t newest = t.NewestIndex();
    QCOMPARE(t.m_history[static_cast<size_t>(newest)].wEvent, uint16_t(EVENT_RUN));
    QCOMPARE(t.m_history[static_cast<size_t>(newest - 1)].wEvent, uint16_t(EVENT_STOP));
  }

  // Yes exits and leaves every file as it was.
  answerer = std::make_unique<MessageBoxAnswerer>();
  QVERIFY(w->close());
  QCOMPARE(answerer->m_seen.size(), size_t(1));
  QCOMPARE(answerer->m_seen[0].text, std::string(CLOSE_QUESTION));
  w.reset();
  QVERIFY(QFile::remove(QString::fromStdString(base + "/filler")));
  QVERIFY2(SnapshotDifferences(before, SnapshotFolder(base)).empty(),
           SnapshotDifferences(before, SnapshotFolder(base)).c_str());

  // With room again the group loads as it was.
  w = std::make_unique<CMainDlg>(Services(base));
  QCOMPARE(w->Session().Targets().m_nTargets, 3);
  QCOMPARE(w->Session().Targets()[0].m_strDescription, std::string("before"));
  QCOMPARE(answerer->m_seen.size(), size_t(1));
}

void FilesTest::aRefusedCloseKeepsTheHistoryUntilThereIsRoom() {
  if (!g_strNoPrivateMounts.empty()) QSKIP(g_strNoPrivateMounts.c_str());
  const std::string base = m_folder->File("disk");
  SmallDisk disk(base, "4m");
  QVERIFY(disk.Ok());
  WriteGroup(base, 3, "before");
  auto w = std::make_unique<CMainDlg>(Services(base));
  QCOMPARE(w->Session().Targets().m_nTargets, 3);
  QVERIFY(disk.Fill(base + "/filler"));
  ClickButton(*w, "runButton");
  for (int i = 0; i < 3; ++i) w->Session().Group().m_targets[i].m_nTotalPings = 7777;

  {
    NextBoxAnsweredNo question;
    QVERIFY(!w->close());
    QVERIFY(question.m_bAsked);
  }
  // The user makes room and closes again: no question, every file written.
  QVERIFY(QFile::remove(QString::fromStdString(base + "/filler")));
  MessageBoxAnswerer answerer;
  QVERIFY(w->close());
  QVERIFY2(answerer.m_seen.empty(), answerer.Describe().c_str());
  QCOMPARE(w->Session().Targets().m_nTargets, 0);
  for (int i = 1; i <= 3; ++i) {
    auto t = std::make_unique<CTarget>(StillClock());
    QVERIFY(ReadTargetFromFile(base + "/Targets/127_0_0_" + std::to_string(i) + ".qtf", *t).status ==
            TargetFileStatus::ok);
    QCOMPARE(t->m_nTotalPings, 7777u);
    QCOMPARE(t->m_history[static_cast<size_t>(t->NewestIndex())].wEvent, uint16_t(EVENT_STOP));
  }
}

void FilesTest::addAfterLoadTargetAsksBeforeReplacingAnotherFile() {
  const std::string base = m_folder->File("work");
  WriteGroup(base, 1, "in the group");
  // A target file of the folder that is not in the group, with a long
  // history, and a copy elsewhere that stores the same name.
  auto real = MakeTarget(9, "real");
  real->m_nTotalPings = 500;
  const std::string realPath = base + "/Targets/" + real->m_strFileName;
  WriteBytes(realPath, Encoded(*real));
  auto copy = MakeTarget(9, "copy");
  copy->m_nTotalPings = 3;
  WriteBytes(m_folder->File("copy.qtf"), Encoded(*copy));
  const std::string realBytes = ReadBytes(realPath);

  auto w = std::make_unique<CMainDlg>(Services(base));
  QCOMPARE(w->Session().Targets().m_nTargets, 1);
  // Add Target, Load Target of the copy, OK; No to the question.
  m_files.m_paths.push_back(m_folder->File("copy.qtf"));
  WhenShown<CTargetDlg> hand([](CTargetDlg* dlg) {
    dlg->findChild<QPushButton*>("loadTargetButton")->click();
    dlg->findChild<QPushButton*>("okButton")->click();
  });
  NextBoxAnsweredNo question;
  ClickButton(*w, "addTargetButton");
  QVERIFY(hand.Seen());
  QVERIFY(question.m_bAsked);
  QCOMPARE(question.m_strText, std::string(OVERWRITE_QUESTION));
  QCOMPARE(question.m_strCaption, std::string());
  QCOMPARE(question.m_icon, QMessageBox::Question);
  QCOMPARE(question.m_buttons, QMessageBox::Yes | QMessageBox::No);
  // The file stays, and the added target is the one it holds.
  QVERIFY(ReadBytes(realPath) == realBytes);
  QCOMPARE(w->Session().Targets().m_nTargets, 2);
  QCOMPARE(w->Session().Targets()[1].m_strDescription, std::string("real"));
  QCOMPARE(w->Session().Targets()[1].m_nTotalPings, 500u);
}

void FilesTest::aDamagedRecentListIsRepairedAtStartUp() {
  // 100000 letters, most of them not the list's own, and a first entry
  // whose group has gone.
  std::string letters;
  while (letters.size() < 100000) letters += "zyxwvutsrqponmlkjihgfedcba";
  letters.resize(100000);
  std::string text = "[Settings]\nSkip%20Welcome=1\n\n[MRU%20Group]\nMRUList=" + letters + "\n";
  for (char c = 'a'; c <= 'z'; ++c) text += std::string(1, c) + "=/gone/" + std::string(1, c) + ".qgf\n";
  const std::string storePath = m_folder->File("settings/Norvex/QUILLMERE.conf");
  QVERIFY(QDir().mkpath(QString::fromStdString(m_folder->File("settings/Norvex"))));
  WriteBytes(storePath, text);

  MessageBoxAnswerer answerer;
  auto w = std::make_unique<CMainDlg>(Services(m_folder->File("work")));
  QVERIFY2(answerer.m_seen.empty(), answerer.Describe().c_str());
  QCOMPARE(w->Session().Targets().m_nTargets, 0);
  w.reset();
  // The gone group is dropped and the list is back to what it can hold,
  // with nothing else left in its section.
  const CMruList mru;
  QCOMPARE(mru.GetCount("MRU Group"), MRU_GROUP_MAX - 1);
  QCOMPARE(mru.Get("MRU Group", 0), std::string("/gone/i.qgf"));
  QSettings store(QString::fromStdString(storePath), QSettings::IniFormat);
  store.beginGroup("MRU Group");
  QCOMPARE(store.childKeys(), (QStringList{"MRUList", "a", "b", "c", "d", "e", "f", "g", "h", "i"}));
  QVERIFY(ReadBytes(storePath).size() < 1000);
}

void FilesTest::aGroupUnderAPathThatIsNotUtf8IsReopened() {
  const std::string base = m_folder->File("work");
  WriteGroup(base, 2, "latin");
  // A folder name in Latin-1, as an older system wrote it.
  const std::string folder = base + "/Caf\xE9";
  QCOMPARE(mkdir(folder.c_str(), 0755), 0);
  const std::string path = folder + "/group.qgf";
  QCOMPARE(rename((base + "/Groups/group.qgf").c_str(), path.c_str()), 0);
  CMruList().Add("MRU Group", path, MRU_GROUP_MAX);

  MessageBoxAnswerer answerer;
  auto w = std::make_unique<CMainDlg>(Services(base));
  QVERIFY2(answerer.m_seen.empty(), answerer.Describe().c_str());
  QCOMPARE(w->Session().Targets().m_nTargets, 2);
  QCOMPARE(w->Session().Group().m_strGroupPath, path);
  QVERIFY(w->close());
  w.reset();
  // Still the most recent group, its bytes as they were, and listed once.
  QCOMPARE(CMruList().GetCount("MRU Group"), 2);
  QCOMPARE(CMruList().Get("MRU Group", 0), path);
}

void FilesTest::hostileFilesLoadOnlyTheValidTargets() {
  const std::string base = m_folder->File("work");
  const std::string sentinel = m_folder->File("sentinel");
  const std::string targets = base + "/Targets/";
  QVERIFY(QDir().mkpath(QString::fromStdString(targets)));
  QVERIFY(QDir().mkpath(QString::fromStdString(base + "/Groups")));
  QVERIFY(QDir().mkpath(QString::fromStdString(base + "/WAV Files")));
  QVERIFY(QDir().mkpath(QString::fromStdString(sentinel)));

  // Beside the working folder: a target file that entries try to reach.
  auto outside = MakeTarget(9, "outside");
  outside->m_strFileName = "outside.qtf";
  WriteBytes(sentinel + "/outside.qtf", Encoded(*outside));
  WriteBytes(sentinel + "/notes.txt", "not the application's\n");

  auto good1 = MakeTarget(1, "good one");
  auto good2 = MakeTarget(2, "good two");
  WriteBytes(targets + good1->m_strFileName, Encoded(*good1));
  WriteBytes(targets + good2->m_strFileName, Encoded(*good2));
  const std::string valid = Encoded(*MakeTarget(3, "valid"));
  // Cut off in the middle of the ring.
  WriteBytes(targets + "truncated.qtf", valid.substr(0, valid.size() / 2));
  // A description whose length prefix claims four gigabytes.
  std::string huge = valid.substr(0, 58) + std::string("\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 7) + valid.substr(59);
  WriteBytes(targets + "huge.qtf", huge);
  // A ring index beyond the ring.
  auto badRing = MakeTarget(4, "bad ring");
  badRing->m_nHistoryPos = HISTORY_SIZE;
  WriteBytes(targets + "ring.qtf", Encoded(*badRing));
  // A version of the future.
  std::string future = valid;
  future[22] = 111;
  WriteBytes(targets + "future.qtf", future);
  // A sound record whose own file name leads out of the folder.
  auto escape = MakeTarget(5, "escape");
  escape->m_strFileName = "../../sentinel/outside.qtf";
  WriteBytes(targets + "escape.qtf", Encoded(*escape));
  // Something that is not a file at all.
  QCOMPARE(mkfifo((targets + "fifo.qtf").c_str(), 0600), 0);
  // Links out of the folder: to a good target file beside it, whose stored
  // name is the link's, and to a file that does not exist yet.
  auto linked = MakeTarget(6, "linked");
  WriteBytes(sentinel + "/linked.qtf", Encoded(*linked));
  QCOMPARE(symlink((sentinel + "/linked.qtf").c_str(), (targets + linked->m_strFileName).c_str()), 0);
  QCOMPARE(symlink((sentinel + "/created.qtf").c_str(), (targets + "127_0_0_7.qtf").c_str()), 0);

  // The group lists them all and more: a count of 1000, a name with "../",
  // an absolute path and a repeated name.
  ArchiveWriter ar;
  ar.WriteText(GROUP_TAG);
  ar.WriteU32(GROUP_FILE_VERSION);
  ar.WriteI32(1000);
  for (const std::string& name :
       {good1->m_strFileName, std::string("../../sentinel/outside.qtf"), sentinel + "/outside.qtf",
        std::string("truncated.qtf"), std::string("huge.qtf"), good1->m_strFileName, std::string("ring.qtf"),
        std::string("future.qtf"), std::string("escape.qtf"), std::string("fifo.qtf"), linked->m_strFileName,
        std::string("127_0_0_7.qtf"), good2->m_strFileName}) {
    ar.WriteText(name);
  }
  const std::vector<uint8_t> group = ar.Release();
  const std::string groupPath = base + "/Groups/hostile.qgf";
  WriteBytes(groupPath, {group.begin(), group.end()});
  CMruList().Add("MRU Group", groupPath, MRU_GROUP_MAX);
  CProfile().WriteInt("Settings", "Skip Welcome", 1);

  // Everything but the two good target files and the settings must stay.
  auto snapshot = [&] {
    std::map<std::string, std::string> all = SnapshotFolder(m_folder->Path());
    // The good targets' side files come with them.
    auto isGood = [&](const std::string& name) {
      for (const CTarget* t : {good1.get(), good2.get()}) {
        const std::string file = "work/Targets/" + t->m_strFileName;
        if (name == file || name == SideFilePath(file, SideFileKind::text) ||
            name == SideFilePath(file, SideFileKind::microseconds)) {
          return true;
        }
      }
      return false;
    };
    for (auto it = all.begin(); it != all.end();) {
      const bool bMayChange = it->first.rfind("settings", 0) == 0 || isGood(it->first);
      it = bMayChange ? all.erase(it) : std::next(it);
    }
    return all;
  };
  const std::map<std::string, std::string> before = snapshot();

  MessageBoxAnswerer answerer;
  auto w = std::make_unique<CMainDlg>(Services(base));
  QCOMPARE(answerer.m_seen.size(), size_t(2));
  QCOMPARE(answerer.m_seen[0].caption, std::string("TARGET FILE ERROR(s)"));
  QCOMPARE(answerer.m_seen[0].text, std::string(LOAD_WARNING));
  QCOMPARE(answerer.m_seen[0].icon, QMessageBox::NoIcon);
  // The link out of the folder is named, with where it leads.
  QCOMPARE(answerer.m_seen[1].caption, std::string("TARGET FILE ERROR(s)"));
  QVERIFY2(answerer.m_seen[1].text.find(linked->m_strFileName + " -> " + sentinel + "/linked.qtf\n") !=
               std::string::npos,
           answerer.m_seen[1].text.c_str());
  QCOMPARE(w->windowTitle(), QString("Quillmere V1.21, hostile.qgf"));
  QCOMPARE(w->Session().Targets().m_nTargets, 2);
  QCOMPARE(w->Session().Targets()[0].m_strDescription, std::string("good one"));
  QCOMPARE(w->Session().Targets()[1].m_strDescription, std::string("good two"));
  // It runs on them as on any group.
  ClickButton(*w, "runButton");
  QVERIFY(w->Session().IsRunning());
  QVERIFY(w->close());
  QCOMPARE(answerer.m_seen.size(), size_t(2));
  w.reset();
  const std::string differences = SnapshotDifferences(before, snapshot());
  QVERIFY2(differences.empty(), differences.c_str());
  CTarget reread{StillClock()};
  QVERIFY(ReadTargetFromFile(targets + good1->m_strFileName, reread).status == TargetFileStatus::ok);
  QCOMPARE(reread.m_strDescription, std::string("good one"));
}

int main(int argc, char* argv[]) {
  // Made while the process has one thread, which unshare requires.
  g_strNoPrivateMounts = MakePrivateMounts();
  QApplication app(argc, argv);
  app.setAttribute(Qt::AA_Use96Dpi, true);
  FilesTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "files_test.moc"
