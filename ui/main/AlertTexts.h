#pragma once

#include <QString>
#include <QStringList>

class CTarget;
struct TargetList;

// How the window words where a target's alerts stand: unreachable behind
// its parent, flapping, acknowledged, muted, in maintenance, and where its
// path stopped answering.  Times are local.

// What holds or changes its alerts now, each in a word: "flapping", "ack",
// "muted", "maint."; empty when nothing does.
QStringList AlertMarks(const CTarget& target);

// The lines of the row's tooltip about its alerts, one per state:
//   "Unreachable behind Switch, 198.18.2.1 (it does not answer either)"
//   "Unreachable behind the gateway 198.18.1.254"
//   "Path: no answer beyond 198.18.1.254, hop 1 (probed 2024-05-01 14:03:07)"
//   "Acknowledged: alerts held until it answers again"
//   "Muted until 2024-05-01 15:00"
//   "In its maintenance window until 03:00"
//   "Flapping: 35.5 % state change"
//   "Parent: Switch, 198.18.2.1"
QStringList AlertTipLines(const CTarget& target, const TargetList& targets);

// "Switch, 198.18.2.1", or the address alone when it is the display name.
QString NameAndAddressText(const CTarget& target);
