#pragma once

#include <QString>
#include <cstdint>

class CTarget;
class MonitorSession;
class QAction;
class QMenu;
class QWidget;

// The commands that hold a target's alerts, for the list's popup menu, or
// for every target at once (the tray's menu): Acknowledge, a Mute submenu
// (for 15 minutes, 1 hour, 8 hours, or until a time) and Unmute.  Their
// enabling follows the targets each time the menu is about to show.
//
// With a target: "&Acknowledge" (while it is in failure mode and not
// acknowledged yet), "&Mute" and "&Unmute" (while muted).  Without one:
// "&Acknowledge All Failures", "&Mute All" and "&Unmute All".  The actions
// go before pBefore, or at the end without it.  pParent is the window the
// "Until..." dialog is modal over.
void AddAlertActions(QMenu& menu, MonitorSession& session, const CTarget* pTarget, QWidget* pParent,
                     QAction* pBefore = nullptr);

// Asks until when to mute ("muteUntilDialog", its date and time in
// "muteUntilEdit", local time), offering an hour from tNow; the time must
// lie ahead.  False when the user cancels.
bool AskMuteUntil(QWidget* pParent, int64_t tNow, const QString& strWhat, int64_t& tUntil);
