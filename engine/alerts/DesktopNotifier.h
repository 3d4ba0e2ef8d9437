#pragma once

#include <cstdint>
#include <functional>
#include <string>

// One desktop notification, as the engine words it.
struct DesktopNotice {
  std::string strSummary;    // one line
  std::string strBody;       // plain text, lines separated by '\n'
  uint32_t nReplacesId = 0;  // the shown notification to update in place; 0 for a new one
  int nExpireMs = 0;         // how long it stays: 0 until the user dismisses it
  bool bCritical = false;    // a failure: servers keep such notifications in sight
  // What kind of event it tells, as the notification hint "category" names
  // it ("network.error", "network"); "" for none.
  std::string strCategory;
};

// The desktop's notification service.  Notify returns at once; shown runs
// later on the caller's thread with the id the service gave the
// notification, or is dropped when nothing could be shown.  The activation
// handler runs when the user clicks a notification that this program showed.
class IDesktopNotifier {
 public:
  virtual ~IDesktopNotifier() = default;
  virtual void Notify(const DesktopNotice& notice, std::function<void(uint32_t nId)> shown) = 0;
  virtual void SetActivationHandler(std::function<void(uint32_t nId)> activated) = 0;
  // Takes the notification with this id off the desktop; returns at once.
  // A service that cannot close notifications leaves it (the default).
  virtual void Close(uint32_t /*nId*/) {}
};
