#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// True when name can stand for a file inside a working folder and nowhere
// else: not empty, no '/', '\\' or NUL, and not "." or "..".  Names taken
// from file contents must pass this before they become paths.
bool IsBareFileName(const std::string& name);

// What a file operation does when the last part of its path is a symbolic
// link.
enum class LinkPolicy {
  // A link is not taken for the file it leads to.
  refuse,
  // The files of the working folders.  A link is taken for the regular file
  // it leads to only when that file lies inside the folder the link is in
  // (in it, or below it): such a file is read, and replaced where it lies.
  // A link that leads anywhere else could make the program read or replace
  // any file the user may write, and is refused (linkOutside).
  insideFolder,
  // A path the user chose in a file dialog or on the command line: the link
  // is the user's choice and is followed by the kernel, under the kernel's
  // own rules (fs.protected_symlinks refuses a link that another user put in
  // a sticky, world-writable folder such as /tmp).
  follow,
};

enum class FileReadStatus {
  ok,           // the whole file is in the buffer
  cannotOpen,   // missing, unreadable, not a regular file, or a refused link
  tooLarge,     // the file holds more than the limit; the buffer holds its first nMaxBytes
  linkOutside,  // LinkPolicy::insideFolder: a link that leads out of its folder
};

// Reads a regular file into out (replacing what it held), at most nMaxBytes
// of it.  Only regular files are opened, so a FIFO or a device in place of a
// file cannot block or flood the reader.  The path's bytes are used as they
// are, whatever their encoding.
FileReadStatus ReadFileBytes(const std::string& path, size_t nMaxBytes, std::vector<uint8_t>& out,
                             LinkPolicy links = LinkPolicy::refuse);

// ReadFileBytes for a file whose last nTailBytes have a place of their own:
// when the file holds at least that many (and no more than nMaxBytes), they
// are read straight into pTail, the bytes before them into out, and
// bTailRead is set.  Otherwise the file is read into out alone, exactly as
// ReadFileBytes reads it.
FileReadStatus ReadFileBytesWithTail(const std::string& path, size_t nMaxBytes, std::vector<uint8_t>& out,
                                     uint8_t* pTail, size_t nTailBytes, bool& bTailRead,
                                     LinkPolicy links = LinkPolicy::refuse);

// The file that path stands for under links: path itself, or, when path is
// a symbolic link that links takes (see LinkPolicy), the full path of the
// regular file it leads to.  "" when path is a link that links does not
// take, or that leads to nothing.  Files that belong to a file (its side
// files) are named after this one.
std::string FileBehind(const std::string& path, LinkPolicy links);

// Where the symbolic link at path leads, for a message: the full path of
// what it leads to, or the link's own text when that is nothing.
std::string LinkDestination(const std::string& path);

// Replaces path with data without ever leaving a half-written file: the data
// goes into a temporary file in the same folder, which is written, synced
// and renamed over path.  A file that is replaced keeps its permission bits,
// and its owner and group as far as the process may give them.  A symbolic
// link at path is treated as links says: refused, replaced through when it
// leads inside its folder, or followed by the kernel; the link itself stays.
// On failure the old file stays as it was, no temporary file is left, and
// error receives the reason.
bool SaveFileAtomically(const std::string& path, const std::vector<uint8_t>& data, std::string& error,
                        LinkPolicy links = LinkPolicy::refuse);
// The same for text (an export), without copying it into a byte vector.
bool SaveFileAtomically(const std::string& path, std::string_view data, std::string& error,
                        LinkPolicy links = LinkPolicy::refuse);

// Temporary files of SaveFileAtomically are named
// ".<name>.qmtmp-<process id>-<six letters or digits>" beside the file they
// replace.  True when name has that form; nProcess receives the id.
bool IsTemporaryFileName(const std::string& name, pid_t& nProcess);

// Removes from folder (not below it) the temporary files that a process of
// this program left when it was killed between making one and renaming it:
// regular files named as IsTemporaryFileName says whose process no longer
// runs.  Anything else, the files of a process that still runs included, is
// left alone.  Answers how many were removed.
int RemoveLeftoverTemporaryFiles(const std::string& folder);

// True when something exists at path; a symbolic link exists even when it
// leads nowhere.
bool FileExists(const std::string& path);

// True when a and b name one entry of one folder: their folders are
// resolved ("..", ".", symbolic links) and their last parts compared as they
// are.  False when either is empty or its folder cannot be resolved.
bool IsSameFilePath(const std::string& a, const std::string& b);

// True when a and b both exist and lead (through links, as the kernel
// follows them) to one and the same file: same device and inode, so hard
// links count too.
bool IsSameFile(const std::string& a, const std::string& b);
