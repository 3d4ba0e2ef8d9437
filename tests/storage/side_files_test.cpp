// The files beside a target file: their names, the text side file's form
// and checks, the microsecond ring's tie to the target file, and what the
// target file's readers and writers make of them when they are missing,
// stale or damaged.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <bit>
#include <cstdio>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/target/StoredFieldCopy.h"
#include "engine/target/Target.h"
#include "storage/FileIo.h"
#include "storage/SideFiles.h"
#include "storage/TargetFile.h"
#include "tests/storage/StorageTestSupport.h"
#include "tests/support/FakePrompts.h"

namespace {

// A target whose side fields, e-mail outcome and microseconds are all away
// from their defaults, with a ring that has wrapped.
std::unique_ptr<CTarget> SidedTarget() {
  auto t = MakeTarget("127.0.0.1", "127_0_0_1.qtf", "roof");
  t->m_nTotalPings = 1234;
  t->m_nBadPings = 12;
  t->m_bHistoryWrapped = true;
  t->m_nHistoryPos = 777;
  for (int i = 0; i < HISTORY_SIZE; ++i) {
    t->m_history[static_cast<size_t>(i)] = {EVENT_GOOD_PING, 1700000000 + i, static_cast<uint16_t>(i % 50)};
    t->m_historyUs[static_cast<size_t>(i)] = i % 3 == 0 ? RTT_US_UNKNOWN : static_cast<uint32_t>(i * 7 + 1);
  }
  // Every side field one step from its default, within its limits.
  VisitSideFields([&](const auto& field) {
    auto& value = t->m_side.*field.pMember;
    using T = std::decay_t<decltype(value)>;
    if constexpr (std::is_same_v<T, bool>) {
      value = !value;
    } else if constexpr (std::is_same_v<T, std::string>) {
      value += "x";
    } else {
      value = field.pLimits != nullptr && static_cast<int64_t>(value) >= field.pLimits->nMax ? value - 1
                                                                                             : value + 1;
    }
  });
  t->m_lastMail = {1700001234, false, 75, "msmtp: cannot\nconnect \\ to \"127.0.0.1\"\x01 Caf\xE9 \xC3\xA9"};
  return t;
}

// Key=value of every side field of t, in the side file's order.
std::vector<std::string> SideLines(const TargetSide& side) {
  std::vector<std::string> lines;
  VisitSideFields([&](const auto& field) {
    std::ostringstream line;
    line << field.key << "=";
    if constexpr (std::is_same_v<std::decay_t<decltype(side.*field.pMember)>, bool>) {
      line << (side.*field.pMember ? 1 : 0);
    } else {
      line << side.*field.pMember;
    }
    lines.push_back(line.str());
  });
  return lines;
}

bool SameSide(const TargetSide& a, const TargetSide& b) {
  bool bSame = a.strKeptLines == b.strKeptLines;
  VisitSideFields([&](const auto& field) { bSame = bSame && a.*field.pMember == b.*field.pMember; });
  return bSame;
}

bool SameMail(const MailOutcome& a, const MailOutcome& b) {
  return a.tTime == b.tTime && a.bSent == b.bSent && a.nExitStatus == b.nExitStatus &&
         a.strError == b.strError;
}

std::string RingStateLine(const std::string& text) {
  const size_t at = text.find("\nRingState=");
  return text.substr(at + 1, text.find('\n', at + 1) - at - 1);
}

// The text of t's side file with the line of key replaced by key=value.
std::string WithValue(const std::string& text, const std::string& key, const std::string& value) {
  const size_t at = text.find("\n" + key + "=");
  EXPECT_NE(at, std::string::npos) << key;
  const size_t end = text.find('\n', at + 1);
  return text.substr(0, at + 1) + key + "=" + value + text.substr(end);
}

class SideFilesTest : public ::testing::Test {
 protected:
  TempFolder m_folder;
};

TEST_F(SideFilesTest, SideFilesAreNamedAfterTheTargetFileWithoutItsExtension) {
  struct Case {
    const char* target;
    const char* text;
    const char* micro;
    const char* aggregates;
  } cases[] = {
      {"127_0_0_1.qtf", "127_0_0_1.qts", "127_0_0_1.qtu", "127_0_0_1.qta"},
      {"/w/Targets/roof.qtf", "/w/Targets/roof.qts", "/w/Targets/roof.qtu", "/w/Targets/roof.qta"},
      {"roof", "roof.qts", "roof.qtu", "roof.qta"},
      {"roof.QTF", "roof.QTF.qts", "roof.QTF.qtu", "roof.QTF.qta"},
      {"roof.qtf.qtf", "roof.qtf.qts", "roof.qtf.qtu", "roof.qtf.qta"},
      {"roof.qtfx", "roof.qtfx.qts", "roof.qtfx.qtu", "roof.qtfx.qta"},
      {".qtf", ".qtf.qts", ".qtf.qtu", ".qtf.qta"},
      {"/w/.qtf", "/w/.qtf.qts", "/w/.qtf.qtu", "/w/.qtf.qta"},
      {"/w.qtf/roof", "/w.qtf/roof.qts", "/w.qtf/roof.qtu", "/w.qtf/roof.qta"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(SideFilePath(c.target, SideFileKind::text), c.text);
    EXPECT_EQ(SideFilePath(c.target, SideFileKind::microseconds), c.micro);
    EXPECT_EQ(SideFilePath(c.target, SideFileKind::aggregates), c.aggregates);
  }
}

TEST_F(SideFilesTest, TextSideFileHoldsEverySideFieldTheMailOutcomeAndTheRingState) {
  auto t = SidedTarget();
  const std::string text = EncodeSideText(*t);
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);

  char date[17];
  std::snprintf(date, sizeof date, "%016llx",
                static_cast<unsigned long long>(std::bit_cast<uint64_t>(t->m_timeLogCleared.m_dt)));
  std::vector<std::string> expected = {"Quillmere Side File 1"};
  for (const std::string& line : SideLines(t->m_side)) expected.push_back(line);
  expected.insert(expected.end(),
                  {"MailTime=1700001234", "MailSent=0", "MailExitStatus=75",
                   "MailError=msmtp: cannot\\nconnect \\\\ to \"127.0.0.1\"\\x01 Caf\\xE9 \xC3\xA9",
                   "RingState=777 1 1234 12 0 " + std::string(date) + " 1 1700000776 26"});
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(text.back(), '\n');

  // Read back with the target's own ring state, everything comes back.
  const SideText back = DecodeSideText(text, RingTieOf(*t));
  EXPECT_TRUE(back.bTagged);
  EXPECT_TRUE(back.bRecords);
  EXPECT_TRUE(SameSide(back.side, t->m_side));
  EXPECT_TRUE(SameMail(back.lastMail, t->m_lastMail));
}

// Every setting outside its limits is brought to the nearer one; a value
// that is not a whole number keeps the default.  The cases are made for
// every side setting that has limits, so a new one is checked too.
TEST_F(SideFilesTest, SettingsAreBroughtIntoTheirLimitsAndNonNumbersKeepTheDefault) {
  auto t = SidedTarget();
  const std::string text = EncodeSideText(*t);
  const RingTie tie = RingTieOf(*t);
  const TargetSide defaults;
  int nChecked = 0;
  VisitSideFields([&](const auto& field) {
    using T = std::decay_t<decltype(defaults.*field.pMember)>;
    if (field.role != FieldRole::setting) return;
    SCOPED_TRACE(field.key);
    struct Case {
      std::string value;
      bool bDefault;  // the default, else the value below
      int64_t taken;
    };
    std::vector<Case> cases = {{"", true, 0},    {"x", true, 0},    {" 1", true, 0}, {"1 ", true, 0},
                               {"1.5", true, 0}, {"0x10", true, 0}, {"+1", true, 0}, {"--1", true, 0}};
    if constexpr (std::is_same_v<T, bool>) {
      cases.insert(cases.end(), {{"0", false, 0}, {"1", false, 1}, {"7", false, 1}, {"-3", false, 1}});
    } else if constexpr (std::is_integral_v<T>) {
      if (field.pLimits == nullptr) return;
      const int64_t lo = field.pLimits->nMin;
      const int64_t hi = field.pLimits->nMax;
      cases.insert(cases.end(), {{std::to_string(lo), false, lo},
                                 {std::to_string(hi), false, hi},
                                 {std::to_string(lo - 1), false, lo},
                                 {std::to_string(hi + 1), false, hi},
                                 {"-2147483649", false, lo},
                                 {"99999999999999999999999", false, hi},
                                 {"-99999999999999999999999", false, lo}});
    } else {
      return;
    }
    for (const Case& c : cases) {
      SCOPED_TRACE("\"" + c.value + "\"");
      const SideText read = DecodeSideText(WithValue(text, field.key, c.value), tie);
      const auto expected = c.bDefault ? defaults.*field.pMember : static_cast<T>(c.taken);
      EXPECT_EQ(read.side.*field.pMember, expected);
      // The other fields are taken all the same.
      EXPECT_TRUE(read.bRecords);
    }
    ++nChecked;
  });
  EXPECT_GT(nChecked, 0);
}

// A record is taken only from a file whose ring state is the target file's,
// and then only when it is a whole number within its range: otherwise that
// record alone keeps its default.  The settings and the e-mail outcome do
// not depend on the ring.
TEST_F(SideFilesTest, RecordsAreTakenOnlyInRangeAndOnlyFromTheRingStateTheyBelongTo) {
  auto t = SidedTarget();
  const std::string text = EncodeSideText(*t);
  const RingTie tie = RingTieOf(*t);
  const TargetSide defaults;
  VisitSideFields([&](const auto& field) {
    using T = std::decay_t<decltype(defaults.*field.pMember)>;
    if (field.role != FieldRole::record) return;
    if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
      SCOPED_TRACE(field.key);
      const std::string beyond = std::is_signed_v<T> ? "99999999999999999999" : "-1";
      const std::string over = std::to_string(std::numeric_limits<T>::max()) + "0";
      for (const std::string& bad : {beyond, over, std::string("x"), std::string("")}) {
        const SideText read = DecodeSideText(WithValue(text, field.key, bad), tie);
        EXPECT_EQ(read.side.*field.pMember, defaults.*field.pMember) << bad;
        // The next record along is still taken.
        EXPECT_TRUE(read.bRecords);
      }
      const SideText max =
          DecodeSideText(WithValue(text, field.key, std::to_string(std::numeric_limits<T>::max())), tie);
      EXPECT_EQ(max.side.*field.pMember, std::numeric_limits<T>::max());
    }
  });

