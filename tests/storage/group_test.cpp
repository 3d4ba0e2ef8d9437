/*
 * Runs CGroup against real files in a temporary folder and compares its target list, its message
 * boxes and the bytes left on disk. The GroupTest fixture gives each test a new group with its own
 * Groups and Targets folders, helpers that write input files there, and prompts that answer from a
 * script and record what was shown. A load first writes the targets already in the group, so many
 * tests change a target in memory and then look for the change on disk. LoadGroup answers 0 for a
 * full load, -2 when some entries were left out and -1 when the current group stays.
 */
#include "storage/Group.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "storage/FileIo.h"
#include "storage/GroupFile.h"
#include "storage/Profile.h"
#include "storage/SideFiles.h"
#include "storage/TargetFile.h"
#include "tests/storage/StorageTestSupport.h"
#include "tests/support/FakePrompts.h"

namespace {

// The warnings and questions are compared character for character with what the prompts recorded,
// so a change of wording in the group has to be repeated here.
const char* const LOAD_WARNING =
    "Some of this group's target files are invalid or could not be opened.\n\nTo clear up this warning, "
    "re-save the "
    "group";
const char* const UNLOAD_WARNING = "Some of this group's target files could not be saved.";
const char* const DELETE_QUESTION = "Delete associated target config file as well?";
const char* const OVERWRITE_QUESTION =
    "A config file for this target already exists.\n\nOverwrite existing config file with new specs ?";

// Scripted prompts that also check, at every message box, the group as the
// monitoring timer sees it during the box's event loop: slots 0 .. count-1
// hold targets, the others are empty, and the count is at most 32.
class CheckingPrompts final : public IUserPrompts {
 public:
  PromptAnswer Show(const std::string& text, const std::string& caption, PromptIcon icon,
                    PromptButtons buttons) override {
    // Without a group to look at, the box is only recorded and answered.
    if (m_pGroup != nullptr) {
      const TargetList& list = m_pGroup->m_targets;
      bool bSound = list.m_nTargets >= 0 && list.m_nTargets <= MAX_TARGETS;
      // A slot must be filled exactly when its index is below the count: with 2 targets, slots 0
      // and 1 hold pointers and 2 to 31 are null. The loop stops at the first slot that disagrees,
      // and a count out of range skips it altogether.
      for (int i = 0; i < MAX_TARGETS && bSound; ++i) {
        bSound = (list.m_pTargets[static_cast<size_t>(i)] != nullptr) == (i < list.m_nTargets);
      }
      // Only noted here, because the box is shown from deep inside a group call; the fixture's
      // destructor turns the notes into a test failure.
      if (!bSound) m_badStates.push_back(text);
    }
    return m_fake.Show(text, caption, icon, buttons);
  }
  std::vector<std::string> Texts() const { return m_fake.Texts(); }

  // Holds the scripted answers and the boxes shown so far. Tests set m_answers before a call that
  // asks a question.
  FakePrompts m_fake;
  // Not owned. The fixture sets it once its group exists.
  const CGroup* m_pGroup = nullptr;
  std::vector<std::string> m_badStates;  // texts of boxes shown while the slots were inconsistent
};

std::string FileNameFor(const std::string& ip) {
  std::string name = ip;
  std::replace(name.begin(), name.end(), '.', '_');
  return name + ".qtf";
}

// Entry 0 is the group used last. A new CMruList is made for each call, so no list object held by
// a test can give an outdated answer.
std::string MostRecentGroup() { return CMruList().Get("MRU Group", 0); }

// The warning about entries that are links out of the targets folder, for
// lines "<name> -> <where it leads>".
std::string LinkWarningIn(const std::string& targetsDir, const std::vector<std::string>& lines) {
  std::string text = "Some of this group's target files are symbolic links that lead out of the folder " +
                     targetsDir + ":\n\n";
  for (const std::string& line : lines) text += line + "\n";
  return text +
         "\nTarget files are read and written only inside their folder: put each file itself in the link's "
         "place, or a link to a file inside the folder.";
}

class GroupTest : public ::testing::Test {
 protected:
  GroupTest() : m_group(std::make_unique<CGroup>(m_prompts, StillClock())) {
    // Set before the first call on the group, so that even a box shown while the folders are
    // created would be checked.
    m_prompts.m_pGroup = m_group.get();
    m_group->CreateWorkingFolders(m_folder.Path());
  }
  // Runs after every test of the fixture, while the group and the prompts still exist. It uses
  // EXPECT because googletest's fatal assertions cannot be used in a destructor.
  ~GroupTest() override { EXPECT_EQ(m_prompts.m_badStates, std::vector<std::string>{}); }

  // Writes a target file for ip into the Targets folder; answers its name.
  std::string MakeTargetFile(const std::string& ip, const std::string& description = "") {
    // The stored name and the name on disk are the same here. Tests that need them to differ call
    // WriteTargetFile themselves.
    auto t = MakeTarget(ip, FileNameFor(ip), description);
    std::string error;
    EXPECT_TRUE(WriteTargetFile(m_group->m_strTargetsDir + t->m_strFileName, *t, error)) << error;
    return t->m_strFileName;
  }
  // Writes a group file listing names into the Groups folder; answers its path.
  std::string MakeGroupFile(const std::vector<std::string>& names, const std::string& file = "g.qgf") {
    // With the default name a second call overwrites the first group file, so a test that needs
    // two groups at once passes a name for one of them.
    const std::string path = m_group->m_strGroupsDir + file;
    // Nothing checks that the listed files exist, which lets tests list missing, repeated or
    // path-like names.
    WriteAll(path, EncodeGroupFile("Quillmere Group File", names));
    return path;
  }
  // The file names of the group's targets, in list order.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    // Reads only the slots below the count; what the slots above it hold is checked by the prompts
    // and by a few tests directly.
    for (int i = 0; i < m_group->m_targets.m_nTargets; ++i)
      names.push_back(m_group->m_targets[i].m_strFileName);
    return names;
  }
  // Puts a regular file where the Targets folder was, so that nothing can
  // be written into it (root passes over permissions, not over this).
  void BreakTargetsFolder() {
    // The trailing slash has to go, since the same path is then used for a regular file. The old
    // folder lives on under the added ".away", where a test can still read what was written
    // before.
    const QString dir = QString::fromStdString(m_group->m_strTargetsDir).chopped(1);
    ASSERT_TRUE(QDir().rename(dir, dir + ".away"));
    WriteAll(dir.toStdString(), {1});
  }
  std::vector<FakePrompts::Shown>& Shown() { return m_prompts.m_fake.m_shown; }
  std::string LinkWarning(const std::vector<std::string>& lines) const {
    return LinkWarningIn(m_group->m_strTargetsDir, lines);
  }
  // Sets the dialog's outcome on the template: an address that answered and its file name.
  void FillNewTarget(const std::string& ip) {
    // This stands in for a Ping Test in the dialog. Call it after PrepareNewTarget, which empties
    // both fields.
    m_group->m_newTarget.m_strIpAddress = ip;
    m_group->m_newTarget.m_strFileName = FileNameFor(ip);
  }

  // Members are destroyed in reverse order: the group goes first, then the prompts it was given,
  // and the folder with the files last.
  TempFolder m_folder;
  CheckingPrompts m_prompts;
  std::unique_ptr<CGroup> m_group;
};

TEST_F(GroupTest, WorkingFoldersLieUnderTheBaseFolderAndEndInSlash) {
  const std::string base = m_folder.File("start");
  ASSERT_TRUE(QDir().mkdir(QString::fromStdString(base)));
  // A regular file named Groups keeps the folder of that name from being made. The path is set all
  // the same, and the other two folders are still created.
  WriteAll(base + "/Groups", {1});  // in the way: passed over without a message
  m_group->CreateWorkingFolders(base);
  EXPECT_EQ(m_group->m_strBaseDir, base + "/");
  EXPECT_EQ(m_group->m_strGroupsDir, base + "/Groups/");
  EXPECT_EQ(m_group->m_strTargetsDir, base + "/Targets/");
  EXPECT_EQ(m_group->m_strWavDir, base + "/WAV Files/");
  EXPECT_TRUE(QDir(QString::fromStdString(m_group->m_strTargetsDir)).exists());
  EXPECT_TRUE(QDir(QString::fromStdString(m_group->m_strWavDir)).exists());
  EXPECT_TRUE(Shown().empty());
}

