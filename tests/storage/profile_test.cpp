#include "storage/Profile.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <QDir>
#include <QSettings>
#include <cstring>
#include <string>
#include <vector>

#include "tests/storage/StorageTestSupport.h"

namespace {

const std::string MRU = "MRU Group";

class ProfileTest : public ::testing::Test {
 protected:
  // The list and its letter values "a" to "z" that exist, as "x=value".
  std::string ListState() const {
    std::string state;
    m_mru.GetOrCreateString(MRU, "MRUList", "", state);
    for (char c = 'a'; c <= 'z'; ++c) {
      const std::string letter(1, c);
      if (!m_mru.Contains(MRU, letter)) continue;
      std::string value;
      m_mru.GetOrCreateString(MRU, letter, "", value);
      state += " " + letter + "=" + value;
    }
    return state;
  }
  // Puts a list straight into the store: the letters and their values.
  void SetList(const std::string& list, const std::vector<std::string>& values) {
    m_mru.WriteString(MRU, "MRUList", list);
    for (size_t i = 0; i < values.size(); ++i)
      m_mru.WriteString(MRU, std::string(1, static_cast<char>('a' + i)), values[i]);
  }

  TempFolder m_folder;
  CMruList m_mru;
};

TEST_F(ProfileTest, FirstStartCreatesTheListAndSkipWelcomeInTheStoreFile) {
  EXPECT_EQ(m_mru.GetCount(MRU), 0);
  int skip = -1;
  EXPECT_FALSE(m_mru.GetOrCreateInt("Settings", "Skip Welcome", 0, skip));
  EXPECT_EQ(skip, 0);
  // The store is the per-user INI file of organisation Norvex, application QUILLMERE.
  QSettings file(QString::fromStdString(m_folder.File("config/Norvex/QUILLMERE.conf")), QSettings::IniFormat);
  EXPECT_EQ(file.value("MRU Group/MRUList", "missing").toString(), "");
  EXPECT_EQ(file.value("Settings/Skip Welcome", "missing").toString(), "0");

  m_mru.WriteInt("Settings", "Skip Welcome", 1);
  EXPECT_TRUE(m_mru.GetOrCreateInt("Settings", "Skip Welcome", 0, skip));
  EXPECT_EQ(skip, 1);
}

TEST_F(ProfileTest, StoredValuesAreToldApartFromMissingOnes) {
  int colour = 0;
  EXPECT_FALSE(m_mru.GetOrCreateInt("Graph Colors", "Good Ping", 65535, colour));
  EXPECT_EQ(colour, 65535);
  // -32768 is a value like any other: the store knows what is missing.
  m_mru.WriteInt("Graph Colors", "Bad Ping", -32768);
  EXPECT_TRUE(m_mru.GetOrCreateInt("Graph Colors", "Bad Ping", 0xFF00FF, colour));
  EXPECT_EQ(colour, -32768);
  m_mru.WriteString("Graph Colors", "Grid", "not a number");
  EXPECT_FALSE(m_mru.GetOrCreateInt("Graph Colors", "Grid", 0x404040, colour));
  EXPECT_EQ(colour, 0x404040);

  std::string text;
  EXPECT_FALSE(m_mru.GetOrCreateString("Settings", "Web Page", "https://example.org/", text));
  EXPECT_TRUE(m_mru.GetOrCreateString("Settings", "Web Page", "other", text));
  EXPECT_EQ(text, "https://example.org/");
  for (const std::string& odd :
       {std::string(""), std::string("@Variant(x)"), std::string("@ByteArray(x)"),
        std::string("/a, b/Grüppe \"1\".qgf"), std::string("Caf\xE9"), std::string("\xFF\xFE/x\0y", 6),
        std::string("cut \xC3"), std::string("\xED\xA0\x80 surrogate"), std::string("\xC0\xAF overlong")}) {
    m_mru.WriteString("Settings", "Odd", odd);
    EXPECT_TRUE(m_mru.GetOrCreateString("Settings", "Odd", "default", text));
    EXPECT_EQ(text, odd);
  }
}

TEST_F(ProfileTest, AddKeepsTheMostRecentFirstAndAtMostMaxEntries) {
  m_mru.Add(MRU, "P1", MRU_GROUP_MAX);
  m_mru.Add(MRU, "P2", MRU_GROUP_MAX);
  EXPECT_TRUE(m_mru.Add(MRU, "P1", MRU_GROUP_MAX));
  EXPECT_EQ(ListState(), "ab a=P1 b=P2");
  // Letter case makes another entry.
  m_mru.Add(MRU, "p1", MRU_GROUP_MAX);
  EXPECT_EQ(ListState(), "cab a=P1 b=P2 c=p1");
  EXPECT_EQ(m_mru.Get(MRU, 0), "p1");
  EXPECT_EQ(m_mru.Get(MRU, 2), "P2");
  EXPECT_EQ(m_mru.GetCount(MRU), 3);

  std::vector<std::string> ten;
  for (int i = 0; i < 10; ++i) ten.push_back("G" + std::to_string(i));
  SetList("jihgfedcba", ten);
  EXPECT_TRUE(m_mru.Add(MRU, "P", MRU_GROUP_MAX));
  EXPECT_EQ(ListState(), "ajihgfedcb a=P b=G1 c=G2 d=G3 e=G4 f=G5 g=G6 h=G7 i=G8 j=G9");

  EXPECT_FALSE(m_mru.Add(MRU, "", MRU_GROUP_MAX));
  EXPECT_FALSE(m_mru.Add("", "P", MRU_GROUP_MAX));
  EXPECT_FALSE(m_mru.Add(MRU, "Q", 0));
  EXPECT_FALSE(m_mru.Add(MRU, "Q", 27));
  EXPECT_EQ(m_mru.GetCount(MRU), 10);
}

TEST_F(ProfileTest, RemoveShiftsTheLettersAndKeepsTheOrder) {
  struct Case {
    const char* list;
    std::vector<std::string> values;
    int index;
    bool bRemoved;
    const char* state;
  } cases[] = {
      {"cab", {"P1", "P2", "P3"}, 1, true, "ba a=P2 b=P3"},
      {"cba", {"P1", "P2", "P3"}, 0, true, "ba a=P1 b=P2"},
      {"a", {"P1"}, 0, true, ""},
      {"ab", {"P1", "P2"}, 2, false, "ab a=P1 b=P2"},
      {"ab", {"P1", "P2"}, -1, false, "ab a=P1 b=P2"},
      {"", {}, 0, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.list) + " " + std::to_string(c.index));
    TempFolder fresh;
    SetList(c.list, c.values);
    EXPECT_EQ(m_mru.Remove(MRU, c.index), c.bRemoved);
    EXPECT_EQ(ListState(), c.state);
  }
  // Letters that are not the first ones (as a repair can leave them) move
  // down too, and Add takes the first free one.
  TempFolder fresh;
  m_mru.WriteString(MRU, "MRUList", "dbg");
  for (const char* letter : {"b", "d", "g"}) m_mru.WriteString(MRU, letter, std::string("P") + letter);
  EXPECT_TRUE(m_mru.Remove(MRU, 1));
  EXPECT_EQ(ListState(), "ab a=Pd b=Pg");
  EXPECT_TRUE(m_mru.Add(MRU, "N", MRU_GROUP_MAX));
  EXPECT_EQ(ListState(), "cab a=Pd b=Pg c=N");
}

