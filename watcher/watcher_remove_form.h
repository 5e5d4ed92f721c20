#pragma once
// "Remove Scene": a scene file on the server; the caller turns OK into a remove record.

#include "watcher/scene_choice_form.h"

namespace starvane {

class TWatchRemove : public TWatchSceneChoice {
    Q_OBJECT
public:
    static constexpr int kHeight = 130;

    // Lists the scenes on the server (a modal wait) before the dialog is shown.
    explicit TWatchRemove(QueueWatcher &watcher, QWidget *parent = nullptr);

    // "remove" and the scene.
    QStringList Record() const { return {QStringLiteral("remove"), SelectedScene()}; }
};

} // namespace starvane
