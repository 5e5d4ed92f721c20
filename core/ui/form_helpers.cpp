/*
 * Builds small parts for windows and dialogs: an icon, a label's colour, a row of buttons, the
 * question asked on closing, and the move into the tray and back. HideInTray is to be given the
 * window's events and picks out the minimizing; ShowFromTray undoes what it did.
 */
#include "core/ui/form_helpers.h"

#include <QDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QWidget>

namespace starvane {

QIcon ProgramIcon(const QColor &ground)
{
    QPixmap pixmap(32, 32);
    pixmap.fill(ground);
    QPainter painter(&pixmap);
    painter.setBrush(QColor(250, 200, 60));
    painter.setPen(Qt::NoPen);
    // Centre 16 and radius 9 make a disc from 7 to 25, which leaves 7 of the 32 pixels on each
    // side to the ground.
    painter.drawEllipse(QPoint(16, 16), 9, 9);
    return QIcon(pixmap);
}

void SetErrorColour(QLabel *label, bool red)
{
    label->setStyleSheet(red ? QStringLiteral("color: red;") : QStringLiteral("color: black;"));
}

QHBoxLayout *OkCancelRow(QDialog *dialog, QPushButton *&ok, QPushButton *&cancel)
{
    // The row has no parent yet, so the caller must put it into a layout. The buttons belong to
    // the dialog, and the stretch ahead of them takes the spare width.
    auto *row = new QHBoxLayout;
    ok = Named(new QPushButton(QStringLiteral("OK"), dialog), "OK");
    cancel = Named(new QPushButton(QStringLiteral("Cancel"), dialog), "Cancel");
    ok->setDefault(true);
    row->addStretch();
    row->addWidget(ok);
    row->addWidget(cancel);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    return row;
}

Answer AskToCloseWhileWorking(QWidget *parent, const QString &program)
{
    const QString text = program + QStringLiteral(" is still working. Do you want to wait for it to finish?\r\n\r\n"
                                                  "Click Yes to quit when finished with current operations.\r\n"
                                                  "Click No to quit immediately.\r\n"
                                                  "Click Cancel to leave ")
                         + program + QStringLiteral(" open.");
    // The installed prompter answers; a ConsolePrompter returns Cancel for these buttons.
    return Prompt().Ask(parent, MessageKind::Confirmation, QStringLiteral("Are you sure?"), text, MessageButtons::YesNoCancel);
}

void HideInTray(QWidget *window, QSystemTrayIcon *tray, QEvent *event)
{
    // The event also comes when a window is maximized or restored, hence the test for minimized.
    // Without a tray there would be no icon to bring a hidden window back.
    if (event->type() == QEvent::WindowStateChange && window->isMinimized() && QSystemTrayIcon::isSystemTrayAvailable()) {
        tray->show();
        window->hide();
    }
}

void ShowFromTray(QWidget *window, QSystemTrayIcon *tray)
{
    tray->hide();
    // Clears the minimized state, which show() alone would keep; a window that was maximized
    // before comes back at its normal size.
    window->setWindowState(Qt::WindowNoState);
    window->show();
}

} // namespace starvane