  // Another ring state: the records keep their defaults, nothing else does.
  RingTie other = tie;
  other.nTotalPings += 1;
  for (const std::string& variant :
       {text, WithValue(text, "RingState", ""), WithValue(text, "RingState", "1 2 3"),
        WithValue(text, "RingState", RingStateLine(text).substr(10) + " 1")}) {
    const SideText read = DecodeSideText(variant, variant == text ? other : tie);
    EXPECT_FALSE(read.bRecords);
    EXPECT_TRUE(read.bTagged);
    VisitSideFields([&](const auto& field) {
      EXPECT_EQ(read.side.*field.pMember,
                field.role == FieldRole::record ? defaults.*field.pMember : t->m_side.*field.pMember)
          << field.key;
    });
    EXPECT_TRUE(SameMail(read.lastMail, t->m_lastMail));
  }
}

TEST_F(SideFilesTest, DamagedOrOversizedTextGivesTheDefaults) {
  auto t = SidedTarget();
  const std::string text = EncodeSideText(*t);
  const RingTie tie = RingTieOf(*t);
  const std::string body = text.substr(text.find('\n'));
  std::string padded = text + std::string(SIDE_TEXT_MAX_BYTES - text.size(), '\n');
  struct Case {
    const char* name;
    std::string text;
    bool bTagged;
  } cases[] = {
      {"empty", "", false},
      {"no version", "Quillmere Side File" + body, false},
      {"version 0", "Quillmere Side File 0" + body, false},
      {"version not a number", "Quillmere Side File one" + body, false},
      {"another tag", "Quillmere Side Files 1" + body, false},
      {"tag on the second line", "\n" + text, false},
      {"binary", std::string("\0\x01\xFF\xFEQuillmere Side File 1\n", 26) + body, false},
      {"one byte over the limit", padded + "\n", false},
      {"at the limit", padded, true},
      {"a newer version", "Quillmere Side File 7" + body, true},
      {"Windows line ends and a byte-order mark", "\xEF\xBB\xBF", true},
  };
  std::string crlf = "\xEF\xBB\xBF";
  for (const char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  cases[10].text = crlf;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SideText read = DecodeSideText(c.text, tie);
    EXPECT_EQ(read.bTagged, c.bTagged);
    EXPECT_TRUE(SameSide(read.side, c.bTagged ? t->m_side : TargetSide{}));
    EXPECT_TRUE(SameMail(read.lastMail, c.bTagged ? t->m_lastMail : MailOutcome{}));
  }
}

