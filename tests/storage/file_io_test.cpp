#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <string>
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

TEST_F(FileIoTest, ReadsRegularFilesOnlyAndLinksOnlyWhenFollowing) {
  struct Case {
    Entry entry;
    FileReadStatus refused;   // with LinkPolicy::refuse
    FileReadStatus followed;  // with LinkPolicy::follow
    std::vector<uint8_t> followedBytes;
  } cases[] = {
      {Entry::missing, FileReadStatus::cannotOpen, FileReadStatus::cannotOpen, {}},
      {Entry::regular, FileReadStatus::ok, FileReadStatus::ok, {'o', 'l', 'd'}},
      {Entry::linkInside, FileReadStatus::cannotOpen, FileReadStatus::ok, {'s'}},
      {Entry::linkOutside,
       FileReadStatus::cannotOpen,
       FileReadStatus::ok,
       {'o', 'u', 't', 's', 'i', 'd', 'e'}},
      {Entry::danglingLink, FileReadStatus::cannotOpen, FileReadStatus::cannotOpen, {}},
      {Entry::linkToFolder, FileReadStatus::cannotOpen, FileReadStatus::cannotOpen, {}},
      {Entry::fifo, FileReadStatus::cannotOpen, FileReadStatus::cannotOpen, {}},
      {Entry::folder, FileReadStatus::cannotOpen, FileReadStatus::cannotOpen, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Name(c.entry));
    Clear();
    const std::string path = Make(c.entry);
    std::vector<uint8_t> bytes{'x'};
    EXPECT_EQ(ReadFileBytes(path, 100, bytes, LinkPolicy::refuse), c.refused);
    if (c.refused != FileReadStatus::ok) {
      EXPECT_TRUE(bytes.empty());
    }
    bytes = {'x'};
    EXPECT_EQ(ReadFileBytes(path, 100, bytes, LinkPolicy::follow), c.followed);
    EXPECT_EQ(bytes, c.followedBytes);
  }
  // A file above the limit yields its first bytes.
  Clear();
  const std::string path = Make(Entry::linkOutside);
  std::vector<uint8_t> bytes;
  EXPECT_EQ(ReadFileBytes(path, 3, bytes, LinkPolicy::follow), FileReadStatus::tooLarge);
  EXPECT_EQ(bytes, (std::vector<uint8_t>{'o', 'u', 't'}));
}

TEST_F(FileIoTest, SavesThroughNoLinkUnlessFollowingAndLeavesNoTemporaryFile) {
  struct Case {
    Entry entry;
    bool bSavedRefusing;   // with LinkPolicy::refuse
    bool bSavedFollowing;  // with LinkPolicy::follow
    const char* written;   // the file that holds the new bytes when saved following
  } cases[] = {
      {Entry::missing, true, true, "work/file"},
      {Entry::regular, true, true, "work/file"},
      {Entry::linkInside, false, true, "work/sibling"},
      {Entry::linkOutside, false, true, "elsewhere/outside"},
      {Entry::danglingLink, false, true, "elsewhere/created"},
      {Entry::linkToFolder, false, false, ""},
      {Entry::fifo, false, false, ""},
      {Entry::folder, false, false, ""},
  };
  const std::vector<uint8_t> data{'n', 'e', 'w'};
  for (const Case& c : cases) {
    for (LinkPolicy links : {LinkPolicy::refuse, LinkPolicy::follow}) {
      const bool bFollow = links == LinkPolicy::follow;
      SCOPED_TRACE(std::string(Name(c.entry)) + (bFollow ? ", following" : ", refusing"));
      Clear();
      const std::string path = Make(c.entry);
      const QStringList entriesBefore = WorkEntries();
      std::string error;
      const bool bSaved = SaveFileAtomically(path, data, error, links);
      EXPECT_EQ(bSaved, bFollow ? c.bSavedFollowing : c.bSavedRefusing);
      EXPECT_EQ(error.empty(), bSaved) << error;
      // Whatever stood at the path is still of its kind (a link stays a
      // link), and nothing else appeared in the folder.
      const QStringList expectedEntries =
          c.entry == Entry::missing && bSaved ? QStringList{"file", "sibling"} : entriesBefore;
      EXPECT_EQ(WorkEntries(), expectedEntries);
      const std::string written = bSaved ? m_folder.File(bFollow ? c.written : "work/file") : "";
      EXPECT_EQ(ReadAll(Outside()) == data, written == Outside());
      EXPECT_EQ(FileExists(Created()), written == Created());
      EXPECT_EQ(ReadAll(m_folder.File("work/sibling")) == data, written == m_folder.File("work/sibling"));
      if (c.entry == Entry::linkInside || c.entry == Entry::linkOutside || c.entry == Entry::danglingLink) {
        EXPECT_TRUE(QFileInfo(QString::fromStdString(path)).isSymLink());
      }
      if (!written.empty()) {
        EXPECT_EQ(ReadAll(written), data);
      }
    }
  }
}

TEST_F(FileIoTest, ReplacedFileKeepsItsPermissionsAndAFailedSaveKeepsTheOldOne) {
  const std::string path = Make(Entry::regular);
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  std::string error;
  ASSERT_TRUE(SaveFileAtomically(path, {'n', 'e', 'w'}, error)) << error;
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  // A folder that is gone: the reason is told and nothing is made.
  EXPECT_FALSE(SaveFileAtomically(m_folder.File("gone/file"), {'x'}, error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(FileExists(m_folder.File("gone")));
  EXPECT_EQ(ReadAll(path), (std::vector<uint8_t>{'n', 'e', 'w'}));

  // Links exist even when they lead nowhere.
  Clear();
  EXPECT_TRUE(FileExists(Make(Entry::danglingLink)));
  EXPECT_FALSE(FileExists(m_folder.File("work/none")));
  EXPECT_FALSE(FileExists(std::string("work\0x", 6)));
}

}  // namespace