TEST_F(GroupTest, RefusedGroupFileKeepsTheCurrentGroupAndTellsWhyUnlessSilent) {
  // A loaded group of two targets is needed first, since the point is that it survives every
  // refusal below.
  const std::string good = MakeGroupFile({MakeTargetFile("127.0.0.1"), MakeTargetFile("127.0.0.2")});
  ASSERT_EQ(m_group->LoadGroup(good, false), 0);
  std::vector<uint8_t> v101 = EncodeGroupFile("Quillmere Group File", {"x.qtf"});
  // Offset 21 is the low byte of the version, after the length byte and the 20 characters of the
  // tag. Setting it to 101 is one above the highest version accepted.
  v101[21] = 101;
  // This tag has 20 characters too, so the layout stays the same and only the comparison of the
  // text can refuse the file.
  std::vector<uint8_t> otherTag = EncodeGroupFile("Quillmere Target Fil", {"x.qtf"});
  const std::string missing = m_group->m_strGroupsDir + "missing.qgf";
  struct Case {
    std::string path;
    std::string message;
  } cases[] = {
      {missing, "Could not open file:  " + missing},
      {MakeGroupFile({}, "tag.qgf"), ""},
      {MakeGroupFile({}, "v101.qgf"), ""},
      {MakeGroupFile({}, "short.qgf"), ""},
  };
  // MakeGroupFile served only to create the files and give their paths; the contents are replaced
  // here, and the messages are filled in now because they contain those paths.
  WriteAll(cases[1].path, otherTag);
  cases[1].message = cases[1].path + "\n\nIs not an Quillmere group file.";
  WriteAll(cases[2].path, v101);
  cases[2].message = cases[2].path + "\n\nFile Version: 101\n\nGroup file version not supported.";
  // 23 bytes end after two of the four version bytes. The file is then refused as no group file,
  // not for its version.
  WriteAll(cases[3].path, std::vector<uint8_t>(v101.begin(), v101.begin() + 23));
  cases[3].message = cases[3].path + "\n\nIs not an Quillmere group file.";

  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    for (bool bSilent : {false, true}) {
      Shown().clear();
      EXPECT_EQ(m_group->LoadGroup(c.path, bSilent), -1);
      // The refusal has to come before the old targets are released, or a wrong choice of file
      // would cost the user the open group.
      EXPECT_EQ(Names(), (std::vector<std::string>{"127_0_0_1.qtf", "127_0_0_2.qtf"}));
      EXPECT_EQ(m_group->m_strGroupPath, good);
      // Silent mode hides the reasons for refusing a group file, but the return value is still -1.
      if (bSilent) {
        EXPECT_TRUE(Shown().empty());
      } else {
        ASSERT_EQ(Shown().size(), 1u);
        EXPECT_EQ(Shown()[0].text, c.message);
        EXPECT_EQ(Shown()[0].caption, "FILE ERROR");
        EXPECT_EQ(Shown()[0].icon, PromptIcon::none);
        EXPECT_EQ(Shown()[0].buttons, PromptButtons::ok);
      }
    }
  }
  // Eight refused loads have added nothing; the single entry is the first, good group.
  EXPECT_EQ(CMruList().GetCount("MRU Group"), 1);
}

TEST_F(GroupTest, MissingThirdOfFiveLoadsFourWithTheWarningAndSavesFive) {
  std::vector<std::string> names;
  for (const char* ip : {"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"}) {
    names.push_back(MakeTargetFile(ip));
  }
  const std::string path = MakeGroupFile(names);
  QFile::remove(QString::fromStdString(m_group->m_strTargetsDir + names[2]));
  // Set by hand so that the load can be seen to clear it, even though one target was left out.
  m_group->m_bModified = true;

  // A missing target does not stop the load: -2 means that the group was replaced but is not
  // complete.
  EXPECT_EQ(m_group->LoadGroup(path, true), -2);  // the warning shows in silent mode too
  EXPECT_EQ(Names(), (std::vector<std::string>{names[0], names[1], names[3], names[4]}));
  ASSERT_EQ(Shown().size(), 1u);
  EXPECT_EQ(Shown()[0].text, LOAD_WARNING);
  EXPECT_EQ(Shown()[0].caption, "TARGET FILE ERROR(s)");
  EXPECT_EQ(m_group->m_strGroupPath, path);
  EXPECT_EQ(MostRecentGroup(), path);
  EXPECT_FALSE(m_group->m_bModified);

  // The missing one stays in the group file, after the targets, for the
  // load that finds it again.
  const std::string saved = m_group->m_strGroupsDir + "saved.qgf";
  EXPECT_TRUE(m_group->SaveGroup(saved));
  // Four targets are in memory, yet five names are written. The missing third entry moves to the
  // end, because targets are listed first.
  EXPECT_EQ(ReadAll(saved),
            EncodeGroupFile("Quillmere Group File", {names[0], names[1], names[3], names[4], names[2]}));
  EXPECT_EQ(m_group->m_strGroupPath, saved);
  EXPECT_EQ(MostRecentGroup(), saved);
  // Still the one box from the load; saving a group with an unread entry shows no further warning.
  EXPECT_EQ(Shown().size(), 1u);
}

TEST_F(GroupTest, OlderGroupVersionLoadsEmptyButBecomesTheCurrentGroup) {
  const std::string path = MakeGroupFile({MakeTargetFile("127.0.0.1")});
  std::vector<uint8_t> bytes = ReadAll(path);
  // Version 99 is below the current 100. Such a file passes the header check but its names are not
  // read, so nothing counts as failed and the load answers 0 without a warning.
  bytes[21] = 99;
  WriteAll(path, bytes);
  EXPECT_EQ(m_group->LoadGroup(path, false), 0);
  EXPECT_EQ(m_group->m_targets.m_nTargets, 0);
  EXPECT_EQ(m_group->m_strGroupPath, path);
  EXPECT_EQ(MostRecentGroup(), path);
  EXPECT_TRUE(Shown().empty());
}

TEST_F(GroupTest, TargetFilesThatFailTheCheckAreSkippedSilentlyAndCounted) {
  const std::string good = MakeTargetFile("127.0.0.1");
  const std::string old = MakeTargetFile("127.0.0.2");
  const std::string cut = MakeTargetFile("127.0.0.3");
  const std::string alien = MakeTargetFile("127.0.0.4");
  const std::string oldPath = m_group->m_strTargetsDir + old;
  std::vector<uint8_t> bytes = ReadAll(oldPath);
  // The four bad entries fail in different ways: a changed byte 22, a file cut in half, a changed
  // byte 5, and a folder where a file should be.
  bytes[22] = 99;
  WriteAll(oldPath, bytes);
  bytes = ReadAll(m_group->m_strTargetsDir + cut);
  bytes.resize(bytes.size() / 2);
  WriteAll(m_group->m_strTargetsDir + cut, bytes);
  bytes = ReadAll(m_group->m_strTargetsDir + alien);
  bytes[5] = '?';
  WriteAll(m_group->m_strTargetsDir + alien, bytes);
  ASSERT_TRUE(QDir().mkdir(QString::fromStdString(m_group->m_strTargetsDir + "dir.qtf")));

  // The good file stands third of five, so the load has to carry on after a failure as well as
  // before one. Four failures still make only one warning.
  EXPECT_EQ(m_group->LoadGroup(MakeGroupFile({old, cut, good, alien, "dir.qtf"}), false), -2);
  EXPECT_EQ(Names(), std::vector<std::string>{good});
  EXPECT_EQ(m_prompts.Texts(), std::vector<std::string>{LOAD_WARNING});
}

TEST_F(GroupTest, TargetsWithSettingsOutOfRangeStayInTheGroupWithinRange) {
  auto slow = MakeTarget("127.0.0.1", "127_0_0_1.qtf");
  // WriteTargetFile stores these values as they are, which is how a file with settings out of
  // range comes about here.
  slow->m_nPingRate = 3;
  slow->m_nTotalPings = 500;
  auto far = MakeTarget("127.0.0.2", "127_0_0_2.qtf");
  far->m_nTtl = 101;
  far->m_nFailPingRate = -1;
  std::string error;
  for (const auto* t : {slow.get(), far.get()}) {
    ASSERT_TRUE(WriteTargetFile(m_group->m_strTargetsDir + t->m_strFileName, *t, error)) << error;
  }
  const std::string group = MakeGroupFile({"127_0_0_1.qtf", "127_0_0_2.qtf"});
  // The load corrects the settings and does not count the files as failed, so it answers 0 and
  // warns of nothing.
  EXPECT_EQ(m_group->LoadGroup(group, false), 0);
  EXPECT_TRUE(Shown().empty());
  ASSERT_EQ(Names(), (std::vector<std::string>{"127_0_0_1.qtf", "127_0_0_2.qtf"}));
  // Each setting moves to the nearest limit: a ping rate of 3 rises to 5, a TTL of 101 drops to
  // 100 and a fail rate of -1 rises to 5. The 500 recorded pings show that the rest of the file
  // was kept.
  EXPECT_EQ(m_group->m_targets[0].m_nPingRate, 5);
  EXPECT_EQ(m_group->m_targets[0].m_nTotalPings, 500u);
  EXPECT_EQ(m_group->m_targets[1].m_nTtl, 100);
  EXPECT_EQ(m_group->m_targets[1].m_nFailPingRate, 5);

  // Saved and written back, the group keeps both, with their settings in range.
  EXPECT_TRUE(m_group->SaveGroup(group));
  // Unloading writes the targets back, so from here on the files hold the corrected settings.
  EXPECT_TRUE(m_group->UnloadGroup());
  EXPECT_EQ(ReadAll(group), EncodeGroupFile("Quillmere Group File", {"127_0_0_1.qtf", "127_0_0_2.qtf"}));
  auto t = std::make_unique<CTarget>(StillClock());
  ASSERT_EQ(ReadTargetFromFile(m_group->m_strTargetsDir + "127_0_0_2.qtf", *t).status, TargetFileStatus::ok);
  EXPECT_EQ(t->m_nTtl, 100);
  // The dialog's Load Target takes such a file too.
  EXPECT_TRUE(m_group->LoadTargetSpecs(m_group->m_strTargetsDir + "127_0_0_1.qtf", *t));
  EXPECT_TRUE(Shown().empty());
}

