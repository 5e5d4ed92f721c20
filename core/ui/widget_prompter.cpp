/*
 * Translates the seam's message kinds and button sets into Qt's modal dialogs, and the button
 * pressed back into an Answer. Each call returns only once the user has answered, while other
 * events of the program may still be handled. A cancelled chooser gives an empty string, which
 * callers take as nothing chosen.
 */
#include "core/ui/widget_prompter.h"

#include <QFileDialog>
#include <QMessageBox>

namespace starvane {

Answer WidgetPrompter::Ask(QWidget *parent, MessageKind kind, const QString &title,
                           const QString &text, MessageButtons buttons)
{
    // Stays as it is for MessageButtons::Ok, which none of the branches below names.
    QMessageBox::StandardButtons standard = QMessageBox::Ok;
    if (buttons == MessageButtons::YesNo || buttons == MessageButtons::YesNoDefaultNo)
        standard = QMessageBox::Yes | QMessageBox::No;
    else if (buttons == MessageButtons::YesCancel)
        standard = QMessageBox::Yes | QMessageBox::Cancel;
    else if (buttons == MessageButtons::YesNoCancel)
        standard = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    const QMessageBox::Icon icon = kind == MessageKind::Error ? QMessageBox::Critical
                                   : kind == MessageKind::Confirmation ? QMessageBox::Question
                                                                       : QMessageBox::Information;
    QMessageBox box(icon, title, text, standard, parent);
    // Escape and closing the box count as No too, so only a deliberate Yes confirms.
    if (buttons == MessageButtons::YesNoDefaultNo) {
        box.setDefaultButton(QMessageBox::No);
        box.setEscapeButton(QMessageBox::No);
    }
    switch (box.exec()) {
    case QMessageBox::Yes: return Answer::Yes;
    case QMessageBox::No: return Answer::No;
    case QMessageBox::Cancel: return Answer::Cancel;
    // A box with only OK ends here, also when it is closed by Escape.
    default: return Answer::Ok;
    }
}

QString WidgetPrompter::OpenFile(QWidget *parent, const QString &filter)
{
    return QFileDialog::getOpenFileName(parent, {}, {}, filter);
}

QString WidgetPrompter::SaveFile(QWidget *parent, const QString &filter)
{
    // QFileDialog asks before overwriting an existing file.
    return QFileDialog::getSaveFileName(parent, {}, {}, filter);
}

QString WidgetPrompter::ChooseFolder(QWidget *parent, const QString &title, const QString &start)
{
    return QFileDialog::getExistingDirectory(parent, title, start);
}

} // namespace starvane