// Keys a newer version wrote are kept and written back after the others;
// a known key that is repeated counts once, and lines that are not
// Key=Value are passed over.
TEST_F(SideFilesTest, LinesOfANewerVersionAreKeptAndWrittenBack) {
  auto t = SidedTarget();
  t->m_side.strKeptLines.clear();
  const RingTie tie = RingTieOf(*t);
  const std::string text = EncodeSideText(*t);
  const std::string firstKey = SideLines(TargetSide{})[0].substr(0, SideLines(TargetSide{})[0].find('='));
  const std::string newer = "Quillmere Side File 2" + text.substr(text.find('\n')) +
                            "Parent=198_18_0_1.qtf\n"
                            "no equals sign\n"
                            "=no key\n" +
                            firstKey + "=1\n" +
                            "Maintenance=2024-05-01T00:00:00Z two words \\x00\n"
                            "Parent=second\n";
  const SideText read = DecodeSideText(newer, tie);
  EXPECT_EQ(read.side.strKeptLines,
            "Parent=198_18_0_1.qtf\nMaintenance=2024-05-01T00:00:00Z two words \\x00\n");
  EXPECT_EQ(read.side.*(&TargetSide::nQualityWindowS), t->m_side.nQualityWindowS);

  t->m_side = read.side;
  const std::string written = EncodeSideText(*t);
  EXPECT_TRUE(written.ends_with(RingStateLine(text) + "\n" + read.side.strKeptLines)) << written;
  // Read and written again, the file stays as it is.
  const SideText again = DecodeSideText(written, tie);
  t->m_side = again.side;
  EXPECT_EQ(EncodeSideText(*t), written);

  // A kept line that ended in carriage returns reads back the same after
  // each write, rather than losing one each time.
  const SideText crs = DecodeSideText(text + "Crs=a\r\r\r\nNext=b\r\n", tie);
  EXPECT_EQ(crs.side.strKeptLines, "Crs=a\nNext=b\n");
  // A newer version's lines that would take the file over its limit are
  // kept only as far as they fit, whole, so that the file stays readable.
  std::string full = text;
  for (int i = 0; full.size() < SIDE_TEXT_MAX_BYTES - 40; ++i)
    full += "Line" + std::to_string(i) + "=" + std::string(20, 'v') + "\n";
  const SideText big = DecodeSideText(full, tie);
  ASSERT_TRUE(big.bTagged);
  t->m_side = big.side;
  t->m_side.nRetries = t->m_side.nRetries == 0 ? 1 : 0;
  t->m_lastMail.strError = std::string(600, 'e');
  const std::string grown = EncodeSideText(*t);
  EXPECT_LE(grown.size(), SIDE_TEXT_MAX_BYTES);
  const SideText back = DecodeSideText(grown, tie);
  ASSERT_TRUE(back.bTagged);
  EXPECT_EQ(back.side.nRetries, t->m_side.nRetries);
  EXPECT_EQ(back.lastMail.strError, std::string(600, 'e'));
  EXPECT_TRUE(big.side.strKeptLines.starts_with(back.side.strKeptLines));
  EXPECT_LT(back.side.strKeptLines.size(), big.side.strKeptLines.size());
  EXPECT_EQ(back.side.strKeptLines.back(), '\n');
}

