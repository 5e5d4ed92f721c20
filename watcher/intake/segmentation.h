#pragma once
// Scene segmentation: every scene dropped into the watch folder gets a time stamp in its
// name, and a scene that asks for it with an "oru_segment" line is split into region
// segments (2 x 2, 4 x 4 or 5 x 5), each a copy of the scene that renders one rectangle of
// the frame. All segments share the scene's output folder on the server.

#include <QDateTime>
#include <QString>
#include <QStringList>

namespace starvane {

struct Segment {
    QString Tag;        // "_a1_", row letter and column digit
    QString RegionLine; // "RegionLimits " + column range + " " + row range
};

// The segments of a segmentation mode (2, 3 or 4), row by row; none for any other mode.
QList<Segment> SegmentsOf(int mode);

// A segment's file name: the scene's name without ".lws", the tag and "seg.lws".
QString SegmentFileName(const QString &stem, const Segment &segment);

// The scene file name with "(date time)" before ".lws", "-" and "_" as separators.
QString StampedName(const QString &name, const QDateTime &when);

// The position the region lines go to: after the last "GlobalPixelAspect" line, or after
// the header ("LWSC" and its version) in older scenes that lack one.
qsizetype RegionInsertPosition(const QStringList &lines);
// Removes the scene's own limited region: the last "LimitedRegion" line and, when it is a
// "RegionLimits" line, the line after it.
void RemoveLimitedRegion(QStringList &lines);

// Writes one segment: the lines with "LimitedRegion 2" and the region line at position,
// the tag appended to the image prefix lines when the scene keeps its output names.
bool WriteSegmentScene(const QStringList &lines, qsizetype position, const Segment &segment, const QString &pathPrefix);

// The pass over the scenes of the watch folder named: stamp each, split those that ask for
// it and delete them, then move the scenes stamped and their segments into the upload
// folder, every scene of the pass stamped with the moment `now`. Two scenes that would go up
// under one name never do: the later one gets a suffix, said in a line. Returns those lines
// and errors for files it could not read or write.
QStringList SegmentScenes(const QString &watchFolder, const QStringList &scenes, const QDateTime &now);

} // namespace starvane
