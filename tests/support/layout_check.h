#pragma once
// Whether a window shows each of its labels whole: the check of the dialogs laid out by
// their layouts, at any scale.

#include <QLabel>
#include <QRect>
#include <QStringList>
#include <QWidget>

namespace starvane::test {

// The visible labels of window that are not shown whole, each named with why: lower than
// its size hint, narrower than it (a word-wrapped one may wrap instead), outside the
// window, or over another label.
inline QStringList LabelsNotShownWhole(const QWidget &window)
{
    QStringList problems;
    QList<std::pair<QString, QRect>> placed;
    for (const QLabel *label : window.findChildren<QLabel *>()) {
        if (!label->isVisibleTo(&window))
            continue;
        const QString name = label->objectName().isEmpty() ? label->text() : label->objectName();
        const QRect rect(label->mapTo(&window, QPoint(0, 0)), label->size());
        const QSize hint = label->sizeHint();
        if (rect.height() < hint.height())
            problems << QStringLiteral("%1 is %2 high of %3").arg(name).arg(rect.height()).arg(hint.height());
        if (!label->wordWrap() && rect.width() < hint.width())
            problems << QStringLiteral("%1 is %2 wide of %3").arg(name).arg(rect.width()).arg(hint.width());
        if (!window.rect().contains(rect))
            problems << name + QStringLiteral(" reaches out of the window");
        for (const auto &[other, otherRect] : placed) {
            if (rect.intersects(otherRect))
                problems << name + QStringLiteral(" lies over ") + other;
        }
        placed.append({name, rect});
    }
    return problems;
}

} // namespace starvane::test
