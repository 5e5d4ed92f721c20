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
          QuitWhenFinished(node.QuitWhenFinished), WorkingFolder(node.WorkingFolder),
          Timer_NewScene(node.Timer_NewScene), IdleTimer_AutoLaunch(node.IdleTimer_AutoLaunch)
    {
    }
    TOru_Settings &Settings;
    TLWScreamer &Screamer;
    TOru_FM &Fm;
    TLWScene &Scene;
    bool &QuitWhenFinished;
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
