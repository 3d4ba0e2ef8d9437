/*
 * Turns a target's state and its link quality figures into the words, marks, colours and sentences
 * shown to the user. The functions keep no state of their own: the caller works out the status
 * once and passes it to each, so that the pieces agree. QualityCellText and StatusSentence add the
 * deciding figure to the state, while the window and mail texts read the target directly.
 */
#include "ui/main/TargetStatusLook.h"

#include <QDateTime>
#include <QStringList>

#include "engine/target/Target.h"

namespace {

const QColor FAILED_BACKGROUND(0xc6, 0x28, 0x28);
const QColor FAILED_TEXT(Qt::white);
const QColor CRITICAL_BACKGROUND(0xfb, 0x8c, 0x00);
const QColor WARNING_BACKGROUND(0xff, 0xd5, 0x4f);
const QColor DEGRADED_TEXT(0x21, 0x21, 0x21);

QString TimeText(int32_t wallSeconds) {
  return QDateTime::fromSecsSinceEpoch(wallSeconds).toString("yyyy-MM-dd hh:mm:ss");
}

QString LevelWord(QualityLevel level) {
  switch (level) {
    case QualityLevel::critical: return "Critical";
    case QualityLevel::warning: return "Warning";
    default: return "OK";
  }
}

// The figure that decides the level, chosen with the target's own settings in m_side. Both callers
// test for an empty text before they put a separator in front of it.
QString Figure(const CTarget& t) {
  return QString::fromStdString(QualityFigureText(t.m_quality, DecidingFigure(t.m_quality, t.m_side)));
}

QString Ms(double us) { return QString::fromStdString(MillisecondsText(us)); }

}  // namespace

QString StatusWord(TargetStatus status) {
  switch (status) {
    case TargetStatus::ok: return "OK";
    case TargetStatus::warning: return "Warning";
    case TargetStatus::critical: return "Critical";
    case TargetStatus::failed: return "FAIL";
    default: return "---";
  }
}

StatusColors StatusColorsOf(TargetStatus status) {
  switch (status) {
    case TargetStatus::failed: return {FAILED_BACKGROUND, FAILED_TEXT};
    case TargetStatus::critical: return {CRITICAL_BACKGROUND, DEGRADED_TEXT};
    case TargetStatus::warning: return {WARNING_BACKGROUND, DEGRADED_TEXT};
    // Ok and notMonitored get two invalid colours, which callers detect with isValid.
    default: return {};
  }
}

// Must name the same states as StatusMark: the list puts the mark and a space before the figure
// wherever this is true, so a state without a mark would leave a stray space.
bool IsMarked(TargetStatus status) {
  return status == TargetStatus::warning || status == TargetStatus::critical ||
         status == TargetStatus::failed;
}

QString StatusMark(TargetStatus status) {
  switch (status) {
    case TargetStatus::failed: return QString::fromUtf8("\u2715");
    case TargetStatus::critical: return "!!";
    case TargetStatus::warning: return "!";
    default: return {};
  }
}

QString QualityCellText(const CTarget& target, TargetStatus status) {
  // These two states show the word alone, even if the window still holds a figure.
  if (status == TargetStatus::notMonitored || status == TargetStatus::failed) return StatusWord(status);
  const QString figure = Figure(target);
  return figure.isEmpty() ? StatusWord(status) : StatusWord(status) + ' ' + figure;
}

QString StatusSentence(const CTarget& target, TargetStatus status) {
  switch (status) {
    case TargetStatus::notMonitored: return "not monitored";
    case TargetStatus::ok: return "answers";
    case TargetStatus::failed: return "failed since " + TimeText(target.m_tFailModeSince);
    // Warning and critical both land here; whatever is not critical is worded as a warning.
    default: {
      const QString figure = Figure(target);
      const QString level = status == TargetStatus::critical ? "critical" : "warning";
      return "link quality " + level + (figure.isEmpty() ? QString() : ", " + figure);
    }
  }
}

QString QualityWindowText(const CTarget& target) {
  const CLinkQuality& q = target.m_quality;
  if (q.PingCount() == 0) return {};
  // The stored setting is brought within the limits first, so the text names a window length that
  // lies inside them.
  const int windowS = QUALITY_WINDOW_LIMITS.Clamp(target.m_side.nQualityWindowS);
  QStringList lines;
  const QString over = QString("over the last %1 s").arg(windowS);
  // Below MIN_PINGS the line tells the progress instead of a level. The loss and round trip lines
  // below do not depend on this and can appear already.
  if (q.PingCount() < CLinkQuality::MIN_PINGS) {
    lines << QString("Link quality: judged from %1 pings on, %2 so far")
                 .arg(CLinkQuality::MIN_PINGS)
                 .arg(q.PingCount());
  } else {
    lines << "Link quality " + over + ": " + LevelWord(q.Level());
  }
  if (q.PacketsSent() > 0) {
    lines << QString("Loss: %1 (%2 of %3 echo requests)")
                 .arg(QString::fromStdString(PercentText(q.LossRatio())))
                 .arg(q.PacketsLost())
                 .arg(q.PacketsSent());
  }
  // When no echo was answered there are no round trips to sum up, so these lines are left out and
  // only the loss is told.
  if (q.RttCount() > 0) {
    lines << "Round trip: mean " + Ms(q.MeanRttUs()) + ", median " + Ms(double(q.PercentileUs(50))) +
                 ", 95th percentile " + Ms(double(q.PercentileUs(95)));
    // A negative jitter means that there is no value yet.
    const QString jitter = q.JitterUs() < 0 ? QString("none yet") : Ms(q.JitterUs());
    lines << "Jitter: " + jitter + ", standard deviation " + Ms(q.MdevUs());
  }
  return lines.join('\n');
}

QString QualityMailText(const CTarget& target) {
  // Comes first, so a mail under way hides the outcome of the one before it.
  if (target.m_bQualityMailPending) return "Critical quality email: being sent";
  const MailOutcome& outcome = target.m_lastQualityMail;
  // A time of 0 marks that no outcome has been recorded.
  if (outcome.tTime == 0) return {};
  if (outcome.bSent) return "Critical quality email: sent " + TimeText(outcome.tTime);
  return "Critical quality email: failed " + TimeText(outcome.tTime) + "\n" +
         QString::fromStdString(MailFailureReason(outcome));
}
