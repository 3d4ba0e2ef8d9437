// Feeds arbitrary bytes to the reader of the text side file (.qts), against
// the ring state of a fixed target, which the valid seeds' RingState line
// names ("RingState=3 0 3 0 0 40e5f90000000000 0 0 0"), so that mutations
// reach the checks of the records too.  Whatever the bytes, every
// side setting that has limits must lie within them; an untagged file must
// give the defaults alone; the kept lines must be Key=Value lines that a
// read takes back as they are; and what
// is read, written again, must fit the file's limit and read back to the
// same settings, records, e-mail outcome and kept lines, and be written
// again to the same bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <type_traits>

#include "engine/Clock.h"
#include "engine/target/Target.h"
#include "storage/SideFiles.h"

namespace {

void Check(bool bCondition) {
  if (!bCondition) std::abort();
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
  // One target for the whole run: each holds two rings.
  static CTarget* const pTarget = [] {
    auto* t = new CTarget(MachineClock());
    t->m_nHistoryPos = 3;
    t->m_nTotalPings = 3;
    t->m_timeLogCleared = {OleDateTime::valid, 45000.0};
    return t;
  }();
  // The kept lines and the e-mail outcome of the previous input go.
  pTarget->m_side = TargetSide{};
  pTarget->m_lastMail = MailOutcome{};
  const std::string_view text(reinterpret_cast<const char*>(pData), nSize);
  const RingTie tie = RingTieOf(*pTarget);
  const SideText read = DecodeSideText(text, tie);
  const TargetSide defaults;
  VisitSideFields([&](const auto& field) {
    using T = std::decay_t<decltype(read.side.*field.pMember)>;
    if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
      if (field.role == FieldRole::setting && field.pLimits != nullptr) {
        Check(field.pLimits->Contains(static_cast<int64_t>(read.side.*field.pMember)));
      }
    }
    if (!read.bRecords && field.role == FieldRole::record) {
      Check(read.side.*field.pMember == defaults.*field.pMember);
    }
  });
  if (!read.bTagged) {
    Check(SameSide(read.side, defaults));
    Check(SameMail(read.lastMail, MailOutcome{}));
  }
  // Kept lines: each a Key=Value line.
  std::string_view kept = read.side.strKeptLines;
  Check(kept.empty() || kept.back() == '\n');
  while (!kept.empty()) {
    const size_t end = kept.find('\n');
    const std::string_view line = kept.substr(0, end);
    Check(line.find('=') != std::string_view::npos && line.front() != '=' && line.back() != '\r');
    kept.remove_prefix(end + 1);
  }

  // Written again, it reads back the same (the kept lines as far as they fit).
  CTarget& t = *pTarget;
  t.m_side = read.side;
  t.m_lastMail = read.lastMail;
  const std::string written = EncodeSideText(t);
  Check(written.size() <= SIDE_TEXT_MAX_BYTES);
  const SideText back = DecodeSideText(written, RingTieOf(t));
  Check(back.bTagged && back.bRecords);
  Check(read.side.strKeptLines.starts_with(back.side.strKeptLines));
  TargetSide expected = read.side;
  expected.strKeptLines = back.side.strKeptLines;
  Check(SameSide(back.side, expected));
  Check(SameMail(back.lastMail, read.lastMail));
  t.m_side = back.side;
  Check(EncodeSideText(t) == written);
  return 0;
}
