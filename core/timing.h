#pragma once
// Timers set in whole seconds from the settings. An interval of 0 (or less) means the
// timer never fires: a 0 ms timer would spin the processor.

#include <QTimer>
#include <algorithm>
#include <climits>

namespace starvane {

inline void SetTimerSeconds(QTimer &timer, int seconds)
{
    timer.setInterval(std::clamp(seconds, 0, INT_MAX / 1000) * 1000);
    if (seconds <= 0)
        timer.stop();
}

inline void StartTimerIfSet(QTimer &timer)
{
    if (timer.interval() > 0 && !timer.isActive())
        timer.start();
}

} // namespace starvane
