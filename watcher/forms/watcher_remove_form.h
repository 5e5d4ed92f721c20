#pragma once
// "Remove Scene": a scene file on the server; the caller turns OK into a remove record.

#include "watcher/forms/scene_choice_form.h"
#include "core/edit_record.h"

namespace starvane {

class TWatchRemove : public TWatchSceneChoice {
    Q_OBJECT
public:
    static constexpr int kHeight = 130;

    // Lists the scenes on the server (a modal wait) before the dialog is shown.
    explicit TWatchRemove(QueueWatcher &watcher, QWidget *parent = nullptr);

    // "remove" and the scene.
    QList<EditRecord> Record() const { return {EditRecord::Remove(SelectedScene())}; }
};

} // namespace starvane