// Texts of any bytes go through the escapes and come back as they were;
// broken escapes give the default.
TEST_F(SideFilesTest, TextValuesRoundTripAnyBytesAndRefuseBrokenEscapes) {
  auto t = SidedTarget();
  const RingTie tie = RingTieOf(*t);
  std::string every;
  for (int c = 0; c < 256; ++c) every += static_cast<char>(c);
  for (const std::string& error :
       {every, std::string("\xE2\x82\xAC \xF0\x9F\x98\x80 \xED\xA0\x80 \xC0\xAF \xF4\x90\x80\x80 \xE2\x82"),
        std::string("\\\\x41 \\n"), std::string()}) {
    t->m_lastMail.strError = error;
    const std::string text = EncodeSideText(*t);
    // The whole file is one line per key, in UTF-8.
    const std::string line = text.substr(text.find("\nMailError=") + 1);
    EXPECT_LT(line.find('\n'), line.find('\r'));
    EXPECT_EQ(DecodeSideText(text, tie).lastMail.strError, error);
  }
  for (const char* broken : {"\\", "ab\\", "\\q", "\\x4", "\\xG0", "\\x"}) {
    t->m_lastMail.strError = "kept";
    const std::string text = WithValue(EncodeSideText(*t), "MailError", broken);
    EXPECT_EQ(DecodeSideText(text, tie).lastMail.strError, "") << broken;
  }
}

