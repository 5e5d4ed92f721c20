/*
 * Collects the values for one add record: the scene comes from the base dialog's list, the rest
 * from four text fields that Get Info can fill and the user can edit. OK checks both frame fields
 * and keeps the dialog open until they pass; the caller then asks for the record.
 */
#include "watcher/forms/watcher_add_form.h"

#include "core/naming.h"
#include "core/text.h"
#include "core/ui/form_helpers.h"
#include "core/ui/message_seam.h"
#include "watcher/forms/wait_windows.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QComboBox>

namespace starvane {

TWatchAdd::TWatchAdd(QueueWatcher &watcher, QWidget *parent)
    : TWatchSceneChoice(QStringLiteral("Add Scene to Queue"), kHeight, watcher, parent)
{
    setObjectName(QStringLiteral("WatchAdd"));
    auto *form = new QFormLayout;
    const auto field = [&](const char *labelName, const char *caption, const char *name) {
        auto *edit = Named(new QLineEdit(this), name);
        form->addRow(Named(new QLabel(QString::fromLatin1(caption), this), labelName), edit);
        return edit;
    };
    ContentDir = field("Label_ContentDir", "Content Directory", "ContentDir");
    Groups = field("Label_Groups", "Groups", "Groups");
    FirstFrame = field("Label_FirstFrame", "First Frame", "FirstFrame");
    LastFrame = field("Label_LastFrame", "Last Frame", "LastFrame");
    Fields->addLayout(form);
    // Each pair continues the chain where the last one ended. Groups is the second row on screen
    // but comes last in the tab order, after Cancel.
    for (auto [from, to] : {std::pair<QWidget *, QWidget *>{ComboBox_Scene, GetInfo}, {GetInfo, RadioOnsite},
                            {RadioOnsite, RadioOffsite}, {RadioOffsite, ContentDir}, {ContentDir, FirstFrame},
                            {FirstFrame, LastFrame}, {LastFrame, OK}, {OK, Cancel}, {Cancel, Groups}})
        setTabOrder(from, to);
    // Lists the server's scenes in a modal wait inside the constructor, so it comes after all the
    // widgets are in place.
    FormCreate();
}

QList<EditRecord> TWatchAdd::Record() const
{
    // The argument order is content, first frame, last frame, groups, which is not the order of
    // the rows in the form.
    return {EditRecord::Add(SelectedScene(), TrimLow(ContentDir->text()), TrimLow(FirstFrame->text()), TrimLow(LastFrame->text()),
                            TrimLow(Groups->text()))};
}

void TWatchAdd::ShowSceneValues(const TWatchSceneInfo &info)
{
    // Get Info replaces whatever was typed in all four fields.
    ContentDir->setText(info.SceneContent);
    Groups->setText(info.SceneGroups);
    FirstFrame->setText(info.SceneFirstFrame);
    LastFrame->setText(info.SceneLastFrame);
}

void TWatchAdd::OKClick()
{
    // With no scene to add, the frame fields do not matter and are not checked.
    if (NothingFound()) {
        reject();
        return;
    }
    // Both fields are checked, so a user who got both wrong hears of both.
    const QString first = FrameNumberMessage(QStringLiteral("First Frame"), FirstFrame->text());
    const QString last = FrameNumberMessage(QStringLiteral("Last Frame"), LastFrame->text());
    for (const QString &message : {first, last}) {
        if (!message.isEmpty())
            Prompt().Ask(this, MessageKind::Confirmation, QStringLiteral("Error"), message, MessageButtons::Ok);
    }
    // An empty message means the field passed; otherwise the dialog stays open with its text kept
    // for correction.
    if (first.isEmpty() && last.isEmpty())
        accept();
}

} // namespace starvane
