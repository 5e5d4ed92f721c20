#pragma once
// Which whole frames the tiles in a listing of a segmented scene's image folder make, and
// the managing watcher's ledger of what it assembled ("tile_assembly.ini" beside its
// program). The ledger is read and written here alone.

#include "core/ini_file.h"
#include "core/listing_entry.h"
#include "core/tile_region.h"

#include <QMap>
#include <QSize>
#include <QString>
#include <QStringList>
#include <optional>

namespace starvane {

inline constexpr char kAssemblyLedgerName[] = "tile_assembly.ini";

// The name the whole scene gives an image of a tile: the tile tag taken out. Default names
// hold the tag before "seg" ("shot_a1_seg_rgb_0001.png" gives "shot_rgb_0001.png"); names a
// scene keeps hold it after their prefix ("final__a1_0001.png" gives "final_0001.png").
QString WholeFrameName(const QString &tileName, const QString &tag);

// The tiles of one whole frame, by tag: their names, and their listing lines (size and time:
// what changes when a tile is written again, as far as a listing tells).
struct TileSet {
    QString WholeName;
    QMap<QString, QString> Names;
    QMap<QString, QString> Lines;
    QString Signature() const;
};

// The whole frames whose every tag has a non-empty tile in a listing, by whole name.
QList<TileSet> CompleteTileSets(const QList<ListingEntry> &listing, const QStringList &tags);

class AssemblyLedger {
public:
    explicit AssemblyLedger(const QString &file);
    bool Save() const;

    // The output folders of segmented scenes (relative to the repository), in order.
    QStringList Folders() const;
    // Remembers a segment scene of folder by its tag.
    void AddSegment(const QString &folder, const QString &tag, const QString &scene);
    // The tags of a folder's segments, and each one's scene file.
    QMap<QString, QString> Segments(const QString &folder) const;
    std::optional<RegionLimits> Region(const QString &folder, const QString &tag) const;
    // The segment's scene was read (its region may still be none).
    bool HasRegion(const QString &folder, const QString &tag) const;
    // The segment's "RegionLimits" line, as its scene holds it, and its frame's size.
    void SetRegion(const QString &folder, const QString &tag, const QString &regionLine, const std::optional<QSize> &frameSize);
    // The whole frame's size, as the segment's scene says it; none when it says none (a
    // ledger of an earlier version).
    std::optional<QSize> FrameSize(const QString &folder, const QString &tag) const;
    // The signature of the tiles a whole frame was last assembled from ("" for none).
    QString Assembled(const QString &folder, const QString &kind, const QString &wholeName) const;
    void SetAssembled(const QString &folder, const QString &kind, const QString &wholeName, const QString &signature);
    void Forget(const QString &folder);

private:
    QString File;
    IniFile Ini;
};

} // namespace starvane
