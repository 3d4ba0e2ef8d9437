#include "storage/FileIo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>
#include <utility>

namespace {

// Closes the descriptor it holds when it goes.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : m_fd(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd(UniqueFd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

  int Get() const { return m_fd; }
  // Closes now; false with errno set when close reports an error.
  bool Reset() {
    if (m_fd < 0) return true;
    const int rc = close(m_fd);
    m_fd = -1;
    return rc == 0;
  }

 private:
  int m_fd;
};

std::string ErrnoText(int error) { return std::strerror(error); }

// A path that the C library can take: no NUL inside.
bool IsPassable(const std::string& path) { return !path.empty() && path.find('\0') == std::string::npos; }

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Six random letters and digits, for the names of temporary files.
std::string RandomSuffix() {
  static const char LETTERS[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937 generator{std::random_device{}()};
  std::uniform_int_distribution<size_t> pick(0, sizeof LETTERS - 2);
  std::string suffix(6, ' ');
  for (char& c : suffix) c = LETTERS[pick(generator)];
  return suffix;
}

// Follows the links at the end of path until it names something that is
// not a link, or nothing.  False with the reason after too many links.
bool ResolveLinks(std::string& path, std::string& error) {
  for (int nLinks = 0; nLinks < 40; ++nLinks) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
    char target[PATH_MAX];
    const ssize_t n = readlink(path.c_str(), target, sizeof target);
    if (n < 0 || static_cast<size_t>(n) >= sizeof target) {
      error = ErrnoText(n < 0 ? errno : ENAMETOOLONG);
      return false;
    }
    std::string next(target, static_cast<size_t>(n));
    path = next.front() == '/' ? next : FolderOf(path) + "/" + next;
  }
  error = ErrnoText(ELOOP);
  return false;
}

bool WriteAll(int fd, std::string_view data, std::string& error) {
  size_t nDone = 0;
  while (nDone < data.size()) {
    const ssize_t n = write(fd, data.data() + nDone, data.size() - nDone);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = ErrnoText(n < 0 ? errno : EIO);
      return false;
    }
    nDone += static_cast<size_t>(n);
  }
  if (fsync(fd) != 0) {
    error = ErrnoText(errno);
    return false;
  }
  return true;
}

// Makes a name "<folder>/<name>.XXXXXX" that nothing holds yet, by calling
// make(candidate) until it does not fail with EEXIST.  False with the
// reason on any other failure.
template <typename Make>
bool MakeUniqueName(const std::string& folder, const std::string& name, std::string& temp, std::string& error,
                    Make make) {
  for (int nTries = 0; nTries < 100; ++nTries) {
    temp = folder + "/" + name + "." + RandomSuffix();
    if (make(temp)) return true;
    if (errno != EEXIST) {
      error = ErrnoText(errno);
      return false;
    }
  }
  error = ErrnoText(EEXIST);
  return false;
}

// Writes data into a new temporary file in folder and leaves it, synced and
// closed, under the name temp.  The file is made without a name first where
// the system allows it (O_TMPFILE), so that a process killed while writing
// leaves nothing behind; it gets its name only once the data are on disk.
// bKeepMode gives it mode, else the usual mode of a new file.
bool WriteTemporaryFile(const std::string& folder, const std::string& name, std::string_view data,
                        bool bKeepMode, mode_t mode, std::string& temp, std::string& error) {
  UniqueFd unnamed(open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
  if (unnamed.Get() >= 0) {
    if ((bKeepMode && fchmod(unnamed.Get(), mode) != 0) || !WriteAll(unnamed.Get(), data, error)) {
      if (error.empty()) error = ErrnoText(errno);
      return false;
    }
    const std::string fdPath = "/proc/self/fd/" + std::to_string(unnamed.Get());
    std::string linkError;
    if (MakeUniqueName(folder, name, temp, linkError, [&](const std::string& candidate) {
          return linkat(AT_FDCWD, fdPath.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0;
        })) {
      if (unnamed.Reset()) return true;
      error = ErrnoText(errno);
      unlink(temp.c_str());
      return false;
    }
    // Without /proc the unnamed file cannot be named: write a named one.
  }
  int namedFd = -1;
  if (!MakeUniqueName(folder, name, temp, error, [&](const std::string& candidate) {
        namedFd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        return namedFd >= 0;
      })) {
    return false;
  }
  UniqueFd named(namedFd);
  const bool bWritten = (!bKeepMode || fchmod(named.Get(), mode) == 0) && WriteAll(named.Get(), data, error);
  if (!bWritten || !named.Reset()) {
    if (error.empty()) error = ErrnoText(errno);
    unlink(temp.c_str());
    return false;
  }
  return true;
}

// The folder of path with every link and "." or ".." resolved, then the
// last part as it stands; "" when the folder cannot be resolved.
std::string WithResolvedFolder(const std::string& path) {
  if (!IsPassable(path)) return "";
  char resolved[PATH_MAX];
  if (realpath(FolderOf(path).c_str(), resolved) == nullptr) return "";
  return std::string(resolved) + "/" + NameOf(path);
}

}  // namespace

bool IsBareFileName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

namespace {

// Opens a regular file for reading; -1 for anything else at path.  st
// receives what fstat() says of the open file.
UniqueFd OpenRegularFile(const std::string& path, LinkPolicy links, struct stat& st) {
  if (!IsPassable(path)) return UniqueFd();
  const bool bFollow = links == LinkPolicy::follow;
  // Looked at before it is opened: opening a device can have effects of its own.
  if ((bFollow ? stat(path.c_str(), &st) : lstat(path.c_str(), &st)) != 0 || !S_ISREG(st.st_mode)) {
    return UniqueFd();
  }
  // O_NOFOLLOW and the second look hold even when the entry was swapped
  // since the first; O_NONBLOCK keeps a FIFO swapped in from blocking the open.
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (bFollow ? 0 : O_NOFOLLOW)));
  if (fd.Get() < 0 || fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return UniqueFd();
  return fd;
}

// Reads into the buffers in order until they are full or the file ends;
// the number of bytes read, or -1.
ssize_t ReadInto(int fd, iovec* pParts, int nParts) {
  size_t nTotal = 0;
  while (nParts > 0) {
    const ssize_t n = readv(fd, pParts, nParts);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    nTotal += static_cast<size_t>(n);
    // Step over what was filled.
    size_t nLeft = static_cast<size_t>(n);
    while (nParts > 0 && nLeft >= pParts->iov_len) {
      nLeft -= pParts->iov_len;
      ++pParts;
      --nParts;
    }
    if (nParts > 0) {
      pParts->iov_base = static_cast<uint8_t*>(pParts->iov_base) + nLeft;
      pParts->iov_len -= nLeft;
    }
  }
  return static_cast<ssize_t>(nTotal);
}

}  // namespace

