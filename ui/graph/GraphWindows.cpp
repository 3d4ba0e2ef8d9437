/*
 * Opens a target's graph window, finds it again and copies one graph's view to others. The target
 * keeps a GraphWindowHandle in m_pGraphDlg, and GraphOf leads from it back to the dialog for both
 * OpenGraph and SynchronizeGraphs. The handle may outlast its window, so a target can have a
 * handle and still no graph.
 */
#include "ui/graph/GraphWindows.h"

#include <QPointer>

#include "engine/target/TargetList.h"
#include "ui/graph/GraphHost.h"

namespace {

// The target's hold on its graph window.  Destroying it disposes of the
// window; the window may have gone already (the application ending).
class GraphWindowHandle final : public ITargetGraph {
 public:
  explicit GraphWindowHandle(CGraphDlg* pDlg) : m_pDlg(pDlg) {}
  ~GraphWindowHandle() override {
    if (m_pDlg) m_pDlg->Dispose();
  }
  GraphWindowHandle(const GraphWindowHandle&) = delete;
  GraphWindowHandle& operator=(const GraphWindowHandle&) = delete;

  // QPointer becomes null when the dialog is deleted, so a leftover handle reports no tracking and
  // its other calls do nothing.
  bool IsTracking() const override { return m_pDlg && m_pDlg->IsTracking(); }
  void FollowNewest() override {
    if (m_pDlg) m_pDlg->FollowNewest();
  }
  void SetGroupRunning(bool bRunning) override {
    if (m_pDlg) m_pDlg->SetGroupRunning(bRunning);
  }
  CGraphDlg* Dialog() const { return m_pDlg.data(); }

 private:
  QPointer<CGraphDlg> m_pDlg;  // the window, until it is deleted
};

}  // namespace

CGraphDlg* GraphOf(const CTarget& target) {
  // The cast gives nullptr both for a target without a graph and for any other kind of
  // ITargetGraph.
  const auto* handle = dynamic_cast<const GraphWindowHandle*>(target.m_pGraphDlg.get());
  return handle != nullptr ? handle->Dialog() : nullptr;
}

CGraphDlg* OpenGraph(CTarget& target, bool bGroupRunning, IGraphHost& host, const GraphSeams& seams) {
  if (target.IsHistoryEmpty()) return nullptr;
  CGraphDlg* pDlg = GraphOf(target);
  if (pDlg == nullptr) {
    target.m_pGraphDlg.reset();  // a hold on a window that is gone
    pDlg = new CGraphDlg(target, bGroupRunning, host, seams);
    target.m_pGraphDlg = std::make_unique<GraphWindowHandle>(pDlg);
  }
  pDlg->show();
  host.GraphOpened();
  pDlg->raise();
  pDlg->activateWindow();
  return pDlg;
}

void SynchronizeGraphs(const TargetList& targets, const CTarget& source) {
  const CGraphDlg* pSource = GraphOf(source);
  if (pSource == nullptr) return;
  const int64_t tLeft = pSource->View().m_tLeft;
  const int64_t tRight = pSource->View().m_tRight;
  for (int i = 0; i < targets.m_nTargets; ++i) {
    if (!targets.IsValidIndex(i)) continue;
    const CTarget& target = targets[i];
    if (&target == &source) continue;
    CGraphDlg* pDlg = GraphOf(target);
    // Both ends of the view must lie within the target's history; one that starts a second too
    // late is left alone.
    if (pDlg != nullptr && pDlg->View().CoversView(tLeft, tRight)) pDlg->TakeView(tLeft, tRight);
  }
}