TEST_F(SideFilesTest, MicrosecondRingIsTakenOnlyWithTheRingStateItWasWrittenWith) {
  auto t = SidedTarget();
  const std::vector<uint8_t> bytes = EncodeMicroseconds(*t);
  ASSERT_EQ(bytes.size(), MICRO_FILE_BYTES);
  EXPECT_EQ(std::memcmp(bytes.data(), "QMUSRING", 8), 0);
  EXPECT_EQ(std::memcmp(bytes.data() + MICRO_HEADER_BYTES, t->m_historyUs.data(), 4 * HISTORY_SIZE), 0);
  const std::string path = m_folder.File("t.qtu");
  const RingTie tie = RingTieOf(*t);
  std::vector<uint32_t> values(HISTORY_SIZE, 5);

  WriteAll(path, bytes);
  ASSERT_TRUE(ReadMicrosecondFile(path, tie, values.data()));
  EXPECT_EQ(std::memcmp(values.data(), t->m_historyUs.data(), 4 * HISTORY_SIZE), 0);

  // Each thing that ties the ring to the target file, changed alone.
  struct Stale {
    const char* name;
    void (*change)(RingTie&);
  } stale[] = {
      {"position", [](RingTie& r) { r.nPos += 1; }},
      {"wrapped", [](RingTie& r) { r.bWrapped = !r.bWrapped; }},
      {"total pings", [](RingTie& r) { r.nTotalPings += 1; }},
      {"bad pings", [](RingTie& r) { r.nBadPings += 1; }},
      {"log-cleared status", [](RingTie& r) { r.nClearedStatus = 2; }},
      {"log-cleared date", [](RingTie& r) { r.nClearedBits ^= 1; }},
      {"newest event", [](RingTie& r) { r.newest.wEvent = EVENT_STOP; }},
      {"newest time", [](RingTie& r) { r.newest.tTime += 1; }},
      {"newest value", [](RingTie& r) { r.newest.wValue += 1; }},
  };
  for (const Stale& s : stale) {
    SCOPED_TRACE(s.name);
    RingTie other = tie;
    s.change(other);
    values.assign(HISTORY_SIZE, 5);
    EXPECT_FALSE(ReadMicrosecondFile(path, other, values.data()));
    EXPECT_EQ(values, std::vector<uint32_t>(HISTORY_SIZE, RTT_US_UNKNOWN));
  }

  // Damaged files.
  auto with = [&](auto change) {
    std::vector<uint8_t> b = bytes;
    change(b);
    return b;
  };
  const std::vector<std::pair<const char*, std::vector<uint8_t>>> damaged = {
      {"magic", with([](std::vector<uint8_t>& b) { b[0] = 'q'; })},
      {"version", with([](std::vector<uint8_t>& b) { b[8] = 2; })},
      {"count", with([](std::vector<uint8_t>& b) { b[12] ^= 1; })},
      {"wrapped flag 2", with([](std::vector<uint8_t>& b) { b[20] = 2; })},
      {"a value short", with([](std::vector<uint8_t>& b) { b.resize(b.size() - 4); })},
      {"a byte more", with([](std::vector<uint8_t>& b) { b.push_back(0); })},
      {"header only", with([](std::vector<uint8_t>& b) { b.resize(MICRO_HEADER_BYTES); })},
      {"empty", {}},
  };
  for (const auto& [name, b] : damaged) {
    SCOPED_TRACE(name);
    WriteAll(path, b);
    values.assign(HISTORY_SIZE, 5);
    EXPECT_FALSE(ReadMicrosecondFile(path, tie, values.data()));
    EXPECT_EQ(values, std::vector<uint32_t>(HISTORY_SIZE, RTT_US_UNKNOWN));
  }
  values.assign(HISTORY_SIZE, 5);
  EXPECT_FALSE(ReadMicrosecondFile(m_folder.File("missing.qtu"), tie, values.data()));
  EXPECT_EQ(values[0], RTT_US_UNKNOWN);
}

