/*
 * Sets up the scene chooser for one of two uses picked by the record kind: Hold lists queued
 * scenes, while every other kind gets the Release title and held scenes.
 */
#include "watcher/forms/watcher_hold_form.h"

#include <QComboBox>
#include <QPushButton>
#include <QRadioButton>

namespace starvane {

TWatchHold::TWatchHold(QueueWatcher &watcher, EditRecord::Kind kind, QWidget *parent)
    : TWatchSceneChoice(kind == EditRecord::Kind::Hold ? QStringLiteral("Hold Scene") : QStringLiteral("Release Scene"), kHeight,
                        watcher, parent),
      Kind(kind)
{
    setObjectName(kind == EditRecord::Kind::Hold ? QStringLiteral("WatchHold") : QStringLiteral("WatchRelease"));
    // Each pair starts where the last ended, making one unbroken tab chain.
    for (auto [from, to] : {std::pair<QWidget *, QWidget *>{RadioOnsite, RadioOffsite}, {RadioOffsite, ComboBox_Scene},
                            {ComboBox_Scene, OK}, {OK, Cancel}, {Cancel, GetInfo}})
        setTabOrder(from, to);
    FormCreate(kind == EditRecord::Kind::Hold ? Offer::Queued : Offer::Held);
}

} // namespace starvane
