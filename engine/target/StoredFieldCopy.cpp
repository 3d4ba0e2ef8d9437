/*
 * Saves a target's fields of chosen roles and puts them back later. The constructor and ApplyTo
 * walk VisitStoredFields in the same order under the same role filter, so the values need no
 * names: the n-th saved is the n-th restored.
 */
#include "engine/target/StoredFieldCopy.h"

#include <algorithm>
#include <type_traits>

StoredFieldCopy::StoredFieldCopy(const CTarget& target, std::initializer_list<FieldRole> roles)
    : m_roles(roles), m_side(target.m_side) {
  CTarget::VisitStoredFields([&](const auto& field) {
    using T = typename std::decay_t<decltype(field)>::Type;
    if (!IsCopied(field.role)) return;
    if constexpr (std::is_same_v<T, Ring>) {
      // A variant is as large as its largest alternative, so a ring held inline would swell every
      // element of m_values.
      m_values.emplace_back(std::make_unique<Ring>(target.*field.pMember));
    } else {
      m_values.emplace_back(std::in_place_type<T>, target.*field.pMember);
    }
  });
  if (IsCopied(FieldRole::record)) {
    m_pHistoryUs = std::make_unique<MicroRing>(target.m_historyUs);
    m_lastMail = target.m_lastMail;
  }
}

void StoredFieldCopy::ApplyTo(CTarget& target) const {
  size_t i = 0;
  CTarget::VisitStoredFields([&](const auto& field) {
    using T = typename std::decay_t<decltype(field)>::Type;
    if (!IsCopied(field.role)) return;
    // Advances only for copied roles; counting a skipped field would pair later fields with wrong
    // values.
    const Value& value = m_values[i++];
    if constexpr (std::is_same_v<T, Ring>) {
      target.*field.pMember = *std::get<std::unique_ptr<Ring>>(value);
      // Makes m_times look at the ring anew, since its entries were just replaced.
      target.HistoryRewritten();
    } else {
      target.*field.pMember = std::get<T>(value);
    }
  });
  VisitSideFields([&](const auto& field) {
    if (IsCopied(field.role)) target.m_side.*field.pMember = m_side.*field.pMember;
  });
  if (IsCopied(FieldRole::setting)) target.m_side.strKeptLines = m_side.strKeptLines;
  if (m_pHistoryUs) {
    target.m_historyUs = *m_pHistoryUs;
    target.m_lastMail = m_lastMail;
  }
}

bool StoredFieldCopy::IsCopied(FieldRole role) const {
  return std::find(m_roles.begin(), m_roles.end(), role) != m_roles.end();
}
