// Feeds arbitrary bytes to the group-file reader.  Whatever the bytes, it
// must yield at most MAX_TARGETS names, each a bare file name, and a list
// read without failures must read back the same after writing.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/target/TargetList.h"
#include "storage/FileIo.h"
#include "storage/GroupFile.h"

namespace {

void Check(bool bCondition) {
  if (!bCondition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
  static const std::string TAG = "Quillmere Group File";
  const GroupFileCheck check = CheckGroupHeader(pData, nSize, TAG);
  Check(check.status != GroupFileStatus::badVersion || check.nVersion > GROUP_FILE_VERSION);

  const GroupEntries entries = ReadGroupEntries(pData, nSize);
  Check(entries.names.size() <= static_cast<size_t>(MAX_TARGETS));
  Check(entries.nFailed >= 0);
  for (const std::string& name : entries.names) Check(IsBareFileName(name));

  if (check.status == GroupFileStatus::ok && entries.nFailed == 0 && !entries.names.empty()) {
    const std::vector<uint8_t> bytes = EncodeGroupFile(TAG, entries.names);
    const GroupEntries again = ReadGroupEntries(bytes.data(), bytes.size());
    Check(again.nFailed == 0 && again.names == entries.names);
  }
  return 0;
}