// Counts the writes of the settings file: QSettings writes a new file and
// renames it over the old one.  Both halves of each rename are watched, so
// that the kernel, which merges an event into an identical one just before
// it, never merges two writes into one.
class StoreWrites {
 public:
  explicit StoreWrites(const std::string& folder)
      : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
        m_watch(inotify_add_watch(m_fd, folder.c_str(), IN_MOVED_FROM | IN_MOVED_TO)) {
    EXPECT_GE(m_watch, 0) << folder;
  }
  ~StoreWrites() { close(m_fd); }
  StoreWrites(const StoreWrites&) = delete;
  StoreWrites& operator=(const StoreWrites&) = delete;

  // Writes since the last call.
  int Take() {
    int n = 0;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      const ssize_t size = read(m_fd, buffer, sizeof buffer);
      if (size <= 0) return n;
      for (ssize_t at = 0; at < size;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if ((event->mask & IN_MOVED_TO) != 0 && event->len > 0 &&
            std::strcmp(event->name, "QUILLMERE.conf") == 0) {
          ++n;
        }
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

 private:
  int m_fd;
  int m_watch;
};

// The settings file as an earlier version, or a hand, left it.
void WriteStoreFile(const TempFolder& folder, const std::string& text) {
  ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder.File("config/Norvex"))));
  WriteAll(folder.File("config/Norvex/QUILLMERE.conf"), std::vector<uint8_t>(text.begin(), text.end()));
}

