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

enum class FileReadStatus {
  ok,          // the whole file is in the buffer
  cannotOpen,  // missing, unreadable, or not a regular file
  tooLarge,    // the file holds more than the limit; the buffer holds its first nMaxBytes
};

// Reads a regular file into out (replacing what it held), at most nMaxBytes of it.  Only regular
// files are opened, so a FIFO or a device in place of a file cannot block
// or flood the reader.
FileReadStatus ReadFileBytes(const std::string& path, size_t nMaxBytes, std::vector<uint8_t>& out);

// Replaces path with data without ever leaving a half-written file: the data
// goes into a temporary file in the same folder, which is flushed, synced
// and renamed over path.  On failure the old file stays as it was and error
// receives the reason.
bool SaveFileAtomically(const std::string& path, const std::vector<uint8_t>& data, std::string& error);
// The same for text (an export), without copying it into a byte vector.
bool SaveFileAtomically(const std::string& path, std::string_view data, std::string& error);

// True when something exists at path.
bool FileExists(const std::string& path);
