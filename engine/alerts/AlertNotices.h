#pragma once

class CTarget;
struct MailOutcome;

// Where the scheduler tells the user, beside the sound and the e-mail, that
// a target has entered or left failure mode: the desktop's notifications in
// the window, nothing when the monitor runs without a desktop.  Called on
// the scheduler's thread once the target's state is complete.
class IAlertNotices {
 public:
  virtual void OnFailureModeEntered(const CTarget& target) = 0;
  virtual void OnFailureModeLeft(const CTarget& target) = 0;
  // The mail program is done with the target's failure e-mail (sent or
  // not; target.m_lastMail holds the outcome already).  Does nothing unless
  // overridden: the desktop's notices leave it to the list and the dialog.
  virtual void OnMailOutcome(const CTarget& /*target*/, const MailOutcome& /*outcome*/) {}

 protected:
  ~IAlertNotices() = default;
};

// No notices at all (no desktop, or notices switched off).
class NoAlertNotices final : public IAlertNotices {
 public:
  void OnFailureModeEntered(const CTarget& /*target*/) override {}
  void OnFailureModeLeft(const CTarget& /*target*/) override {}
};
