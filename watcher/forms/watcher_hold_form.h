#pragma once
// "Hold Scene" and "Release Scene": a scene file on the server; the caller turns OK into a
// hold or a release record.

#include "watcher/forms/scene_choice_form.h"
#include "core/edit_record.h"

namespace starvane {

class TWatchHold : public TWatchSceneChoice {
    Q_OBJECT
public:
    static constexpr int kHeight = 130;

    // kind is EditRecord::Kind::Hold or EditRecord::Kind::Release. Lists the scenes on the
    // server (a modal wait) before the dialog is shown.
    TWatchHold(QueueWatcher &watcher, EditRecord::Kind kind, QWidget *parent = nullptr);

    // "hold" or "release", and the scene.
    QList<EditRecord> Record() const { return {EditRecord{Kind, SelectedScene(), {}, {}, {}, {}}}; }

private:
    EditRecord::Kind Kind;
};

} // namespace starvane