// A target file reads the same with its side files missing, stale,
// damaged or not files at all: only what they would have added is lost.
TEST_F(SideFilesTest, NoSideFileCanCostItsTargetFile) {
  auto t = SidedTarget();
  ASSERT_TRUE(QDir().mkdir(QString::fromStdString(m_folder.File("dir"))));
  const std::string path = m_folder.File("dir/127_0_0_1.qtf");
  const std::string text = SideFilePath(path, SideFileKind::text);
  const std::string micro = SideFilePath(path, SideFileKind::microseconds);
  const std::string outside = m_folder.File("elsewhere");
  ASSERT_TRUE(QDir().mkdir(QString::fromStdString(outside)));
  struct Case {
    const char* name;
    bool (*spoil)(const std::string& side, const std::string& elsewhere);
  } cases[] = {
      {"missing", [](const std::string& side, const std::string&) { return unlink(side.c_str()) == 0; }},
      {"a folder",
       [](const std::string& side, const std::string&) {
         return unlink(side.c_str()) == 0 && mkdir(side.c_str(), 0755) == 0;
       }},
      {"a FIFO",
       [](const std::string& side, const std::string&) {
         return unlink(side.c_str()) == 0 && mkfifo(side.c_str(), 0600) == 0;
       }},
      {"a link out of the folder",
       [](const std::string& side, const std::string& elsewhere) {
         const std::string moved = elsewhere + side.substr(side.find_last_of('/'));
         return rename(side.c_str(), moved.c_str()) == 0 && symlink(moved.c_str(), side.c_str()) == 0;
       }},
      {"garbage",
       [](const std::string& side, const std::string&) {
         WriteAll(side, std::vector<uint8_t>(1 << 20, 0xA5));
         return true;
       }},
      {"cut", [](const std::string& side, const std::string&) { return truncate(side.c_str(), 30) == 0; }},
  };
  for (const Case& c : cases) {
    for (const std::string& side : {text, micro}) {
      SCOPED_TRACE(std::string(c.name) + " " + side);
      QDir(QString::fromStdString(outside)).removeRecursively();
      QDir().mkdir(QString::fromStdString(outside));
      QFile::remove(QString::fromStdString(text));
      QFile::remove(QString::fromStdString(micro));
      QDir().rmdir(QString::fromStdString(text));
      QDir().rmdir(QString::fromStdString(micro));
      std::string error;
      ASSERT_TRUE(WriteTargetFile(path, *t, error)) << error;
      ASSERT_TRUE(c.spoil(side, outside));
      auto back = std::make_unique<CTarget>(StillClock());
      ASSERT_EQ(ReadTargetFromFile(path, *back).status, TargetFileStatus::ok);
      EXPECT_TRUE(EncodeTarget(*back) == EncodeTarget(*t));
      if (side == text) {
        EXPECT_TRUE(SameSide(back->m_side, TargetSide{}));
        EXPECT_TRUE(SameMail(back->m_lastMail, MailOutcome{}));
        EXPECT_TRUE(back->m_historyUs == t->m_historyUs);
      } else {
        EXPECT_TRUE(SameSide(back->m_side, t->m_side));
        EXPECT_EQ(back->m_historyUs[1], RTT_US_UNKNOWN);
      }
      // The group's own reader gives the same.
      auto fresh = std::make_unique<CTarget>(StillClock(), CTarget::UnfilledHistory{});
      std::vector<uint8_t> scratch;
      ASSERT_EQ(ReadNewTargetFromFile(path, *fresh, scratch).status, TargetFileStatus::ok);
      EXPECT_TRUE(SameSide(fresh->m_side, back->m_side));
      EXPECT_TRUE(fresh->m_historyUs == back->m_historyUs);
    }
  }
}

