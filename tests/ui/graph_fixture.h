#pragma once

// Shared pieces of the graph window tests: a recording host, a scripted
// colour dialog, a menu runner that reads the popup instead of showing it,
// a private settings store and targets with a generated history.

#include <QAction>
#include <QMap>
#include <QMenu>
#include <QSettings>
#include <deque>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "engine/export/HistoryCsv.h"
#include "engine/target/Target.h"
#include "engine/target/TargetList.h"
#include "tests/support/FakeClock.h"
#include "tests/support/ScratchFolder.h"
#include "ui/graph/GraphColorChooser.h"
#include "ui/graph/GraphHost.h"
#include "ui/graph/GraphWindows.h"

// Seconds of the test histories: T0 is a round hour.
constexpr int32_t T0 = 1700002800;
constexpr int32_t HOUR = 3600;

// Records what the graph windows ask of the main window; Synchronize runs the
// real SynchronizeGraphs over the test's group.
class FakeGraphHost final : public IGraphHost {
 public:
  void GraphOpened() override { ++m_nOpened; }
  void GraphClosed() override { ++m_nClosed; }
  void SynchronizeRequested(const CTarget& source) override {
    ++m_nSynchronize;
    if (m_pTargets != nullptr) SynchronizeGraphs(*m_pTargets, source);
  }
  void ExportRequested(const CTarget& source, const HistorySpan& span) override {
    m_exports.push_back({&source, span});
  }

  const TargetList* m_pTargets = nullptr;
  int m_nOpened = 0;
  int m_nClosed = 0;
  int m_nSynchronize = 0;
  struct Export {
    const CTarget* pSource;
    HistorySpan span;
  };
  std::vector<Export> m_exports;  // every export asked for, in order
};

// Answers the colour dialog from a script: a colour confirms, nullopt cancels.
class FakeColorChooser final : public IGraphColorChooser {
 public:
  bool ChooseColor(uint32_t crInitial, uint32_t& crChosen) override {
    m_initials.push_back(crInitial);
    if (m_answers.empty() || !m_answers.front()) {
      if (!m_answers.empty()) m_answers.pop_front();
      return false;
    }
    crChosen = *m_answers.front();
    m_answers.pop_front();
    return true;
  }

  std::deque<std::optional<uint32_t>> m_answers;
  std::vector<uint32_t> m_initials;
};

// Stands in for QMenu::exec: notes where the menu would open, which items
// are enabled ("Recall View/B"; a greyed submenu greys its items) and which
// checkable items are ticked, and picks the item named in m_choose.
class MenuSpy {
 public:
  QAction* Run(QMenu& menu, const QPoint& at) {
    m_at = at;
    m_enabled.clear();
    m_checked.clear();
    QAction* pick = nullptr;
    Walk(menu, QString(), true, pick);
    ++m_nShown;
    return pick;
  }
  bool Enabled(const QString& path) const { return m_enabled.value(path, false); }

  QPoint m_at;
  QMap<QString, bool> m_enabled;
  QMap<QString, bool> m_checked;  // the checkable items only
  QString m_choose;
  int m_nShown = 0;

 private:
  void Walk(QMenu& menu, const QString& prefix, bool bParentEnabled, QAction*& pick) {
    for (QAction* action : menu.actions()) {
      if (action->isSeparator()) continue;
      const QString path = prefix + action->text();
      const bool bEnabled = bParentEnabled && action->isEnabled();
      if (action->menu() != nullptr) {
        Walk(*action->menu(), path + "/", bEnabled, pick);
      } else {
        m_enabled[path] = bEnabled;
        if (action->isCheckable()) m_checked[path] = action->isChecked();
        if (path == m_choose) pick = action;
      }
    }
  }
};

// Points the settings store at a folder of the test's own.
class PrivateSettings {
 public:
  PrivateSettings() {
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(m_dir.Path()));
  }
  static QSettings Store() {
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, "Norvex", "QUILLMERE");
  }
  static void Clear() { Store().clear(); }

 private:
  ScratchFolder m_dir{"settings"};
};

