#pragma once

#include <gtest/gtest.h>

#include <QSettings>
#include <cstdint>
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
