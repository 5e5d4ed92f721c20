#pragma once
// A test's hold on the renderer's controller: its batch mode, its texts and its process, to
// look at or stage. The node reads it through its own calls only.

#include "cloud/engine/screamer_control.h"

namespace starvane {

struct ScreamerTestAccess {
    explicit ScreamerTestAccess(TLWScreamer &screamer)
        : Status(screamer.Status), Event(screamer.Event), State(screamer.State), Process(*screamer.Process),
          QuitRequested(screamer.QuitRequested), WorkDir(screamer.WorkDir), LoadedScene(screamer.LoadedScene),
          FirstFrame(screamer.FirstFrame)
    {
    }
    QString &Status;
    ScreamerEvent &Event;
    ScreamerState &State;
    // The process of the latest launch: a launch makes a new one.
    QProcess &Process;
    bool &QuitRequested;
    QString &WorkDir;
    QString &LoadedScene;
    QString &FirstFrame;
};

namespace test {
inline ScreamerTestAccess Inside(TLWScreamer &screamer)
{
    return ScreamerTestAccess(screamer);
}
} // namespace test

} // namespace starvane