// The target file is written first, then the microseconds, then the text:
// a kill between two of them leaves side files whose ring state is not the
// target file's, and they are not taken for it.  A change of settings
// alone leaves the ring state, and the microseconds, as they were.
TEST_F(SideFilesTest, SideFilesLeftFromAnEarlierSaveAreNotTakenForALaterTargetFile) {
  auto t = SidedTarget();
  const std::string path = m_folder.File("127_0_0_1.qtf");
  std::string error;
  ASSERT_TRUE(WriteTargetFile(path, *t, error)) << error;
  const TargetSide before = t->m_side;

  // What SaveTargetFiles has written when a kill ends it after the first
  // file, and after the second.
  t->RecordEvent(EVENT_GOOD_PING, 9, 9100);
  t->m_side.nRetries = 5;
  for (int nWritten : {1, 2}) {
    SCOPED_TRACE(nWritten);
    ASSERT_TRUE(SaveFileAtomically(path, EncodeTarget(*t), error)) << error;
    if (nWritten == 2) {
      ASSERT_TRUE(
          SaveFileAtomically(SideFilePath(path, SideFileKind::microseconds), EncodeMicroseconds(*t), error))
          << error;
    }
    auto back = std::make_unique<CTarget>(StillClock());
    ASSERT_EQ(ReadTargetFromFile(path, *back).status, TargetFileStatus::ok);
    EXPECT_EQ(back->m_nHistoryPos, t->m_nHistoryPos);
    EXPECT_EQ(back->m_historyUs[777], nWritten == 2 ? 9100u : RTT_US_UNKNOWN);
    // The settings are the last ones written; the records that belong to
    // another ring are not taken.
    VisitSideFields([&](const auto& field) {
      EXPECT_EQ(back->m_side.*field.pMember,
                field.role == FieldRole::record ? TargetSide{}.*field.pMember : before.*field.pMember)
          << field.key;
    });
  }

  // Settings changed and written with the microseconds left as they were.
  ASSERT_TRUE(WriteTargetFile(path, *t, error)) << error;
  const std::vector<uint8_t> micro = ReadAll(SideFilePath(path, SideFileKind::microseconds));
  t->m_side.nRetries = 1;
  t->m_nPingRate = 60;
  ASSERT_TRUE(SaveFileAtomically(path, EncodeTarget(*t), error)) << error;
  ASSERT_TRUE(SaveFileAtomically(SideFilePath(path, SideFileKind::text), EncodeSideText(*t), error)) << error;
  auto back = std::make_unique<CTarget>(StillClock());
  ASSERT_EQ(ReadTargetFromFile(path, *back).status, TargetFileStatus::ok);
  EXPECT_TRUE(back->m_historyUs == t->m_historyUs);
  EXPECT_EQ(back->m_side.nRetries, 1);
  EXPECT_TRUE(ReadAll(SideFilePath(path, SideFileKind::microseconds)) == micro);
}

