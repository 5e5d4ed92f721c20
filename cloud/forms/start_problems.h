#pragma once
// What both faces of the node (its window and the headless console) say of its settings at
// start, through the message seam: settings the node cannot run with are said as its
// problem. The watch folder is the watcher's, which says of it itself.

class QWidget;

namespace starvane {

class RenderNode;

// False when the node cannot run with its settings (said, with the problems named).
bool SayStartProblems(const RenderNode &node, QWidget *parent = nullptr);

} // namespace starvane