TEST_F(GroupTest, EntriesAndStoredNamesLeadingOutOfTheTargetsFolderAreRefused) {
  // A good target file waiting outside the Targets folder, and one inside
  // whose stored name points out of it.
  const std::string outside = m_folder.File("outside.qtf");
  std::string error;
  ASSERT_TRUE(WriteTargetFile(outside, *MakeTarget("127.0.0.9", "outside.qtf"), error));
  const std::vector<uint8_t> outsideBytes = ReadAll(outside);
  // The entry escape.qtf is a plain name, so only the stored name inside the file, ../outside.qtf,
  // can give a reason to refuse it.
  ASSERT_TRUE(WriteTargetFile(m_group->m_strTargetsDir + "escape.qtf",
                              *MakeTarget("127.0.0.8", "../outside.qtf"), error));
  const std::string good = MakeTargetFile("127.0.0.1");

  const std::string path = MakeGroupFile(
      {"../outside.qtf", m_folder.File("outside.qtf"), "..", ".", "", "..\\outside.qtf", "escape.qtf", good});
  // Of the eight entries only the last may load. The others are a relative path, an absolute path,
  // the two dot names, an empty name, a path with a backslash and the file with the bad stored
  // name.
  EXPECT_EQ(m_group->LoadGroup(path, false), -2);
  EXPECT_EQ(Names(), std::vector<std::string>{good});
  EXPECT_EQ(m_prompts.Texts(), std::vector<std::string>{LOAD_WARNING});
  // Unloading writes every target in the group. If one had kept a path out of the folder, this is
  // where the outside file would change.
  EXPECT_TRUE(m_group->UnloadGroup());
  EXPECT_EQ(ReadAll(outside), outsideBytes);
}

TEST_F(GroupTest, LinksOutOfTheTargetsFolderAreNeitherReadNorWrittenThrough) {
  // A target file elsewhere, with the stored name of the link that leads to it.
  const std::string outside = m_folder.File("outside.qtf");
  // The stored name matches the link's name, so the name gives no reason to refuse the entry. What
  // decides is where the link leads.
  auto linked = MakeTarget("127.0.0.1", "127_0_0_1.qtf", "outside");
  linked->m_nTotalPings = 500;
  std::string error;
  ASSERT_TRUE(WriteTargetFile(outside, *linked, error)) << error;
  const std::vector<uint8_t> outsideBytes = ReadAll(outside);
  const std::string created = m_folder.File("created.qtf");
  // One link leads to an existing file and the other to a path where nothing exists yet; writing
  // through the second would create a file outside the folder.
  const std::string& dir = m_group->m_strTargetsDir;
  ASSERT_EQ(symlink(outside.c_str(), (dir + "127_0_0_1.qtf").c_str()), 0);
  ASSERT_EQ(symlink(created.c_str(), (dir + "127_0_0_2.qtf").c_str()), 0);
  const std::string good = MakeTargetFile("127.0.0.3");

  EXPECT_EQ(m_group->LoadGroup(MakeGroupFile({"127_0_0_1.qtf", "127_0_0_2.qtf", good}), false), -2);
  EXPECT_EQ(Names(), std::vector<std::string>{good});
  // The link to nothing yet is a file that cannot be opened; the link to a
  // file elsewhere is named, with where it leads.
  EXPECT_EQ(m_prompts.Texts(),
            (std::vector<std::string>{LOAD_WARNING, LinkWarning({"127_0_0_1.qtf -> " + outside})}));
  ASSERT_EQ(Shown().size(), 2u);
  EXPECT_EQ(Shown()[1].caption, "TARGET FILE ERROR(s)");
  EXPECT_EQ(Shown()[1].icon, PromptIcon::none);
  EXPECT_EQ(Shown()[1].buttons, PromptButtons::ok);

  // A link put in place of a loaded target's file is not written through.
  QFile::remove(QString::fromStdString(dir + good));
  ASSERT_EQ(symlink(outside.c_str(), (dir + good).c_str()), 0);
  Shown().clear();
  // Shows the first of the three boxes. RemoveTarget then shows its question as the second and,
  // since No means writing the file, the write error as the third.
  EXPECT_FALSE(m_group->SaveTargetFile(m_group->m_targets[0]));
  m_prompts.m_fake.m_answers = {PromptAnswer::no};
  // The removal fails as a whole when the file cannot be written, so the target and its records
  // stay in the group.
  EXPECT_FALSE(m_group->RemoveTarget(0));
  ASSERT_EQ(Shown().size(), 3u);
  EXPECT_EQ(Shown()[0].caption, "FILE ERROR");
  // Finding the text at position 0 means that it starts with it. What follows is the reason for
  // the failure, which the test does not fix.
  EXPECT_EQ(Shown()[0].text.rfind("Could not write file:  " + dir + good + "\n\n", 0), 0u) << Shown()[0].text;
  EXPECT_EQ(Shown()[2].caption, "FILE ERROR");
  EXPECT_EQ(Names(), std::vector<std::string>{good});

  EXPECT_EQ(ReadAll(outside), outsideBytes);
  EXPECT_FALSE(FileExists(created));
  for (const std::string& name : {std::string("127_0_0_1.qtf"), std::string("127_0_0_2.qtf"), good}) {
    // The links must also still be links: replacing one with a regular file would leave the
    // outside file alone but destroy what the user had set up.
    EXPECT_TRUE(QFileInfo(QString::fromStdString(dir + name)).isSymLink()) << name;
  }
}

// A link in the Targets folder to a file of the same folder is a target like
// any other: read with the side files of the file it leads to and written
// back by replacing that file; the group holds each file once, however many
// of its entries lead to it.
TEST_F(GroupTest, LinksToFilesOfTheTargetsFolderAreReadAndWrittenThrough) {
  const std::string& dir = m_group->m_strTargetsDir;
  auto real = MakeTarget("127.0.0.1", "127_0_0_1.qtf", "real");
  real->m_side.nRetries = 2;
  std::string error;
  ASSERT_TRUE(WriteTargetFile(dir + "127_0_0_1.qtf", *real, error)) << error;
  // One link is relative and the other absolute, so both ways of naming the same file have to be
  // recognised.
  ASSERT_EQ(symlink("127_0_0_1.qtf", (dir + "roof.qtf").c_str()), 0);
  ASSERT_EQ(symlink((dir + "127_0_0_1.qtf").c_str(), (dir + "again.qtf").c_str()), 0);
  const std::string other = MakeTargetFile("127.0.0.2");

  // Three entries lead to one file. The first, roof.qtf, is kept under its own name, and the two
  // repeats count as failed, hence -2 and a warning.
  const std::string group = MakeGroupFile({"roof.qtf", "127_0_0_1.qtf", "again.qtf", other});
  EXPECT_EQ(m_group->LoadGroup(group, false), -2);
  EXPECT_EQ(Names(), (std::vector<std::string>{"roof.qtf", other}));
  EXPECT_EQ(m_prompts.Texts(), std::vector<std::string>{LOAD_WARNING});
  EXPECT_EQ(m_group->m_targets[0].m_strDescription, "real");
  EXPECT_EQ(m_group->m_targets[0].m_side.nRetries, 2);

  // A change in the history and one in the side settings, so that the write has to reach the
  // target file and its side files.
  m_group->m_targets[0].RecordEvent(EVENT_GOOD_PING, 7, 7250);
  m_group->m_targets[0].m_side.nRetries = 4;
  ASSERT_TRUE(m_group->UnloadGroup());
  // A write that put a new file in place of the name in the group would turn the link into a
  // regular file. Side files beside the link would be just as wrong, since a load looks for them
  // beside the file it leads to.
  EXPECT_TRUE(QFileInfo(QString::fromStdString(dir + "roof.qtf")).isSymLink());
  EXPECT_FALSE(FileExists(dir + "roof.qts"));
  EXPECT_FALSE(FileExists(dir + "roof.qtu"));
  auto back = std::make_unique<CTarget>(StillClock());
  ASSERT_EQ(ReadTargetFromFile(dir + "127_0_0_1.qtf", *back).status, TargetFileStatus::ok);
  EXPECT_EQ(back->m_nHistoryPos, 1);
  EXPECT_EQ(back->m_historyUs[0], 7250u);
  EXPECT_EQ(back->m_side.nRetries, 4);

  // The repeats are not listed again.
  ASSERT_EQ(m_group->LoadGroup(group, true), -2);
  // The repeats are dropped for good when the group is saved. They were not unreadable, so they
  // are not kept like missing files.
  EXPECT_TRUE(m_group->SaveGroup(group));
  EXPECT_EQ(ReadAll(group), EncodeGroupFile("Quillmere Group File", {"roof.qtf", other}));

  // Nor is a target added whose file is one of the group's under another name.
  Shown().clear();
  // The address is new and the name again.qtf is not in the list, but it leads to the file that
  // the group holds as roof.qtf. Comparing names alone would let two targets write to one file.
  m_group->PrepareNewTarget();
  m_group->m_newTarget.m_strIpAddress = "127.0.0.9";
  m_group->m_newTarget.m_strFileName = "again.qtf";
  EXPECT_FALSE(m_group->AddNewTarget());
  EXPECT_EQ(m_prompts.Texts(), std::vector<std::string>{"127.0.0.9 is already in the list"});
  EXPECT_EQ(Names(), (std::vector<std::string>{"roof.qtf", other}));
}

