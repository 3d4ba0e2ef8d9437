/*
 * Joins the engine's mailer to Qt: the mail program is chosen from the profile, results return
 * through a context object's event loop, and a target's stored outcome becomes display text.
 */
#include "session/QtMailer.h"

#include <QDateTime>
#include <QMetaObject>
#include <QObject>
#include <string>
#include <utility>

#include "engine/target/Target.h"
#include "storage/Profile.h"

MailProgramChoice LookUpMailProgram() {
  std::string setting;
  CProfile().GetOrCreateString("Settings", "Mail Program", "", setting);
  return ChooseMailProgram(setting);
}

std::unique_ptr<ProgramMailer> MakeProgramMailer(QObject* context, std::function<MailProgramChoice()> lookUp,
                                                 IClock& clock, int sendTimeoutMs) {
  // Queued on context: Qt drops the call when context is destroyed first.
  PostToOwner post = [context](std::function<void()> call) {
    QMetaObject::invokeMethod(context, std::move(call), Qt::QueuedConnection);
  };
  return std::make_unique<ProgramMailer>(std::move(lookUp), clock, std::move(post), sendTimeoutMs);
}

QString LastMailText(const CTarget& target) {
  // Pending is tested first, so an earlier outcome is not shown while a new mail is on its way.
  if (target.m_bEmailPending) return "Last email: being sent";
  const MailOutcome& outcome = target.m_lastMail;
  // A time of zero stands for no outcome yet and gives an empty text.
  if (outcome.tTime == 0) return {};
  // The time is shown in the machine's local time zone.
  const QString when = QDateTime::fromSecsSinceEpoch(outcome.tTime).toString("yyyy-MM-dd hh:mm:ss");
  if (outcome.bSent) return "Last email: sent " + when;
  return "Last email: failed " + when + "\n" + QString::fromStdString(MailFailureReason(outcome));
}
