#pragma once

#include <array>
#include <memory>

#include "engine/target/Target.h"

// Most targets a group holds.
constexpr int MAX_TARGETS = 32;

// The targets of the current group in list order: slots 0 .. m_nTargets - 1
// hold targets, every other slot is empty.  The list owns its targets.
struct TargetList {
  std::array<std::unique_ptr<CTarget>, MAX_TARGETS> m_pTargets;
  int m_nTargets = 0;

  CTarget& operator[](int i) const { return *m_pTargets[static_cast<size_t>(i)]; }
  bool IsValidIndex(int i) const { return i >= 0 && i < m_nTargets && m_pTargets[static_cast<size_t>(i)]; }
};
