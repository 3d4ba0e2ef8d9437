#pragma once

#include "ui/graph/GraphDlg.h"

class CTarget;
class IGraphHost;
struct TargetList;

// Opening, finding and synchronising the graph windows of a group's targets.
//
// A target owns its graph window through m_pGraphDlg from OpenGraph until
// its CloseGraph, which hides the window and frees it (at once, or right
// after the window's own handler returns when the close began there, as it
// does for Esc and the close box).  After a CloseGraph that it started
// itself (Remove, Clear History, releasing the group) the main window gives
// its target list the focus; after one that the window started, the window
// asks for that through IGraphHost::GraphClosed.

// The main window's Graph button: creates the target's graph window, or shows
// the one already open with its view unchanged, then tells the host
// (GraphOpened) and brings the window to the top.  bGroupRunning says whether
// the group runs (a new window enables Track by it).  An empty history gets
// no window: the answer is then nullptr.
CGraphDlg* OpenGraph(CTarget& target, bool bGroupRunning, IGraphHost& host, const GraphSeams& seams = {});

// The target's open graph window, or nullptr.
CGraphDlg* GraphOf(const CTarget& target);

// Synchronize: every other target of the group with an open graph whose
// history covers the view of source's graph (oldest <= left, newest >= right)
// takes that view; a tracking one stops tracking first.  Graphs whose history
// does not cover it, and source's own graph, stay as they are.
void SynchronizeGraphs(const TargetList& targets, const CTarget& source);
