#pragma once

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <QSettings>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/target/Target.h"
#include "tests/support/FakeClock.h"
#include "tests/support/ScratchFolder.h"

// A scratch folder with the per-user settings store pointed into it, so
// that no test touches the real configuration.
class TempFolder : public ScratchFolder {
 public:
  TempFolder() : ScratchFolder("storage") {
    EXPECT_FALSE(Path().empty());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(File("config")));
  }
};

inline std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

// A target as the Add dialog leaves it: an address and the matching file name.
inline std::unique_ptr<CTarget> MakeTarget(const std::string& ip, const std::string& fileName,
                                           const std::string& description = "") {
  auto t = std::make_unique<CTarget>(StillClock());
  t->m_strIpAddress = ip;
  t->m_strFileName = fileName;
  t->m_strDescription = description;
  return t;
}

// Little-endian bytes of a 32-bit value, for golden files built by hand.
inline void AppendLe32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Mounts in a mount namespace of this process's own, which vanish with the
// process even when a test dies before it unmounts them.  Needs root;
// Reason() tells why not otherwise.
class PrivateMount {
 public:
  bool Mounted() const { return m_bMounted; }
  const std::string& Reason() const { return m_reason; }

 protected:
  explicit PrivateMount(std::string dir) : m_dir(std::move(dir)) {
    if (geteuid() != 0) {
      m_reason = "mounting needs root";
    } else if (unshare(CLONE_NEWNS) != 0) {
      m_reason = std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
    } else if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      m_reason = std::string("making mounts private: ") + std::strerror(errno);
    } else {
      m_bReady = true;
    }
  }
  ~PrivateMount() {
    if (m_bMounted) umount2(m_dir.c_str(), MNT_DETACH);
  }
  PrivateMount(const PrivateMount&) = delete;
  PrivateMount& operator=(const PrivateMount&) = delete;
  // Mounts once the namespace is ready; what failed goes into the reason.
  void Mount(const char* source, const char* type, unsigned long flags, const char* options,
             const char* what) {
    if (!m_bReady) return;
    if (mount(source, m_dir.c_str(), type, flags, options) != 0) {
      m_reason = std::string(what) + ": " + std::strerror(errno);
      return;
    }
    m_bMounted = true;
  }
  const std::string& Dir() const { return m_dir; }

 private:
  std::string m_dir;
  std::string m_reason;  // why it is not mounted
  bool m_bReady = false;
  bool m_bMounted = false;
};

// A tmpfs of size (as mount(8) takes it: "3m") at dir, to fill up.
class SmallTmpfs final : public PrivateMount {
 public:
  SmallTmpfs(const std::string& dir, const std::string& size) : PrivateMount(dir) {
    Mount("tmpfs", "tmpfs", 0, ("size=" + size).c_str(), "mounting a tmpfs");
  }
};

// dir made read-only where it is, by a read-only bind mount over it: root
// passes over permissions, not over this.
class ReadOnlyFolder final : public PrivateMount {
 public:
  explicit ReadOnlyFolder(const std::string& dir) : PrivateMount(dir) {
    Mount(dir.c_str(), nullptr, MS_BIND, nullptr, "binding the folder");
    if (Mounted() && mount(nullptr, Dir().c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
      m_strRemountError = std::string("making it read-only: ") + std::strerror(errno);
    }
  }
  bool ReadOnly() const { return Mounted() && m_strRemountError.empty(); }
  std::string Why() const { return m_strRemountError.empty() ? Reason() : m_strRemountError; }

 private:
  std::string m_strRemountError;
};
