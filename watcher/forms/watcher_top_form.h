#pragma once
// "Top Scene": a scene queued in the queue chosen; the caller turns OK into a top record.

#include "watcher/forms/scene_choice_form.h"
#include "core/edit_record.h"

namespace starvane {

class TWatchTop : public TWatchSceneChoice {
    Q_OBJECT
public:
    static constexpr int kHeight = 130;

    // Offers the scenes the last pass showed queued in the queue chosen.
    explicit TWatchTop(QueueWatcher &watcher, QWidget *parent = nullptr);

    // "top" and the scene.
    QList<EditRecord> Record() const { return {EditRecord::Top(SelectedScene())}; }
};

} // namespace starvane
