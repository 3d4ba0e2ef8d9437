#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/target/Target.h"
#include "engine/target/TargetList.h"

class IClock;
class IUserPrompts;

// A target file that could not be written.
struct TargetFileFailure {
  std::string strPath;   // the file
  std::string strError;  // why not
};

// The group of targets the main window shows and monitors, with the working
// folders and the operations that change the group: load, save, unload, add
// and remove.  The group speaks to the user only through IUserPrompts and
// never calls the window: each operation answers its outcome, and the window
// then refreshes its buttons, list and title, and resets its selection.
//
// m_targets is what the window hands to the scheduler.  Slots 0 ..
// m_nTargets - 1 hold targets at every moment a message box is shown (the
// monitoring timer keeps pinging in its nested event loop), and there are
// never more than MAX_TARGETS.  Every target file is addressed as
// m_strTargetsDir plus a bare file name, used byte for byte; names that
// would lead elsewhere are refused wherever they come from.  A symbolic
// link in place of a target file is read and written through only when it
// leads to a file inside the targets folder (LinkPolicy::insideFolder).
// Each target file has its side files beside it (SideFiles.h), which every
// operation here reads, writes and deletes with it.
//
// Large (m_newTarget holds a whole history ring): keep it on the heap or
// inside an object that is.
class CGroup {
 public:
  // clock is the one every target of the group is made with (history times,
  // log-cleared dates); prompts and clock must outlive the group.
  CGroup(IUserPrompts& prompts, const IClock& clock);
  CGroup(const CGroup&) = delete;
  CGroup& operator=(const CGroup&) = delete;

  // Sets the four working folders from baseDir (the current directory at
  // start-up) and creates Groups, Targets and "WAV Files" under it, passing
  // over folders that exist or cannot be made.  Then removes from them the
  // temporary files that an earlier run of the program left when it was
  // killed in the middle of a save (RemoveLeftoverTemporaryFiles).
  void CreateWorkingFolders(const std::string& baseDir);

  // True when the group file at path opens, bytes 1..20 hold m_strGroupTag
  // and its version is at most 100.  Otherwise, unless bSilent, shows why
  // (caption "FILE ERROR", no icon, OK).
  bool ValidateGroupFile(const std::string& path, bool bSilent);

  // Replaces the group by the one in the group file at path.  -1: the file
  // was refused (messages unless bSilent), or a file of the current group
  // could not be written (UnloadGroup's warning, shown in silent mode too);
  // the group is as it was and nothing was loaded.  Otherwise the old group
  // is unloaded, the listed target files are read with their side files
  // (each checked silently; a missing, invalid, damaged or repeated one is
  // skipped, a repeat being a name listed before or a file that an earlier
  // entry reached already; each target takes its entry's name as its file
  // name, whatever name the file stores, so that it is written back to the
  // file it came from), the file becomes m_strGroupPath and the most recent
  // group, m_bModified is cleared, and the answer is 0, or -2 after the
  // warnings (shown in silent mode too): the one about skipped targets, and
  // one that names each entry that is a link out of the targets folder.
  // The entries skipped for any reason but a repeat are kept in
  // m_unreadNames, so that Save Group does not drop them.
  int LoadGroup(const std::string& path, bool bSilent);

  // Writes every target to its file, each one even when an earlier one
  // failed; the group stays as it is.  True when every file was written.
  // Shows nothing: the caller decides what a failure means, and pFailures,
  // when given, receives each file that was not written and why.
  bool WriteAllTargetFiles(std::vector<TargetFileFailure>* pFailures = nullptr);

  // Closes every target's graph and deletes the targets; the group is empty
  // afterwards.  Writes nothing: for use after WriteAllTargetFiles succeeded,
  // or once the user has chosen to lose what could not be written.
  void ReleaseTargets();

  // WriteAllTargetFiles, then ReleaseTargets.  When a file could not be
  // written, warns once and answers false with every target still in the
  // group, so that nothing recorded since the files were last written is
  // lost.  The path, m_bModified and the window's state stay as they are.
  bool UnloadGroup();

