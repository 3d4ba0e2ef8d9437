#include "storage/FileIo.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QString>

bool IsBareFileName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

FileReadStatus ReadFileBytes(const std::string& path, size_t nMaxBytes, std::vector<uint8_t>& out) {
  const QString name = QString::fromStdString(path);
  QFile file(name);
  if (!QFileInfo(name).isFile() || !file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
    out.clear();
    return FileReadStatus::cannotOpen;
  }
  const qint64 size = file.size();
  const bool bTooLarge = size < 0 || static_cast<uint64_t>(size) > nMaxBytes;
  // Resizing a reused buffer of the same size writes nothing.
  out.resize(bTooLarge ? nMaxBytes : static_cast<size_t>(size));
  // The file may shrink between size() and read(): keep what was there.
  size_t nRead = 0;
  while (nRead < out.size()) {
    const qint64 n =
        file.read(reinterpret_cast<char*>(out.data() + nRead), static_cast<qint64>(out.size() - nRead));
    if (n < 0) {
      out.clear();
      return FileReadStatus::cannotOpen;
    }
    if (n == 0) break;
    nRead += static_cast<size_t>(n);
  }
  out.resize(nRead);
  return bTooLarge ? FileReadStatus::tooLarge : FileReadStatus::ok;
}

bool SaveFileAtomically(const std::string& path, const std::vector<uint8_t>& data, std::string& error) {
  return SaveFileAtomically(path, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()),
                            error);
}

bool SaveFileAtomically(const std::string& path, std::string_view data, std::string& error) {
  QSaveFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::WriteOnly)) {
    error = file.errorString().toStdString();
    return false;
  }
  const qint64 nWritten = file.write(data.data(), static_cast<qint64>(data.size()));
  // Data smaller than the device's buffer (a group file) is still in the
  // buffer here.  commit() would flush it without reporting a failure and
  // then rename the short temporary file over the old one, so that a full
  // disk would leave an empty file reported as saved.  Flushing first makes
  // the failure visible while the old file is still in place.
  if (nWritten != static_cast<qint64>(data.size()) || !file.flush()) {
    // Destroying the uncommitted file discards the temporary file.
    error = file.errorString().toStdString();
    return false;
  }
  // commit() flushes, syncs the temporary file to disk and renames it over
  // the old one; it removes the temporary file when any step failed.
  if (!file.commit()) {
    error = file.errorString().toStdString();
    return false;
  }
  return true;
}

bool FileExists(const std::string& path) { return QFileInfo::exists(QString::fromStdString(path)); }
