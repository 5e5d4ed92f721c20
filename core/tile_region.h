#pragma once
// The region a tile of a segmented scene renders: its "RegionLimits" line gives the left,
// right, top and bottom edges as fractions of the frame ("RegionLimits 0.6 .8 0 0.2").
// The renderer and the assembly of whole frames turn it into pixels the same way.

#include <QRect>
#include <QSize>
#include <QString>
#include <optional>

namespace starvane {

struct RegionLimits {
    double Left = 0;
    double Right = 1;
    double Top = 0;
    double Bottom = 1;
    bool operator==(const RegionLimits &) const = default;
};

// The limits of a "RegionLimits" line; none for another line, or fractions outside 0 to 1
// or edges out of order.
std::optional<RegionLimits> ParseRegionLimits(const QString &line);

// The pixels of a frame of that size the region covers. Each edge falls on the nearest
// pixel boundary, so neighbouring regions meet without a gap or an overlap.
QRect RegionRect(const RegionLimits &limits, const QSize &frame);

} // namespace starvane
