/*
 * Draws an icon, a yellow disc on a 32 by 32 pixel ground of the caller's colour, and sets a
 * label's text to red or black.
 */
#include "core/ui/form_unit.h"

#include <QPainter>
#include <QPixmap>

namespace starvane {

QIcon ProgramIcon(const QColor &ground)
{
    QPixmap pixmap(32, 32);
    pixmap.fill(ground);
    QPainter painter(&pixmap);
    painter.setBrush(QColor(250, 200, 60));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QPoint(16, 16), 9, 9);
    return QIcon(pixmap);
}

void SetErrorColour(QLabel *label, bool red)
{
    label->setStyleSheet(red ? QStringLiteral("color: red;") : QStringLiteral("color: black;"));
}

} // namespace starvane
