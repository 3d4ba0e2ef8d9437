#pragma once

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
// link.  Files of the working folders are addressed as a folder plus a bare
// name, and a link there could lead the program to read or replace a file
// anywhere: such links are refused.  A path the user chose in a file dialog
// is the user's choice, link or not, and is followed.
enum class LinkPolicy {
  refuse,  // a link is not taken for the file it leads to
  follow,  // the file the link leads to is read or replaced
};

enum class FileReadStatus {
  ok,          // the whole file is in the buffer
  cannotOpen,  // missing, unreadable, not a regular file, or a refused link
  tooLarge,    // the file holds more than the limit; the buffer holds its first nMaxBytes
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

// Replaces path with data without ever leaving a half-written file: the data
// goes into a temporary file in the same folder, which is written, synced
// and renamed over path.  A file that is replaced keeps its permission bits.
// With LinkPolicy::refuse a symbolic link at path is neither followed nor
// replaced, and anything but a regular file there is refused; with follow
// the file the link leads to is replaced.  On failure the old file stays as
// it was, no temporary file is left, and error receives the reason.
bool SaveFileAtomically(const std::string& path, const std::vector<uint8_t>& data, std::string& error,
                        LinkPolicy links = LinkPolicy::refuse);
// The same for text (an export), without copying it into a byte vector.
bool SaveFileAtomically(const std::string& path, std::string_view data, std::string& error,
                        LinkPolicy links = LinkPolicy::refuse);

// True when something exists at path; a symbolic link exists even when it
// leads nowhere.
bool FileExists(const std::string& path);

// True when a and b name one entry of one folder: their folders are
// resolved ("..", ".", symbolic links) and their last parts compared as they
// are.  False when either is empty or its folder cannot be resolved.
bool IsSameFilePath(const std::string& a, const std::string& b);
