/*
 * Looks for missing frames among a scene's images on the server and proposes add records to render
 * them again. Go lists the images, finds the gaps, then reads the scene's values to build the
 * records; each stage can end the check early with its own text. The proposal is the shared state:
 * OK is enabled and accepts while it holds records, and the caller then takes them from Records.
 */
#include "watcher/forms/watcher_gapcheck_form.h"

#include "core/naming.h"
#include "core/text.h"
#include "core/ui/form_helpers.h"
#include "core/ui/message_seam.h"
#include "watcher/engine/queue_watcher.h"
#include "watcher/engine/server_actions.h"
#include "watcher/engine/server_work.h"
#include "watcher/forms/wait_windows.h"

#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>
#include <QPushButton>

namespace starvane {

TWatchGapCheck::TWatchGapCheck(QueueWatcher &watcher, QWidget *parent)
    : TWatchActionList(QStringLiteral("Gap Check Scene"), kSize,
                       QStringLiteral("The following is a list of actions to be taken.\nPlease do not alter it unless you "
                                      "know what you are doing."),
                       watcher, parent)
{
    setObjectName(QStringLiteral("WatchGapCheck"));
    // The cast is unchecked, so the base dialog's top layout has to stay a QVBoxLayout.
    static_cast<QVBoxLayout *>(layout())->insertWidget(0, Named(new QLabel(QStringLiteral("Select A Scene"), this), "Label_SelectScene"));
    CheckBox_WholeFrames = AddSegmentOption(QStringLiteral("Whole Frames"), "CheckBox_WholeFrames");
    FormCreate();
}

void TWatchGapCheck::FormCreate()
{
    SceneQueue = Queue::Onsite;
    OK->setText(QStringLiteral("Requeue"));
    Memo_Listing->setReadOnly(true);
    OK->setEnabled(false);
    FillScenes();
}

void TWatchGapCheck::Show(const QStringList &lines)
{
    Memo_Listing->setPlainText(lines.join(u'\n'));
    // Proposed must be settled before this call, since it decides whether Requeue can be pressed.
    OK->setEnabled(!Proposed.isEmpty());
}

void TWatchGapCheck::Button_GoClick()
{
    SetWorking(true);
    // Dropped at the start, so that every early return below leaves nothing to requeue from a
    // previous check.
    Proposed.clear();
    Memo_Listing->clear();
    const QString scene = SelectedScene();
    const bool wholeFrames = CheckBox_WholeFrames->isChecked();
    TWatchFileLister lister(Watcher.Server(), this);
    lister.StartListing(Watcher.Server().ImagesFolder(scene));
    if (lister.exec() != QDialog::Accepted) {
        SetWorking(false);
        Show({QString::fromLatin1(kNoFramesFound)});
        return;
    }
    const GapCheck gaps = FindGaps(lister.Listed, scene, wholeFrames ? GapImages::WholeFrames : GapImages::OfTheScene);
    QStringList lines;
    // Images for frames 1, 2 and 5 read as 1 through 5. The text takes the ends of Found, so it
    // relies on ascending order.
    if (gaps.Found.size() >= 2)
        lines << QStringLiteral("Frame Range: %1 through %2").arg(gaps.Found.first()).arg(gaps.Found.last());
    else
        lines << (gaps.Found.isEmpty() ? QString::fromLatin1(kNoFramesFound) : QStringLiteral("Only one frame found:  ") + QString::number(gaps.Found.first()));
    if (gaps.Missing.isEmpty()) {
        SetWorking(false);
        Show(lines << QString::fromLatin1(kNoGapsDetected));
        return;
    }
    lines << QString::number(FrameCount(gaps.Missing)) + QStringLiteral(" frames were missing.") << RangeTexts(gaps.Missing);
    // Whole frames give a report without records, so Requeue stays disabled.
    if (wholeFrames) {
        SetWorking(false);
        Show(lines << QStringLiteral("Whole frames come from every segment: check each segment to requeue its tiles."));
        return;
    }
    TWatchSceneInfo info(Watcher.Server(), this);
    info.FetchScene(scene);
    // If this read is cancelled or fails, the gaps are still shown but nothing is proposed.
    if (info.exec() == QDialog::Accepted) {
        Proposed = AddRecords(scene, info.SceneContent, info.SceneGroups, gaps.Missing);
        SceneQueue = info.SceneQueue;
        lines << QStringLiteral("Requeue puts them first in the %1 queue.").arg(QueueName(SceneQueue));
    }
    // Show follows SetWorking on every path, so the state it gives OK is the one that stays.
    SetWorking(false);
    Show(lines);
}

void TWatchGapCheck::OKClick()
{
    done(Proposed.isEmpty() ? QDialog::Rejected : QDialog::Accepted);
}

QList<EditRecord> TWatchGapCheck::Records() const
{
    // Works on a copy, so repeated calls do not grow Proposed. Two adds give three records, the
    // top record last, after the adds it is to move.
    return QList<EditRecord>(Proposed) << EditRecord::Top(SelectedScene());
}

} // namespace starvane
