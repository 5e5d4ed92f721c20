/*
 * Works out which whole frames a listing's tiles complete, and keeps a ledger of segments, regions
 * and assembled frames in an ini file with one section per output folder. CompleteTileSets maps
 * tile names to whole frame names and gathers the tiles by tag; a set's Signature is text the
 * ledger can store and a later listing can be compared with. The setters change only Ini, so Save
 * has to follow for changes to reach File.
 */
#include "watcher/tiles/tile_frames.h"

#include "core/listing_entry.h"
#include "core/naming.h"
#include "core/text.h"

#include <QStringList>

namespace starvane {

namespace {

constexpr char kSegmentKey[] = "Segment";
constexpr char kRegionKey[] = "Region";
constexpr char kFrameSizeKey[] = "FrameSize";

QString Key(const char *what, const QString &tag)
{
    return QString::fromLatin1(what) + tag;
}

} // namespace

QString WholeFrameName(const QString &tileName, const QString &tag)
{
    QString name = tileName;
    // With tag "_a1_", "shot_a1_seg_rgb_0001.png" has "_a1_seg_" at 4; those 8 characters (the tag
    // and the 4 of "seg_") become one "_", which keeps "shot" and "rgb" apart.
    if (const qsizetype seg = name.lastIndexOf(tag + QStringLiteral("seg_")); seg >= 0)
        return name.replace(seg, tag.size() + 4, QStringLiteral("_"));
    if (const qsizetype at = name.lastIndexOf(tag); at >= 0)
        return name.remove(at, tag.size());
    return {};
}

QString TileSet::Signature() const
{
    // QMap walks Lines in tag order and simplified() evens out the spacing, so neither the
    // listing's order nor its column padding changes the signature.
    QStringList parts;
    for (const QString &line : Lines)
        parts << line.simplified();
    return parts.join(QStringLiteral(" | "));
}

QList<TileSet> CompleteTileSets(const QList<ListingEntry> &listing, const QStringList &tags)
{
    QMap<QString, TileSet> sets;
    for (const ListingEntry &entry : listing) {
        // Names become local file names: only plain ones are taken.
        if (entry.IsFolder || entry.Size <= 0 || !IsPlainFileName(entry.Name))
            continue;
        // The tag that comes last in the name: a prefix may hold tag-like text before it.
        QString tag;
        qsizetype at = -1;
        for (const QString &candidate : tags) {
            const qsizetype found = entry.Name.lastIndexOf(candidate);
            if (found > at) {
                at = found;
                tag = candidate;
            }
        }
        const QString whole = tag.isEmpty() ? QString() : WholeFrameName(entry.Name, tag);
        // The whole name becomes part of an ini key in SetAssembled, where "=" would end the key
        // early.
        if (whole.isEmpty() || whole.contains(u'='))
            continue;
        TileSet &set = sets[whole];
        set.WholeName = whole;
        set.Names.insert(tag, entry.Name);
        set.Lines.insert(tag, entry.Line);
    }
    QList<TileSet> complete;
    // Names holds one entry per distinct tag, so equal counts mean that no tag lacks a tile; a tag
    // repeated in tags would keep every set incomplete.
    for (const TileSet &set : std::as_const(sets)) {
        if (set.Names.size() == tags.size())
            complete << set;
    }
    return complete;
}

AssemblyLedger::AssemblyLedger(const QString &file) : File(file), Ini(file) {}

bool AssemblyLedger::Save() const
{
    return Ini.Save(File);
}

QStringList AssemblyLedger::Folders() const
{
    return Ini.SectionNames();
}

void AssemblyLedger::AddSegment(const QString &folder, const QString &tag, const QString &scene)
{
    Ini.WriteString(folder, Key(kSegmentKey, tag), scene);
}

QMap<QString, QString> AssemblyLedger::Segments(const QString &folder) const
{
    QMap<QString, QString> segments;
    const QString prefix = QString::fromLatin1(kSegmentKey);
    for (const QString &key : Ini.KeyNames(folder)) {
        // What follows the prefix is the tag. SetAssembled's keys share this section, so a kind
        // must not begin with "Segment".
        if (key.startsWith(prefix))
            segments.insert(key.mid(prefix.size()), Ini.ReadString(folder, key, {}));
    }
    return segments;
}

std::optional<RegionLimits> AssemblyLedger::Region(const QString &folder, const QString &tag) const
{
    return ParseRegionLimits(Ini.ReadString(folder, Key(kRegionKey, tag), {}));
}

bool AssemblyLedger::HasRegion(const QString &folder, const QString &tag) const
{
    return Ini.KeyExists(folder, Key(kRegionKey, tag));
}

void AssemblyLedger::SetRegion(const QString &folder, const QString &tag, const QString &regionLine, const std::optional<QSize> &frameSize)
{
    Ini.WriteString(folder, Key(kRegionKey, tag), regionLine);
    // An unknown size is written as an empty value, which replaces an older size and which
    // FrameSize reads as none.
    Ini.WriteString(folder, Key(kFrameSizeKey, tag), frameSize ? QStringLiteral("%1 %2").arg(frameSize->width()).arg(frameSize->height()) : QString());
}

std::optional<QSize> AssemblyLedger::FrameSize(const QString &folder, const QString &tag) const
{
    const QStringList sides = Ini.ReadString(folder, Key(kFrameSizeKey, tag), {}).split(u' ');
    bool wideOk = false;
    bool highOk = false;
    const int wide = sides.value(0).toInt(&wideOk);
    const int high = sides.value(1).toInt(&highOk);
    return sides.size() == 2 && wideOk && highOk && wide > 0 && high > 0 ? std::optional<QSize>(QSize(wide, high)) : std::nullopt;
}

QString AssemblyLedger::Assembled(const QString &folder, const QString &kind, const QString &wholeName) const
{
    return Ini.ReadString(folder, kind + u' ' + wholeName, {});
}

void AssemblyLedger::SetAssembled(const QString &folder, const QString &kind, const QString &wholeName, const QString &signature)
{
    Ini.WriteString(folder, kind + u' ' + wholeName, signature);
}

void AssemblyLedger::Forget(const QString &folder)
{
    // The signatures go with the section, so Assembled then gives "" for every frame of the
    // folder.
    Ini.EraseSection(folder);
}

} // namespace starvane
