// Runs the group's own load and unload on files made from the input, in a
// folder under /dev/shm (a memory file system) made for the run and removed
// at its end.  The input is an options byte, then parts separated by
// PART_SEPARATOR: the group file, then the target files TARGET_NAMES in
// turn (each with a blank history ring appended, as the target-file fuzzer
// does, so that the mutations go into the fields).  Options:
//   bit 0     silent load
//   bits 1-2  which of four group files in Groups/ the group is loaded from,
//             so that the recent list sees several paths
//
// After every load the group must be what its files say, checked against the
// byte readers: -1 exactly when the group file is refused (the group and the
// recent list as they were), otherwise each listed name that reads as a
// target, taken once in list order with the entry's name as its file name,
// every other entry counted as failed, -2 and one warning exactly when one
// failed, the path at the head of the recent list and the other entries in
// their order.  Saving the group then lists the targets and, after them,
// each entry that could not be read, once.  Unloading then writes every
// target back to a file that reads again.

#include <QSettings>
#include <QString>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Clock.h"
#include "engine/target/Target.h"
#include "storage/FileIo.h"
#include "storage/Group.h"
#include "storage/GroupFile.h"
#include "storage/Profile.h"
#include "storage/TargetFile.h"
#include "tests/support/FakePrompts.h"

namespace {

constexpr std::string_view PART_SEPARATOR = "\n--\n";
const char* const TARGET_NAMES[] = {"a.qtf", "b.qtf", "c.qtf", "d.qtf"};
const char* const MRU_GROUP = "MRU Group";

std::string* g_pRunDir = nullptr;  // the run's folder, once made

// A failed check removes the run's folder first: abort() runs no atexit.
void Check(bool bCondition) {
  if (bCondition) return;
  if (g_pRunDir != nullptr) std::filesystem::remove_all(*g_pRunDir);
  std::abort();
}

std::vector<std::string_view> SplitParts(std::string_view input) {
  std::vector<std::string_view> parts;
  for (size_t at = input.find(PART_SEPARATOR); at != std::string_view::npos;
       at = input.find(PART_SEPARATOR)) {
    parts.push_back(input.substr(0, at));
    input.remove_prefix(at + PART_SEPARATOR.size());
  }
  parts.push_back(input);
  return parts;
}

void WriteFile(const std::string& path, std::string_view bytes, size_t nPadding) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  const std::vector<char> zeros(nPadding, 0);
  out.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
  Check(out.good());
}

std::vector<std::string> RecentGroups() {
  const CMruList mru;
  std::vector<std::string> list;
  for (int i = 0; i < mru.GetCount(MRU_GROUP); ++i) list.push_back(mru.Get(MRU_GROUP, i));
  return list;
}

