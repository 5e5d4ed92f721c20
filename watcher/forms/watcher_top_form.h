#pragma once
// "Top Scene": a scene file on the server; the caller turns OK into a top record.

#include "watcher/forms/scene_choice_form.h"
#include "core/edit_record.h"

namespace starvane {

class TWatchTop : public TWatchSceneChoice {
    Q_OBJECT
public:
    static constexpr int kHeight = 130;

    // Lists the scenes on the server (a modal wait) before the dialog is shown.
    explicit TWatchTop(QueueWatcher &watcher, QWidget *parent = nullptr);

    // "top" and the scene.
    QList<EditRecord> Record() const { return {EditRecord::Top(SelectedScene())}; }
};

} // namespace starvane
