#pragma once
// "Add Scene to Queue": a scene file already on the server, with its content, frames and
// groups; the caller turns OK into an add record.

#include "watcher/forms/scene_choice_form.h"
#include "core/edit_record.h"

class QLineEdit;

namespace starvane {

class TWatchAdd : public TWatchSceneChoice {
    Q_OBJECT
public:
    static constexpr int kHeight = 260;

    // Lists the scenes on the server (a modal wait) before the dialog is shown.
    explicit TWatchAdd(QueueWatcher &watcher, QWidget *parent = nullptr);

    // The record OK stands for: "add", the scene, then content, frames and groups trimmed.
    QList<EditRecord> Record() const;

public slots:
    void OKClick() override;

protected:
    void ShowSceneValues(const TWatchSceneInfo &info) override;

private:
    QLineEdit *ContentDir;
    QLineEdit *Groups;
    QLineEdit *FirstFrame;
    QLineEdit *LastFrame;
};

} // namespace starvane
