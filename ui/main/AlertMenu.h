#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <vector>

class CTarget;
class MonitorSession;
class QAction;
class QMenu;
class QWidget;

// The commands that hold a target's alerts, for the list's popup menu, or
// for every target at once (the tray's menu): Acknowledge, a Mute submenu
// (for 15 minutes, 1 hour, 8 hours, or until a time) and Unmute.
//
// With a target: "&Acknowledge" (while it is in failure mode and not
// acknowledged yet), "&Mute" and "&Unmute" (while muted).  Without one:
// "&Acknowledge All Failures", "&Mute All" and "&Unmute All".  pParent is
// the window the "Until..." dialog is modal over.

// One item and what choosing it does.
struct AlertCommand {
  QAction* pAction;
  std::function<void()> run;
};

// Adds the items to menu, before pBefore (at the end without it), enabled
// as the targets stand now, and answers each with its command, for a menu
// that runs what was chosen once it has closed.
std::vector<AlertCommand> AddAlertItems(QMenu& menu, MonitorSession& session, const CTarget* pTarget,
                                        QWidget* pParent, QAction* pBefore = nullptr);

// The same for a menu that lives on (the tray's): each item runs its
// command when triggered, and the enabling follows the targets each time the
// menu is about to show.
void AddAlertActions(QMenu& menu, MonitorSession& session, const CTarget* pTarget, QWidget* pParent,
                     QAction* pBefore = nullptr);

// Asks until when to mute ("muteUntilDialog", its date and time in
// "muteUntilEdit", local time), offering an hour from tNow; the time must
// lie ahead.  False when the user cancels.
bool AskMuteUntil(QWidget* pParent, int64_t tNow, const QString& strWhat, int64_t& tUntil);