// Save Group lists again, after the targets, every entry that could not be
// read at the load, so that a file that is missing, damaged or a link out of
// the folder this time is back once it is sound; names that can never be
// targets (not bare, repeated, beyond the 32nd) go.
TEST_F(GroupTest, SaveGroupKeepsTheEntriesThatCouldNotBeReadThisTime) {
  const std::string& dir = m_group->m_strTargetsDir;
  const std::string good = MakeTargetFile("127.0.0.1");
  const std::string damaged = MakeTargetFile("127.0.0.2");
  std::vector<uint8_t> bytes = ReadAll(dir + damaged);
  bytes.resize(bytes.size() / 2);
  WriteAll(dir + damaged, bytes);
  const std::string outside = m_folder.File("outside.qtf");
  std::string error;
  ASSERT_TRUE(WriteTargetFile(outside, *MakeTarget("127.0.0.3", "127_0_0_3.qtf"), error)) << error;
  ASSERT_EQ(symlink(outside.c_str(), (dir + "127_0_0_3.qtf").c_str()), 0);

  // Of these seven entries one loads, three are kept as unread, and three go for good: the path
  // and the second mention of missing.qtf and of the good file.
  std::vector<std::string> listed = {"missing.qtf",   good, "../x.qtf", damaged, "missing.qtf",
                                     "127_0_0_3.qtf", good};
  const std::string group = MakeGroupFile(listed);
  EXPECT_EQ(m_group->LoadGroup(group, true), -2);
  EXPECT_EQ(Names(), std::vector<std::string>{good});
  // Names appear once each, in the order of the group file. The link out of the folder is among
  // them, because it may be replaced with a real file later.
  EXPECT_EQ(m_group->m_unreadNames, (std::vector<std::string>{"missing.qtf", damaged, "127_0_0_3.qtf"}));
  const std::vector<std::string> kept = {good, "missing.qtf", damaged, "127_0_0_3.qtf"};
  EXPECT_TRUE(m_group->SaveGroup(group));
  EXPECT_EQ(ReadAll(group), EncodeGroupFile("Quillmere Group File", kept));

  // Added again while its file was missing, a target is listed once.
  m_group->PrepareNewTarget();
  m_group->m_newTarget.m_strIpAddress = "127.0.0.9";
  m_group->m_newTarget.m_strFileName = "missing.qtf";
  // Adding creates missing.qtf, so the name is now both a target and an unread entry. The save has
  // to leave it out of the second part, or it would be listed twice.
  ASSERT_TRUE(m_group->AddNewTarget());
  EXPECT_TRUE(m_group->SaveGroup(group));
  EXPECT_EQ(ReadAll(group),
            EncodeGroupFile("Quillmere Group File", {good, "missing.qtf", damaged, "127_0_0_3.qtf"}));

  // Once sound, the kept entries load again.
  MakeTargetFile("127.0.0.2");
  // The link has to go first, so that the next line makes a regular file in its place and does not
  // meet the link.
  QFile::remove(QString::fromStdString(dir + "127_0_0_3.qtf"));
  MakeTargetFile("127.0.0.3");
  Shown().clear();
  EXPECT_EQ(m_group->LoadGroup(group, false), 0);
  EXPECT_EQ(Names(), (std::vector<std::string>{good, "missing.qtf", damaged, "127_0_0_3.qtf"}));
  EXPECT_TRUE(m_group->m_unreadNames.empty());
  EXPECT_TRUE(Shown().empty());

  // A group file lists no more than 32: the targets first, then as many
  // kept entries as fit.
  std::vector<std::string> many;
  for (int i = 1; i <= 31; ++i) many.push_back(MakeTargetFile("127.0.1." + std::to_string(i)));
  // 31 real files and two missing ones make 33 entries. The first 32 hold 30 real files and the
  // two missing ones; the last real file is beyond the limit and is not kept.
  many.insert(many.begin() + 5, {"gone1.qtf", "gone2.qtf"});
  ASSERT_EQ(m_group->LoadGroup(MakeGroupFile(many, "many.qgf"), true), -2);
  ASSERT_EQ(m_group->m_targets.m_nTargets, 30);
  EXPECT_TRUE(m_group->SaveGroup(group));
  std::vector<std::string> expected = Names();
  // 30 targets and two kept entries fill the 32 places exactly.
  expected.insert(expected.end(), {"gone1.qtf", "gone2.qtf"});
  EXPECT_EQ(ReadAll(group), EncodeGroupFile("Quillmere Group File", expected));
  m_group->PrepareNewTarget();
  FillNewTarget("127.0.2.1");
  ASSERT_TRUE(m_group->AddNewTarget());
  EXPECT_TRUE(m_group->SaveGroup(group));
  expected = Names();
  // With 31 targets there is one place left, so gone1.qtf stays and gone2.qtf is dropped.
  expected.push_back("gone1.qtf");
  EXPECT_EQ(ReadAll(group), EncodeGroupFile("Quillmere Group File", expected));
}

// The side files go wherever the target file goes: written by Add, by
// Properties' OK and by Remove's No, read by the load, written by the unload
// and deleted by Remove's Yes; a target that moved to a new file name takes
// them along.
TEST_F(GroupTest, SideFilesTravelWithTheirTargetFile) {
  const std::string& dir = m_group->m_strTargetsDir;
  // Answers whether the target file, its text side file and its microseconds side file exist, in
  // that order.
  auto sideFiles = [&](const std::string& name) {
    return std::vector<bool>{FileExists(dir + name), FileExists(SideFilePath(dir + name, SideFileKind::text)),
                             FileExists(SideFilePath(dir + name, SideFileKind::microseconds))};
  };
  const std::vector<bool> all = {true, true, true};
  const std::vector<bool> none = {false, false, false};

  m_group->PrepareNewTarget();
  FillNewTarget("127.0.0.1");
  m_group->m_newTarget.m_side.nWarnRttMs = 150;
  ASSERT_TRUE(m_group->AddNewTarget());
  EXPECT_EQ(sideFiles("127_0_0_1.qtf"), all);
  // This reference points into the group's slot and must not be used after ReleaseTargets below.
  CTarget& added = m_group->m_targets[0];
  EXPECT_EQ(added.m_side.nWarnRttMs, 150);

  // Monitoring's records, written at Properties' OK, come back at the load.
  added.RecordEvent(EVENT_GOOD_PING, 3, 3500);
  added.m_nTotalPings = 1;
  added.m_side.nPacketsSent = 2;
  added.m_side.nMinRttUs = 3500;
  added.m_lastMail = {1700000000, false, 75, "msmtp: cannot connect"};
  ASSERT_TRUE(m_group->SaveTargetFile(added));
  const std::string group = MakeGroupFile({"127_0_0_1.qtf"});
  // Releases without writing, so whatever the next load finds was put on disk by SaveTargetFile
  // alone.
  m_group->ReleaseTargets();
  ASSERT_EQ(m_group->LoadGroup(group, false), 0);
  CTarget& loaded = m_group->m_targets[0];
  EXPECT_EQ(loaded.m_side.nWarnRttMs, 150);
  EXPECT_EQ(loaded.m_side.nPacketsSent, 2u);
  EXPECT_EQ(loaded.m_side.nMinRttUs, 3500u);
  // One event was recorded, so the first history slot has its exact time of 3500 microseconds and
  // the next one is still marked as unknown.
  EXPECT_EQ(loaded.m_historyUs[0], 3500u);
  EXPECT_EQ(loaded.m_historyUs[1], RTT_US_UNKNOWN);
  EXPECT_EQ(loaded.m_lastMail.nExitStatus, 75);
  EXPECT_EQ(loaded.m_lastMail.strError, "msmtp: cannot connect");

  // A Ping Test from another address moved it to a new file.
  loaded.m_strFileName = "127_0_0_5.qtf";
  loaded.RecordEvent(EVENT_GOOD_PING, 4, 4100);
  ASSERT_TRUE(m_group->SaveTargetFile(loaded));
  EXPECT_EQ(sideFiles("127_0_0_5.qtf"), all);
  auto moved = std::make_unique<CTarget>(StillClock());
  ASSERT_EQ(ReadTargetFromFile(dir + "127_0_0_5.qtf", *moved).status, TargetFileStatus::ok);
  // The second event is in slot 1 of the new file, after the one that came from the old file: the
  // history moved along and was not started afresh.
  EXPECT_EQ(moved->m_historyUs[1], 4100u);
  EXPECT_EQ(moved->m_side.nWarnRttMs, 150);

  // Remove's No writes them, Yes deletes them with the file.
  loaded.m_side.nWarnRttMs = 160;
  m_prompts.m_fake.m_answers = {PromptAnswer::no};
  ASSERT_TRUE(m_group->RemoveTarget(0));
  ASSERT_EQ(ReadTargetFromFile(dir + "127_0_0_5.qtf", *moved).status, TargetFileStatus::ok);
  EXPECT_EQ(moved->m_side.nWarnRttMs, 160);
  ASSERT_EQ(m_group->LoadGroup(MakeGroupFile({"127_0_0_5.qtf", "127_0_0_1.qtf"}), false), 0);
  m_prompts.m_fake.m_answers = {PromptAnswer::yes};
  ASSERT_TRUE(m_group->RemoveTarget(0));
  EXPECT_EQ(sideFiles("127_0_0_5.qtf"), none);
  // A link is removed alone: the file it leads to keeps its side files.
  ASSERT_EQ(symlink("127_0_0_1.qtf", (dir + "link.qtf").c_str()), 0);
  // Empties the group without writing, so the load of the link starts from the files as they are
  // on disk.
  m_group->ReleaseTargets();
  ASSERT_EQ(m_group->LoadGroup(MakeGroupFile({"link.qtf"}), false), 0);
  m_prompts.m_fake.m_answers = {PromptAnswer::yes};
  ASSERT_TRUE(m_group->RemoveTarget(0));
  EXPECT_FALSE(FileExists(dir + "link.qtf"));
  EXPECT_EQ(sideFiles("127_0_0_1.qtf"), all);
}

