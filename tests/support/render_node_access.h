#pragma once
// A test's hold on a render node's parts: its settings to prepare, its renderer, transfer
// queue and scene job to look at or stage, and its timers. Faces never use it.

#include "cloud/engine/render_node.h"
#include "cloud/engine/scene_job.h"
#include "cloud/engine/screamer_control.h"
#include "core/transfer_queue.h"

namespace starvane {

struct RenderNodeTestAccess {
    explicit RenderNodeTestAccess(RenderNode &node)
        : Settings(*node.Settings), Screamer(*node.Screamer), Fm(*node.Fm), Scene(*node.Scene),
          Phase(node.Now), WorkingFolder(node.WorkingFolder),
          Timer_NewScene(node.Timer_NewScene), IdleTimer_AutoLaunch(node.IdleTimer_AutoLaunch)
    {
    }
    TOru_Settings &Settings;
    TLWScreamer &Screamer;
    TOru_FM &Fm;
    TLWScene &Scene;
    RenderNode::Phase &Phase;
    // As a quit asked for leaves it, without the winding down that follows the ask.
    void SetQuitting(bool quitting) { Phase = quitting ? RenderNode::Phase::WindingDown : RenderNode::Phase::Running; }
    bool Quitting() const { return Phase != RenderNode::Phase::Running; }
    QString &WorkingFolder;
    QTimer &Timer_NewScene;
    QTimer &IdleTimer_AutoLaunch;
};

namespace test {
inline RenderNodeTestAccess Inside(RenderNode &node)
{
    return RenderNodeTestAccess(node);
}
} // namespace test

} // namespace starvane
