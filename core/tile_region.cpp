/*
 * Turns a line of five words into four checked fractions, then scales them by a frame size into a
 * pixel rectangle.
 */
#include "core/tile_region.h"

#include "core/text.h"

#include <QStringList>
#include <cmath>

namespace starvane {

namespace {

int Edge(double fraction, int size)
{
    return int(std::lround(fraction * size));
}

} // namespace

std::optional<RegionLimits> ParseRegionLimits(const QString &line)
{
    const QStringList words = TrimLow(line).split(u' ', Qt::SkipEmptyParts);
    if (words.size() != 5 || words[0] != u"RegionLimits")
        return std::nullopt;
    double edges[4] = {};
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        edges[i] = words[i + 1].toDouble(&ok);
        // Negated so that NaN, for which both comparisons are false, is rejected too.
        if (!ok || !(edges[i] >= 0 && edges[i] <= 1))
            return std::nullopt;
    }
    const RegionLimits limits{edges[0], edges[1], edges[2], edges[3]};
    if (!(limits.Left < limits.Right && limits.Top < limits.Bottom))
        return std::nullopt;
    return limits;
}

QRect RegionRect(const RegionLimits &limits, const QSize &frame)
{
    const int left = Edge(limits.Left, frame.width());
    const int top = Edge(limits.Top, frame.height());
    // Sizes are differences of rounded edges, not rounded themselves: at width 101, halves split
    // at 0.5 get 51 and 50 pixels, where rounding each 50.5 would give 102.
    return QRect(left, top, Edge(limits.Right, frame.width()) - left, Edge(limits.Bottom, frame.height()) - top);
}

} // namespace starvane
