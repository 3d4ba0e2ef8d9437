#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "storage/FileIo.h"
#include "tests/storage/StorageTestSupport.h"

namespace {

// What can stand at a working-folder path in place of a file.
enum class Entry { missing, regular, linkInside, linkOutside, danglingLink, linkToFolder, fifo, folder };

const char* Name(Entry e) {
  switch (e) {
    case Entry::missing: return "missing";
    case Entry::regular: return "regular";
    case Entry::linkInside: return "link inside";
    case Entry::linkOutside: return "link outside";
    case Entry::danglingLink: return "dangling link";
    case Entry::linkToFolder: return "link to folder";
    case Entry::fifo: return "fifo";
    case Entry::folder: return "folder";
  }
  return "";
}

class FileIoTest : public ::testing::Test {
 protected:
  FileIoTest() {
    EXPECT_TRUE(QDir().mkpath(QString::fromStdString(m_folder.File("work"))));
    EXPECT_TRUE(QDir().mkpath(QString::fromStdString(m_folder.File("elsewhere"))));
  }
  // Puts e at work/file and answers that path.  The files a link may lead
  // to are elsewhere/outside (the bytes "outside") and work/sibling.
  std::string Make(Entry e) {
    const std::string path = m_folder.File("work/file");
    WriteAll(Outside(), {'o', 'u', 't', 's', 'i', 'd', 'e'});
    WriteAll(m_folder.File("work/sibling"), {'s'});
    switch (e) {
      case Entry::missing: break;
      case Entry::regular: WriteAll(path, {'o', 'l', 'd'}); break;
      case Entry::linkInside: EXPECT_EQ(symlink("sibling", path.c_str()), 0); break;
      case Entry::linkOutside: EXPECT_EQ(symlink(Outside().c_str(), path.c_str()), 0); break;
      case Entry::danglingLink: EXPECT_EQ(symlink(Created().c_str(), path.c_str()), 0); break;
      case Entry::linkToFolder:
        EXPECT_EQ(symlink(m_folder.File("elsewhere").c_str(), path.c_str()), 0);
        break;
      case Entry::fifo: EXPECT_EQ(mkfifo(path.c_str(), 0600), 0); break;
      case Entry::folder: EXPECT_TRUE(QDir().mkdir(QString::fromStdString(path))); break;
    }
    return path;
  }
  void Clear() {
    QDir(QString::fromStdString(m_folder.File("work"))).removeRecursively();
    QDir(QString::fromStdString(m_folder.File("elsewhere"))).removeRecursively();
    QDir().mkpath(QString::fromStdString(m_folder.File("work")));
    QDir().mkpath(QString::fromStdString(m_folder.File("elsewhere")));
  }
  std::string Outside() const { return m_folder.File("elsewhere/outside"); }
  std::string Created() const { return m_folder.File("elsewhere/created"); }
  // The names in work/, hidden ones too.
  QStringList WorkEntries() const {
    return QDir(QString::fromStdString(m_folder.File("work")))
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
  }

