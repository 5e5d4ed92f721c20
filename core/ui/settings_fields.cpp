/*
 * Ties a dialog's boxes to settings keys through one list of fields, which Add and AddRow fill.
 * TakeInto walks the list to write what the boxes hold into a settings object; Accepts then asks
 * that object for its problems and uses the same list to find the box behind the first one. The
 * list keeps plain pointers to keys and boxes, so these must live as long as it is used.
 */
#include "core/ui/settings_fields.h"

#include "core/settings.h"
#include "core/ui/message_seam.h"

#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>

namespace starvane {

QPushButton *BrowseButton(const char *name, QWidget *parent)
{
    auto *button = new QPushButton(QStringLiteral("Browse\u2026"), parent);
    button->setObjectName(QString::fromLatin1(name));
    // Enter in a box means OK, never a chooser.
    button->setAutoDefault(false);
    return button;
}

// The layout makes the row the parent of both widgets. The row itself has no parent until the
// caller places it, as AddRow does through its form.
QWidget *WithBrowse(QLineEdit *edit, QPushButton *browse)
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(edit, 1);
    layout->addWidget(browse);
    return row;
}

void ChooseFolderInto(QWidget *owner, QLineEdit *edit)
{
    // The chooser starts from the path now in the box. Qt returns paths with forward slashes,
    // hence the conversion before the text is shown.
    const QString folder = Prompt().ChooseFolder(owner, QString(), edit->text());
    if (!folder.isEmpty())
        edit->setText(QDir::toNativeSeparators(folder));
}

QLineEdit *FieldEdit(const char *name, int limit, QWidget *parent)
{
    auto *edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setMaxLength(limit);
    return edit;
}

QCheckBox *FieldCheck(const char *name, const char *caption, QWidget *parent)
{
    auto *box = new QCheckBox(QString::fromLatin1(caption), parent);
    box->setObjectName(QString::fromLatin1(name));
    return box;
}

void SettingsFields::AddRow(QFormLayout *form, const char *key, const char *label, QLineEdit *edit, QWidget *shown, Stored stored)
{
    const QString caption = QString::fromLatin1(label);
    form->addRow(caption, shown != nullptr ? shown : edit);
    // The field keeps the edit itself, not the row shown around it: its text is read later and it
    // takes the focus.
    Add(key, edit, caption, std::move(stored));
}

QString TrimmedText(const QString &typed)
{
    return typed.trimmed();
}

// Only an empty or blank text becomes 0; any other goes on as typed, so " 21 " keeps its blanks
// here.
QString PortOrOff(const QString &typed)
{
    return typed.trimmed().isEmpty() ? QStringLiteral("0") : typed;
}

void FitContents(QWidget *window, int leastWidth, int leastHeight)
{
    // The larger of each side counts: a hint of 300 x 500 with a least of 400 x 300 gives 400 x
    // 500. The hint comes from the present contents, so the window must be filled first.
    const QSize least = window->minimumSizeHint().expandedTo(QSize(leastWidth, leastHeight));
    window->setMinimumSize(least);
    window->resize(window->size().expandedTo(least));
}

void SettingsFields::Add(const char *key, QLineEdit *edit, const QString &label, Stored stored)
{
    Fields.append({key, edit, nullptr, label, std::move(stored)});
}

void SettingsFields::Add(const char *key, QCheckBox *box)
{
    Fields.append({key, nullptr, box, box->text(), {}});
}

void SettingsFields::TakeInto(TOru_Settings &settings) const
{
    // A check box is kept as 1 or 0; a text goes through its Keep function when it has one.
    for (const Field &field : Fields) {
        if (field.Box != nullptr)
            settings.Take(field.Key, field.Box->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
        else
            settings.Take(field.Key, field.Keep ? field.Keep(field.Edit->text()) : field.Edit->text());
    }
    settings.Tidy();
}

const SettingsFields::Field *SettingsFields::FieldOf(const SettingProblem &problem) const
{
    for (const Field &field : Fields) {
        if (problem.Key == QLatin1StringView(field.Key))
            return &field;
    }
    return nullptr;
}

bool SettingsFields::Accepts(QDialog *dialog, const TOru_Settings &changed) const
{
    const QList<SettingProblem> problems = changed.Problems();
    if (problems.isEmpty())
        return true;
    const SettingProblem &first = problems.first();
    const Field *field = FieldOf(first);
    // A key no box of this dialog edits (a hand-edited file) is named as the file names it.
    if (field == nullptr) {
        Prompt().Ask(dialog, MessageKind::Error, QStringLiteral("Settings"), first.Line, MessageButtons::Ok);
        return false;
    }
    // The caption serves as the field's name in a sentence, so "Port:" is quoted as "Port".
    QString label = field->Label.trimmed();
    if (label.endsWith(u':'))
        label.chop(1);
    // Both texts go into one arg call, so a percent sign with a digit in the label is not taken
    // for a place marker.
    Prompt().Ask(dialog, MessageKind::Error, QStringLiteral("Settings"),
                 QStringLiteral("The value of \"%1\" %2.").arg(label, first.Why), MessageButtons::Ok);
    QWidget *box = field->Edit != nullptr ? static_cast<QWidget *>(field->Edit) : field->Box;
    // The page that holds the box must be in front before the box gets the focus. The search goes
    // through all depths, so tabs within tabs are turned too.
    for (QTabWidget *tabs : dialog->findChildren<QTabWidget *>()) {
        for (int i = 0; i < tabs->count(); ++i) {
            if (tabs->widget(i)->isAncestorOf(box))
                tabs->setCurrentIndex(i);
        }
    }
    box->setFocus(Qt::OtherFocusReason);
    if (field->Edit != nullptr)
        field->Edit->selectAll();
    return false;
}

} // namespace starvane
