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
    static_cast<QVBoxLayout *>(layout())->insertWidget(0, Named(new QLabel(QStringLiteral("Select A Scene"), this), "Label_SelectScene"));
    CheckBox_WholeFrames = AddSegmentOption(QStringLiteral("Whole Frames"), "CheckBox_WholeFrames");
    FormCreate();
}

void TWatchGapCheck::FormCreate()
{
    SceneQueue = Queue::Onsite;
    if (FillScenes())
        return;
    OK->setEnabled(false);
    Memo_Listing->setReadOnly(true);
}

void TWatchGapCheck::Verdict(const QString &line)
{
    Memo_Listing->setPlainText(line);
    Memo_Listing->setReadOnly(true);
}

void TWatchGapCheck::Button_GoClick()
{
    SetWorking(true);
    Memo_Listing->setReadOnly(false);
    Memo_Listing->clear();
    const QString scene = SelectedScene();
    CheckedWholeFrames = CheckBox_WholeFrames->isChecked();
    TWatchFileLister lister(Watcher.Server(), this);
    lister.StartListing(Watcher.Server().ImagesFolder(scene));
    if (lister.exec() != QDialog::Accepted) {
        Verdict(QString::fromLatin1(kNoFramesFound));
        SetWorking(false);
        return;
    }
    const GapCheck gaps = FindGaps(lister.Listed, scene, CheckedWholeFrames ? GapImages::WholeFrames : GapImages::OfTheScene);
    Memo_Listing->setPlainText(FrameNumbers(gaps.Found).join(u'\n'));
    if (gaps.Found.size() >= 2)
        Prompt().Ask(this, MessageKind::Information, QStringLiteral("Starvane: Watcher"),
                     QStringLiteral("Frame Range: %1 through %2").arg(gaps.Found.first()).arg(gaps.Found.last()),
                     MessageButtons::Ok);
    else
        Prompt().Ask(this, MessageKind::Information, QStringLiteral("Starvane: Watcher"),
                     gaps.Found.isEmpty() ? QString::fromLatin1(kNoFramesFound)
                                          : QStringLiteral("Only one frame found:  ") + QString::number(gaps.Found.first()),
                     MessageButtons::Ok);
    const QStringList missing = RangeTexts(gaps.Missing);
    if (missing.isEmpty()) {
        Verdict((QStringList{QString::fromLatin1(kNoGapsDetected)} + FrameNumbers(gaps.Found)).join(u'\n'));
        SetWorking(false);
        return;
    }
    Memo_Listing->setPlainText(missing.join(u'\n'));
    Prompt().Ask(this, MessageKind::Information, QStringLiteral("Info"),
                 QString::number(FrameCount(gaps.Missing)) + QStringLiteral(" frames were missing."), MessageButtons::Ok);
    if (CheckedWholeFrames) {
        Verdict(missing.join(u'\n'));
        SetWorking(false);
        return;
    }
    TWatchSceneInfo info(Watcher.Server(), this);
    info.FetchScene(scene);
    if (info.exec() == QDialog::Accepted) {
        Memo_Listing->setPlainText(RecordLines(AddRecords(scene, info.SceneContent, info.SceneGroups, gaps.Missing)).join(u'\n'));
        SceneQueue = info.SceneQueue;
    }
    SetWorking(false);
}

void TWatchGapCheck::OKClick()
{
    const QString first = ActionLines().value(0);
    if (CheckedWholeFrames || first == QString::fromLatin1(kNoFramesFound) || first == QString::fromLatin1(kNoGapsDetected))
        reject();
    else
        accept();
}

QList<EditRecord> TWatchGapCheck::Records() const
{
    // The lines as the user left them, read once; lines that are no record are left out, as
    // a pass would skip them.
    return ReadRecords(ActionLines()) << EditRecord::Top(SelectedScene());
}

} // namespace starvane
