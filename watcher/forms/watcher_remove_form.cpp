/*
 * Builds the scene chooser over queued scenes, with one tab chain from the queue buttons through
 * the scene list to OK, Cancel and GetInfo, each pair starting where the last ended.
 */
#include "watcher/forms/watcher_remove_form.h"

#include <QComboBox>
#include <QPushButton>
#include <QRadioButton>

namespace starvane {

TWatchRemove::TWatchRemove(QueueWatcher &watcher, QWidget *parent)
    : TWatchSceneChoice(QStringLiteral("Remove Scene"), kHeight, watcher, parent)
{
    setObjectName(QStringLiteral("WatchRemove"));
    for (auto [from, to] : {std::pair<QWidget *, QWidget *>{RadioOnsite, RadioOffsite}, {RadioOffsite, ComboBox_Scene},
                            {ComboBox_Scene, OK}, {OK, Cancel}, {Cancel, GetInfo}})
        setTabOrder(from, to);
    FormCreate(Offer::Queued);
}

} // namespace starvane
