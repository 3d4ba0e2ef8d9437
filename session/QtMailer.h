#pragma once

#include <QString>
#include <functional>
#include <memory>

#include "engine/Clock.h"
#include "engine/alerts/MapiMail.h"
#include "engine/alerts/ProgramMailer.h"

class CTarget;
class QObject;

// The mail program that the "Mail Program" setting (section "Settings")
// leads to now (see ChooseMailProgram); the setting is created empty when
// it is missing.  Read anew on every call.
MailProgramChoice LookUpMailProgram();

// A mailer whose outcomes come back on context's thread, queued on its event
// loop; an outcome that arrives after context has gone is dropped.  The
// mailer must not outlive context.
std::unique_ptr<ProgramMailer> MakeProgramMailer(QObject* context, std::function<MailProgramChoice()> lookUp,
                                                 IClock& clock, int sendTimeoutMs = MAIL_SEND_TIMEOUT_MS);

// How the target's last e-mail of this run went, for its row's tooltip and
// its properties dialog: "Last email: sent 2024-05-01 14:03:07", "Last
// email: failed 2024-05-01 14:03:07" and the reason on a second line, or
// "Last email: being sent"; "" before its first e-mail.
QString LastMailText(const CTarget& target);
