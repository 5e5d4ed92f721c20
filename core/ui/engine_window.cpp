#include "core/ui/engine_window.h"

#include "core/ui/form_helpers.h"

#include <QCloseEvent>
#include <QSystemTrayIcon>

namespace starvane {

EngineWindow::EngineWindow(const QString &program, const QColor &ground, QWidget *parent)
    : QMainWindow(parent), Program(program)
{
    setWindowIcon(ProgramIcon(ground));
    TrayIcon1 = Named(new QSystemTrayIcon(ProgramIcon(ground), this), "TrayIcon1");
    TrayIcon1->setToolTip(program);
    connect(TrayIcon1, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::DoubleClick)
            TrayIcon1DblClick();
    });
}

bool EngineWindow::FormCloseQuery()
{
    if (!EngineHasWork())
        return true;
    switch (AskToCloseWhileWorking(this, Program)) {
    case Answer::Yes:
        EngineQuitWhenDone();
        return false;
    case Answer::Cancel:
        return false;
    default:
        return true;
    }
}

void EngineWindow::closeEvent(QCloseEvent *event)
{
    if (ClosedOnce || FormCloseQuery()) {
        if (!ClosedOnce)
            FormClose();
        event->accept();
    } else {
        event->ignore();
    }
}

void EngineWindow::FormClose()
{
    ClosedOnce = true;
    EngineStop();
    TrayIcon1->hide();
    emit Closed();
}

void EngineWindow::CloseOnce()
{
    if (!ClosedOnce)
        FormClose();
}

void EngineWindow::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    HideInTray(this, TrayIcon1, event);
}

void EngineWindow::TrayIcon1DblClick()
{
    ShowFromTray(this, TrayIcon1);
}

} // namespace starvane