TEST_F(ProfileTest, DamagedListsAreReadWithRepairsWrittenInOneWrite) {
  struct Case {
    const char* stored;  // the section as stored, after its header
    const char* state;   // ListState() after GetCount
    int nWrites;         // writes of the store by GetCount
  } cases[] = {
      {"MRUList=bca\na=P1\nb=P2\nc=P3\n", "bca a=P1 b=P2 c=P3", 0},
      {"MRUList=aab\na=P1\nb=P2\n", "ab a=P1 b=P2", 1},
      {"MRUList=a-B7b\na=P1\nb=P2\n", "ab a=P1 b=P2", 1},
      // 'k' and on are not the letters of a list of ten.
      {"MRUList=kazq\na=P1\nk=P11\nz=P26\nq=P17\n", "a a=P1", 1},
      {"MRUList=jihgfedcbaj\na=P1\nj=P10\n", "jihgfedcba a=P1 j=P10", 1},
      // Values that no letter of the list leads to are left-overs.
      {"MRUList=a\na=P1\nc=P3\nzz=junk\nsub\\x=junk\n", "a a=P1", 1},
      {"MRUList=\n", "", 0},
      {"a=P1\n", "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    TempFolder fresh;
    WriteStoreFile(fresh, std::string("[MRU%20Group]\n") + c.stored);
    StoreWrites writes(fresh.File("config/Norvex"));
    m_mru.GetCount(MRU);
    EXPECT_EQ(writes.Take(), c.nWrites);
    EXPECT_EQ(ListState(), c.state);
    writes.Take();
    // Repaired once, read again without a write.
    m_mru.GetCount(MRU);
    m_mru.Get(MRU, 0);
    EXPECT_EQ(writes.Take(), 0);
  }
}

// The start-up path of the main window (ReopenMostRecentGroup) on a list
// of 100000 letters whose first entry has gone: a bounded number of writes,
// and a list that the next start finds sound.
TEST_F(ProfileTest, AHugeStoredListCostsTwoWritesAndIsSoundAfterwards) {
  std::string letters;
  while (letters.size() < 100000) letters += "zyxwvutsrqponmlkjihgfedcba";
  letters.resize(100000);
  std::string text = "[MRU%20Group]\nMRUList=" + letters + "\n";
  for (char c = 'a'; c <= 'z'; ++c) text += std::string(1, c) + "=/gone/" + std::string(1, c) + ".qgf\n";
  WriteStoreFile(m_folder, "[Settings]\nSkip%20Welcome=1\n\n" + text);
  StoreWrites writes(m_folder.File("config/Norvex"));

  ASSERT_EQ(m_mru.GetCount(MRU), MRU_GROUP_MAX);
  EXPECT_EQ(m_mru.Get(MRU, 0), "/gone/j.qgf");
  EXPECT_TRUE(m_mru.Remove(MRU, 0));
  // The repair and the removal.
  EXPECT_EQ(writes.Take(), 2);
  EXPECT_EQ(ListState(),
            "ihgfedcba a=/gone/a.qgf b=/gone/b.qgf c=/gone/c.qgf d=/gone/d.qgf e=/gone/e.qgf f=/gone/f.qgf "
            "g=/gone/g.qgf h=/gone/h.qgf i=/gone/i.qgf");
  // Nothing else was touched, and the file is small again.
  int skip = 0;
  EXPECT_TRUE(m_mru.GetOrCreateInt("Settings", "Skip Welcome", 0, skip));
  EXPECT_EQ(skip, 1);
  EXPECT_LT(ReadAll(m_folder.File("config/Norvex/QUILLMERE.conf")).size(), 1000u);
  writes.Take();
  EXPECT_EQ(m_mru.GetCount(MRU), 9);
  EXPECT_EQ(writes.Take(), 0);
}

TEST_F(ProfileTest, PathsThatAreNotUtf8SurviveTheStoreAndOldPathsReadAsBefore) {
  // An earlier version wrote every path as text.
  WriteStoreFile(m_folder, "[MRU%20Group]\nMRUList=ba\na=/srv/Gr\xC3\xBCppe/a.qgf\nb=\"/srv/x, y/b.qgf\"\n");
  EXPECT_EQ(m_mru.Get(MRU, 0), "/srv/x, y/b.qgf");
  EXPECT_EQ(m_mru.Get(MRU, 1), "/srv/Gr\xC3\xBCppe/a.qgf");

  const std::string latin1 = "/srv/Caf\xE9/g.qgf";
  EXPECT_TRUE(m_mru.Add(MRU, latin1, MRU_GROUP_MAX));
  EXPECT_EQ(m_mru.Get(MRU, 0), latin1);
  // Added again it is found, not listed twice.
  EXPECT_TRUE(m_mru.Add(MRU, "/srv/Gr\xC3\xBCppe/a.qgf", MRU_GROUP_MAX));
  EXPECT_TRUE(m_mru.Add(MRU, latin1, MRU_GROUP_MAX));
  EXPECT_EQ(m_mru.GetCount(MRU), 3);
  EXPECT_EQ(m_mru.Get(MRU, 0), latin1);
  EXPECT_EQ(m_mru.Get(MRU, 1), "/srv/Gr\xC3\xBCppe/a.qgf");
  EXPECT_TRUE(m_mru.Remove(MRU, 1));
  EXPECT_EQ(m_mru.Get(MRU, 0), latin1);
  // No replacement character went into the file.
  const std::vector<uint8_t> file = ReadAll(m_folder.File("config/Norvex/QUILLMERE.conf"));
  const std::string bytes(file.begin(), file.end());
  EXPECT_EQ(bytes.find("\xEF\xBF\xBD"), std::string::npos) << bytes;
}

TEST_F(ProfileTest, GetBeyondTheListWritesNothingButTheList) {
  EXPECT_EQ(m_mru.Get(MRU, 0), "");
  EXPECT_EQ(m_mru.Get(MRU, -1), "");
  EXPECT_EQ(m_mru.Get("", 0), "");
  EXPECT_EQ(ListState(), "");
  EXPECT_TRUE(m_mru.Contains(MRU, "MRUList"));
  EXPECT_EQ(m_mru.GetCount(""), 0);
}

}  // namespace
