#include "storage/Group.h"

#include <sys/stat.h>

#include <QDir>
#include <QString>
#include <algorithm>
#include <cstdint>
#include <utility>

#include "storage/FileIo.h"
#include "storage/GroupFile.h"
#include "storage/Profile.h"
#include "storage/TargetFile.h"
#include "storage/UserPrompts.h"

namespace {

const char* const FILE_ERROR = "FILE ERROR";
const char* const TARGET_FILE_ERRORS = "TARGET FILE ERROR(s)";
const char* const TARGET_FILE_ERROR = "TARGET FILE ERROR";
const char* const MRU_GROUP = "MRU Group";

std::string WithSlash(std::string dir) {
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir;
}

}  // namespace

CGroup::CGroup(IUserPrompts& prompts, const IClock& clock)
    : m_newTarget(clock), m_prompts(prompts), m_clock(clock) {}

void CGroup::CreateWorkingFolders(const std::string& baseDir) {
  m_strBaseDir = WithSlash(baseDir);
  m_strGroupsDir = m_strBaseDir + "Groups/";
  m_strTargetsDir = m_strBaseDir + "Targets/";
  m_strWavDir = m_strBaseDir + "WAV Files/";
  for (const std::string* dir : {&m_strGroupsDir, &m_strTargetsDir, &m_strWavDir}) {
    QDir().mkdir(QString::fromStdString(*dir));
    RemoveLeftoverTemporaryFiles(*dir);
  }
}

bool CGroup::ValidateGroupFile(const std::string& path, bool bSilent) {
  std::vector<uint8_t> bytes;
  return CheckGroupFile(path, bSilent, bytes);
}

bool CGroup::CheckGroupFile(const std::string& path, bool bSilent, std::vector<uint8_t>& bytes) {
  GroupFileCheck check{GroupFileStatus::cannotOpen, 0};
  // A group file is one the user chose (in a file dialog, or earlier as the
  // most recent group), so a link to it is taken.
  if (ReadFileBytes(path, GROUP_FILE_MAX_BYTES, bytes, LinkPolicy::follow) != FileReadStatus::cannotOpen) {
    check = CheckGroupHeader(bytes.data(), bytes.size(), m_strGroupTag);
  }
  if (check.status == GroupFileStatus::ok) return true;
  if (bSilent) return false;
  std::string text;
  switch (check.status) {
    case GroupFileStatus::cannotOpen: text = "Could not open file:  " + path; break;
    case GroupFileStatus::notGroupFile: text = path + "\n\nIs not an Quillmere group file."; break;
    default:
      text = path + "\n\nFile Version: " + std::to_string(check.nVersion) +
             "\n\nGroup file version not supported.";
      break;
  }
  ShowError(text, FILE_ERROR);
  return false;
}

int CGroup::LoadGroup(const std::string& path, bool bSilent) {
  // The bytes checked are the bytes loaded, whatever the unload then writes.
  std::vector<uint8_t> bytes;
  if (!CheckGroupFile(path, bSilent, bytes)) return -1;
  if (!UnloadGroup()) return -1;

  const GroupEntries entries = ReadGroupEntries(bytes.data(), bytes.size());
  int nFailed = entries.nFailed;
  m_unreadNames.clear();
  std::vector<std::string> linksOut;  // "<name> -> <where it leads>"
  std::vector<std::pair<dev_t, ino_t>> filesRead;
  std::vector<uint8_t> scratch;
  for (const std::string& name : entries.names) {
    const std::string targetPath = m_strTargetsDir + name;
    // Two targets with one file would overwrite each other's file: a name
    // listed twice, or two links (or a link and the file) to one file.
    struct stat st {};
    const bool bFound = stat(targetPath.c_str(), &st) == 0;
    if (HasFileName(name) || (bFound && std::find(filesRead.begin(), filesRead.end(),
                                                  std::pair(st.st_dev, st.st_ino)) != filesRead.end())) {
      ++nFailed;
      continue;
    }
    // The file fills the ring whole, so it is neither zeroed nor copied.
    auto target = std::make_unique<CTarget>(m_clock, CTarget::UnfilledHistory{});
    const TargetFileStatus status = ReadNewTargetFromFile(targetPath, *target, scratch).status;
    if (status != TargetFileStatus::ok) {
      if (status == TargetFileStatus::linkOutside) {
        linksOut.push_back(name + " -> " + LinkDestination(targetPath));
      } else {
        ++nFailed;
      }
      if (std::find(m_unreadNames.begin(), m_unreadNames.end(), name) == m_unreadNames.end()) {
        m_unreadNames.push_back(name);
      }
      continue;
    }
    if (bFound) filesRead.emplace_back(st.st_dev, st.st_ino);
    // A target is written back only to the file it was read from, whatever
    // name that file stores: a renamed copy stores its original's.
    target->m_strFileName = name;
    Append(std::move(target));
  }
  if (nFailed > 0) {
    ShowError(
        "Some of this group's target files are invalid or could not be opened.\n\nTo clear up this warning, "
        "re-save the group",
        TARGET_FILE_ERRORS);
  }
  if (!linksOut.empty()) {
    std::string list;
    for (const std::string& line : linksOut) list += line + "\n";
    ShowError("Some of this group's target files are symbolic links that lead out of the folder " +
                  m_strTargetsDir + ":\n\n" + list +
                  "\nTarget files are read and written only inside their folder: put each file itself "
                  "in the link's place, or a link to a file inside the folder.",
              TARGET_FILE_ERRORS);
  }
  m_strGroupPath = path;
  CMruList().Add(MRU_GROUP, path, MRU_GROUP_MAX);
  m_bModified = false;
  return nFailed > 0 || !linksOut.empty() ? -2 : 0;
}