// The folder of the run and the group that lives in it, made on first use.
struct Run {
  Run() {
    char pattern[] = "/dev/shm/quillmere-group-fuzz-XXXXXX";
    Check(mkdtemp(pattern) != nullptr);
    dir = pattern;
    g_pRunDir = &dir;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       QString::fromStdString(dir + "/config"));
    group = new CGroup(prompts, MachineClock());
    group->CreateWorkingFolders(dir);
    std::atexit([] { std::filesystem::remove_all(Get().dir); });
  }
  static Run& Get() {
    static Run* const pRun = new Run();
    return *pRun;
  }

  std::string dir;
  FakePrompts prompts;
  CGroup* group = nullptr;
  CTarget* probe = new CTarget(MachineClock());  // reads files the way the load does; large, so on the heap
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
  Run& run = Run::Get();
  CGroup& group = *run.group;
  if (nSize == 0) return 0;
  const bool bSilent = (pData[0] & 1) != 0;
  const std::string path = group.m_strGroupsDir + "g" + std::to_string((pData[0] >> 1) & 3) + ".qgf";
  const std::vector<std::string_view> parts =
      SplitParts(std::string_view(reinterpret_cast<const char*>(pData + 1), nSize - 1));

  // Fresh files: only the parts of this input, nothing an earlier run left.
  std::filesystem::remove_all(group.m_strTargetsDir);
  std::filesystem::create_directory(group.m_strTargetsDir);
  WriteFile(path, parts[0], 0);
  for (size_t i = 1; i < parts.size() && i <= std::size(TARGET_NAMES); ++i) {
    WriteFile(group.m_strTargetsDir + TARGET_NAMES[i - 1], parts[i], sizeof(HistoryEntry) * HISTORY_SIZE);
  }

  // What the load must make of the files, from the byte readers.
  const auto* pGroupBytes = reinterpret_cast<const uint8_t*>(parts[0].data());
  const bool bTaken =
      CheckGroupHeader(pGroupBytes, parts[0].size(), group.m_strGroupTag).status == GroupFileStatus::ok;
  std::vector<std::string> expected;
  std::vector<std::string> unread;  // entries a Save Group must list after the targets
  int nFailed = 0;
  if (bTaken) {
    const GroupEntries entries = ReadGroupEntries(pGroupBytes, parts[0].size());
    nFailed = entries.nFailed;
    for (const std::string& name : entries.names) {
      const bool bReads =
          ReadTargetFromFile(group.m_strTargetsDir + name, *run.probe).status == TargetFileStatus::ok;
      if (bReads && std::find(expected.begin(), expected.end(), name) == expected.end()) {
        expected.push_back(name);
      } else {
        ++nFailed;
        if (!bReads && std::find(unread.begin(), unread.end(), name) == unread.end()) unread.push_back(name);
      }
    }
  }

  const std::vector<std::string> recentBefore = RecentGroups();
  const std::string pathBefore = group.m_strGroupPath;
  run.prompts.m_shown.clear();
  const int result = group.LoadGroup(path, bSilent);

  std::vector<std::string> loaded;
  for (int i = 0; i < group.m_targets.m_nTargets; ++i) loaded.push_back(group.m_targets[i].m_strFileName);
  const std::vector<std::string> recent = RecentGroups();
  if (!bTaken) {
    Check(result == -1 && loaded.empty() && group.m_strGroupPath == pathBefore && recent == recentBefore);
    Check(run.prompts.m_shown.size() == (bSilent ? 0u : 1u));
    if (!bSilent) Check(run.prompts.m_shown[0].caption == "FILE ERROR");
  } else {
    Check(result == (nFailed > 0 ? -2 : 0));
    Check(loaded == expected);
    Check(group.m_strGroupPath == path && !group.m_bModified);
    // The one warning comes in silent mode too.
    Check(run.prompts.m_shown.size() == (nFailed > 0 ? 1u : 0u));
    if (nFailed > 0) Check(run.prompts.m_shown[0].caption == "TARGET FILE ERROR(s)");
    // The path moves to the head of the recent list; the others keep their order.
    std::vector<std::string> recentExpected{path};
    for (const std::string& entry : recentBefore) {
      if (entry != path && recentExpected.size() < static_cast<size_t>(MRU_GROUP_MAX))
        recentExpected.push_back(entry);
    }
    Check(recent == recentExpected);

    // Saved, the group lists its targets, then the entries that could not
    // be read this time, at most MAX_TARGETS in all.
    if (!loaded.empty()) {
      const std::string saved = group.m_strGroupsDir + "saved.qgf";
      Check(group.SaveGroup(saved));
      std::vector<std::string> listed = loaded;
      for (const std::string& name : unread) {
        if (listed.size() < static_cast<size_t>(MAX_TARGETS)) listed.push_back(name);
      }
      std::vector<uint8_t> savedBytes;
      Check(ReadFileBytes(saved, GROUP_FILE_MAX_BYTES, savedBytes) == FileReadStatus::ok);
      Check(savedBytes == EncodeGroupFile(group.m_strGroupTag, listed));
    }
  }

  Check(group.UnloadGroup());
  Check(group.m_targets.m_nTargets == 0);
  for (const std::string& name : loaded) {
    Check(ReadTargetFromFile(group.m_strTargetsDir + name, *run.probe).status == TargetFileStatus::ok);
  }
  return 0;
}
