#pragma once
// "Remove Scene": a scene queued in the queue chosen; the caller turns OK into a remove
// record.

#include "watcher/forms/scene_choice_form.h"
#include "core/edit_record.h"

namespace starvane {

class TWatchRemove : public TWatchSceneChoice {
    Q_OBJECT
public:
    static constexpr int kHeight = 130;

    // Offers the scenes the last pass showed queued in the queue chosen.
    explicit TWatchRemove(QueueWatcher &watcher, QWidget *parent = nullptr);

    // "remove" and the scene.
    QList<EditRecord> Record() const { return {EditRecord::Remove(SelectedScene())}; }
};

} // namespace starvane
