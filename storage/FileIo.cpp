#include "storage/FileIo.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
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

bool SameInode(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The path the kernel gives for an open descriptor; "" without /proc, or
// when the file is no longer in any folder.
std::string PathOfDescriptor(int fd) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  char target[PATH_MAX];
  const ssize_t n = readlink(link.c_str(), target, sizeof target);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof target || target[0] != '/') return "";
  std::string path(target, static_cast<size_t>(n));
  if (path.size() > 10 && path.compare(path.size() - 10, 10, " (deleted)") == 0) return "";
  return path;
}

// What path leads to when the kernel follows its links, under the kernel's
// own rules: the full path and the file's status.  False with errno set when
// it leads nowhere, or the kernel refuses to follow a link on the way.
bool ResolveThroughKernel(const std::string& path, std::string& resolved, struct stat& st) {
  const UniqueFd fd(open(path.c_str(), O_PATH | O_CLOEXEC));
  if (fd.Get() < 0 || fstat(fd.Get(), &st) != 0) return false;
  resolved = PathOfDescriptor(fd.Get());
  if (resolved.empty()) {
    errno = ENOENT;
    return false;
  }
  return true;
}

// True when file (a full path the kernel gave) lies inside folder or below it.
bool LiesInside(const std::string& file, const std::string& folder) {
  std::string realFolder;
  struct stat st {};
  if (!ResolveThroughKernel(folder, realFolder, st) || !S_ISDIR(st.st_mode)) return false;
  if (realFolder.back() != '/') realFolder += '/';
  return file.size() > realFolder.size() && file.compare(0, realFolder.size(), realFolder) == 0;
}

// What stands at a path, with its links taken as a policy says.
struct Resolution {
  enum class Kind {
    missing,       // nothing at the path
    regular,       // a regular file: file names it
    linkOutside,   // a link that insideFolder refuses
    linkRefused,   // a link that refuse refuses
    danglingLink,  // a link that leads to nothing (or that the kernel will not follow)
    other,         // a folder, a FIFO, a device, or a link to one
  };
  Kind kind = Kind::missing;
  std::string file;    // the regular file to read or replace
  struct stat st {};   // its status, for a regular file
  int nError = 0;      // errno of a failed look, 0 for none
  bool bLink = false;  // the path itself is a link
};

Resolution Resolve(const std::string& path, LinkPolicy links) {
  Resolution r;
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) {
    r.nError = errno;
    r.kind = Resolution::Kind::missing;
    return r;
  }
  r.bLink = S_ISLNK(st.st_mode);
  if (!r.bLink) {
    r.kind = S_ISREG(st.st_mode) ? Resolution::Kind::regular : Resolution::Kind::other;
    r.file = path;
    r.st = st;
    return r;
  }
  if (links == LinkPolicy::refuse) {
    r.kind = Resolution::Kind::linkRefused;
    return r;
  }
  std::string resolved;
  if (!ResolveThroughKernel(path, resolved, st)) {
    r.nError = errno;
    r.kind = Resolution::Kind::danglingLink;
    return r;
  }
  if (!S_ISREG(st.st_mode)) {
    r.kind = Resolution::Kind::other;
    return r;
  }
  if (links == LinkPolicy::insideFolder && !LiesInside(resolved, FolderOf(path))) {
    r.kind = Resolution::Kind::linkOutside;
    return r;
  }
  r.kind = Resolution::Kind::regular;
  r.file = std::move(resolved);
  r.st = st;
  return r;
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

constexpr const char* TEMPORARY_MARK = ".qmtmp-";
constexpr size_t NAME_MAX_BYTES = 255;

