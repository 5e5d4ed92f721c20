#pragma once
// "Gap Check Scene": the frames of a scene whose images never arrived, proposed as add
// records of one frame each; the caller writes them and a "top" record.

#include "watcher/action_list_form.h"
#include "core/edit_record.h"

namespace starvane {


class TWatchGapCheck : public TWatchActionList {
    Q_OBJECT
public:
    static constexpr QSize kSize{380, 500};

    // Lists the scenes on the server (a modal wait) before the dialog is shown.
    explicit TWatchGapCheck(QueueWatcher &watcher, QWidget *parent = nullptr);

    // The records OK stands for: the proposal as edited, then "top" and the scene.
    QList<EditRecord> Records() const;

    // The scene's content names an archive: the records go to the offsite queue.
    bool SceneOffsite = false;

public slots:
    void FormCreate();
    void Button_GoClick() override;
    void OKClick() override;

private:
    void Verdict(const QString &line);
};

} // namespace starvane