// A target of clock whose history holds one entry per `step` seconds from
// tFirst to tLast: good pings of 20 ms, with Run at the start.
inline std::unique_ptr<CTarget> TargetWithHistory(const IClock& clock, int32_t tFirst, int32_t tLast,
                                                  int32_t step = 10, const char* pszName = "Access point") {
  auto target = std::make_unique<CTarget>(clock);
  target->m_strDescription = pszName;
  target->m_history[0] = {EVENT_RUN, tFirst, 0};
  int32_t pos = 1;
  for (int32_t t = tFirst; t <= tLast && pos < HISTORY_SIZE; t += step)
    target->m_history[static_cast<size_t>(pos++)] = {EVENT_GOOD_PING, t, 20};
  if (target->m_history[static_cast<size_t>(pos - 1)].tTime != tLast)
    target->m_history[static_cast<size_t>(pos++)] = {EVENT_GOOD_PING, tLast, 20};
  target->m_nHistoryPos = pos;
  return target;
}

// Made-up histories of three kinds of link, for looking at the round-trip
// band: a ping every `step` seconds from tFirst, `count` entries after a
// Run, each good ping with its microseconds beside it.
enum class LinkKind {
  lan,      // a switch next door: 150 to 700 us, a rare spike of a few ms
  lossy,    // 20 to 30 ms, losing from nothing to everything by the hour
  jittery,  // a radio link: mostly 5 to 20 ms, often up to 80, at times 300
};

inline std::unique_ptr<CTarget> LinkHistory(const IClock& clock, LinkKind kind, int32_t tFirst, int count,
                                            int32_t step = 10) {
  auto target = std::make_unique<CTarget>(clock);
  static const char* const NAMES[] = {"Switch on the LAN", "Lossy link", "Radio link"};
  target->m_strDescription = NAMES[static_cast<int>(kind)];
  std::mt19937 random(11 + static_cast<unsigned>(kind));
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  // Loss by the hour on the lossy link: none, then more and more, an
  // outage, and back.
  static const double LOSS_BY_HOUR[] = {0.0, 0.0, 0.03, 0.08, 0.13, 0.2, 0.35, 0.7, 1.0, 0.0, 0.05, 0.0};
  const int nEntries = std::min(count, HISTORY_SIZE - 1);
  target->m_history[0] = {EVENT_RUN, tFirst, 0};
  for (int k = 1; k <= nEntries; ++k) {
    const int32_t t = tFirst + k * step;
    const double roll = unit(random);
    double lossShare = 0.0;
    double us = 0.0;
    switch (kind) {
      case LinkKind::lan:
        lossShare = 0.0005;
        us = 150 + 550 * unit(random) * unit(random);
        if (roll < 0.004) us = 2000 + 4000 * unit(random);
        break;
      case LinkKind::lossy:
        lossShare = LOSS_BY_HOUR[(k * step / HOUR) % std::size(LOSS_BY_HOUR)];
        us = 20000 + 10000 * unit(random);
        break;
      case LinkKind::jittery: {
        lossShare = 0.01;
        // Calm and stormy stretches of a few hours each.
        const bool bStorm = ((k * step) / (3 * HOUR)) % 2 == 1;
        const double tail = unit(random);
        us = 5000 + 15000 * unit(random);
        if (tail < (bStorm ? 0.45 : 0.1)) us = 20000 + 60000 * unit(random);
        if (tail < (bStorm ? 0.1 : 0.01)) us = 80000 + 220000 * unit(random);
        break;
      }
    }
    HistoryEntry& entry = target->m_history[static_cast<size_t>(k)];
    if (unit(random) < lossShare) {
      entry = {EVENT_BAD_PING, t, 1};
    } else {
      entry = {EVENT_GOOD_PING, t, static_cast<uint16_t>(us / 1000)};
      target->m_historyUs[static_cast<size_t>(k)] = static_cast<uint32_t>(us);
    }
  }
  target->m_nHistoryPos = nEntries + 1;
  return target;
}
