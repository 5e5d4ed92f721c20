#pragma once
// "Gap Check Scene": the frames of a scene whose images never arrived, shown as ranges with
// what was found; Requeue writes them as add records of one frame each and a "top" record. Of a segment scene
// its own tiles, or the whole frames assembled from all segments: those are only shown, as
// a missing whole frame does not say which segment's tile is missing.

#include "watcher/forms/action_list_form.h"
#include "core/edit_record.h"
#include "core/queue_kind.h"

namespace starvane {

class TWatchGapCheck : public TWatchActionList {
    Q_OBJECT
public:
    static constexpr QSize kSize{380, 500};

    // Lists the scenes on the server (a modal wait) before the dialog is shown.
    explicit TWatchGapCheck(QueueWatcher &watcher, QWidget *parent = nullptr);

    // The records Requeue stands for: an add record per missing frame, then "top" and the
    // scene.
    QList<EditRecord> Records() const;

    // The queue the records go to: offsite when the scene's content names an archive.
    Queue SceneQueue = Queue::Onsite;

public slots:
    void FormCreate();
    void Button_GoClick() override;
    void OKClick() override;

private:
    // The check's findings, in words, read-only; Requeue only when there are records.
    void Show(const QStringList &lines);

    QList<EditRecord> Proposed;
    QCheckBox *CheckBox_WholeFrames;
};

} // namespace starvane