  // Writes the group file listing the targets' file names to path, then the
  // names in m_unreadNames that no target holds, as long as the file lists
  // at most MAX_TARGETS: a target whose file could not be read at the load
  // stays in the group file for the next load.  Does nothing and answers
  // false for an empty group.  When the file cannot be written shows the
  // file-error message and changes nothing; else path becomes
  // m_strGroupPath and the most recent group, m_bModified is cleared.
  bool SaveGroup(const std::string& path);

  // Readies m_newTarget for the Add Target dialog: clears its identity,
  // statistics and history position and stamps the log-cleared time; the
  // settings stay from the previous Add, so each new target starts from them.
  void PrepareNewTarget();

  // Adds m_newTarget after the dialog's OK: refuses a target whose IP address
  // or file (by name, or through a link to it) is already in the group, asks
  // before overwriting an
  // existing file (unless its settings were loaded from that very file,
  // m_strSpecsFile), writes the file, then reads it back into a new target
  // at the end of the group.  True when a target was added; false after the
  // message that tells why not.
  bool AddNewTarget();

  // Removes the target at nIndex after asking whether to delete its file
  // too.  Yes deletes the file and its side files (a link alone, when the
  // file is one), No writes them first; Cancel, an invalid index
  // or a file that cannot be written (the file-error message) leave
  // everything unchanged and answer false.  True when it was removed.
  bool RemoveTarget(int nIndex);

  // Writes target to m_strTargetsDir + its file name, with its side files
  // (Properties' OK).  False after the file-error message when it cannot be
  // written.
  bool SaveTargetFile(const CTarget& target);

  // Validates the file at path and reads its settings and record, and those
  // of its side files, into target (Load Target of the properties dialog),
  // with the group's prompts; false after ValidateTargetFile's message.
  bool LoadTargetSpecs(const std::string& path, CTarget& target);

  // m_strTargetsDir + target's file name.
  std::string TargetPath(const CTarget& target) const;

  TargetList m_targets;        // the group's targets in list order, owned
  CTarget m_newTarget;         // template and dialog target of Add Target, never pinged
  std::string m_strGroupPath;  // full path of the current group file; "" until loaded or saved
  std::string m_strGroupTag = "Quillmere Group File";  // tag that opens every group file
  bool m_bModified = false;     // the set of targets changed since the last load or save
  std::string m_strBaseDir;     // the current directory at start-up, ending in '/'
  std::string m_strGroupsDir;   // m_strBaseDir + "Groups/"
  std::string m_strTargetsDir;  // m_strBaseDir + "Targets/"
  std::string m_strWavDir;      // m_strBaseDir + "WAV Files/"
  // Entries of the loaded group file whose target could not be read, in file
  // order: Save Group lists them again after the targets.
  std::vector<std::string> m_unreadNames;

 private:
  // Writes target to its file in the targets folder; a name that is not a
  // bare file name is refused.  False with the reason in error.
  bool WriteToTargetsFolder(const CTarget& target, std::string& error) const;
  // A target of the group holds this IP address text, or this file name.
  bool HasIpAddress(const std::string& ip) const;
  bool HasFileName(const std::string& fileName) const;
  // Reads the group file into bytes and applies ValidateGroupFile's test.
  bool CheckGroupFile(const std::string& path, bool bSilent, std::vector<uint8_t>& bytes);
  void ShowDuplicate(const std::string& ip);
  // The one message for a file that cannot be written or created: caption
  // "FILE ERROR", "Could not write file:  <path>\n\n<reason>".
  void ShowFileWriteError(const std::string& path, const std::string& reason);
  // A plain message box: no icon, OK.
  void ShowError(const std::string& text, const std::string& caption);
  // Appends target; the caller has checked that a slot is free.
  void Append(std::unique_ptr<CTarget> target);

  IUserPrompts& m_prompts;
  const IClock& m_clock;
};
