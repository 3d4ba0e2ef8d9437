/*
 * Words a target's alert state for display: its name with address, short marks, and longer lines
 * for a tip. AlertMarks and AlertTipLines read the same flags and suppression reasons, so a new
 * reason usually needs an entry in both. Several states can hold at once, and each adds its own
 * text in a fixed order.
 */
#include "ui/main/AlertTexts.h"

#include <QDateTime>
#include <string>

#include "engine/monitor/Suppression.h"
#include "engine/target/StoredText.h"
#include "engine/target/TargetList.h"
#include "ui/platform/DateTimeText.h"

namespace {

QString Local(int64_t tWall, const char* format) {
  // Seconds since the epoch come out in the computer's local time zone.
  return QDateTime::fromSecsSinceEpoch(tWall).toString(format);
}

const CTarget* FindTarget(const TargetList& targets, uint64_t nId) {
  for (int i = 0; i < targets.m_nTargets; ++i) {
    if (targets.IsValidIndex(i) && targets[i].m_nId == nId) return &targets[i];
  }
  return nullptr;
}

}  // namespace

QString NameAndAddressText(const CTarget& target) {
  const QString name = QString::fromStdString(StoredTextToUtf8(target.GetDisplayName()));
  const QString address = QString::fromStdString(StoredTextToUtf8(target.m_strIpAddress));
  // A target whose name is its address shows it once, and an empty address adds no trailing comma.
  return name == address || address.isEmpty() ? name : name + ", " + address;
}

QStringList AlertMarks(const CTarget& target) {
  QStringList marks;
  const TargetAlertState& a = target.m_alert;
  if (a.flap.IsFlapping()) marks << "flapping";
  if (target.m_side.bAcknowledged) marks << "ack";
  // The reasons are bits, so a target can be marked muted and in maintenance together.
  if ((a.suppression.nReasons & SUPPRESSED_MUTED) != 0) marks << "muted";
  if ((a.suppression.nReasons & SUPPRESSED_MAINTENANCE) != 0) marks << "maint.";
  return marks;
}

QStringList AlertTipLines(const CTarget& target, const TargetList& targets) {
  QStringList lines;
  const TargetAlertState& a = target.m_alert;
  if (target.m_bFailMode && a.eStatus == AlertStatus::unreachable) {
    if (a.nBehindTarget != 0) {
      // The parent is found by id and may have left the group; the general wording then takes its
      // place.
      const CTarget* pParent = FindTarget(targets, a.nBehindTarget);
      lines << "Unreachable behind " + (pParent ? NameAndAddressText(*pParent) : QString("its parent")) +
                   " (it does not answer either)";
    } else {
      // An id of 0 means that no target stands in the way, so the gateway is named instead.
      lines << "Unreachable behind the gateway " + QString::fromStdString(a.behindGateway.ToString());
    }
  }
  if (a.path.bProbed) {
    lines << "Path: " + QString::fromStdString(a.path.strText) + " (probed " +
                 Local(a.path.tProbed, "yyyy-MM-dd hh:mm:ss") + ")";
  }
  if (target.m_side.bAcknowledged) lines << "Acknowledged: alerts held until it answers again";
  if ((a.suppression.nReasons & SUPPRESSED_MUTED) != 0)
    lines << "Muted until " + Local(a.suppression.tMutedUntil, "yyyy-MM-dd hh:mm");
  if ((a.suppression.nReasons & SUPPRESSED_MAINTENANCE) != 0)
    lines << "In its maintenance window until " + Local(a.suppression.tMaintenanceUntil, "yyyy-MM-dd hh:mm");
  // One decimal is shown, so 34.56 reads as 34.6 %.
  if (a.flap.IsFlapping()) lines << QString("Flapping: %1 % state change").arg(a.flap.Percent(), 0, 'f', 1);
  for (int i = 0; i < targets.m_nTargets; ++i) {
    if (!targets.IsValidIndex(i) || target.m_side.strParentFile.empty()) continue;
    // The parent is matched by file name, and the target itself is excluded. A parent that is not
    // in the list gives no line.
    if (targets[i].m_strFileName == target.m_side.strParentFile && &targets[i] != &target)
      lines << "Parent: " + NameAndAddressText(targets[i]);
  }
  return lines;
}
