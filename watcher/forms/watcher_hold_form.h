#pragma once
// "Hold Scene" and "Release Scene": a scene queued (to hold) or held (to release) in the queue
// chosen; the caller turns OK into a hold or a release record.

#include "watcher/forms/scene_choice_form.h"
#include "core/edit_record.h"

namespace starvane {

class TWatchHold : public TWatchSceneChoice {
    Q_OBJECT
public:
    static constexpr int kHeight = 130;

    // kind is EditRecord::Kind::Hold or EditRecord::Kind::Release: it offers the scenes the
    // last pass showed queued, or held, in the queue chosen.
    TWatchHold(QueueWatcher &watcher, EditRecord::Kind kind, QWidget *parent = nullptr);

    // "hold" or "release", and the scene.
    QList<EditRecord> Record() const { return {EditRecord{Kind, SelectedScene(), {}, {}, {}, {}}}; }

private:
    EditRecord::Kind Kind;
};

} // namespace starvane
