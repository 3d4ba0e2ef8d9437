#pragma once

#include <QIcon>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "engine/target/TargetList.h"

class QMenu;
class QSystemTrayIcon;

#include "engine/target/TargetStatus.h"

// What the tray icon tells: monitoring stopped, running with every target
// well, or running with some targets on a poor link or in failure mode.
struct TrayState {
  bool bRunning = false;
  int nMonitored = 0;       // enabled targets, while running
  QStringList failedNames;  // display names of the enabled targets in failure mode, in list order
  // The answering targets on a poor link, critical ones first, each as
  // "Barn: Critical 610.0 ms"; in list order within each level.
  QStringList poorLinks;
  int nCritical = 0;  // of poorLinks, those at the critical level

  // The heaviest state of the monitored targets: what the picture shows.
  TargetStatus Worst() const;

  bool operator==(const TrayState& other) const = default;
};

TrayState TrayStateOf(const TargetList& targets, bool bRunning);
// The picture, drawn here: a grey disc with a bar (stopped), a green disc
// with a tick (all well), an amber disc with "!" (a link at the warning
// level), an orange one with "!!" (critical), a red disc with the number
// of failed targets.  Failed wins over critical, critical over warning.
QIcon TrayPicture(const TrayState& state);
// "Quillmere: monitoring stopped", "Quillmere: all 3 targets answer",
// "Quillmere: all 3 targets answer, 1 of them poorly", "Quillmere: 2 of 3
// targets failed", each followed by a line per failed target and a line
// per poor link.
QString TrayToolTip(const TrayState& state);

// The icon in the desktop's system tray, shown only where there is a tray
// and while it is wanted.  Clicking it, or Show in its menu, runs show.
class TrayIcon final : public QObject {
  Q_OBJECT

 public:
  TrayIcon(std::function<void()> show, std::function<void()> quit, QObject* parent = nullptr);
  ~TrayIcon() override;

  // Shows or hides the icon (only where the desktop has a tray).
  void SetWanted(bool bWanted);
  bool IsShown() const;
  // Brings the picture and the tooltip up to date; draws only on a change.
  void Update(const TrayState& state);
  QMenu* Menu() const { return m_pMenu.get(); }
  // What the icon shows (or would, where there is no tray).
  const TrayState& State() const { return m_state; }

 private:
  std::function<void()> m_show;
  std::unique_ptr<QMenu> m_pMenu;
  QSystemTrayIcon* m_pIcon = nullptr;  // none where the desktop has no tray
  bool m_bWanted = false;
  bool m_bDrawn = false;  // m_state is what the icon shows
  TrayState m_state;
};
