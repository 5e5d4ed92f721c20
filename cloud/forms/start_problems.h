#pragma once
// What both faces of the node (its window and the headless console) say of its settings at
// start, through the message seam: a watch folder that is not there is said, settings the
// node cannot run with are said as its problem.

class QWidget;

namespace starvane {

class RenderNode;

// False when the node cannot run with its settings (said, with the problems named).
bool SayStartProblems(const RenderNode &node, QWidget *parent = nullptr);

} // namespace starvane
