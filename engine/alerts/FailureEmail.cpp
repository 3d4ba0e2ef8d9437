#include "engine/alerts/FailureEmail.h"

#include <cmath>
#include <cstdio>

#include "engine/target/StoredText.h"

namespace {

// A stored text as the UTF-8 the message declares: files from other systems
// hold Windows-1252.
std::string OrNotDefined(const std::string& stored) {
  return stored.empty() ? std::string("(not defined)") : StoredTextToUtf8(stored);
}

// Labels padded to 17 characters, lines ended by CR LF.
std::string TargetLines(const CTarget& target) {
  return "IP Address:      " + target.m_strIpAddress + "\r\n" +
         "Description:     " + OrNotDefined(target.m_strDescription) + "\r\n" +
         "URL:             " + OrNotDefined(target.m_strUrl) + "\r\n";
}

// A figure of the quality window with one decimal; "(none)" when there is none.
std::string Milliseconds(double us) {
  if (us < 0) return "(none)";
  char text[48];
  std::snprintf(text, sizeof text, "%.1f ms", us / 1000);
  return text;
}

std::string Percent(double ratio) {
  if (std::isnan(ratio)) return "(none)";
  char text[48];
  std::snprintf(text, sizeof text, "%.1f %%", ratio * 100);
  return text;
}

}  // namespace

CMapiMessage ComposeFailureEmail(const CTarget& target) {
  CMapiMessage message;
  message.m_To.push_back(target.m_strEmail);
  message.m_strSubject = FAILURE_EMAIL_SUBJECT;
  message.m_strBody = TargetLines(target);
  return message;
}

CMapiMessage ComposeQualityEmail(const CTarget& target) {
  const CLinkQuality& q = target.m_quality;
  CMapiMessage message;
  message.m_To.push_back(target.m_strEmail);
  message.m_strSubject = QUALITY_EMAIL_SUBJECT;
  message.m_strBody = TargetLines(target) + "Loss:            " + Percent(q.LossRatio()) + "\r\n" +
                      "Round trip:      " + Milliseconds(q.MeanRttUs()) + "\r\n" +
                      "Jitter:          " + Milliseconds(q.JitterUs()) + "\r\n" +
                      "Window:          " + std::to_string(target.m_side.nQualityWindowS) + " s\r\n";
  return message;
}

bool IsMailAvailable(const std::string& mailProgram) {
  const CMapiMail mail(mailProgram);
  return mail.IsAvailable();
}
