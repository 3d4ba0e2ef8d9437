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

// What the tray icon tells: monitoring stopped, running with every target
// well, or running with some targets in failure mode.
struct TrayState {
  bool bRunning = false;
  int nMonitored = 0;       // enabled targets, while running
  QStringList failedNames;  // display names of the enabled targets in failure mode, in list order
  // Where their alerts stand, one entry per failed name ("unreachable, ack";
  // "" for nothing), and the other targets whose alerts are held or that
  // flap ("Tower: muted").
  QStringList failedMarks;
  QStringList heldLines;

  bool operator==(const TrayState& other) const {
    return bRunning == other.bRunning && nMonitored == other.nMonitored && failedNames == other.failedNames &&
           failedMarks == other.failedMarks && heldLines == other.heldLines;
  }
};

TrayState TrayStateOf(const TargetList& targets, bool bRunning);
// The picture, drawn here: a grey disc with a bar (stopped), a green disc
// with a tick (all well), a red disc with the number of failed targets.
QIcon TrayPicture(const TrayState& state);
// "Quillmere: monitoring stopped", "Quillmere: all 3 targets answer",
// "Quillmere: 2 of 3 targets failed" and a line per failed target; then a
// line for each target that is unreachable or whose alerts are held.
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

 private:
  std::function<void()> m_show;
  std::unique_ptr<QMenu> m_pMenu;
  QSystemTrayIcon* m_pIcon = nullptr;  // none where the desktop has no tray
  bool m_bWanted = false;
  bool m_bDrawn = false;  // m_state is what the icon shows
  TrayState m_state;
};
