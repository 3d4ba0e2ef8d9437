/*
 * Builds the acknowledge, mute and unmute items for one target or for the whole group, and pairs
 * each with the command it runs. AddAlertItems creates the pairs and leaves running them to the
 * caller, while AddAlertActions connects them to a lasting menu and refreshes their enabling at
 * each showing. The commands hold a target's id rather than its pointer and look it up when run,
 * because the target may leave the group in the meantime. They also hold the session by reference,
 * so it must outlive them.
 */
#include "ui/main/AlertMenu.h"

#include <QAction>
#include <QDateTime>
#include <QDateTimeEdit>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMenu>
#include <QVBoxLayout>

#include "engine/monitor/Suppression.h"
#include "engine/target/TargetList.h"
#include "session/MonitorSession.h"
#include "ui/main/AlertTexts.h"

namespace {

struct MuteChoice {
  int nMinutes;  // 0: until a time
  const char* text;
  const char* name;
};
// The Until entry carries 0 minutes, which the mute command takes as the sign to ask for a time.
constexpr MuteChoice MUTE_CHOICES[] = {{MUTE_CHOICES_MINUTES[0], "For &15 Minutes", "15"},
                                       {MUTE_CHOICES_MINUTES[1], "For &1 Hour", "60"},
                                       {MUTE_CHOICES_MINUTES[2], "For &8 Hours", "480"},
                                       {0, "&Until...", "Until"}};

// The target with this id, or none when it has left the group.
CTarget* Find(MonitorSession& session, uint64_t nId) {
  CGroup& group = session.Group();
  for (int i = 0; i < group.m_targets.m_nTargets; ++i) {
    if (group.m_targets.IsValidIndex(i) && group.m_targets[i].m_nId == nId) return &group.m_targets[i];
  }
  return nullptr;
}

// The end time itself no longer counts as muted: a mute until 1000 holds at 999 and is over at
// 1000.
bool IsMuted(const CTarget& t, int64_t tNow) { return t.m_side.tMutedUntil > static_cast<uint64_t>(tNow); }

}  // namespace

bool AskMuteUntil(QWidget* pParent, int64_t tNow, const QString& strWhat, int64_t& tUntil) {
  QDialog dlg(pParent);
  dlg.setObjectName("muteUntilDialog");
  dlg.setWindowTitle("Mute Until");
  auto* layout = new QVBoxLayout(&dlg);
  layout->addWidget(new QLabel("Hold the alerts of " + strWhat + " until:", &dlg));
  auto* edit = new QDateTimeEdit(QDateTime::fromSecsSinceEpoch(tNow + 3600), &dlg);
  edit->setObjectName("muteUntilEdit");
  edit->setDisplayFormat("yyyy-MM-dd hh:mm");
  edit->setCalendarPopup(true);
  // The editor cannot go below one minute after tNow, while its starting value is an hour after
  // it.
  edit->setMinimumDateTime(QDateTime::fromSecsSinceEpoch(tNow + 60));
  layout->addWidget(edit);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dlg);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dlg, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dlg, &QDialog::reject);
  layout->addWidget(buttons);
  // Cancelling leaves tUntil as it was. Once accepted, tUntil is written even if the answer turns
  // out false, so callers must go by the result.
  if (dlg.exec() != QDialog::Accepted) return false;
  tUntil = edit->dateTime().toSecsSinceEpoch();
  return tUntil > tNow;
}

namespace {

// Acknowledge may act, and Unmute: for the target, or for any of the group.
void UpdateEnabling(MonitorSession& session, uint64_t nId, bool bOne, QAction* acknowledge, QAction* unmute) {
  // The clock is read on each call because a mute runs out by itself, without any command that
  // would update the menu.
  const int64_t tNow = session.Clock().WallSeconds();
  bool bCanAcknowledge = false;
  bool bMuted = false;
  const TargetList& targets = session.Targets();
  for (int i = 0; i < targets.m_nTargets; ++i) {
    // For a single target the others are skipped, so the flags below describe it alone; if it has
    // left the group, both items end up disabled.
    if (!targets.IsValidIndex(i) || (bOne && targets[i].m_nId != nId)) continue;
    const CTarget& t = targets[i];
    // One unacknowledged failure among many targets is enough to enable the group's item.
    bCanAcknowledge = bCanAcknowledge || (t.m_bFailMode && !t.m_side.bAcknowledged);
    bMuted = bMuted || IsMuted(t, tNow);
  }
  acknowledge->setEnabled(bCanAcknowledge);
  unmute->setEnabled(bMuted);
}

}  // namespace