// A target file without side files, as other copies of the program write
// them, reads as it always did: no microseconds, default side settings.
// The byte readers never look beside the file.
TEST_F(SideFilesTest, TargetFileWithoutSideFilesReadsAsBefore) {
  auto t = SidedTarget();
  const std::string path = m_folder.File("old.qtf");
  WriteAll(path, EncodeTarget(*t));
  auto back = SidedTarget();
  back->m_historyUs.fill(5);
  ASSERT_EQ(ReadTargetFromFile(path, *back).status, TargetFileStatus::ok);
  EXPECT_TRUE(EncodeTarget(*back) == EncodeTarget(*t));
  for (uint32_t us : back->m_historyUs) ASSERT_EQ(us, RTT_US_UNKNOWN);
  EXPECT_TRUE(SameSide(back->m_side, TargetSide{}));
  EXPECT_TRUE(SameMail(back->m_lastMail, MailOutcome{}));

  // Side files beside it are not read by the byte reader.
  std::string error;
  ASSERT_TRUE(WriteTargetFile(path, *t, error)) << error;
  const std::vector<uint8_t> bytes = ReadAll(path);
  auto bare = SidedTarget();
  bare->m_side.nRetries = 0;
  ASSERT_EQ(ReadTargetBytes(bytes.data(), bytes.size(), bare.get()).status, TargetFileStatus::ok);
  EXPECT_EQ(bare->m_side.nRetries, 0);
  EXPECT_EQ(bare->m_historyUs[1], RTT_US_UNKNOWN);
}

// Load Target takes the chosen file's side files with it, and the dialog's
// copies put everything back on Cancel: the settings copy the side
// settings and the lines of a newer version, the record copy the side
// records, the microseconds and the e-mail outcome.
TEST_F(SideFilesTest, LoadTargetTakesTheSideFilesAndTheCopiesPutThemBack) {
  auto stored = SidedTarget();
  stored->m_side.strKeptLines = "Parent=a.qtf\n";
  const std::string path = m_folder.File("chosen.qtf");
  std::string error;
  ASSERT_TRUE(WriteTargetFile(path, *stored, error)) << error;

  auto dialog = std::make_unique<CTarget>(StillClock());
  dialog->m_side.nRetries = 0;
  dialog->m_side.strKeptLines = "Mine=1\n";
  dialog->m_historyUs.fill(11);
  dialog->m_lastMail = {5, true, 0, ""};
  const std::vector<uint8_t> encodedBefore = EncodeTarget(*dialog);
  const TargetSide sideBefore = dialog->m_side;
  const StoredFieldCopy settings(*dialog, {FieldRole::setting});
  const StoredFieldCopy records(*dialog, {FieldRole::tag, FieldRole::record});

  FakePrompts prompts;
  ASSERT_TRUE(LoadTargetFile(path, *dialog, prompts));
  EXPECT_TRUE(prompts.m_shown.empty());
  EXPECT_TRUE(SameSide(dialog->m_side, stored->m_side));
  EXPECT_TRUE(dialog->m_historyUs == stored->m_historyUs);
  EXPECT_TRUE(SameMail(dialog->m_lastMail, stored->m_lastMail));

  // The settings copy alone puts back the settings and nothing else.
  auto half = std::make_unique<CTarget>(StillClock());
  ASSERT_TRUE(LoadTargetFile(path, *half, prompts));
  settings.ApplyTo(*half);
  VisitSideFields([&](const auto& field) {
    EXPECT_EQ(half->m_side.*field.pMember,
              field.role == FieldRole::setting ? sideBefore.*field.pMember : stored->m_side.*field.pMember)
        << field.key;
  });
  EXPECT_EQ(half->m_side.strKeptLines, "Mine=1\n");
  EXPECT_TRUE(half->m_historyUs == stored->m_historyUs);

  records.ApplyTo(*dialog);
  settings.ApplyTo(*dialog);
  EXPECT_TRUE(EncodeTarget(*dialog) == encodedBefore);
  EXPECT_TRUE(SameSide(dialog->m_side, sideBefore));
  for (uint32_t us : dialog->m_historyUs) ASSERT_EQ(us, 11u);
  EXPECT_TRUE(SameMail(dialog->m_lastMail, MailOutcome{5, true, 0, ""}));
}

}  // namespace
