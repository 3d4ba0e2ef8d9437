#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "engine/target/Target.h"

// A copy of the stored fields of some roles (see CTarget::VisitStoredFields)
// of a target, to be put back later: what a dialog restores when the user
// cancels.  The ring, when copied, lives on the heap.
class StoredFieldCopy {
 public:
  StoredFieldCopy(const CTarget& target, std::initializer_list<FieldRole> roles);

  // Puts the copied fields back into target; the others stay as they are.
  void ApplyTo(CTarget& target) const;

 private:
  using Ring = std::array<HistoryEntry, HISTORY_SIZE>;
  using Value = std::variant<std::string, int32_t, uint32_t, bool, OleDateTime, std::array<GraphView, 4>,
                             std::unique_ptr<Ring>>;

  bool IsCopied(FieldRole role) const;

  std::vector<FieldRole> m_roles;  // the roles copied
  std::vector<Value> m_values;     // their fields' values, in file order
};