// What a run killed in the middle of a save leaves (a temporary file of a
// process that is gone) goes at the next start; nothing else does.
TEST_F(GroupTest, CreatingTheWorkingFoldersRemovesTheLeftoversOfAKilledRun) {
  // A process id that is certain to be finished is needed for the names below. The child ends at
  // once with _exit, which skips the exit handlers it shares with the test program.
  const pid_t dead = fork();
  ASSERT_GE(dead, 0);
  if (dead == 0) _exit(0);
  // Until it is waited for, a finished child stays in the process table and could still pass for a
  // running process.
  ASSERT_EQ(waitpid(dead, nullptr, 0), dead);
  const std::string gone = std::to_string(dead);
  const std::string alive = std::to_string(getpid());
  // A leftover has a dot, a file name, ".qmtmp-", the id of a process, a dash and exactly six
  // characters. The first two cases fit; the others each miss in one respect and must stay, so
  // that no file of the user's is deleted for a similar name.
  struct Case {
    std::string name;
    bool bFolder;  // made as a folder
    bool bRemoved;
  } cases[] = {
      {".127_0_0_1.qtf.qmtmp-" + gone + "-a1B2c3", false, true},
      {".g.qgf.qmtmp-" + gone + "-ZZZZZZ", false, true},
      {".127_0_0_1.qtf.qmtmp-" + alive + "-a1B2c3", false, false},  // its process still runs
      {".127_0_0_1.qtf.qmtmp-" + gone + "-a1B2c", false, false},    // five letters
      {".127_0_0_1.qtf.qmtmp-" + gone + "-a1B2c3d", false, false},
      {"127_0_0_1.qtf.qmtmp-" + gone + "-a1B2c3", false, false},  // not hidden
      {".127_0_0_1.qtf.qmtmp-x" + gone + "-a1B2c3", false, false},
      {".127_0_0_1.qtf.tmp-" + gone + "-a1B2c3", false, false},
      {".qmtmp-" + gone + "-a1B2c3", false, false},  // no name before the mark
      {".127_0_0_1.qtf.qmtmp-" + gone + "-a1B2c3.qtf", false, false},
      {".d.qmtmp-" + gone + "-a1B2c3", true, false},  // a folder
      {"127_0_0_1.qtf", false, false},
  };
  // The names are put in all three working folders, because each of them is cleared of leftovers.
  for (const std::string& dir : {m_group->m_strTargetsDir, m_group->m_strGroupsDir, m_group->m_strWavDir}) {
    for (const Case& c : cases) {
      if (c.bFolder) {
        ASSERT_TRUE(QDir().mkdir(QString::fromStdString(dir + c.name)));
      } else {
        WriteAll(dir + c.name, {'x'});
      }
    }
  }
  // The fixture has already created these folders, so this call also shows that existing ones are
  // accepted without a message.
  m_group->CreateWorkingFolders(m_folder.Path());
  for (const std::string& dir : {m_group->m_strTargetsDir, m_group->m_strGroupsDir, m_group->m_strWavDir}) {
    for (const Case& c : cases) EXPECT_EQ(FileExists(dir + c.name), !c.bRemoved) << dir << c.name;
  }
  EXPECT_TRUE(Shown().empty());
}

TEST_F(GroupTest, SaveGroupWritesThroughALinkTheUserChose) {
  ASSERT_EQ(m_group->LoadGroup(MakeGroupFile({MakeTargetFile("127.0.0.1")}), false), 0);
  // The file does not exist yet: saving has to create it at the end of the link. Target files are
  // handled differently, as links out of their folder are refused.
  const std::string shared = m_folder.File("shared.qgf");
  const std::string link = m_group->m_strGroupsDir + "link.qgf";
  ASSERT_EQ(symlink(shared.c_str(), link.c_str()), 0);
  EXPECT_TRUE(m_group->SaveGroup(link));
  EXPECT_EQ(ReadAll(shared), EncodeGroupFile("Quillmere Group File", {"127_0_0_1.qtf"}));
  EXPECT_TRUE(QFileInfo(QString::fromStdString(link)).isSymLink());
  // The group remembers the path the user chose, not the one the link leads to.
  EXPECT_EQ(m_group->m_strGroupPath, link);
  // And the group loads through it.
  EXPECT_EQ(m_group->LoadGroup(link, false), 0);
  EXPECT_EQ(Names(), std::vector<std::string>{"127_0_0_1.qtf"});
  EXPECT_TRUE(Shown().empty());
}

TEST_F(GroupTest, EachTargetBelongsToTheFileItWasReadFrom) {
  // A renamed copy, listed first, stores the name of the real file.
  auto copy = MakeTarget("127.0.0.5", "127_0_0_5.qtf", "copy");
  copy->m_nTotalPings = 3;
  std::string error;
  // The copy is written under a name other than the one it stores. If the load believed the stored
  // name, both targets would claim 127_0_0_5.qtf and the last one written would win.
  ASSERT_TRUE(WriteTargetFile(m_group->m_strTargetsDir + "copy_of_5.qtf", *copy, error)) << error;
  const std::string real = m_group->m_strTargetsDir + MakeTargetFile("127.0.0.5", "real");
  auto t = std::make_unique<CTarget>(StillClock());
  ASSERT_EQ(ReadTargetFromFile(real, *t).status, TargetFileStatus::ok);
  t->m_nTotalPings = 500;
  ASSERT_TRUE(WriteTargetFile(real, *t, error)) << error;
  const std::vector<uint8_t> realBytes = ReadAll(real);

  // A repeated entry is still skipped.
  const std::string group = MakeGroupFile({"copy_of_5.qtf", "127_0_0_5.qtf", "copy_of_5.qtf"});
  // Only the third entry, a repeat of the first, is left out. The two files share an address, and
  // that does not keep either of them from loading.
  EXPECT_EQ(m_group->LoadGroup(group, false), -2);
  EXPECT_EQ(Names(), (std::vector<std::string>{"copy_of_5.qtf", "127_0_0_5.qtf"}));
  // 3 and 500 pings tell the two targets apart, since their addresses are equal.
  EXPECT_EQ(m_group->m_targets[0].m_nTotalPings, 3u);
  EXPECT_EQ(m_group->m_targets[1].m_nTotalPings, 500u);
  EXPECT_EQ(m_prompts.Texts(), std::vector<std::string>{LOAD_WARNING});
  // Gives the copy something new to write, so a write to the wrong file would show in the real
  // one.
  m_group->m_targets[0].m_nTotalPings = 4;

  const std::string saved = m_group->m_strGroupsDir + "saved.qgf";
  EXPECT_TRUE(m_group->SaveGroup(saved));
  EXPECT_EQ(ReadAll(saved), EncodeGroupFile("Quillmere Group File", {"copy_of_5.qtf", "127_0_0_5.qtf"}));
  EXPECT_TRUE(m_group->UnloadGroup());
  // The real file is unchanged to the last byte, though its target was written back as well.
  EXPECT_TRUE(ReadAll(real) == realBytes);
  // The copy now stores its own name.
  ASSERT_EQ(ReadTargetFromFile(m_group->m_strTargetsDir + "copy_of_5.qtf", *t).status, TargetFileStatus::ok);
  EXPECT_EQ(t->m_strFileName, "copy_of_5.qtf");
  EXPECT_EQ(t->m_nTotalPings, 4u);
}

TEST_F(GroupTest, GroupOfFortyLoadsThirtyTwoAndAddThenRefuses) {
  std::vector<std::string> names;
  for (int i = 1; i <= 40; ++i) names.push_back(MakeTargetFile("127.0.1." + std::to_string(i)));
  // The eight entries beyond the 32nd count as failed, so the load answers -2, but the first 32
  // are in place.
  EXPECT_EQ(m_group->LoadGroup(MakeGroupFile(names), false), -2);
  EXPECT_EQ(Names(), std::vector<std::string>(names.begin(), names.begin() + 32));
  EXPECT_EQ(m_prompts.Texts(), std::vector<std::string>{LOAD_WARNING});

  Shown().clear();
  m_group->PrepareNewTarget();
  FillNewTarget("127.0.0.1");
  EXPECT_FALSE(m_group->AddNewTarget());
  EXPECT_EQ(m_group->m_targets.m_nTargets, 32);
  ASSERT_EQ(Shown().size(), 1u);
  EXPECT_EQ(Shown()[0].text, "Error creating new target object");
  EXPECT_EQ(Shown()[0].caption, "OBJECT ERROR");
}

TEST_F(GroupTest, SavingAnEmptyGroupDoesNothing) {
  const std::string path = m_group->m_strGroupsDir + "empty.qgf";
  // The refusal is silent: no file, no message and no entry in the list of recent groups. The
  // caller learns of it from the return value alone.
  EXPECT_FALSE(m_group->SaveGroup(path));
  EXPECT_FALSE(FileExists(path));
  EXPECT_TRUE(m_group->m_strGroupPath.empty());
  EXPECT_EQ(CMruList().GetCount("MRU Group"), 0);
  EXPECT_TRUE(Shown().empty());
}

TEST_F(GroupTest, GroupFileThatCannotBeWrittenChangesNothing) {
  const std::string loaded = MakeGroupFile({MakeTargetFile("127.0.0.1")});
  ASSERT_EQ(m_group->LoadGroup(loaded, false), 0);
  m_group->m_bModified = true;
  // The folder "missing" does not exist, so the file cannot be created.
  const std::string path = m_group->m_strGroupsDir + "missing/x.qgf";
  EXPECT_FALSE(m_group->SaveGroup(path));
  ASSERT_EQ(Shown().size(), 1u);
  EXPECT_EQ(Shown()[0].text.rfind("Could not write file:  " + path + "\n\n", 0), 0u) << Shown()[0].text;
  EXPECT_EQ(Shown()[0].caption, "FILE ERROR");
  // Path, recent list and modified flag may change only after a successful write. Otherwise the
  // program would take unsaved changes for saved ones.
  EXPECT_EQ(m_group->m_strGroupPath, loaded);
  EXPECT_EQ(MostRecentGroup(), loaded);
  EXPECT_TRUE(m_group->m_bModified);
}

