/*
 * Checks the bytes of group files and how they are judged and read, on arrays in memory with no
 * disk involved. GroupBytes builds the input and the expected output by hand, without
 * EncodeGroupFile, so a mistake in the encoder cannot hide behind its own output. The first test
 * compares the two, the second passes altered headers to CheckGroupHeader, and the third takes
 * names and failure counts from ReadGroupEntries.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "storage/GroupFile.h"
#include "tests/storage/StorageTestSupport.h"

namespace {

const std::string TAG = "Quillmere Group File";

// A group file built by hand: tag, version, count, then the given names.
std::vector<uint8_t> GroupBytes(uint32_t version, int32_t count, const std::vector<std::string>& names) {
  // The length byte of the 20-character tag. It puts the version at offset 21, the count at 25 and
  // the first name at 29.
  std::vector<uint8_t> out{20};
  out.insert(out.end(), TAG.begin(), TAG.end());
  AppendLe32(out, version);
  AppendLe32(out, static_cast<uint32_t>(count));
  for (const std::string& name : names) {
    out.push_back(static_cast<uint8_t>(name.size()));
    out.insert(out.end(), name.begin(), name.end());
  }
  return out;
}

TEST(GroupFileTest, WrittenFileIsTagVersionCountAndNames) {
  const std::vector<uint8_t> bytes = EncodeGroupFile(TAG, {"10_0_0_1.qtf", "b.qtf"});
  EXPECT_EQ(bytes, GroupBytes(100, 2, {"10_0_0_1.qtf", "b.qtf"}));
  EXPECT_EQ(bytes[0], 20);
  EXPECT_EQ(bytes[21], 0x64);
  EXPECT_EQ(bytes.size(), 29u + 13 + 6);
}

TEST(GroupFileTest, HeaderCheckComparesTheTagAndLimitsTheVersion) {
  std::vector<uint8_t> noVersion = GroupBytes(100, 1, {});
  // Three of the four version bytes remain, offsets 21 to 23, which is too little for a header.
  noVersion.resize(24);
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    GroupFileStatus status;
  } cases[] = {
      {"version 100", GroupBytes(100, 1, {"a.qtf"}), GroupFileStatus::ok},
      {"version 0", GroupBytes(0, 0, {}), GroupFileStatus::ok},
      {"version 101", GroupBytes(101, 1, {"a.qtf"}), GroupFileStatus::badVersion},
      {"version 2^32-1", GroupBytes(0xFFFFFFFF, 1, {"a.qtf"}), GroupFileStatus::badVersion},
      {"other tag", EncodeGroupFile("Quillmere Group Fils", {"a.qtf"}), GroupFileStatus::notGroupFile},
      {"no version", noVersion, GroupFileStatus::notGroupFile},
      {"tag cut", std::vector<uint8_t>{20, 'Q', 'u'}, GroupFileStatus::notGroupFile},
      {"empty", {}, GroupFileStatus::notGroupFile},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CheckGroupHeader(c.bytes.data(), c.bytes.size(), TAG).status, c.status) << c.what;
  }
  std::vector<uint8_t> byte0 = GroupBytes(100, 1, {"a.qtf"});
  // The header check ignores the length byte, while ReadGroupEntries, given 19 there in the next
  // test, lists no names.
  byte0[0] = 0;
  EXPECT_EQ(CheckGroupHeader(byte0.data(), byte0.size(), TAG).status, GroupFileStatus::ok);
  // A refused version is still reported, so that a message can show it.
  EXPECT_EQ(CheckGroupHeader(GroupBytes(105, 0, {}).data(), 29, TAG).nVersion, 105u);
}

TEST(GroupFileTest, EntriesThatCannotBecomeTargetsCountAsFailed) {
  std::vector<std::string> forty;
  for (int i = 0; i < 40; ++i) forty.push_back(std::to_string(i) + ".qtf");
  const std::vector<std::string> first32(forty.begin(), forty.begin() + 32);
  std::vector<uint8_t> cutInName = GroupBytes(100, 3, {"a.qtf", "b.qtf", "c.qtf"});
  // "c.qtf" takes 6 bytes with its length byte; the length 5 and "c." are left of it.
  cutInName.resize(cutInName.size() - 3);
  std::vector<uint8_t> wrongLengthByte = GroupBytes(100, 1, {"a.qtf"});
  wrongLengthByte[0] = 19;
  std::vector<uint8_t> noCount = GroupBytes(100, 0, {});
  noCount.resize(25);

  // Failures are normally the stored count less the accepted names, as in 40 - 32 = 8 or 5 - 2 =
  // 3. A missing or negative count is one failure.
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    std::vector<std::string> names;
    int nFailed;
  } cases[] = {
      {"plain", GroupBytes(100, 2, {"a.qtf", "b.qtf"}), {"a.qtf", "b.qtf"}, 0},
      {"older version lists nothing", GroupBytes(99, 2, {"a.qtf", "b.qtf"}), {}, 0},
      {"count above 32", GroupBytes(100, 40, forty), first32, 8},
      {"count far above the names", GroupBytes(100, 0x7FFFFFFF, {"a.qtf"}), {"a.qtf"}, 0x7FFFFFFF - 1},
      {"count above the names", GroupBytes(100, 5, {"a.qtf", "b.qtf"}), {"a.qtf", "b.qtf"}, 3},
      {"cut inside a name", cutInName, {"a.qtf", "b.qtf"}, 1},
      {"no count", noCount, {}, 1},
      {"negative count", GroupBytes(100, -1, {"a.qtf"}), {}, 1},
      {"wrong length byte", wrongLengthByte, {}, 1},
      {"path-like names",
       GroupBytes(100, 8, {"../x.qtf", "sub/x.qtf", "/etc/passwd", "..", ".", "", "a\\b.qtf", "ok.qtf"}),
       {"ok.qtf"},
       7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const GroupEntries entries = ReadGroupEntries(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(entries.names, c.names);
    EXPECT_EQ(entries.nFailed, c.nFailed);
  }
}

}  // namespace