FileReadStatus ReadFileBytes(const std::string& path, size_t nMaxBytes, std::vector<uint8_t>& out,
                             LinkPolicy links) {
  bool bTailRead = false;
  return ReadFileBytesWithTail(path, nMaxBytes, out, nullptr, 0, bTailRead, links);
}

FileReadStatus ReadFileBytesWithTail(const std::string& path, size_t nMaxBytes, std::vector<uint8_t>& out,
                                     uint8_t* pTail, size_t nTailBytes, bool& bTailRead, LinkPolicy links) {
  out.clear();
  bTailRead = false;
  struct stat st {};
  const UniqueFd fd = OpenRegularFile(path, links, st);
  if (fd.Get() < 0) return FileReadStatus::cannotOpen;

  const uint64_t size = st.st_size < 0 ? 0 : static_cast<uint64_t>(st.st_size);
  const bool bTooLarge = size > nMaxBytes;
  const size_t nWanted = bTooLarge ? nMaxBytes : static_cast<size_t>(size);
  const bool bSplit = nTailBytes > 0 && !bTooLarge && nWanted >= nTailBytes;
  out.resize(bSplit ? nWanted - nTailBytes : nWanted);
  iovec parts[2] = {{out.data(), out.size()}, {pTail, bSplit ? nTailBytes : 0}};
  const ssize_t nRead = ReadInto(fd.Get(), parts, bSplit ? 2 : 1);
  if (nRead < 0) {
    out.clear();
    return FileReadStatus::cannotOpen;
  }
  // The file may shrink between fstat() and read(): keep what was there,
  // all of it in out.
  if (static_cast<size_t>(nRead) < out.size() + (bSplit ? nTailBytes : 0)) {
    const size_t nInOut = std::min(static_cast<size_t>(nRead), out.size());
    out.resize(nInOut);
    if (bSplit) out.insert(out.end(), pTail, pTail + (static_cast<size_t>(nRead) - nInOut));
    return FileReadStatus::ok;
  }
  bTailRead = bSplit;
  return bTooLarge ? FileReadStatus::tooLarge : FileReadStatus::ok;
}

bool SaveFileAtomically(const std::string& path, const std::vector<uint8_t>& data, std::string& error,
                        LinkPolicy links) {
  return SaveFileAtomically(path, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()),
                            error, links);
}

bool SaveFileAtomically(const std::string& path, std::string_view data, std::string& error,
                        LinkPolicy links) {
  error.clear();
  if (!IsPassable(path)) {
    error = ErrnoText(ENOENT);
    return false;
  }
  std::string destination = path;
  if (links == LinkPolicy::follow && !ResolveLinks(destination, error)) return false;

  struct stat st {};
  const bool bExists = lstat(destination.c_str(), &st) == 0;
  if (!bExists && errno != ENOENT) {
    error = ErrnoText(errno);
    return false;
  }
  if (bExists && S_ISLNK(st.st_mode)) {
    error = "The file is a symbolic link; it is neither followed nor replaced.";
    return false;
  }
  if (bExists && !S_ISREG(st.st_mode)) {
    error = "Something other than a regular file is in the file's place.";
    return false;
  }
  const std::string folder = FolderOf(destination);
  std::string temp;
  if (!WriteTemporaryFile(folder, NameOf(destination), data, bExists, st.st_mode & 07777, temp, error)) {
    return false;
  }
  // rename() replaces the entry itself: it never writes through a link that
  // appeared in the meantime.
  if (rename(temp.c_str(), destination.c_str()) != 0) {
    error = ErrnoText(errno);
    unlink(temp.c_str());
    return false;
  }
  return true;
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return IsPassable(path) && lstat(path.c_str(), &st) == 0;
}

bool IsSameFilePath(const std::string& a, const std::string& b) {
  const std::string resolved = WithResolvedFolder(a);
  return !resolved.empty() && resolved == WithResolvedFolder(b);
}
