/*
 * Builds the scene chooser over queued scenes, its tab order one chain from the queue buttons
 * through the scene list to the other buttons, each pair starting where the last ended.
 */
#include "watcher/forms/watcher_top_form.h"

#include <QComboBox>
#include <QPushButton>
#include <QRadioButton>

namespace starvane {

TWatchTop::TWatchTop(QueueWatcher &watcher, QWidget *parent)
    : TWatchSceneChoice(QStringLiteral("Top Scene"), kHeight, watcher, parent)
{
    setObjectName(QStringLiteral("WatchTop"));
    for (auto [from, to] : {std::pair<QWidget *, QWidget *>{RadioOnsite, RadioOffsite}, {RadioOffsite, ComboBox_Scene},
                            {ComboBox_Scene, OK}, {OK, Cancel}, {Cancel, GetInfo}})
        setTabOrder(from, to);
    FormCreate(Offer::Queued);
}

} // namespace starvane