// ".<name>.qmtmp-<pid>-XXXXXX", the name cut short when the whole would be
// longer than a folder entry may be.
std::string TemporaryName(const std::string& name) {
  const std::string tail = TEMPORARY_MARK + std::to_string(getpid()) + "-" + RandomSuffix();
  const size_t nRoom = NAME_MAX_BYTES - 1 - tail.size();
  return "." + name.substr(0, std::min(name.size(), nRoom)) + tail;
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

// Makes a name "<folder>/<TemporaryName>" that nothing holds yet, by calling
// make(candidate) until it does not fail with EEXIST.  False with the
// reason on any other failure.
template <typename Make>
bool MakeUniqueName(const std::string& folder, const std::string& name, std::string& temp, std::string& error,
                    Make make) {
  for (int nTries = 0; nTries < 100; ++nTries) {
    temp = folder + "/" + TemporaryName(name);
    if (make(temp)) return true;
    if (errno != EEXIST) {
      error = ErrnoText(errno);
      return false;
    }
  }
  error = ErrnoText(EEXIST);
  return false;
}

// What a replacing file takes over from the file it replaces.
struct Inherited {
  bool bKeep = false;  // a file is replaced
  mode_t mode = 0;     // its permission bits
  uid_t uid = 0;       // its owner
  gid_t gid = 0;       // its group
};

// Gives the new file the owner, group and permission bits of the old one:
// the owner and group as far as the process may (an ordinary user can give
// only a group of its own), the bits after them, since a change of owner
// clears the set-id bits.
bool Inherit(int fd, const Inherited& from, std::string& error) {
  if (!from.bKeep) return true;
  struct stat st {};
  if (fstat(fd, &st) == 0 && (st.st_uid != from.uid || st.st_gid != from.gid)) {
    // Not allowed to give the owner: the group may still be ours to give.
    // Neither failure stops the save; the file is then the process's own.
    if (fchown(fd, from.uid, from.gid) != 0 && fchown(fd, static_cast<uid_t>(-1), from.gid) != 0) {
      errno = 0;
    }
  }
  if (fchmod(fd, from.mode) != 0) {
    error = ErrnoText(errno);
    return false;
  }
  return true;
}

// Writes data into a new temporary file in folder and leaves it, synced and
// closed, under the name temp.  The file is made without a name first where
// the system allows it (O_TMPFILE), so that a process killed while writing
// leaves nothing behind; it gets its name only once the data are on disk.
bool WriteTemporaryFile(const std::string& folder, const std::string& name, std::string_view data,
                        const Inherited& from, std::string& temp, std::string& error) {
  UniqueFd unnamed(open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
  if (unnamed.Get() >= 0) {
    if (!Inherit(unnamed.Get(), from, error) || !WriteAll(unnamed.Get(), data, error)) return false;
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
  const bool bWritten = Inherit(named.Get(), from, error) && WriteAll(named.Get(), data, error);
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

// Opens the regular file r names for reading; -1 when it is no longer the
// file that was looked at.
UniqueFd OpenResolved(const Resolution& r, struct stat& st) {
  // O_NOFOLLOW and the comparison hold even when the entry was swapped
  // since it was looked at; O_NONBLOCK keeps a FIFO swapped in from
  // blocking the open.
  UniqueFd fd(open(r.file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
  if (fd.Get() < 0 || fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || !SameInode(st, r.st)) {
    return UniqueFd();
  }
  return fd;
}

// Opens a regular file for reading; -1 for anything else at path.  st
// receives what fstat() says of the open file.
UniqueFd OpenRegularFile(const std::string& path, LinkPolicy links, struct stat& st, bool& bLinkOutside) {
  bLinkOutside = false;
  if (!IsPassable(path)) return UniqueFd();
  // Looked at before it is opened: opening a device can have effects of its own.
  const Resolution r = Resolve(path, links);
  bLinkOutside = r.kind == Resolution::Kind::linkOutside;
  if (r.kind != Resolution::Kind::regular) return UniqueFd();
  return OpenResolved(r, st);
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

// Where SaveFileAtomically puts the data: the file to replace or make.
struct Destination {
  std::string file;
  Inherited from;
  bool bCreated = false;  // an empty file was made through a link, to be replaced
  struct stat created {};
};

bool FindDestination(const std::string& path, LinkPolicy links, Destination& d, std::string& error) {
  const Resolution r = Resolve(path, links);
  switch (r.kind) {
    case Resolution::Kind::regular:
      d.file = r.file;
      d.from = {true, r.st.st_mode & 07777, r.st.st_uid, r.st.st_gid};
      return true;
    case Resolution::Kind::missing:
      if (r.nError != ENOENT) {
        error = ErrnoText(r.nError);
        return false;
      }
      d.file = path;
      return true;
    case Resolution::Kind::linkRefused:
      error = "The file is a symbolic link; it is neither followed nor replaced.";
      return false;
    case Resolution::Kind::linkOutside:
      error = "The file is a symbolic link that leads out of its folder, to " + LinkDestination(path) +
              "; it is neither followed nor replaced.";
      return false;
    case Resolution::Kind::other:
      error = "Something other than a regular file is in the file's place.";
      return false;
    case Resolution::Kind::danglingLink: break;
  }
  if (links != LinkPolicy::follow || r.nError != ENOENT) {
    error = r.nError == ENOENT ? "The file is a symbolic link that leads to no file; it is neither "
                                 "followed nor replaced."
                               : ErrnoText(r.nError);
    return false;
  }
  // A link the user chose that leads to a file yet to be made: the kernel
  // makes it, under its own rules, and the data then replace it.
  const UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666));
  if (fd.Get() < 0) {
    error = ErrnoText(errno);
    return false;
  }
  d.file = PathOfDescriptor(fd.Get());
  if (d.file.empty() || fstat(fd.Get(), &d.created) != 0 || !S_ISREG(d.created.st_mode)) {
    error = ErrnoText(d.file.empty() ? ENOENT : errno);
    return false;
  }
  d.bCreated = true;
  return true;
}

}  // namespace

bool IsBareFileName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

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
  bool bLinkOutside = false;
  const UniqueFd fd = OpenRegularFile(path, links, st, bLinkOutside);
  if (bLinkOutside) return FileReadStatus::linkOutside;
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

std::string FileBehind(const std::string& path, LinkPolicy links) {
  if (!IsPassable(path)) return "";
  const Resolution r = Resolve(path, links);
  switch (r.kind) {
    case Resolution::Kind::regular: return r.file;
    case Resolution::Kind::missing:
    case Resolution::Kind::other: return path;
    default: return "";
  }
}

std::string LinkDestination(const std::string& path) {
  if (!IsPassable(path)) return "";
  std::string resolved;
  struct stat st {};
  if (ResolveThroughKernel(path, resolved, st)) return resolved;
  char target[PATH_MAX];
  const ssize_t n = readlink(path.c_str(), target, sizeof target);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof target) return "";
  return std::string(target, static_cast<size_t>(n));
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
  Destination d;
  if (!FindDestination(path, links, d, error)) return false;
  // The empty file made through a link goes again when the data cannot
  // take its place, unless something else has taken it meanwhile.
  auto dropCreated = [&] {
    struct stat st {};
    if (d.bCreated && lstat(d.file.c_str(), &st) == 0 && SameInode(st, d.created) && st.st_size == 0) {
      unlink(d.file.c_str());
    }
  };
  std::string temp;
  if (!WriteTemporaryFile(FolderOf(d.file), NameOf(d.file), data, d.from, temp, error)) {
    dropCreated();
    return false;
  }
  // rename() replaces the entry itself: it never writes through a link that
  // appeared in the meantime.
  if (rename(temp.c_str(), d.file.c_str()) != 0) {
    error = ErrnoText(errno);
    unlink(temp.c_str());
    dropCreated();
    return false;
  }
  return true;
}

bool IsTemporaryFileName(const std::string& name, pid_t& nProcess) {
  // ".", at least one character of the name, the mark, digits, '-', six characters.
  const size_t nMark = std::strlen(TEMPORARY_MARK);
  if (name.size() < 1 + 1 + nMark + 1 + 1 + 6 || name.front() != '.') return false;
  const size_t nSuffixAt = name.size() - 6;
  if (name[nSuffixAt - 1] != '-') return false;
  for (size_t i = nSuffixAt; i < name.size(); ++i) {
    if (std::isalnum(static_cast<unsigned char>(name[i])) == 0) return false;
  }
  const size_t nDigitsEnd = nSuffixAt - 1;
  size_t nDigitsAt = nDigitsEnd;
  while (nDigitsAt > 0 && std::isdigit(static_cast<unsigned char>(name[nDigitsAt - 1])) != 0) --nDigitsAt;
  if (nDigitsAt == nDigitsEnd || nDigitsEnd - nDigitsAt > 9 || nDigitsAt < 2 + nMark) return false;
  if (name.compare(nDigitsAt - nMark, nMark, TEMPORARY_MARK) != 0) return false;
  nProcess = static_cast<pid_t>(std::stol(name.substr(nDigitsAt, nDigitsEnd - nDigitsAt)));
  return nProcess > 0;
}

int RemoveLeftoverTemporaryFiles(const std::string& folder) {
  if (!IsPassable(folder)) return 0;
  DIR* const dir = opendir(folder.c_str());
  if (dir == nullptr) return 0;
  int nRemoved = 0;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    pid_t nProcess = 0;
    if (!IsTemporaryFileName(name, nProcess)) continue;
    // A process that still runs may be about to rename its file.
    if (kill(nProcess, 0) == 0 || errno != ESRCH) continue;
    struct stat st {};
    if (fstatat(dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if (unlinkat(dirfd(dir), name.c_str(), 0) == 0) ++nRemoved;
  }
  closedir(dir);
  return nRemoved;
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return IsPassable(path) && lstat(path.c_str(), &st) == 0;
}

bool IsSameFilePath(const std::string& a, const std::string& b) {
  const std::string resolved = WithResolvedFolder(a);
  return !resolved.empty() && resolved == WithResolvedFolder(b);
}

bool IsSameFile(const std::string& a, const std::string& b) {
  struct stat sa {};
  struct stat sb {};
  return IsPassable(a) && IsPassable(b) && stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 &&
         SameInode(sa, sb);
}