TEST_F(GroupTest, LoadingTheLoadedGroupWritesEveryTargetFirst) {
  const std::string path = MakeGroupFile({MakeTargetFile("127.0.0.1"), MakeTargetFile("127.0.0.2")});
  ASSERT_EQ(m_group->LoadGroup(path, false), 0);
  // Both changes exist only in memory. Reading the files before writing them would bring back 0
  // pings and an empty history.
  m_group->m_targets[0].m_nTotalPings = 7;
  m_group->m_targets[1].RecordEvent(EVENT_RUN, 0);
  EXPECT_EQ(m_group->LoadGroup(path, false), 0);
  EXPECT_EQ(m_group->m_targets[0].m_nTotalPings, 7u);
  EXPECT_EQ(m_group->m_targets[1].m_nHistoryPos, 1);
  EXPECT_EQ(m_group->m_targets[1].m_history[0].wEvent, EVENT_RUN);
}

TEST_F(GroupTest, UnloadIntoAFullDiskWarnsAndKeepsTheGroupAndTheOldFiles) {
  const std::string base = m_folder.File("small");
  ASSERT_TRUE(QDir().mkdir(QString::fromStdString(base)));
  // Two target files with their side files fill the 3 MB; a third copy of a
  // target file, the temporary file of a rewrite, does not fit.
  SmallTmpfs disk(base, "3m");
  // Mounting a small file system is not possible everywhere, and without it there is no full disk
  // to test with.
  if (!disk.Mounted()) GTEST_SKIP() << "no full disk to write to: " << disk.Reason();
  // Moves the group's folders onto the small disk; the helpers follow, since they take their paths
  // from the group.
  m_group->CreateWorkingFolders(base);
  const std::string path = MakeGroupFile({MakeTargetFile("127.0.0.1"), MakeTargetFile("127.0.0.2")});
  const std::string other = MakeGroupFile({"127_0_0_1.qtf"}, "other.qgf");
  const std::vector<uint8_t> before = ReadAll(m_group->m_strTargetsDir + "127_0_0_1.qtf");
  ASSERT_EQ(m_group->LoadGroup(path, false), 0);
  m_group->m_targets[0].m_nTotalPings = 5;
  m_group->m_targets[1].m_nTotalPings = 5;

  // A failed write has to leave the targets in memory, because their new counts exist nowhere
  // else.
  EXPECT_FALSE(m_group->UnloadGroup());
  // Loading another group fails the same way and loads nothing.
  EXPECT_EQ(m_group->LoadGroup(other, true), -1);
  EXPECT_EQ(Names(), (std::vector<std::string>{"127_0_0_1.qtf", "127_0_0_2.qtf"}));
  // Both targets still have the 5 pings set above, 10 together.
  EXPECT_EQ(m_group->m_targets[0].m_nTotalPings + m_group->m_targets[1].m_nTotalPings, 10u);
  EXPECT_EQ(m_group->m_strGroupPath, path);
  // One box for each of the two calls. The second load was silent, but lost records are warned
  // about in any case.
  ASSERT_EQ(Shown().size(), 2u);
  for (const FakePrompts::Shown& shown : Shown()) {
    EXPECT_EQ(shown.text, UNLOAD_WARNING);
    EXPECT_EQ(shown.caption, "TARGET FILE ERROR(s)");
    EXPECT_EQ(shown.icon, PromptIcon::none);
    EXPECT_EQ(shown.buttons, PromptButtons::ok);
  }
  // The old file is intact because the new contents go to a temporary file first and replace it
  // only when complete.
  EXPECT_TRUE(ReadAll(m_group->m_strTargetsDir + "127_0_0_1.qtf") == before);
  // Hidden files are included in the listing, so a temporary file left behind by the failed write
  // would show up here.
  EXPECT_EQ(QDir(QString::fromStdString(m_group->m_strTargetsDir)).entryList(QDir::Files | QDir::Hidden),
            (QStringList{"127_0_0_1.qtf", "127_0_0_1.qts", "127_0_0_1.qtu", "127_0_0_2.qtf", "127_0_0_2.qts",
                         "127_0_0_2.qtu"}));
}

TEST_F(GroupTest, LoadingAnotherGroupKeepsTheGroupWhenOneOfItsFilesCannotBeWritten) {
  const std::string first = MakeGroupFile({MakeTargetFile("127.0.0.1"), MakeTargetFile("127.0.0.2")});
  const std::string second = MakeGroupFile({MakeTargetFile("127.0.0.3")}, "second.qgf");
  ASSERT_EQ(m_group->LoadGroup(first, false), 0);
  m_group->m_bModified = true;
  // Both targets get changes: the first will be stuck in memory, and the second shows whether the
  // writing goes on past the failure.
  for (int i = 0; i < 2; ++i) {
    m_group->m_targets[i].m_nTotalPings = 40;
    m_group->m_targets[i].RecordEvent(EVENT_RUN, 0);
  }
  // A folder in place of the first file: it alone cannot be written.
  const std::string blocked = m_group->m_strTargetsDir + "127_0_0_1.qtf";
  // Replacing a file with a folder blocks this one name and leaves the rest of the Targets folder
  // writable.
  ASSERT_TRUE(QFile::remove(QString::fromStdString(blocked)));
  ASSERT_TRUE(QDir().mkdir(QString::fromStdString(blocked)));

  for (bool bSilent : {false, true}) {
    SCOPED_TRACE(bSilent);
    Shown().clear();
    // The answer is -1, as for a file that is refused: the second group is not loaded at all while
    // the first still has unwritten records.
    EXPECT_EQ(m_group->LoadGroup(second, bSilent), -1);
    EXPECT_EQ(m_prompts.Texts(), std::vector<std::string>{UNLOAD_WARNING});
    EXPECT_EQ(Names(), (std::vector<std::string>{"127_0_0_1.qtf", "127_0_0_2.qtf"}));
    EXPECT_EQ(m_group->m_targets[0].m_nTotalPings, 40u);
    EXPECT_EQ(m_group->m_targets[0].m_nHistoryPos, 1);
    EXPECT_EQ(m_group->m_strGroupPath, first);
    EXPECT_EQ(MostRecentGroup(), first);
    EXPECT_TRUE(m_group->m_bModified);
  }
  // The other files were written all the same.
  auto written = std::make_unique<CTarget>(StillClock());
  ASSERT_EQ(ReadTargetFromFile(m_group->m_strTargetsDir + "127_0_0_2.qtf", *written).status,
            TargetFileStatus::ok);
  EXPECT_EQ(written->m_nTotalPings, 40u);

  // With the way clear the load goes ahead, and nothing recorded was lost.
  ASSERT_TRUE(QDir().rmdir(QString::fromStdString(blocked)));
  Shown().clear();
  // The load writes the first group before it reads the second, this time with success, and so
  // recreates the file that was removed.
  EXPECT_EQ(m_group->LoadGroup(second, false), 0);
  EXPECT_EQ(Names(), std::vector<std::string>{"127_0_0_3.qtf"});
  EXPECT_TRUE(Shown().empty());
  ASSERT_EQ(ReadTargetFromFile(blocked, *written).status, TargetFileStatus::ok);
  EXPECT_EQ(written->m_nTotalPings, 40u);
  EXPECT_EQ(written->m_history[0].wEvent, EVENT_RUN);
}

TEST_F(GroupTest, WritingAndReleasingTheTargetsAreSeparateSteps) {
  ASSERT_EQ(
      m_group->LoadGroup(MakeGroupFile({MakeTargetFile("127.0.0.1"), MakeTargetFile("127.0.0.2")}), false),
      0);
  m_group->m_targets[1].m_nTotalPings = 9;
  // Writing on its own keeps the targets in the group, and the result is only returned: no box is
  // shown even when it fails below.
  EXPECT_TRUE(m_group->WriteAllTargetFiles());
  EXPECT_EQ(m_group->m_targets.m_nTargets, 2);
  BreakTargetsFolder();
  EXPECT_FALSE(m_group->WriteAllTargetFiles());
  EXPECT_EQ(m_group->m_targets.m_nTargets, 2);
  EXPECT_TRUE(Shown().empty());
  // Releasing writes nothing and empties every slot.
  m_group->ReleaseTargets();
  EXPECT_EQ(m_group->m_targets.m_nTargets, 0);
  for (const auto& slot : m_group->m_targets.m_pTargets) EXPECT_EQ(slot, nullptr);
  EXPECT_TRUE(Shown().empty());
  auto written = std::make_unique<CTarget>(StillClock());
  const std::string& dir = m_group->m_strTargetsDir;
  // Reads from the renamed folder. The 9 pings were put there by the first call, before the folder
  // was taken away.
  ASSERT_EQ(ReadTargetFromFile(dir.substr(0, dir.size() - 1) + ".away/127_0_0_2.qtf", *written).status,
            TargetFileStatus::ok);
  EXPECT_EQ(written->m_nTotalPings, 9u);
}

