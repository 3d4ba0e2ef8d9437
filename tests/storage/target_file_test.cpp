/*
 * Checks how a CTarget is turned into the bytes of a target file and back: the exact layout, the
 * limits on values, the refusal of damaged input, the messages shown and the handling of symbolic
 * links. Many tests encode FullTarget with EncodeTarget, patch or cut the bytes at the offsets
 * named below, and read the result into a second target. Those offsets hold only for FullTarget's
 * texts, and the layout test compares them with a file built by hand. A refused read must leave
 * the stored fields alone, which is checked by encoding the target before and after. The fixture
 * supplies a temporary folder and a prompt recorder, which OnlyMessage empties after each expected
 * message.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "engine/target/StoredFieldCopy.h"
#include "engine/target/Target.h"
#include "storage/ArchiveReader.h"
#include "storage/TargetFile.h"
#include "tests/storage/StorageTestSupport.h"
#include "tests/support/FakePrompts.h"

namespace {

// A target whose every stored field is away from its initial value.
std::unique_ptr<CTarget> FullTarget() {
  auto t = std::make_unique<CTarget>(StillClock());
  t->m_savedViews = {{{1, 2}, {3, 4}, {5, 6}, {-7, 8}}};
  t->m_strDescription = "Roof";
  t->m_strIpAddress = "10.0.0.1";
  t->m_strUrl = "ap1.example.org";
  t->m_strFileName = "10_0_0_1.qtf";
  // The settings differ from one another, so two fields swapped in the file cannot go unnoticed.
  // They also lie inside the limits the reader applies; a value beyond them would come back
  // changed and break the round trip.
  t->m_nPingRate = 11;
  t->m_nPingSize = 12;
  t->m_nTtl = 13;
  // The reader holds the reply time to 1..10, so this one leaves the run of numbers: 14 would come
  // back as 10.
  t->m_nMaxReplyTime = 9;
  t->m_nBadPingsForFail = 15;
  t->m_nGoodPingsToResume = 16;
  t->m_nFailPingRate = 17;
  t->m_bPlayWav = true;
  t->m_bSendEmail = true;
  // An invalid status together with a real date shows that both parts are stored, and that the
  // date is not dropped because of the status.
  t->m_timeLogCleared = {OleDateTime::invalid, 45000.25};
  // Above the largest signed 32-bit value, so a count treated as signed gives a wrong number of
  // good pings in the round trip test.
  t->m_nTotalPings = 0xFFFFFFF0u;
  t->m_nBadPings = 19;
  t->m_nMinPing = 20;
  t->m_nAvgPing = 21;
  t->m_nMaxPing = 22;
  t->m_nAvgAccum = -23;
  t->m_strWavFile = "/snd/alarm.wav";
  t->m_strEmail = "ops@example.org";
  t->m_nHistoryPos = 12345;
  t->m_bHistoryWrapped = true;
  t->m_bEnabled = true;
  for (int i = 0; i < HISTORY_SIZE; ++i) {
    // The value wraps at 16 bits: entry 21845 holds 65535, and entry 21846 holds 65538 - 65536 =
    // 2. The layout test masks its expected values in the same way.
    t->m_history[static_cast<size_t>(i)] = {static_cast<uint16_t>(i % 7), 1700000000 + i,
                                            static_cast<uint16_t>(i * 3)};
  }
  return t;
}

// Offsets in FullTarget's file, from its text lengths.
constexpr size_t SETTINGS_AT = 58 + 5 + 9 + 16 + 13;       // item 9, after the four texts
// With these texts the settings start at 101, the flags at 129, the date at 137, the statistics at
// 149, the ring index at 204 and the ring at 216. Each text counts as its characters plus one
// prefix byte, so a text changed in FullTarget needs its number changed here too.
constexpr size_t FLAGS_AT = SETTINGS_AT + 7 * 4;           // item 16
constexpr size_t DATE_AT = FLAGS_AT + 8;                   // item 18
// The date is a 4-byte status followed by the 8 bytes of a double.
constexpr size_t STATS_AT = DATE_AT + 12;                  // item 19
constexpr size_t RING_INDEX_AT = STATS_AT + 24 + 15 + 16;  // item 27, after the two texts
// The ring index, the wrapped flag and the enabled flag take 4 bytes each before the ring.
constexpr size_t RING_AT = RING_INDEX_AT + 12;             // item 30

// Writes the short form of a text, one length byte and then the characters. It fits only texts of
// up to 254 bytes, since a first byte of 0xFF announces a wider length.
void AppendText(std::vector<uint8_t>& out, const std::string& s) {
  out.push_back(static_cast<uint8_t>(s.size()));
  out.insert(out.end(), s.begin(), s.end());
}

// Overwrites four bytes in place, lowest byte first, so 110 becomes 6E 00 00 00. The vector is not
// grown: at + 3 must already lie inside it.
void Patch32(std::vector<uint8_t>& bytes, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

// The fields that are not stored, set away from their initial values.
void SetUnstored(CTarget& t) {
  t.m_bAddMode = true;
  t.m_bEditMode = true;
  t.m_nScanCursor = 5;
  t.m_bEmailSent = true;
  t.m_bSpecsFromFile = true;
  t.m_dwLastPingTick = 999;
  t.m_testReply = {0x0100007F, 3, 3000, IpAddress::V4(0x0100007F)};
  t.m_nLastResult = 17;
  t.m_nGoodRun = 3;
  t.m_nBadRun = 2;
  t.m_bFailMode = true;
  t.m_strStability = "50.0 %";
}

// Counterpart of SetUnstored: the literals here must match the ones set there. A field that a read
// resets or overwrites no longer has its value.
void ExpectUnstoredKept(const CTarget& t) {
  EXPECT_TRUE(t.m_bAddMode && t.m_bEditMode && t.m_bEmailSent && t.m_bSpecsFromFile && t.m_bFailMode);
  EXPECT_EQ(t.m_nScanCursor, 5);
  EXPECT_EQ(t.m_dwLastPingTick, 999u);
  EXPECT_EQ(t.m_testReply.dwReplyAddr, 0x0100007Fu);
  EXPECT_EQ(t.m_testReply.nRoundTripMs, 3);
  EXPECT_EQ(t.m_nLastResult, 17);
  EXPECT_EQ(t.m_nGoodRun, 3);
  EXPECT_EQ(t.m_nBadRun, 2);
  EXPECT_EQ(t.m_strStability, "50.0 %");
}

// googletest builds a new fixture for each test, so files and recorded prompts never carry over
// from one test to another. Within a test they do, which matters in the loops.
class TargetFileTest : public ::testing::Test {
 protected:
  // Writes bytes to a file of the temporary folder and answers its path.
  std::string FileWith(const std::vector<uint8_t>& bytes, const std::string& name = "t.qtf") {
    // Calls that give no name share t.qtf, so in a loop the path stays the same while the bytes
    // behind it are replaced.
    const std::string path = m_folder.File(name);
    WriteAll(path, bytes);
    return path;
  }
  // The one message shown, which must be a plain "FILE ERROR" box.
  std::string OnlyMessage() {
    EXPECT_EQ(m_prompts.m_shown.size(), 1u);
    // EXPECT_EQ reports a wrong count but does not stop, so this return keeps the next line from
    // indexing an empty list.
    if (m_prompts.m_shown.size() != 1) return "";
    // Taken as a copy, because clear() below destroys the recorded entry before its text is
    // returned.
    const FakePrompts::Shown shown = m_prompts.m_shown[0];
    EXPECT_EQ(shown.caption, "FILE ERROR");
    EXPECT_EQ(shown.icon, PromptIcon::none);
    EXPECT_EQ(shown.buttons, PromptButtons::ok);
    // Emptying the list lets the next call expect exactly one message again. A caller that
    // provokes two messages must call this after each.
    m_prompts.m_shown.clear();
    return shown.text;
  }

  TempFolder m_folder;
  FakePrompts m_prompts;
};

// The expected file is put together by hand, without the reader. An error made alike in
// EncodeTarget and in the reader would survive a round trip, but not this comparison.
TEST_F(TargetFileTest, EveryStoredFieldLandsAtItsPlaceInFileOrder) {
  auto t = FullTarget();
  std::vector<uint8_t> expected;
  AppendText(expected, "Quillmere Target File");
  AppendLe32(expected, 110);
  for (uint32_t v : {1u, 2u, 3u, 4u, 5u, 6u, static_cast<uint32_t>(-7), 8u}) AppendLe32(expected, v);
  for (const char* s : {"Roof", "10.0.0.1", "ap1.example.org", "10_0_0_1.qtf"}) AppendText(expected, s);
  // Ping rate before ping size; failure rate after the two run counts.
  for (uint32_t v : {11u, 12u, 13u, 9u, 15u, 16u, 17u, 1u, 1u}) AppendLe32(expected, v);
  AppendLe32(expected, 1);  // date status: invalid
  // The date is compared by its bit pattern, low half first, so the eight bytes must match exactly
  // rather than as a rounded number.
  const uint64_t bits = std::bit_cast<uint64_t>(45000.25);
  AppendLe32(expected, static_cast<uint32_t>(bits));
  AppendLe32(expected, static_cast<uint32_t>(bits >> 32));
  for (uint32_t v : {0xFFFFFFF0u, 19u, 20u, 21u, 22u, static_cast<uint32_t>(-23)}) AppendLe32(expected, v);
  AppendText(expected, "/snd/alarm.wav");
  AppendText(expected, "ops@example.org");
  for (uint32_t v : {12345u, 1u, 1u}) AppendLe32(expected, v);
  // Ties the offset constants to the bytes just built: the header must be 216 bytes long here, or
  // the patches and cuts of the other tests would hit the wrong fields.
  ASSERT_EQ(expected.size(), RING_AT);
  for (int i = 0; i < HISTORY_SIZE; ++i) {
    const uint32_t event = static_cast<uint32_t>(i % 7);
    const uint32_t value = static_cast<uint32_t>(i * 3) & 0xFFFF;
    // A ring entry takes 8 bytes: a 2-byte event, a 4-byte time and a 2-byte value, with no
    // padding between them.
    expected.push_back(static_cast<uint8_t>(event));
    expected.push_back(static_cast<uint8_t>(event >> 8));
    AppendLe32(expected, static_cast<uint32_t>(1700000000 + i));
    expected.push_back(static_cast<uint8_t>(value));
    expected.push_back(static_cast<uint8_t>(value >> 8));
  }
  EXPECT_TRUE(EncodeTarget(*t) == expected);
}

TEST_F(TargetFileTest, SizesAndHeaderBytesOfWrittenFiles) {
  auto empty = std::make_unique<CTarget>(StillClock());
  const std::vector<uint8_t> bytes = EncodeTarget(*empty);
  // The fixed part is 148 bytes: 26 for tag and version, 32 for the saved views, 4 for four empty
  // texts, 36 for settings and flags, 12 for the date, 24 for the statistics, 2 for two empty
  // texts and 12 before the ring. The ring adds 100000 entries of 8 bytes.
  EXPECT_EQ(bytes.size(), 800148u);
  // 0x15 is 21, the length of the tag that follows.
  EXPECT_EQ(bytes[0], 0x15);
  EXPECT_EQ(std::string(bytes.begin() + 1, bytes.begin() + 22), "Quillmere Target File");
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 22, bytes.begin() + 26),
            (std::vector<uint8_t>{0x6E, 0, 0, 0}));

  auto roof = MakeTarget("10.0.0.1", "", "Roof");
  // Twelve bytes more than the empty target: 8 for the address and 4 for the description. Their
  // prefixes were already counted as those of empty texts.
  EXPECT_EQ(EncodeTarget(*roof).size(), 800160u);

  // The written file is the encoding, its side files are beside it, and no
  // temporary file is left behind.
  std::string error;
  ASSERT_TRUE(WriteTargetFile(m_folder.File("roof.qtf"), *roof, error)) << error;
  EXPECT_TRUE(ReadAll(m_folder.File("roof.qtf")) == EncodeTarget(*roof));
  // Hidden files are listed as well, so a leftover temporary file whose name starts with a dot
  // would also fail the comparison.
  EXPECT_EQ(QDir(QString::fromStdString(m_folder.Path())).entryList(QDir::Files | QDir::Hidden),
            (QStringList{"roof.qtf", "roof.qts", "roof.qtu"}));
  // The folder does not exist: the write must fail with an error text and not create it.
  EXPECT_FALSE(WriteTargetFile(m_folder.File("missing/roof.qtf"), *roof, error));
  EXPECT_FALSE(error.empty());
}

// Walks the borders between the three length forms. One byte serves up to 254; from 255 on, 0xFF
// is followed by 16 bits, so 300 is FF 2C 01. The 16-bit form ends at 65533, because 0xFFFE marks
// a text of 16-bit characters and 0xFFFF announces the 32-bit form. Length 65534 therefore already
// takes seven prefix bytes.
TEST_F(TargetFileTest, LongTextsUseTheWiderPrefixesAndReadBack) {
  struct Case {
    size_t nLength;
    std::vector<uint8_t> prefix;
  } cases[] = {
      {254, {0xFE}},
      {255, {0xFF, 0xFF, 0x00}},
      {300, {0xFF, 0x2C, 0x01}},
      {65533, {0xFF, 0xFD, 0xFF}},
      {65534, {0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0x00, 0x00}},
      {70000, {0xFF, 0xFF, 0xFF, 0x70, 0x11, 0x01, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nLength);
    // The file name cannot be left empty here, since the reader refuses a record without one.
    auto t = MakeTarget("10.0.0.1", "10_0_0_1.qtf", std::string(c.nLength, 'd'));
    const std::vector<uint8_t> bytes = EncodeTarget(*t);
    EXPECT_EQ(
        std::vector<uint8_t>(bytes.begin() + 58, bytes.begin() + 58 + static_cast<long>(c.prefix.size())),
        c.prefix);
    // The base size already holds a one-byte prefix, hence the - 1. For 300 characters this gives
    // 800148 + 8 + 12 + 300 + 3 - 1 = 800470.
    EXPECT_EQ(bytes.size(), 800148 + 8 + 12 + c.nLength + c.prefix.size() - 1);
    auto back = std::make_unique<CTarget>(StillClock());
    ASSERT_EQ(ReadTargetBytes(bytes.data(), bytes.size(), back.get()).status, TargetFileStatus::ok);
    EXPECT_EQ(back->m_strDescription, t->m_strDescription);
    // The address comes right after the description, so it reads back correctly only if the prefix
    // and the text were consumed to the exact byte.
    EXPECT_EQ(back->m_strIpAddress, "10.0.0.1");
  }
}

TEST_F(TargetFileTest, RoundTripReplacesEveryStoredFieldAndKeepsTheOthers) {
  auto written = FullTarget();
  const std::string path = FileWith(EncodeTarget(*written));
  auto t = std::make_unique<CTarget>(StillClock());
  // Set before the read, so that a reader which resets the whole target instead of replacing only
  // its stored fields is caught at the end.
  SetUnstored(*t);
  ASSERT_EQ(ReadTargetFromFile(path, *t).status, TargetFileStatus::ok);

  EXPECT_EQ(t->m_strFileTag, "Quillmere Target File");
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(t->m_savedViews[i].tLeft, written->m_savedViews[i].tLeft);
    EXPECT_EQ(t->m_savedViews[i].tRight, written->m_savedViews[i].tRight);
  }
  EXPECT_EQ(t->m_strDescription, "Roof");
  EXPECT_EQ(t->m_strIpAddress, "10.0.0.1");
  EXPECT_EQ(t->m_strUrl, "ap1.example.org");
  EXPECT_EQ(t->m_strFileName, "10_0_0_1.qtf");
  EXPECT_EQ(t->m_nPingRate, 11);
  EXPECT_EQ(t->m_nPingSize, 12);
  EXPECT_EQ(t->m_nTtl, 13);
  EXPECT_EQ(t->m_nMaxReplyTime, 9);
  EXPECT_EQ(t->m_nBadPingsForFail, 15);
  EXPECT_EQ(t->m_nGoodPingsToResume, 16);
  EXPECT_EQ(t->m_nFailPingRate, 17);
  EXPECT_TRUE(t->m_bPlayWav);
  EXPECT_TRUE(t->m_bSendEmail);
  EXPECT_EQ(t->m_timeLogCleared, written->m_timeLogCleared);
  EXPECT_EQ(t->m_nTotalPings, 0xFFFFFFF0u);
  EXPECT_EQ(t->m_nBadPings, 19u);
  EXPECT_EQ(t->m_nMinPing, 20);
  EXPECT_EQ(t->m_nAvgPing, 21);
  EXPECT_EQ(t->m_nMaxPing, 22);
  EXPECT_EQ(t->m_nAvgAccum, -23);
  // The exact sum of the good pings, which is not stored, starts again from
  // the stored average so that the next good ping moves it correctly.
  EXPECT_EQ(t->m_nGoodRttSumMs, 21ull * (0xFFFFFFF0u - 19));
  EXPECT_EQ(t->m_strWavFile, "/snd/alarm.wav");
  EXPECT_EQ(t->m_strEmail, "ops@example.org");
  EXPECT_EQ(t->m_nHistoryPos, 12345);
  EXPECT_TRUE(t->m_bHistoryWrapped);
  EXPECT_TRUE(t->m_bEnabled);
  EXPECT_EQ(std::memcmp(t->m_history.data(), written->m_history.data(), sizeof t->m_history), 0);
  ExpectUnstoredKept(*t);

  // A target made from a file starts in normal mode with its e-mail latch clear.
  written->m_bFailMode = true;
  written->m_bEmailSent = true;
  auto fresh = std::make_unique<CTarget>(StillClock());
  ASSERT_EQ(ReadTargetFromFile(FileWith(EncodeTarget(*written)), *fresh).status, TargetFileStatus::ok);
  EXPECT_FALSE(fresh->m_bFailMode);
  EXPECT_FALSE(fresh->m_bEmailSent);
}

// A file read into a target that already holds a history (Load Target, a
// dialog's Cancel) replaces its ring: the time queries answer for the new
// ring, also when it ends where the old one did.
TEST_F(TargetFileTest, ReadingIntoATargetRenewsWhatItsTimeQueriesKnow) {
  // Builds a target whose ring is filled from slot 0, one entry for each time. After three entries
  // the index is 3 and the ring has not wrapped. The file name is needed because the reader
  // refuses an empty one.
  const auto ringOf = [](std::initializer_list<int32_t> times) {
    auto t = std::make_unique<CTarget>(StillClock());
    t->m_strFileName = "a.qtf";
    for (const int32_t time : times) t->m_history[static_cast<size_t>(t->m_nHistoryPos++)] = {1, time, 5};
    return t;
  };
  // Both rings end at index 3 with time 2000 and differ only in the middle entry. An answer
  // remembered from before and checked only against the index or the newest time would wrongly
  // seem current.
  auto stepped = ringOf({1000, 500, 2000});  // the wall clock went back in between
  auto steady = ringOf({1000, 1500, 2000});
  // Asking before the read matters: whatever the target remembers about its old ring is now in
  // place and would go stale if the read did not renew it. The same holds for the query made just
  // before ApplyTo below.
  EXPECT_EQ(stepped->GetOldestTime(), 500);
  const std::string path = FileWith(EncodeTarget(*steady));
  ASSERT_EQ(ReadTargetFromFile(path, *stepped).status, TargetFileStatus::ok);
  EXPECT_EQ(stepped->GetOldestTime(), 1000);
  EXPECT_EQ(stepped->GetNewestTime(), 2000);

  // The dialog's copy puts the stepped ring back.
  auto copied = ringOf({1000, 500, 2000});
  // The copy comes from a third target, as stepped already holds the steady ring by now.
  const StoredFieldCopy copy(*copied, {FieldRole::record});
  EXPECT_EQ(stepped->GetOldestTime(), 1000);
  copy.ApplyTo(*stepped);
  EXPECT_EQ(stepped->GetOldestTime(), 500);
}

TEST_F(TargetFileTest, OnlyVersion110PassesAndOthersShowTheirVersionInDecimal) {
  std::vector<uint8_t> bytes = EncodeTarget(*FullTarget());
  std::vector<uint32_t> versions;
  for (uint32_t v = 0; v <= 130; ++v) versions.push_back(v);
  // Two large values show that the number is treated as unsigned: 0xFFFFFFFF must appear in the
  // message as 4294967295, not as -1.
  versions.insert(versions.end(), {0x7FFFFFFFu, 0xFFFFFFFFu});
  for (uint32_t v : versions) {
    SCOPED_TRACE(v);
    // The version starts at byte 22, after the tag's length byte and its 21 characters.
    Patch32(bytes, 22, v);
    const std::string path = FileWith(bytes);
    auto t = std::make_unique<CTarget>(StillClock());
    if (v == 110) {
      EXPECT_TRUE(ValidateTargetFile(path, m_prompts));
      EXPECT_TRUE(m_prompts.m_shown.empty());
      continue;
    }
    EXPECT_FALSE(ValidateTargetFile(path, m_prompts));
    EXPECT_EQ(OnlyMessage(),
              path + "\n\nFile Version: " + std::to_string(v) + "\n\nTarget file version not supported.");
    // Silently refused as well (group load), and by the archive reader.
    const TargetFileCheck check = ReadTargetFromFile(path, *t);
    EXPECT_EQ(check.status, TargetFileStatus::badVersion);
    EXPECT_EQ(check.nVersion, v);
    ArchiveReader ar(bytes.data(), bytes.size());
    // A marker that a read storing the tag before checking the version would overwrite.
    t->m_strFileTag = "kept";
    EXPECT_EQ(ReadTarget(ar, *t), TargetFileStatus::badVersion);
    EXPECT_EQ(t->m_strFileTag, "kept");
    EXPECT_TRUE(t->m_strIpAddress.empty());
  }
}

TEST_F(TargetFileTest, TagTestIgnoresByteZeroButAFileMustStillBeReadable) {
  std::vector<uint8_t> bytes = EncodeTarget(*FullTarget());
  // Byte 0 is the tag's length prefix. These values claim an empty tag, one a character too long,
  // and a wider length form, while the 21 characters themselves stay right.
  for (uint8_t byte0 : {0x00, 0x16, 0xFF}) {
    SCOPED_TRACE(byte0);
    std::vector<uint8_t> patched = bytes;
    patched[0] = byte0;
    // Version 111 tells which test refuses the file: the version message can only appear once the
    // tag has been accepted despite its wrong length byte.
    Patch32(patched, 22, 111);
    const std::string path = FileWith(patched);
    EXPECT_FALSE(ValidateTargetFile(path, m_prompts));
    EXPECT_EQ(OnlyMessage(), path + "\n\nFile Version: 111\n\nTarget file version not supported.");
    // With the right version the tag passes, but the record cannot be read.
    Patch32(patched, 22, 110);
    WriteAll(path, patched);
    EXPECT_FALSE(ValidateTargetFile(path, m_prompts));
    EXPECT_EQ(OnlyMessage(), path + "\n\nIs not an Quillmere target file.");
  }
  // Byte 21 is the last character of the tag, so this also shows that the comparison runs to its
  // end. Byte 0 and the version are still right here, because the loop patched copies.
  bytes[21] = 'f';
  const std::string path = FileWith(bytes);
  EXPECT_FALSE(ValidateTargetFile(path, m_prompts));
  EXPECT_EQ(OnlyMessage(), path + "\n\nIs not an Quillmere target file.");
}

TEST_F(TargetFileTest, UnreadableAndShortFilesAreRefusedWithTheirMessage) {
  const std::vector<uint8_t> bytes = EncodeTarget(*FullTarget());
  // The sizes stand around the header's borders: 22 is a whole tag without a version, 25 lacks one
  // byte of the version, and 26 is a complete header with no record after it.
  for (size_t size : {0, 1, 21, 22, 25, 26}) {
    SCOPED_TRACE(size);
    const std::string path =
        FileWith(std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(size)));
    EXPECT_FALSE(ValidateTargetFile(path, m_prompts));
    EXPECT_EQ(OnlyMessage(), path + "\n\nIs not an Quillmere target file.");
  }
  // A good start followed by more than any target file holds.
  const std::string huge = FileWith(bytes, "huge.qtf");
  // Growing the file keeps its valid start, so it must be refused although its first bytes are
  // those of a good record.
  ASSERT_TRUE(QFile::resize(QString::fromStdString(huge), TARGET_FILE_MAX_BYTES + 1));
  EXPECT_FALSE(ValidateTargetFile(huge, m_prompts));
  EXPECT_EQ(OnlyMessage(), huge + "\n\nIs not an Quillmere target file.");

  // A link that leads nowhere counts as a file that is missing.
  const std::string link = m_folder.File("link.qtf");
  ASSERT_EQ(symlink(m_folder.File("gone.qtf").c_str(), link.c_str()), 0);
  // A missing file, a folder and a dangling link must all give the same message, and both
  // functions must show it once and leave the target empty.
  for (const std::string& path : {m_folder.File("missing.qtf"), m_folder.Path(), link}) {
    EXPECT_FALSE(ValidateTargetFile(path, m_prompts));
    EXPECT_EQ(OnlyMessage(), "Could not open file:  " + path);
    auto t = std::make_unique<CTarget>(StillClock());
    EXPECT_FALSE(LoadTargetFile(path, *t, m_prompts));
    EXPECT_EQ(OnlyMessage(), "Could not open file:  " + path);
    EXPECT_TRUE(t->m_strIpAddress.empty());
  }
}

// Every cut of a good file, read from a buffer in which the rest of the
// file follows: a reader that ran past its end would find a whole record.
TEST_F(TargetFileTest, FileCutAnywhereIsRefusedWithoutReadingPastItsEnd) {
  const std::vector<uint8_t> bytes = EncodeTarget(*FullTarget());
  // Inside the tag, the version, a text, the date and the ring, and the last byte.
  std::vector<size_t> cuts = {
      0, 1, 10, 22, 24, 60, DATE_AT + 6, STATS_AT + 29, RING_AT + 1, RING_AT + 400000, bytes.size() - 1};
  // Every field boundary.
  for (size_t at = 26; at <= 58; at += 4) cuts.push_back(at);
  for (size_t at : {58 + 5, 58 + 5 + 9, 58 + 5 + 9 + 16}) cuts.push_back(at);
  for (size_t at = SETTINGS_AT; at <= DATE_AT; at += 4) cuts.push_back(at);
  for (size_t at = STATS_AT; at <= STATS_AT + 24; at += 4) cuts.push_back(at);
  for (size_t at : {STATS_AT + 24 + 15, RING_INDEX_AT, RING_INDEX_AT + 4, RING_INDEX_AT + 8, RING_AT}) {
    cuts.push_back(at);
  }

  auto t = std::make_unique<CTarget>(StillClock());
  SetUnstored(*t);
  // Only stored fields enter the encoding, so this snapshot covers them and ExpectUnstoredKept
  // covers the rest. One target serves all cuts, so damage done by any of them would show.
  const std::vector<uint8_t> before = EncodeTarget(*t);
  for (size_t cut : cuts) {
    SCOPED_TRACE(cut);
    // Below 26 bytes the tag or the version is incomplete, so the data does not count as a target
    // file. From 26 on the header is good and the record is what is damaged.
    const TargetFileStatus expected = cut < 26 ? TargetFileStatus::notTargetFile : TargetFileStatus::damaged;
    // The size passed is the cut, but the pointer leads into the whole file. Reading too far thus
    // meets valid data and would show as a wrong ok.
    EXPECT_EQ(ReadTargetBytes(bytes.data(), cut, t.get()).status, expected);
    ArchiveReader ar(bytes.data(), cut);
    EXPECT_NE(ReadTarget(ar, *t), TargetFileStatus::ok);
    EXPECT_TRUE(EncodeTarget(*t) == before);
  }
  ExpectUnstoredKept(*t);

  // The same through the file a dialog's Load Target reads.
  const std::string path = FileWith(std::vector<uint8_t>(bytes.begin(), bytes.begin() + RING_AT + 400000));
  EXPECT_FALSE(LoadTargetFile(path, *t, m_prompts));
  EXPECT_EQ(OnlyMessage(), path + "\n\nIs not an Quillmere target file.");
  EXPECT_TRUE(EncodeTarget(*t) == before);
}

// A setting beyond its limit is brought to the limit, and a flag that holds
// anything but 0 is set; only a ring index outside the ring makes a record
// damaged.
TEST_F(TargetFileTest, OutOfRangeSettingsAreClampedAndOtherFieldsRefused) {
  // Marks rows whose read must fail. No row expects it as a stored value, so it cannot be mistaken
  // for one.
  constexpr uint32_t REFUSED = 0xDEADBEEF;
  // Offsets refer to FullTarget's file. Settings are taken as signed numbers before they are
  // limited: a ping rate of 0x80000000 is negative and becomes 5, not 600. The ring index is not
  // limited, because 99999 is the last slot and anything outside is refused.
  struct Case {
    const char* field;
    size_t at;
    uint32_t value;
    uint32_t taken;  // the value the target takes, or REFUSED
  } cases[] = {
      {"ping rate", SETTINGS_AT, 3, 5},
      {"ping rate", SETTINGS_AT, 4, 5},
      {"ping rate", SETTINGS_AT, 5, 5},
      {"ping rate", SETTINGS_AT, 600, 600},
      {"ping rate", SETTINGS_AT, 601, 600},
      {"ping rate", SETTINGS_AT, 0x80000000, 5},
      {"ping size", SETTINGS_AT + 4, 7, 8},
      {"ping size", SETTINGS_AT + 4, 8, 8},
      {"ping size", SETTINGS_AT + 4, 1024, 1024},
      {"ping size", SETTINGS_AT + 4, 1025, 1024},
      {"ping size", SETTINGS_AT + 4, 0x7FFFFFFF, 1024},
      {"ttl", SETTINGS_AT + 8, 4, 5},
      {"ttl", SETTINGS_AT + 8, 100, 100},
      {"ttl", SETTINGS_AT + 8, 101, 100},
      {"reply time", SETTINGS_AT + 12, 0, 1},
      {"reply time", SETTINGS_AT + 12, 1, 1},
      {"reply time", SETTINGS_AT + 12, 10, 10},
      {"reply time", SETTINGS_AT + 12, 11, 10},
      {"bad pings", SETTINGS_AT + 16, 0, 1},
      {"bad pings", SETTINGS_AT + 16, 100, 100},
      {"bad pings", SETTINGS_AT + 16, 101, 100},
      {"good pings", SETTINGS_AT + 20, 0, 1},
      {"good pings", SETTINGS_AT + 20, 1, 1},
      {"good pings", SETTINGS_AT + 20, 101, 100},
      {"fail rate", SETTINGS_AT + 24, 0xFFFFFFFF, 5},
      {"fail rate", SETTINGS_AT + 24, 5, 5},
      {"fail rate", SETTINGS_AT + 24, 601, 600},
      {"play wav", FLAGS_AT, 2, 1},
      {"play wav", FLAGS_AT, 0, 0},
      {"play wav", FLAGS_AT, 0x80000000, 1},
      {"send e-mail", FLAGS_AT + 4, 0x100, 1},
      {"ring index", RING_INDEX_AT, 0xFFFFFFFF, REFUSED},
      {"ring index", RING_INDEX_AT, 0, 0},
      {"ring index", RING_INDEX_AT, 99999, 99999},
      {"ring index", RING_INDEX_AT, 100000, REFUSED},
      {"wrapped", RING_INDEX_AT + 4, 2, 1},
      {"wrapped", RING_INDEX_AT + 4, 0, 0},
      {"enabled", RING_INDEX_AT + 8, 0xFFFFFFFF, 1},
  };
  const std::vector<uint8_t> bytes = EncodeTarget(*FullTarget());
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " " + std::to_string(c.value));
    std::vector<uint8_t> patched = bytes;
    Patch32(patched, c.at, c.value);
    auto t = std::make_unique<CTarget>(StillClock());
    const std::vector<uint8_t> before = EncodeTarget(*t);
    const TargetFileStatus status = ReadTargetBytes(patched.data(), patched.size(), t.get()).status;
    if (c.taken == REFUSED) {
      EXPECT_EQ(status, TargetFileStatus::damaged);
      EXPECT_TRUE(EncodeTarget(*t) == before);
      continue;
    }
    // Every other field as stored; written again, the setting holds its limit.
    EXPECT_EQ(status, TargetFileStatus::ok);
    // The expected file is the original with just this one field replaced. A ping rate of 601, for
    // example, goes in at offset 101 and must come out as 600 there, with every other byte as
    // before.
    std::vector<uint8_t> expected = bytes;
    Patch32(expected, c.at, c.taken);
    EXPECT_TRUE(EncodeTarget(*t) == expected);
  }
}

TEST_F(TargetFileTest, BadLengthPrefixesAndPathLikeNamesAreRefused) {
  const std::vector<uint8_t> bytes = EncodeTarget(*FullTarget());
  // The description's 5 bytes (prefix and "Roof") replaced by another prefix.
  const std::vector<uint8_t> head(bytes.begin(), bytes.begin() + 58);
  const std::vector<uint8_t> tail(bytes.begin() + 63, bytes.end());
  auto withPrefix = [&](std::vector<uint8_t> prefix) {
    std::vector<uint8_t> out = head;
    out.insert(out.end(), prefix.begin(), prefix.end());
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
  };
  auto prefix32 = [](uint32_t n) {
    std::vector<uint8_t> p{0xFF, 0xFF, 0xFF};
    AppendLe32(p, n);
    return p;
  };
  // The tail is 800216 - 63 = 800153 bytes long. A description of that length just fits and leaves
  // nothing for the address, while one byte more already runs past the end.
  const uint32_t nTail = static_cast<uint32_t>(tail.size());
  std::vector<std::vector<uint8_t>> damaged = {
      withPrefix(prefix32(0xFFFFFFFF)),  // huge
      withPrefix(prefix32(nTail + 1)),   // one byte past the end
      withPrefix(prefix32(nTail)),       // swallows the rest: the next field is missing
      withPrefix({0xFF, 0xFE, 0xFF}),    // the mark of a 16-bit-character text
  };
  // These records are well formed apart from the name, which must be a plain file name: not empty,
  // not a folder reference, and without slashes, backslashes or zero bytes. The last one passes
  // its length of 3, since otherwise the string would end at the zero byte.
  for (const std::string& name :
       {std::string(""), std::string("."), std::string(".."), std::string("../evil.qtf"),
        std::string("sub/x.qtf"), std::string("/etc/x.qtf"), std::string("a\\b.qtf"),
        std::string("a\0b", 3)}) {
    auto t = FullTarget();
    t->m_strFileName = name;
    damaged.push_back(EncodeTarget(*t));
  }
  for (size_t i = 0; i < damaged.size(); ++i) {
    SCOPED_TRACE(i);
    auto t = std::make_unique<CTarget>(StillClock());
    EXPECT_EQ(ReadTargetBytes(damaged[i].data(), damaged[i].size(), t.get()).status,
              TargetFileStatus::damaged);
    EXPECT_TRUE(t->m_strFileName.empty());
  }
  // Names that resemble the refused ones but are valid: a leading dot or three dots lead to no
  // other folder. The null target asks for the check alone, with nothing to store into.
  for (const char* name : {"x.qtf", "...", ".hidden"}) {
    auto t = FullTarget();
    t->m_strFileName = name;
    const std::vector<uint8_t> good = EncodeTarget(*t);
    EXPECT_EQ(ReadTargetBytes(good.data(), good.size(), nullptr).status, TargetFileStatus::ok) << name;
  }
}

}  // namespace

// A group's load reads each ring straight into its new target; whatever the
// file holds, the outcome and the target read are the ones of the ordinary
// read.
TEST_F(TargetFileTest, ReadIntoANewTargetGivesWhatTheOrdinaryReadGives) {
  const std::vector<uint8_t> good = EncodeTarget(*FullTarget());
  auto with = [&](auto change) {
    std::vector<uint8_t> bytes = good;
    change(bytes);
    return bytes;
  };
  auto cut = [&](size_t n) {
    return std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(n));
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  // The changed prefixes move the later fields. With 0xFE the description claims 254 bytes and
  // ends at 59 + 254 = 313, inside the ring that starts at 216. With 3 it ends after "Roo", and
  // the left-over "f", 0x66, is taken as an address length of 102.
  const std::vector<Case> cases = {
      {"good", good},
      {"a byte after the ring", with([](std::vector<uint8_t>& b) { b.push_back(0); })},
      {"cut in the ring", cut(RING_AT + 400000)},
      {"cut before the ring", cut(RING_AT - 1)},
      {"a ring's length of noise, no header", std::vector<uint8_t>(HISTORY_SIZE * 8 + 10, 0xA5)},
      {"another version", with([](std::vector<uint8_t>& b) { Patch32(b, 22, 109); })},
      {"ring index outside the ring",
       with([](std::vector<uint8_t>& b) { Patch32(b, RING_INDEX_AT, 100000); })},
      {"description longer than the file", with([](std::vector<uint8_t>& b) { b[58] = 0xFE; })},
      {"description shorter", with([](std::vector<uint8_t>& b) { b[58] = 3; })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = FileWith(c.bytes);
    auto ordinary = std::make_unique<CTarget>(StillClock());
    auto fresh = std::make_unique<CTarget>(StillClock(), CTarget::UnfilledHistory{});
    // Both reads share one buffer, so the second starts with whatever the first left in it, and
    // its result must not depend on that.
    std::vector<uint8_t> scratch;
    const TargetFileCheck expected = ReadTargetFromFile(path, *ordinary, scratch);
    const TargetFileCheck check = ReadNewTargetFromFile(path, *fresh, scratch);
    EXPECT_EQ(check.status, expected.status);
    EXPECT_EQ(check.nVersion, expected.nVersion);
    // The contents are compared only after a successful read. The new target is read into
    // directly, so after a refusal only the status and version have to agree.
    if (expected.status == TargetFileStatus::ok) {
      EXPECT_TRUE(EncodeTarget(*fresh) == EncodeTarget(*ordinary));
    }
  }
  std::vector<uint8_t> scratch;
  // The temporary target lives until the end of the full expression, so the reference passed to
  // the call stays valid.
  EXPECT_EQ(ReadNewTargetFromFile(m_folder.File("missing.qtf"), *FullTarget(), scratch).status,
            TargetFileStatus::cannotOpen);
}

// A target file reached through a symbolic link.  In a working folder
// (ReadTargetFromFile, WriteTargetFile) a link is taken only for a regular
// file inside its own folder, and its side files lie beside that file; a
// file the user chose (ValidateTargetFile, LoadTargetFile) is followed as
// the kernel follows it.
TEST_F(TargetFileTest, LinksAreTakenOnlyForFilesInsideTheirFolder) {
  enum Outcome { READ, OUTSIDE, MISSING };
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // made in order: link, what it holds
    Outcome inFolder;  // ReadTargetFromFile and WriteTargetFile of dir/x.qtf
    bool bChosen;      // ValidateTargetFile takes dir/x.qtf
  } cases[] = {
      {"to a file beside it", {{"dir/x.qtf", "real.qtf"}}, READ, true},
      {"to a file beside it, by its full path", {{"dir/x.qtf", "@/dir/real.qtf"}}, READ, true},
      {"to a file in a folder below", {{"dir/x.qtf", "sub/below.qtf"}}, READ, true},
      {"through a link beside it", {{"dir/y.qtf", "real.qtf"}, {"dir/x.qtf", "y.qtf"}}, READ, true},
      {"out of the folder", {{"dir/x.qtf", "../elsewhere.qtf"}}, OUTSIDE, true},
      {"out of the folder, by its full path", {{"dir/x.qtf", "@/elsewhere.qtf"}}, OUTSIDE, true},
      {"through a link beside it, out",
       {{"dir/y.qtf", "../elsewhere.qtf"}, {"dir/x.qtf", "y.qtf"}},
       OUTSIDE,
       true},
      {"into the folder from an alias of it", {{"dir/x.qtf", "@/alias/real.qtf"}}, READ, true},
      {"to nothing", {{"dir/x.qtf", "gone.qtf"}}, MISSING, false},
      {"to a folder", {{"dir/x.qtf", "sub"}}, MISSING, false},
  };
  auto real = FullTarget();
  auto elsewhere = FullTarget();
  elsewhere->m_strDescription = "elsewhere";
  auto below = FullTarget();
  below->m_strDescription = "below";
  auto written = FullTarget();
  written->m_strDescription = "written";
  // Set to a value of its own so that the read at the end can tell whether the side data was
  // written beside the file the link leads to.
  written->m_side.nRetries = 3;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The folder is built anew for each case, because a successful write replaces real.qtf or
    // below.qtf and the links of the last case would still be there. The alias lies outside dir
    // and must be removed by itself, as symlink fails on a name that exists.
    QDir(QString::fromStdString(m_folder.File("dir"))).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(m_folder.File("dir/sub"))));
    QFile::remove(QString::fromStdString(m_folder.File("alias")));
    ASSERT_EQ(symlink(m_folder.File("dir").c_str(), m_folder.File("alias").c_str()), 0);
    std::string error;
    ASSERT_TRUE(WriteTargetFile(m_folder.File("dir/real.qtf"), *real, error)) << error;
    ASSERT_TRUE(WriteTargetFile(m_folder.File("dir/sub/below.qtf"), *below, error)) << error;
    ASSERT_TRUE(WriteTargetFile(m_folder.File("elsewhere.qtf"), *elsewhere, error)) << error;
    for (const auto& [link, to] : c.links) {
      // A leading @ stands for the temporary folder, whose path is not known when the table is
      // written. Other texts go into the link as they are and resolve from the folder the link
      // lies in.
      const std::string text = to[0] == '@' ? m_folder.Path() + to.substr(1) : to;
      ASSERT_EQ(symlink(text.c_str(), m_folder.File(link).c_str()), 0);
    }
    const std::string path = m_folder.File("dir/x.qtf");
    // The file that a write through the link should replace. It is used only in the READ cases,
    // and the link through y.qtf ends at real.qtf too.
    const std::string behind = c.links.back().second == "sub/below.qtf" ? m_folder.File("dir/sub/below.qtf")
                                                                        : m_folder.File("dir/real.qtf");

    auto t = std::make_unique<CTarget>(StillClock());
    const TargetFileStatus status = ReadTargetFromFile(path, *t).status;
    EXPECT_EQ(status, c.inFolder == READ      ? TargetFileStatus::ok
                      : c.inFolder == OUTSIDE ? TargetFileStatus::linkOutside
                                              : TargetFileStatus::cannotOpen);
    // A chosen file is followed even out of its folder, so the OUTSIDE cases pass here although
    // the read above refused them.
    EXPECT_EQ(ValidateTargetFile(path, m_prompts), c.bChosen);
    if (!c.bChosen) {
      EXPECT_EQ(OnlyMessage(), "Could not open file:  " + path);
    }
    // Under the stricter policy the check must fail wherever the folder read fails. For the READ
    // cases this line demands nothing.
    EXPECT_FALSE(ValidateTargetFile(path, m_prompts, LinkPolicy::insideFolder) && c.inFolder != READ);
    if (c.inFolder == OUTSIDE) {
      EXPECT_EQ(OnlyMessage(), path + "\n\nIs a symbolic link that leads out of its folder, to " +
                                   m_folder.File("elsewhere.qtf") +
                                   ".\n\nTarget files are read and written only inside their folder.");
    }
    // Drops what the stricter check may have shown in the cases not examined above, so that
    // OnlyMessage counts from zero in the next round.
    m_prompts.m_shown.clear();

    const bool bWritten = WriteTargetFile(path, *written, error);
    EXPECT_EQ(bWritten, c.inFolder == READ) << error;
    // The link stays a link; what it leads to is replaced, with its side files.
    EXPECT_TRUE(QFileInfo(QString::fromStdString(path)).isSymLink());
    // Compared in every case, since a write that followed a link out of the folder would change
    // this file.
    EXPECT_TRUE(ReadAll(m_folder.File("elsewhere.qtf")) == EncodeTarget(*elsewhere));
    if (c.inFolder == READ) {
      EXPECT_TRUE(ReadAll(behind) == EncodeTarget(*written));
      auto back = std::make_unique<CTarget>(StillClock());
      ASSERT_EQ(ReadTargetFromFile(behind, *back).status, TargetFileStatus::ok);
      // Read through the real path, not the link, so the value is found only if the side files lie
      // beside the real file. The next check makes sure none was left beside the link.
      EXPECT_EQ(back->m_side.nRetries, 3);
      EXPECT_FALSE(FileExists(m_folder.File("dir/x.qts")));
    } else if (c.inFolder == OUTSIDE) {
      EXPECT_NE(error.find("leads out of its folder, to " + m_folder.File("elsewhere.qtf")),
                std::string::npos)
          << error;
    }
  }
}