std::vector<AlertCommand> AddAlertItems(QMenu& menu, MonitorSession& session, const CTarget* pTarget,
                                        QWidget* pParent, QAction* pBefore) {
  // The order matters: AddAlertActions takes the first entry as acknowledge and the last as
  // unmute, so new commands belong between them.
  std::vector<AlertCommand> commands;
  const bool bOne = pTarget != nullptr;
  // The 0 for the whole group is only a filler; bOne decides whether the id is looked at.
  const uint64_t nId = bOne ? pTarget->m_nId : 0;
  const QString prefix = bOne ? "" : "All";

  auto* acknowledge = new QAction(bOne ? "&Acknowledge" : "&Acknowledge All Failures", &menu);
  acknowledge->setObjectName(bOne ? "acknowledgeAction" : "acknowledgeAllAction");
  acknowledge->setToolTip("Hold the alerts of this failure until the target answers again.");
  menu.insertAction(pBefore, acknowledge);
  commands.push_back({acknowledge, [&session, nId, bOne] {
                        if (!bOne) {
                          session.AcknowledgeAllFailed();
                        } else if (CTarget* t = Find(session, nId)) {
                          session.Acknowledge(*t);
                        }
                      }});

  auto* mute = new QMenu(bOne ? "&Mute" : "&Mute All", &menu);
  mute->setObjectName(bOne ? "muteMenu" : "muteAllMenu");
  for (const MuteChoice& choice : MUTE_CHOICES) {
    QAction* action = mute->addAction(choice.text);
    // The prefix keeps the names of the two menus apart: the 15 minute item is mute15Action for a
    // target and muteAll15Action for the group.
    action->setObjectName(QString("mute%1%2Action").arg(prefix, choice.name));
    commands.push_back({action, [&session, nId, bOne, pParent, choice] {
                          // Time counts from the moment of choosing, not from when the menu was
                          // built. The 15 minute item chosen at 1000 mutes until 1900.
                          const int64_t tNow = session.Clock().WallSeconds();
                          int64_t tUntil = tNow + static_cast<int64_t>(choice.nMinutes) * 60;
                          if (choice.nMinutes == 0) {
                            // This lookup only supplies the name for the dialog. A target that is
                            // already gone gives the general wording, and the later lookup then
                            // finds nothing to mute.
                            const CTarget* t = bOne ? Find(session, nId) : nullptr;
                            const QString what =
                                t != nullptr ? NameAndAddressText(*t) : QString("every target");
                            // Cancelling ends the command here, so an existing mute stays
                            // unchanged.
                            if (!AskMuteUntil(pParent, tNow, what, tUntil)) return;
                          }
                          if (!bOne) {
                            session.MuteAll(tUntil);
                          } else if (CTarget* t = Find(session, nId)) {
                            session.Mute(*t, tUntil);
                          }
                        }});
  }
  menu.insertMenu(pBefore, mute);

  auto* unmute = new QAction(bOne ? "&Unmute" : "&Unmute All", &menu);
  unmute->setObjectName(bOne ? "unmuteAction" : "unmuteAllAction");
  menu.insertAction(pBefore, unmute);
  commands.push_back({unmute, [&session, nId, bOne] {
                        if (!bOne) {
                          session.UnmuteAll();
                        } else if (CTarget* t = Find(session, nId)) {
                          session.Unmute(*t);
                        }
                      }});
  // Sets the state once, which suits a menu built for a single showing; a lasting one needs the
  // connection made in AddAlertActions.
  UpdateEnabling(session, nId, bOne, acknowledge, unmute);
  return commands;
}

void AddAlertActions(QMenu& menu, MonitorSession& session, const CTarget* pTarget, QWidget* pParent,
                     QAction* pBefore) {
  const std::vector<AlertCommand> commands = AddAlertItems(menu, session, pTarget, pParent, pBefore);
  // With the menu as context object, the connections end when it is destroyed.
  for (const AlertCommand& command : commands)
    QObject::connect(command.pAction, &QAction::triggered, &menu, command.run);
  const bool bOne = pTarget != nullptr;
  const uint64_t nId = bOne ? pTarget->m_nId : 0;
  QAction* acknowledge = commands.front().pAction;
  QAction* unmute = commands.back().pAction;
  // The state set at creation would go stale as targets fail, recover or leave, so it is worked
  // out again just before each showing.
  QObject::connect(&menu, &QMenu::aboutToShow, &menu, [&session, nId, bOne, acknowledge, unmute] {
    UpdateEnabling(session, nId, bOne, acknowledge, unmute);
  });
}