  TempFolder m_folder;
};

TEST_F(FileIoTest, ReadsRegularFilesOnlyAndLinksAsThePolicySays) {
  using S = FileReadStatus;
  struct Case {
    Entry entry;
    FileReadStatus refused;      // with LinkPolicy::refuse
    FileReadStatus inside;       // with LinkPolicy::insideFolder
    FileReadStatus followed;     // with LinkPolicy::follow
    std::vector<uint8_t> bytes;  // what is read when it is
  } cases[] = {
      {Entry::missing, S::cannotOpen, S::cannotOpen, S::cannotOpen, {}},
      {Entry::regular, S::ok, S::ok, S::ok, {'o', 'l', 'd'}},
      {Entry::linkInside, S::cannotOpen, S::ok, S::ok, {'s'}},
      {Entry::linkOutside, S::cannotOpen, S::linkOutside, S::ok, {'o', 'u', 't', 's', 'i', 'd', 'e'}},
      {Entry::danglingLink, S::cannotOpen, S::cannotOpen, S::cannotOpen, {}},
      {Entry::linkToFolder, S::cannotOpen, S::cannotOpen, S::cannotOpen, {}},
      {Entry::fifo, S::cannotOpen, S::cannotOpen, S::cannotOpen, {}},
      {Entry::folder, S::cannotOpen, S::cannotOpen, S::cannotOpen, {}},
  };
  for (const Case& c : cases) {
    for (const auto& [links, expected] :
         {std::pair(LinkPolicy::refuse, c.refused), std::pair(LinkPolicy::insideFolder, c.inside),
          std::pair(LinkPolicy::follow, c.followed)}) {
      SCOPED_TRACE(std::string(Name(c.entry)) + ", policy " + std::to_string(static_cast<int>(links)));
      Clear();
      const std::string path = Make(c.entry);
      std::vector<uint8_t> bytes{'x'};
      EXPECT_EQ(ReadFileBytes(path, 100, bytes, links), expected);
      EXPECT_EQ(bytes, expected == S::ok ? c.bytes : std::vector<uint8_t>{});
    }
  }
  // A file above the limit yields its first bytes.
  Clear();
  const std::string path = Make(Entry::linkOutside);
  std::vector<uint8_t> bytes;
  EXPECT_EQ(ReadFileBytes(path, 3, bytes, LinkPolicy::follow), FileReadStatus::tooLarge);
  EXPECT_EQ(bytes, (std::vector<uint8_t>{'o', 'u', 't'}));
}

TEST_F(FileIoTest, SavesThroughLinksAsThePolicySaysAndLeavesNoTemporaryFile) {
  struct Case {
    Entry entry;
    const char* refusing;   // the file that holds the new bytes with LinkPolicy::refuse, "" for none
    const char* inside;     // ... with LinkPolicy::insideFolder
    const char* following;  // ... with LinkPolicy::follow
  } cases[] = {
      {Entry::missing, "work/file", "work/file", "work/file"},
      {Entry::regular, "work/file", "work/file", "work/file"},
      {Entry::linkInside, "", "work/sibling", "work/sibling"},
      {Entry::linkOutside, "", "", "elsewhere/outside"},
      {Entry::danglingLink, "", "", "elsewhere/created"},
      {Entry::linkToFolder, "", "", ""},
      {Entry::fifo, "", "", ""},
      {Entry::folder, "", "", ""},
  };
  const std::vector<uint8_t> data{'n', 'e', 'w'};
  for (const Case& c : cases) {
    for (const auto& [links, expected] :
         {std::pair(LinkPolicy::refuse, c.refusing), std::pair(LinkPolicy::insideFolder, c.inside),
          std::pair(LinkPolicy::follow, c.following)}) {
      SCOPED_TRACE(std::string(Name(c.entry)) + ", policy " + std::to_string(static_cast<int>(links)));
      Clear();
      const std::string path = Make(c.entry);
      const QStringList entriesBefore = WorkEntries();
      std::string error;
      const bool bSaved = SaveFileAtomically(path, data, error, links);
      const std::string written = *expected == '\0' ? "" : m_folder.File(expected);
      EXPECT_EQ(bSaved, !written.empty());
      EXPECT_EQ(error.empty(), bSaved) << error;
      // Whatever stood at the path is still of its kind (a link stays a
      // link), and nothing else appeared in the folder.
      const QStringList expectedEntries =
          c.entry == Entry::missing && bSaved ? QStringList{"file", "sibling"} : entriesBefore;
      EXPECT_EQ(WorkEntries(), expectedEntries);
      EXPECT_EQ(ReadAll(Outside()) == data, written == Outside());
      EXPECT_EQ(FileExists(Created()), written == Created());
      EXPECT_EQ(ReadAll(m_folder.File("work/sibling")) == data, written == m_folder.File("work/sibling"));
      if (c.entry == Entry::linkInside || c.entry == Entry::linkOutside || c.entry == Entry::danglingLink) {
        EXPECT_TRUE(QFileInfo(QString::fromStdString(path)).isSymLink());
      }
      if (!written.empty()) {
        EXPECT_EQ(ReadAll(written), data);
      }
      if (c.entry == Entry::linkOutside && links == LinkPolicy::insideFolder) {
        EXPECT_NE(error.find("leads out of its folder, to " + Outside()), std::string::npos) << error;
      }
    }
  }
}

// A replaced file keeps its permission bits and, as far as the process may
// give them, its owner and group: root replacing a user's file leaves it
// the user's.
TEST_F(FileIoTest, ReplacedFileKeepsItsOwnerAndPermissionsAndAFailedSaveKeepsTheOldOne) {
  const bool bRoot = geteuid() == 0;
  struct Case {
    mode_t mode;
    uid_t uid;
    gid_t gid;
  } cases[] = {
      {0640, getuid(), getgid()},
      {0600, 65534, 65534},
      {02751, 65534, getgid()},
      {0444, getuid(), 65534},
  };
  for (const Case& c : cases) {
    for (LinkPolicy links : {LinkPolicy::refuse, LinkPolicy::insideFolder, LinkPolicy::follow}) {
      SCOPED_TRACE(std::to_string(c.mode) + " " + std::to_string(c.uid) + ":" + std::to_string(c.gid));
      Clear();
      const std::string path = Make(Entry::regular);
      const bool bOwned = bRoot && chown(path.c_str(), c.uid, c.gid) == 0;
      ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
      std::string error;
      ASSERT_TRUE(SaveFileAtomically(path, {'n', 'e', 'w'}, error, links)) << error;
      struct stat st {};
      ASSERT_EQ(stat(path.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, c.mode);
      if (bOwned) {
        EXPECT_EQ(st.st_uid, c.uid);
        EXPECT_EQ(st.st_gid, c.gid);
      }
      EXPECT_EQ(ReadAll(path), (std::vector<uint8_t>{'n', 'e', 'w'}));
    }
  }

  // A folder that is gone: the reason is told and nothing is made.
  Clear();
  const std::string path = Make(Entry::regular);
  std::string error;
  EXPECT_FALSE(SaveFileAtomically(m_folder.File("gone/file"), {'x'}, error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(FileExists(m_folder.File("gone")));
  EXPECT_EQ(ReadAll(path), (std::vector<uint8_t>{'o', 'l', 'd'}));

  // Links exist even when they lead nowhere.
  Clear();
  EXPECT_TRUE(FileExists(Make(Entry::danglingLink)));
  EXPECT_FALSE(FileExists(m_folder.File("work/none")));
  EXPECT_FALSE(FileExists(std::string("work\0x", 6)));
}

// Sets a value under /proc/sys for the life of the object and puts the old
// one back; Reason() says why not when it cannot.
class SysctlValue {
 public:
  SysctlValue(const std::string& file, const std::string& value) : m_file(file) {
    std::ifstream in(file);
    if (!(in >> m_old)) {
      m_reason = "cannot read " + file;
      return;
    }
    std::ofstream out(file);
    if (!(out << value << "\n") || !out.flush()) {
      m_reason = "cannot write " + file + " (needs root)";
      return;
    }
    m_bSet = true;
  }
  ~SysctlValue() {
    if (m_bSet) std::ofstream(m_file) << m_old << "\n";
  }
  SysctlValue(const SysctlValue&) = delete;
  SysctlValue& operator=(const SysctlValue&) = delete;
  bool Set() const { return m_bSet; }
  const std::string& Reason() const { return m_reason; }

 private:
  std::string m_file;
  std::string m_old;
  std::string m_reason;
  bool m_bSet = false;
};

// A path the user chose is followed by the kernel under its own rules: with
// fs.protected_symlinks (Debian's default), a link that another user put in
// a sticky, world-writable folder such as /tmp is not followed, so an
// export to "/tmp/out.csv" cannot be turned into a write to any file of the
// user's.  A link of the user's own there is followed.
TEST_F(FileIoTest, ChosenPathsFollowLinksOnlyAsTheKernelAllows) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a link to another user needs root";
  const SysctlValue protect("/proc/sys/fs/protected_symlinks", "1");
  if (!protect.Set()) GTEST_SKIP() << protect.Reason();
  const std::string shared = m_folder.File("shared");
  ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  const std::string victim = m_folder.File("work/victim");
  WriteAll(victim, {'m', 'i', 'n', 'e'});
  const std::string planted = shared + "/out.csv";
  const std::string own = shared + "/own.csv";
  const std::string plantedNew = shared + "/new.csv";
  ASSERT_EQ(symlink(victim.c_str(), planted.c_str()), 0);
  ASSERT_EQ(lchown(planted.c_str(), 65534, 65534), 0);
  ASSERT_EQ(symlink(m_folder.File("work/created").c_str(), plantedNew.c_str()), 0);
  ASSERT_EQ(lchown(plantedNew.c_str(), 65534, 65534), 0);
  ASSERT_EQ(symlink(m_folder.File("work/sibling").c_str(), own.c_str()), 0);
  WriteAll(m_folder.File("work/sibling"), {'s'});

  std::string error;
  for (const std::string& path : {planted, plantedNew}) {
    EXPECT_FALSE(SaveFileAtomically(path, {'x'}, error, LinkPolicy::follow)) << path;
    EXPECT_EQ(error, std::strerror(EACCES));
    std::vector<uint8_t> bytes;
    EXPECT_EQ(ReadFileBytes(path, 100, bytes, LinkPolicy::follow), FileReadStatus::cannotOpen);
    EXPECT_TRUE(QFileInfo(QString::fromStdString(path)).isSymLink());
  }
  EXPECT_EQ(ReadAll(victim), (std::vector<uint8_t>{'m', 'i', 'n', 'e'}));
  EXPECT_FALSE(FileExists(m_folder.File("work/created")));
  EXPECT_EQ(QDir(QString::fromStdString(shared))
                .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
                .size(),
            3);
  EXPECT_TRUE(SaveFileAtomically(own, {'x'}, error, LinkPolicy::follow)) << error;
  EXPECT_EQ(ReadAll(m_folder.File("work/sibling")), (std::vector<uint8_t>{'x'}));
}

// The temporary files of a save carry the program's mark and the process's
// id, so that the leftovers of a killed run can be told from anything else.
TEST_F(FileIoTest, TemporaryFilesAreNamedForTheProcessThatMadeThem) {
  const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, m_folder.File("work").c_str(), IN_CREATE | IN_MOVED_FROM), 0);
  std::string error;
  const std::string longName(250, 'n');
  for (const std::string& name : {std::string("127_0_0_1.qtf"), std::string(".hidden"), longName}) {
    ASSERT_TRUE(SaveFileAtomically(m_folder.File("work/" + name), {'x'}, error)) << error;
    ASSERT_TRUE(SaveFileAtomically(m_folder.File("work/" + name), {'y'}, error)) << error;
  }
  std::vector<std::string> made;
  alignas(inotify_event) char buffer[64 * 1024];
  for (ssize_t n; (n = read(watch, buffer, sizeof buffer)) > 0;) {
    for (char* p = buffer; p < buffer + n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(p);
      if ((event->mask & IN_MOVED_FROM) != 0) made.emplace_back(event->name);
      p += sizeof(inotify_event) + event->len;
    }
  }
  close(watch);
  ASSERT_EQ(made.size(), 6u);
  for (const std::string& name : made) {
    pid_t nProcess = 0;
    EXPECT_TRUE(IsTemporaryFileName(name, nProcess)) << name;
    EXPECT_EQ(nProcess, getpid()) << name;
    EXPECT_LE(name.size(), 255u);
  }
  EXPECT_EQ(made[0].rfind(".127_0_0_1.qtf.qmtmp-" + std::to_string(getpid()) + "-", 0), 0u) << made[0];
  // Nothing of them is left; a new start removes nothing of this process's.
  EXPECT_EQ(WorkEntries(), (QStringList{".hidden", "127_0_0_1.qtf", longName.c_str()}));
  EXPECT_EQ(RemoveLeftoverTemporaryFiles(m_folder.File("work")), 0);
}

// A process killed anywhere in its saves leaves every file whole, old or
// new, and at most the temporary files that the next start removes.
TEST_F(FileIoTest, KillsInTheMiddleOfSavesLeaveWholeFilesAndLeftoversThatTheNextStartRemoves) {
  const std::string folder = m_folder.File("work");
  const std::vector<uint8_t> oldBytes(300000, 'o');
  const std::vector<uint8_t> newBytes(300000, 'n');
  const char* const names[] = {"a.qtf", "b.qtf", "c.qtf"};
  for (int round = 0; round < 40; ++round) {
    for (const char* name : names) WriteAll(folder + "/" + name, oldBytes);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(ready[0]);
      std::string error;
      for (int n = 0;; ++n) {
        if (n == 1 + round % 5 && write(ready[1], "k", 1) != 1) _exit(2);
        if (!SaveFileAtomically(folder + "/" + names[n % 3], n % 2 == 0 ? newBytes : oldBytes, error))
          _exit(1);
      }
    }
    close(ready[1]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    for (const char* name : names) {
      const std::vector<uint8_t> bytes = ReadAll(folder + "/" + name);
      EXPECT_TRUE(bytes == oldBytes || bytes == newBytes) << name << " after round " << round;
    }
    RemoveLeftoverTemporaryFiles(folder);
    ASSERT_EQ(WorkEntries(), (QStringList{"a.qtf", "b.qtf", "c.qtf"})) << "round " << round;
  }
}

TEST_F(FileIoTest, SameFileMeansOneInodeWhateverTheNames) {
  const std::string file = Make(Entry::regular);
  const std::string hard = m_folder.File("elsewhere/hard");
  ASSERT_EQ(link(file.c_str(), hard.c_str()), 0);
  const std::string soft = m_folder.File("elsewhere/soft");
  ASSERT_EQ(symlink(file.c_str(), soft.c_str()), 0);
  EXPECT_TRUE(IsSameFile(file, hard));
  EXPECT_TRUE(IsSameFile(soft, file));
  EXPECT_TRUE(IsSameFile(m_folder.File("work/../work/file"), file));
  EXPECT_FALSE(IsSameFile(file, m_folder.File("work/sibling")));
  EXPECT_FALSE(IsSameFile(file, m_folder.File("work/missing")));
  EXPECT_FALSE(IsSameFile(m_folder.File("work/missing"), m_folder.File("work/missing")));
}

}  // namespace