TEST_F(GroupTest, AddAfterAddCarriesTheSettingsAndClearsTheIdentity) {
  m_group->PrepareNewTarget();
  // The template is one object that lives as long as the group, so settings pass from one addition
  // to the next through it.
  CTarget& t = m_group->m_newTarget;
  FillNewTarget("127.0.0.1");
  t.m_strDescription = "Roof";
  t.m_strUrl = "ap.example.org";
  t.m_nPingRate = 42;
  t.m_strEmail = "ops@example.org";
  t.m_bEmailSent = true;  // not stored: the group's target is read back from the file
  ASSERT_TRUE(m_group->AddNewTarget());
  EXPECT_TRUE(m_group->m_bModified);
  ASSERT_EQ(m_group->m_targets.m_nTargets, 1);
  EXPECT_EQ(m_group->m_targets[0].m_strDescription, "Roof");
  EXPECT_EQ(m_group->m_targets[0].m_nPingRate, 42);
  EXPECT_FALSE(m_group->m_targets[0].m_bEmailSent);
  EXPECT_TRUE(FileExists(m_group->m_strTargetsDir + "127_0_0_1.qtf"));

  // Statistics gathered on the template are cleared for the next one.
  t.m_nTotalPings = 3;
  t.m_nBadPings = 1;
  t.m_nMinPing = 2;
  t.m_nAvgPing = 4;
  t.m_nMaxPing = 9;
  t.m_nAvgAccum = 4;
  t.m_nHistoryPos = 10;
  t.m_bHistoryWrapped = true;
  m_group->PrepareNewTarget();
  EXPECT_EQ(t.m_strIpAddress + t.m_strFileName + t.m_strDescription + t.m_strUrl, "");
  EXPECT_EQ(t.m_nTotalPings + t.m_nBadPings, 0u);
  // The cleared minimum is a marker and not 0, unlike the other statistics; 0 would look like a
  // measured time.
  EXPECT_EQ(t.m_nMinPing, NO_MIN_PING);
  EXPECT_EQ(t.m_nAvgPing + t.m_nMaxPing + t.m_nAvgAccum + t.m_nHistoryPos, 0);
  EXPECT_FALSE(t.m_bHistoryWrapped);
  // Settings such as the ping rate and the mail address stay, so they need not be typed again for
  // the next target.
  EXPECT_EQ(t.m_nPingRate, 42);
  EXPECT_EQ(t.m_strEmail, "ops@example.org");

  FillNewTarget("127.0.0.2");
  ASSERT_TRUE(m_group->AddNewTarget());
  EXPECT_EQ(Names(), (std::vector<std::string>{"127_0_0_1.qtf", "127_0_0_2.qtf"}));
  EXPECT_EQ(m_group->m_targets[1].m_nPingRate, 42);
  EXPECT_TRUE(Shown().empty());
}

TEST_F(GroupTest, AddRefusesAnAddressOrFileNameAlreadyInTheGroup) {
  ASSERT_EQ(m_group->LoadGroup(MakeGroupFile({MakeTargetFile("127.0.0.1")}), false), 0);
  // The first case repeats only the address and the second only the file name; either is enough to
  // be refused, and the message gives the new address in both.
  struct Case {
    std::string ip;
    std::string fileName;
  } cases[] = {{"127.0.0.1", "other.qtf"}, {"127.0.0.7", "127_0_0_1.qtf"}};
  for (const Case& c : cases) {
    Shown().clear();
    m_group->PrepareNewTarget();
    m_group->m_newTarget.m_strIpAddress = c.ip;
    m_group->m_newTarget.m_strFileName = c.fileName;
    EXPECT_FALSE(m_group->AddNewTarget());
    EXPECT_EQ(m_group->m_targets.m_nTargets, 1);
    ASSERT_EQ(Shown().size(), 1u);
    EXPECT_EQ(Shown()[0].text, c.ip + " is already in the list");
    EXPECT_EQ(Shown()[0].caption, "DUPLICATE TARGET");
    // The check comes before any writing, so a refused target leaves no file behind.
    EXPECT_FALSE(FileExists(m_group->m_strTargetsDir + "other.qtf"));
  }
}

TEST_F(GroupTest, ExistingFileIsOverwrittenOnYesAndKeptOnNo) {
  // The order matters: the last part of the test goes on with the template as the No round leaves
  // it.
  for (PromptAnswer answer : {PromptAnswer::yes, PromptAnswer::no}) {
    SCOPED_TRACE(answer == PromptAnswer::yes ? "yes" : "no");
    // Empties the group, as the address would otherwise be refused as a duplicate in the second
    // round.
    ASSERT_TRUE(m_group->UnloadGroup());
    const std::string path = m_group->m_strTargetsDir + MakeTargetFile("127.0.0.1", "old");
    const std::vector<uint8_t> before = ReadAll(path);
    Shown().clear();
    m_group->PrepareNewTarget();
    // Marks the settings as typed in the dialog. That is what makes the existing file something to
    // ask about.
    m_group->m_newTarget.m_bSpecsFromFile = false;
    FillNewTarget("127.0.0.1");
    m_group->m_newTarget.m_strDescription = "new";
    m_prompts.m_fake.m_answers = {answer};

    ASSERT_TRUE(m_group->AddNewTarget());
    ASSERT_EQ(Shown().size(), 1u);
    EXPECT_EQ(Shown()[0].text, OVERWRITE_QUESTION);
    EXPECT_EQ(Shown()[0].caption, "");
    EXPECT_EQ(Shown()[0].icon, PromptIcon::question);
    EXPECT_EQ(Shown()[0].buttons, PromptButtons::yesNo);
    const bool bYes = answer == PromptAnswer::yes;
    // After No the group holds the target that was read from the old file, not the one described
    // in the dialog.
    EXPECT_EQ(m_group->m_targets[0].m_strDescription, bYes ? "new" : "old");
    // No also marks the template as filled from a file, and the addition after the loop depends on
    // that.
    EXPECT_EQ(m_group->m_newTarget.m_bSpecsFromFile, !bYes);
    EXPECT_EQ(ReadAll(path) == before, !bYes);
  }
  // Settings that came from the file are written without asking.
  ASSERT_TRUE(m_group->UnloadGroup());
  Shown().clear();
  // The template still has its address, its file name and the mark from the No round, so this
  // addition overwrites the file without a question.
  m_group->m_newTarget.m_strDescription = "from file";
  ASSERT_TRUE(m_group->AddNewTarget());
  EXPECT_TRUE(Shown().empty());
  EXPECT_EQ(m_group->m_targets[0].m_strDescription, "from file");
}

TEST_F(GroupTest, AddAfterLoadTargetAsksBeforeReplacingAnotherFileOfTheSameName) {
  const std::string& dir = m_group->m_strTargetsDir;
  const std::string real = dir + "127_0_0_9.qtf";
  ASSERT_TRUE(QDir().mkdir(QString::fromStdString(m_folder.File("elsewhere"))));
  // A link to the Targets folder itself gives the real file a second path with a different folder
  // in it.
  ASSERT_EQ(symlink(dir.c_str(), m_folder.File("alias").c_str()), 0);
  // Files the dialog's Load Target may read: each stores the name 127_0_0_9.qtf
  // but one, and holds 3 pings.
  auto copy = MakeTarget("127.0.0.9", "127_0_0_9.qtf", "copy");
  copy->m_nTotalPings = 3;
  std::string error;
  for (const std::string& path : {m_folder.File("elsewhere/127_0_0_9.qtf"), dir + "other.qtf"}) {
    ASSERT_TRUE(WriteTargetFile(path, *copy, error)) << error;
  }
  auto fresh = MakeTarget("127.0.0.8", "127_0_0_8.qtf", "copy");
  ASSERT_TRUE(WriteTargetFile(m_folder.File("elsewhere/fresh.qtf"), *fresh, error)) << error;

  struct Case {
    std::string loaded;  // the file Load Target read
    bool bAsked;         // the overwrite question is shown
    PromptAnswer answer;
    uint32_t nPings;  // pings in Targets/<stored name> afterwards
  } cases[] = {
      {m_folder.File("elsewhere/127_0_0_9.qtf"), true, PromptAnswer::no, 500},
      {m_folder.File("elsewhere/127_0_0_9.qtf"), true, PromptAnswer::yes, 3},
      {dir + "other.qtf", true, PromptAnswer::no, 500},
      // The very file that is replaced, however its folder is written.
      {real, false, PromptAnswer::yes, 500},
      {dir + "../Targets/./127_0_0_9.qtf", false, PromptAnswer::yes, 500},
      {m_folder.File("alias/127_0_0_9.qtf"), false, PromptAnswer::yes, 500},
      // Nothing to replace.
      {m_folder.File("elsewhere/fresh.qtf"), false, PromptAnswer::yes, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.loaded + (c.answer == PromptAnswer::yes ? " yes" : " no"));
    // Released without writing, so that the target of the previous case does not go over the files
    // prepared next.
    m_group->ReleaseTargets();
    QFile::remove(QString::fromStdString(dir + "127_0_0_8.qtf"));
    auto stored = MakeTarget("127.0.0.9", "127_0_0_9.qtf", "real");
    stored->m_nTotalPings = 500;
    // The file to be replaced starts each case with 500 pings. Afterwards 500 means that its
    // contents survived and 3 that the loaded copy took its place.
    ASSERT_TRUE(WriteTargetFile(real, *stored, error)) << error;
    Shown().clear();
    // What the dialog does: Load Target, then OK.
    m_group->PrepareNewTarget();
    // Unlike a group load, this keeps the name stored in the file: other.qtf is loaded, but the
    // target will be written to 127_0_0_9.qtf.
    ASSERT_TRUE(m_group->LoadTargetSpecs(c.loaded, m_group->m_newTarget));
    // The mark alone does not spare the user the question. The file that was loaded must also be
    // the very one about to be replaced.
    m_group->m_newTarget.m_bSpecsFromFile = true;
    m_prompts.m_fake.m_answers = {c.answer};

    ASSERT_TRUE(m_group->AddNewTarget());
    if (c.bAsked) {
      ASSERT_EQ(Shown().size(), 1u);
      EXPECT_EQ(Shown()[0].text, OVERWRITE_QUESTION);
      EXPECT_EQ(Shown()[0].caption, "");
      EXPECT_EQ(Shown()[0].icon, PromptIcon::question);
      EXPECT_EQ(Shown()[0].buttons, PromptButtons::yesNo);
    } else {
      EXPECT_TRUE(Shown().empty());
    }
    auto onDisk = std::make_unique<CTarget>(StillClock());
    const std::string written = dir + m_group->m_newTarget.m_strFileName;
    ASSERT_EQ(ReadTargetFromFile(written, *onDisk).status, TargetFileStatus::ok);
    EXPECT_EQ(onDisk->m_nTotalPings, c.nPings);
    ASSERT_EQ(m_group->m_targets.m_nTargets, 1);
    // The target in the group must agree with the file whatever the answer was; after No, it has
    // to come from the file that was kept.
    EXPECT_EQ(m_group->m_targets[0].m_nTotalPings, onDisk->m_nTotalPings);
  }
}

