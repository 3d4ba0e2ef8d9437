#pragma once

class CTarget;
struct HistorySpan;

// What a graph window needs from the window that opens it (the main window).
class IGraphHost {
 public:
  // A graph window has just been opened or shown: the host clears its list's
  // selection (no target selected), then updates its buttons and refreshes
  // the list.
  virtual void GraphOpened() = 0;
  // A graph window has closed itself (Esc or its close box) through its
  // target's CloseGraph: the host gives its target list the keyboard focus.
  virtual void GraphClosed() = 0;
  // The user chose Synchronize in source's graph: the host calls
  // SynchronizeGraphs (ui/GraphWindows.h) with its group and source.
  virtual void SynchronizeRequested(const CTarget& source) = 0;
  // The user chose one of the Export History items in source's graph: the
  // host asks for a file and writes the history of span to it.
  virtual void ExportRequested(const CTarget& source, const HistorySpan& span) = 0;

 protected:
  ~IGraphHost() = default;
};
