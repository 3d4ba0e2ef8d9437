#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "engine/target/Target.h"

// A copy of the fields of some roles of a target, to be put back later:
// what a dialog restores when the user cancels.  Beside the stored fields
// of those roles (see CTarget::VisitStoredFields) it copies what travels
// with them in the side files: the side fields of those roles
// (VisitSideFields), with the setting role also the side file's lines of a
// newer version, and with the record role also the microsecond ring and
// the last e-mail's outcome.  The rings, when copied, live on the heap.
class StoredFieldCopy {
 public:
  StoredFieldCopy(const CTarget& target, std::initializer_list<FieldRole> roles);

  // Puts the copied fields back into target; the others stay as they are.
  void ApplyTo(CTarget& target) const;

 private:
  using Ring = std::array<HistoryEntry, HISTORY_SIZE>;
  using MicroRing = std::array<uint32_t, HISTORY_SIZE>;
  using Value = std::variant<std::string, int32_t, uint32_t, bool, OleDateTime, std::array<GraphView, 4>,
                             std::unique_ptr<Ring>>;

  bool IsCopied(FieldRole role) const;

  std::vector<FieldRole> m_roles;           // the roles copied
  std::vector<Value> m_values;              // their fields' values, in file order
  TargetSide m_side;                        // the side fields; those of the roles copied are put back
  std::unique_ptr<MicroRing> m_pHistoryUs;  // with the record role
  MailOutcome m_lastMail;                   // with the record role
};