// No to the overwrite question keeps 127_0_0_2.qtf, which stores an
// identity of its own: the target read from it belongs to that file, and
// is refused when its address is already in the group.
TEST_F(GroupTest, KeptFileIsAddedAsItsOwnFileUnlessItsAddressIsInTheGroup) {
  struct Case {
    std::string storedIp;
    std::string storedName;
    bool bAdded;
  } cases[] = {
      {"127.0.0.2", "elsewhere.qtf", true},
      {"127.0.0.1", "127_0_0_1.qtf", false},
  };
  ASSERT_EQ(m_group->LoadGroup(MakeGroupFile({MakeTargetFile("127.0.0.1")}), false), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.storedIp + " " + c.storedName);
    if (m_group->m_targets.m_nTargets == 2) {
      ASSERT_TRUE(m_group->RemoveTarget(1));
    }
    std::string error;
    ASSERT_TRUE(WriteTargetFile(m_group->m_strTargetsDir + "127_0_0_2.qtf",
                                *MakeTarget(c.storedIp, c.storedName, "kept"), error));
    Shown().clear();
    m_group->PrepareNewTarget();
    // Typing the address (which the dialog needs) clears it.
    m_group->m_newTarget.m_bSpecsFromFile = false;
    FillNewTarget("127.0.0.2");
    m_prompts.m_fake.m_answers = {PromptAnswer::no};

    EXPECT_EQ(m_group->AddNewTarget(), c.bAdded);
    if (!c.bAdded) {
      EXPECT_EQ(Names(), std::vector<std::string>{"127_0_0_1.qtf"});
      // The message names the address from the file, not the one typed.
      EXPECT_EQ(m_prompts.Texts(),
                (std::vector<std::string>{OVERWRITE_QUESTION, "127.0.0.1 is already in the list"}));
      continue;
    }
    // The target goes by the name of the file it was read from, although that file stores
    // elsewhere.qtf.
    EXPECT_EQ(Names(), (std::vector<std::string>{"127_0_0_1.qtf", "127_0_0_2.qtf"}));
    EXPECT_EQ(m_group->m_targets[1].m_strDescription, "kept");
    EXPECT_TRUE(m_group->WriteAllTargetFiles());
    // Writing under the stored name would have created this second file and left the kept one out
    // of date.
    EXPECT_FALSE(FileExists(m_group->m_strTargetsDir + c.storedName));
  }
}

TEST_F(GroupTest, AddWhoseFileCannotBeWrittenLeavesTheGroupAsItWas) {
  BreakTargetsFolder();
  m_group->PrepareNewTarget();
  FillNewTarget("127.0.0.1");
  EXPECT_FALSE(m_group->AddNewTarget());
  // The target joins the group only after its file was written, so there is nothing to take back
  // here.
  EXPECT_EQ(m_group->m_targets.m_nTargets, 0);
  EXPECT_FALSE(m_group->m_bModified);
  ASSERT_EQ(Shown().size(), 1u);
  EXPECT_EQ(Shown()[0].text, "The target file could not be opened.");
  EXPECT_EQ(Shown()[0].caption, "TARGET FILE ERROR");
}

TEST_F(GroupTest, RemoveDeletesOnYesWritesOnNoAndChangesNothingOnCancel) {
  const std::vector<std::string> names = {MakeTargetFile("127.0.0.1"), MakeTargetFile("127.0.0.2"),
                                          MakeTargetFile("127.0.0.3")};
  const std::string group = MakeGroupFile(names);
  for (PromptAnswer answer : {PromptAnswer::yes, PromptAnswer::no, PromptAnswer::cancel}) {
    SCOPED_TRACE(static_cast<int>(answer));
    // The Yes round deletes this file and the No round changes it, so it is written anew before
    // each load.
    MakeTargetFile("127.0.0.2");
    // Also clears the modified flag left by the round before, which the check after Cancel needs.
    ASSERT_EQ(m_group->LoadGroup(group, false), 0);
    const std::string path = m_group->m_strTargetsDir + names[1];
    const std::vector<uint8_t> before = ReadAll(path);
    // Differs from the file on disk, so the No round can show that the target was written before
    // it left the group.
    m_group->m_targets[1].m_nTotalPings = 11;
    Shown().clear();
    m_prompts.m_fake.m_answers = {answer};

    EXPECT_EQ(m_group->RemoveTarget(1), answer != PromptAnswer::cancel);
    ASSERT_EQ(Shown().size(), 1u);
    EXPECT_EQ(Shown()[0].text, DELETE_QUESTION);
    EXPECT_EQ(Shown()[0].caption, "");
    EXPECT_EQ(Shown()[0].icon, PromptIcon::question);
    EXPECT_EQ(Shown()[0].buttons, PromptButtons::yesNoCancel);
    if (answer == PromptAnswer::cancel) {
      EXPECT_EQ(Names(), names);
      EXPECT_FALSE(m_group->m_bModified);
      EXPECT_EQ(ReadAll(path), before);
      continue;
    }
    // The targets behind the removed one move up: the third is now in slot 1 and slot 2 is empty.
    // A gap would break the rule that the slots below the count are filled.
    EXPECT_EQ(Names(), (std::vector<std::string>{names[0], names[2]}));
    EXPECT_EQ(m_group->m_targets.m_pTargets[2], nullptr);
    EXPECT_TRUE(m_group->m_bModified);
    if (answer == PromptAnswer::yes) {
      EXPECT_FALSE(FileExists(path));
    } else {
      auto t = std::make_unique<CTarget>(StillClock());
      ASSERT_EQ(ReadTargetFromFile(path, *t).status, TargetFileStatus::ok);
      EXPECT_EQ(t->m_nTotalPings, 11u);
    }
  }
  Shown().clear();
  // After Cancel the group still has three targets, so 3 is the first index past the end. Bad
  // indexes are refused before any question is shown.
  EXPECT_FALSE(m_group->RemoveTarget(3));
  EXPECT_FALSE(m_group->RemoveTarget(-1));
  EXPECT_TRUE(Shown().empty());
}

TEST_F(GroupTest, FileNamesThatAreNotUtf8AreReadWrittenAndDeletedAsTheyAre) {
  // The byte E9 followed by a dot is not valid UTF-8. A path that passed through a QString as
  // UTF-8 would lose it and name another file, so the test checks the file through std::string
  // paths.
  const std::string name = "Caf\xE9.qtf";
  const std::string path = m_group->m_strTargetsDir + name;
  std::string error;
  ASSERT_TRUE(WriteTargetFile(path, *MakeTarget("127.0.0.1", name), error)) << error;
  const std::string group = MakeGroupFile({name});
  ASSERT_EQ(m_group->LoadGroup(group, false), 0);
  EXPECT_EQ(Names(), std::vector<std::string>{name});
  m_group->m_targets[0].m_nTotalPings = 3;
  // Loading the same group again writes the target and reads it back, which covers both directions
  // under this name.
  ASSERT_EQ(m_group->LoadGroup(group, false), 0);
  EXPECT_EQ(m_group->m_targets[0].m_nTotalPings, 3u);
  m_prompts.m_fake.m_answers = {PromptAnswer::yes};
  EXPECT_TRUE(m_group->RemoveTarget(0));
  EXPECT_FALSE(FileExists(path));
  EXPECT_TRUE(Shown().size() == 1 && Shown()[0].text == DELETE_QUESTION);
}

TEST_F(GroupTest, TargetFileThatCannotBeWrittenShowsTheFileErrorAndKeepsTheTarget) {
  ASSERT_EQ(m_group->LoadGroup(MakeGroupFile({MakeTargetFile("127.0.0.1")}), false), 0);
  // Done after the load, so that the target is in memory when its folder becomes unusable.
  BreakTargetsFolder();
  const std::string path = m_group->m_strTargetsDir + "127_0_0_1.qtf";
  m_prompts.m_fake.m_answers = {PromptAnswer::no};
  // No asks for the file to be written, which fails, so the removal is called off and the group
  // does not count as modified.
  EXPECT_FALSE(m_group->RemoveTarget(0));
  EXPECT_FALSE(m_group->SaveTargetFile(m_group->m_targets[0]));
  EXPECT_EQ(m_group->m_targets.m_nTargets, 1);
  EXPECT_FALSE(m_group->m_bModified);
  ASSERT_EQ(Shown().size(), 3u);
  // Box 0 is the question from RemoveTarget. Boxes 1 and 2 are the write errors of the two calls,
  // which have the same form.
  for (size_t i : {1, 2}) {
    EXPECT_EQ(Shown()[i].text.rfind("Could not write file:  " + path + "\n\n", 0), 0u) << Shown()[i].text;
    // The text has to go on after the path, so the user is also told a reason.
    EXPECT_GT(Shown()[i].text.size(), ("Could not write file:  " + path + "\n\n").size());
    EXPECT_EQ(Shown()[i].caption, "FILE ERROR");
  }
}

}  // namespace
