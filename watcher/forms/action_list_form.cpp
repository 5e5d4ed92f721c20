#include "watcher/forms/action_list_form.h"

#include "core/ui/form_helpers.h"
#include "watcher/engine/completion_check.h"
#include "watcher/engine/queue_watcher.h"
#include "watcher/forms/scene_choice_form.h"
#include "watcher/engine/server_actions.h"
#include "watcher/forms/wait_windows.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

namespace starvane {

TWatchActionList::TWatchActionList(const QString &caption, QSize size, const QString &explanation, QueueWatcher &watcher,
                                   QWidget *parent)
    : QDialog(parent), Watcher(watcher), Explanation(explanation)
{
    setWindowTitle(caption);
    setFixedSize(size);
    auto *layout = new QVBoxLayout(this);
    SceneRow = new QHBoxLayout;
    ComboBox_Scene = Named(new QComboBox(this), "ComboBox_Scene");
    Button_Go = Named(new QPushButton(QStringLiteral("Go"), this), "Button_Go");
    Button_Go->setEnabled(false);
    SceneRow->addWidget(ComboBox_Scene, 1);
    SceneRow->addWidget(Button_Go);
    layout->addLayout(SceneRow);
    Label1 = Named(new QLabel(explanation, this), "Label1");
    Label1->setWordWrap(true);
    layout->addWidget(Label1);
    Memo_Listing = Named(new QPlainTextEdit(this), "Memo_Listing");
    Memo_Listing->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo_Listing->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo_Listing->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    layout->addWidget(Memo_Listing, 1);
    layout->addLayout(OkCancelRow(this, OK, Cancel));
    connect(Button_Go, &QPushButton::clicked, this, &TWatchActionList::Button_GoClick);
    connect(OK, &QPushButton::clicked, this, &TWatchActionList::OKClick);
}

QCheckBox *TWatchActionList::AddSegmentOption(const QString &caption, const char *name)
{
    auto *option = Named(new QCheckBox(caption, this), name);
    SceneRow->insertWidget(1, option);
    const auto follow = [this, option] {
        const bool segment = !SegmentTag(SelectedScene()).isEmpty();
        option->setEnabled(segment);
        if (!segment)
            option->setChecked(false);
    };
    connect(ComboBox_Scene, &QComboBox::currentTextChanged, option, follow);
    follow();
    return option;
}

QString TWatchActionList::Root() const
{
    return Watcher.CurrentSettings().ftpSubDirectory;
}

bool TWatchActionList::FillScenes()
{
    const bool found = FillSceneList(ComboBox_Scene, Watcher.Server(), this);
    Button_Go->setEnabled(found);
    return found;
}

void TWatchActionList::Choose(const QString &scene)
{
    ChooseListedScene(ComboBox_Scene, scene);
}

QString TWatchActionList::SelectedScene() const
{
    return ListedScene(ComboBox_Scene);
}

QStringList TWatchActionList::ActionLines() const
{
    const QString text = Memo_Listing->toPlainText();
    return text.isEmpty() ? QStringList() : text.split(u'\n');
}

void TWatchActionList::SetWorking(bool working)
{
    OK->setEnabled(!working);
    Cancel->setEnabled(!working);
}

void TWatchActionList::ClearListing()
{
    Memo_Listing->clear();
    Label1->setText(Explanation);
}

void TWatchActionList::SaySummary(const QString &what)
{
    const QStringList lines = ActionLines();
    const qsizetype folders = std::count_if(lines.begin(), lines.end(), [](const QString &l) { return l.startsWith(u"dir|"); });
    QString summary = QStringLiteral("%1 lines: %2 %3").arg(lines.size()).arg(lines.size() - folders).arg(what);
    if (folders > 0)
        summary += QStringLiteral(", %1 folders").arg(folders);
    Label1->setText(Label1->text() + u'\n' + summary);
}

void TWatchActionList::ListingPhase(const ListingStep &step)
{
    TWatchFileLister lister(Watcher.Server(), this);
    lister.StartListing(step.Pattern);
    const StepActions actions = lister.exec() == QDialog::Accepted ? ActionsOfStep(lister.Listed, step) : StepActions{step.After, {}};
    for (const QString &line : LinesOf(actions.Actions))
        Memo_Listing->appendPlainText(line);
    if (!actions.Note.isEmpty())
        Label1->setText(Label1->text() + u'\n' + actions.Note);
}

void TWatchActionList::OKClick()
{
    accept();
}

} // namespace starvane