bool CGroup::WriteAllTargetFiles(std::vector<TargetFileFailure>* pFailures) {
  bool bAllWritten = true;
  for (int i = 0; i < m_targets.m_nTargets; ++i) {
    std::string error;
    if (WriteToTargetsFolder(m_targets[i], error)) continue;
    bAllWritten = false;
    if (pFailures != nullptr) pFailures->push_back({TargetPath(m_targets[i]), error});
  }
  return bAllWritten;
}

void CGroup::ReleaseTargets() {
  // Empty the list before the targets go, so that nothing sees a slot below
  // the count that no longer holds a target.
  const int nTargets = m_targets.m_nTargets;
  m_targets.m_nTargets = 0;
  for (int i = 0; i < nTargets; ++i) {
    m_targets.m_pTargets[static_cast<size_t>(i)]->CloseGraph();
    m_targets.m_pTargets[static_cast<size_t>(i)].reset();
  }
}

bool CGroup::UnloadGroup() {
  if (!WriteAllTargetFiles()) {
    ShowError("Some of this group's target files could not be saved.", TARGET_FILE_ERRORS);
    return false;
  }
  ReleaseTargets();
  return true;
}

bool CGroup::SaveGroup(const std::string& path) {
  if (m_targets.m_nTargets == 0) return false;
  std::vector<std::string> names;
  names.reserve(static_cast<size_t>(m_targets.m_nTargets));
  for (int i = 0; i < m_targets.m_nTargets; ++i) names.push_back(m_targets[i].m_strFileName);
  for (const std::string& name : m_unreadNames) {
    if (names.size() >= static_cast<size_t>(MAX_TARGETS)) break;
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  std::string error;
  // Written where the user chose, through a link the user picked too.
  if (!SaveFileAtomically(path, EncodeGroupFile(m_strGroupTag, names), error, LinkPolicy::follow)) {
    ShowFileWriteError(path, error);
    return false;
  }
  m_strGroupPath = path;
  CMruList().Add(MRU_GROUP, path, MRU_GROUP_MAX);
  m_bModified = false;
  return true;
}

void CGroup::PrepareNewTarget() {
  CTarget& t = m_newTarget;
  t.m_strFileName.clear();
  t.m_strDescription.clear();
  t.m_strIpAddress.clear();
  t.m_strUrl.clear();
  t.m_lastMail = MailOutcome{};
  t.ResetStatistics();
}

bool CGroup::AddNewTarget() {
  CTarget& newTarget = m_newTarget;
  if (m_targets.m_nTargets >= MAX_TARGETS) {
    ShowError("Error creating new target object", "OBJECT ERROR");
    return false;
  }
  if (HasIpAddress(newTarget.m_strIpAddress) || HasFileName(newTarget.m_strFileName)) {
    ShowDuplicate(newTarget.m_strIpAddress);
    return false;
  }
  if (!IsBareFileName(newTarget.m_strFileName)) {
    ShowError("The target file could not be opened.", TARGET_FILE_ERROR);
    return false;
  }
  const std::string path = TargetPath(newTarget);
  // Another name for the file of a target of the group (a link to it).
  for (int i = 0; i < m_targets.m_nTargets; ++i) {
    if (IsSameFile(path, TargetPath(m_targets[i]))) {
      ShowDuplicate(newTarget.m_strIpAddress);
      return false;
    }
  }
  bool bWrite = true;
  // Settings loaded from a file (Load Target, from any folder) replace an
  // existing file without asking only when it is the very file they came from.
  const bool bFromThisFile = newTarget.m_bSpecsFromFile && IsSameFilePath(newTarget.m_strSpecsFile, path);
  if (!bFromThisFile && FileExists(path)) {
    const PromptAnswer answer = m_prompts.Show(
        "A config file for this target already exists.\n\nOverwrite existing config file with new specs ?",
        "", PromptIcon::question, PromptButtons::yesNo);
    if (answer != PromptAnswer::yes) {
      // Keep the file: the new target carries the settings stored in it.
      newTarget.m_bSpecsFromFile = true;
      newTarget.m_strSpecsFile = path;
      bWrite = false;
    }
  }
  std::string error;
  if (bWrite && !WriteTargetFile(path, newTarget, error)) {
    ShowError("The target file could not be opened.", TARGET_FILE_ERROR);
    return false;
  }
  // The group only ever holds targets read back from their files.
  auto target = std::make_unique<CTarget>(m_clock);
  if (!LoadTargetFile(path, *target, m_prompts, LinkPolicy::insideFolder)) return false;
  // A kept file may store another name than its own; the target still
  // belongs to the file it was read from.
  target->m_strFileName = newTarget.m_strFileName;
  // A kept file may name another address than the dialog did.
  if (HasIpAddress(target->m_strIpAddress)) {
    ShowDuplicate(target->m_strIpAddress);
    return false;
  }
  Append(std::move(target));
  m_bModified = true;
  return true;
}

bool CGroup::RemoveTarget(int nIndex) {
  if (!m_targets.IsValidIndex(nIndex)) return false;
  const PromptAnswer answer = m_prompts.Show("Delete associated target config file as well?", "",
                                             PromptIcon::question, PromptButtons::yesNoCancel);
  if (answer == PromptAnswer::cancel) return false;
  CTarget& target = m_targets[nIndex];
  if (answer == PromptAnswer::yes) {
    // A file that cannot be deleted is not reported.
    if (IsBareFileName(target.m_strFileName)) DeleteTargetFiles(TargetPath(target));
  } else if (!SaveTargetFile(target)) {
    return false;
  }
  std::unique_ptr<CTarget> removed = std::move(m_targets.m_pTargets[static_cast<size_t>(nIndex)]);
  for (int i = nIndex; i + 1 < m_targets.m_nTargets; ++i) {
    m_targets.m_pTargets[static_cast<size_t>(i)] =
        std::move(m_targets.m_pTargets[static_cast<size_t>(i) + 1]);
  }
  --m_targets.m_nTargets;
  removed->CloseGraph();
  removed.reset();
  m_bModified = true;
  return true;
}

bool CGroup::SaveTargetFile(const CTarget& target) {
  std::string error;
  if (WriteToTargetsFolder(target, error)) return true;
  ShowFileWriteError(TargetPath(target), error);
  return false;
}

bool CGroup::WriteToTargetsFolder(const CTarget& target, std::string& error) const {
  if (!IsBareFileName(target.m_strFileName)) {
    error = "The target's file name is not a plain file name.";
    return false;
  }
  return WriteTargetFile(TargetPath(target), target, error);
}

bool CGroup::LoadTargetSpecs(const std::string& path, CTarget& target) {
  return LoadTargetFile(path, target, m_prompts);
}

std::string CGroup::TargetPath(const CTarget& target) const { return m_strTargetsDir + target.m_strFileName; }

bool CGroup::HasIpAddress(const std::string& ip) const {
  for (int i = 0; i < m_targets.m_nTargets; ++i) {
    if (m_targets[i].m_strIpAddress == ip) return true;
  }
  return false;
}

bool CGroup::HasFileName(const std::string& fileName) const {
  for (int i = 0; i < m_targets.m_nTargets; ++i) {
    if (m_targets[i].m_strFileName == fileName) return true;
  }
  return false;
}

void CGroup::ShowDuplicate(const std::string& ip) {
  ShowError(ip + " is already in the list", "DUPLICATE TARGET");
}

void CGroup::ShowFileWriteError(const std::string& path, const std::string& reason) {
  ShowError("Could not write file:  " + path + "\n\n" + reason, FILE_ERROR);
}

void CGroup::ShowError(const std::string& text, const std::string& caption) {
  m_prompts.Show(text, caption, PromptIcon::none, PromptButtons::ok);
}

void CGroup::Append(std::unique_ptr<CTarget> target) {
  m_targets.m_pTargets[static_cast<size_t>(m_targets.m_nTargets)] = std::move(target);
  ++m_targets.m_nTargets;
}
