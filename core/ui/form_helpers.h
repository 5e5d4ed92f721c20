#pragma once
// Small pieces both programs' windows share.

#include "core/ui/message_seam.h"

#include <QColor>
#include <QIcon>
#include <QLabel>
#include <QString>

class QDialog;
class QEvent;
class QHBoxLayout;
class QPushButton;
class QSystemTrayIcon;

namespace starvane {

// Gives a control the object name its handlers and the tests find it by.
template <typename Widget>
Widget *Named(Widget *widget, const char *name)
{
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

// The program icon: a star on a coloured ground.
QIcon ProgramIcon(const QColor &ground);

// Black, or red for an error.
void SetErrorColour(QLabel *label, bool red);

// The "OK" (default) and "Cancel" buttons of a dialog, right-aligned in a row; OK is left
// to the caller, Cancel rejects.
QHBoxLayout *OkCancelRow(QDialog *dialog, QPushButton *&ok, QPushButton *&cancel);

// Asked when the window closes while the program still works: Yes quits when the work is
// done, No at once, Cancel keeps the window open.
Answer AskToCloseWhileWorking(QWidget *parent, const QString &program);

// Minimizing moves the window behind its tray icon, where the platform has a tray; a double
// click on the icon brings it back.
void HideInTray(QWidget *window, QSystemTrayIcon *tray, QEvent *event);
void ShowFromTray(QWidget *window, QSystemTrayIcon *tray);

} // namespace starvane
