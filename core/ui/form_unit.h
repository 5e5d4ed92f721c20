#pragma once
// Small pieces both programs' windows share.

#include <QColor>
#include <QIcon>
#include <QLabel>
#include <QString>

namespace starvane {

// Gives a control the name tests and the spec's handlers know it by.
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

} // namespace starvane
