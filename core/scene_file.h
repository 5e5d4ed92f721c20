#pragma once
// The lines of a LightWave scene file that the farm reads and edits: the frame range, the
// image output lines, and the lines artists add ("oru_content", "oru_groups",
// "oru_segment", "oru_preserveOutput 2"). Lines are kept as bytes (see FromBytes), so a
// scene written back differs only in the lines that were edited.

#include "core/naming.h"
#include "core/queue_kind.h"

#include <QSize>
#include <QString>
#include <QStringList>
#include <optional>

namespace starvane {

enum class ImageKind { Rgb, Alpha };

// The values intake takes from a scene. Each line is lower-cased (A-Z) and trimmed, and
// a value starts at a fixed position: one separating character after its keyword.
struct SceneValues {
    QString FirstFrame;
    QString LastFrame;
    QString Content;
    QString Groups = QString::fromLatin1(kDefaultGroup);
    // Some content line (not only the last) names a ".zip" archive.
    bool NamesArchive = false;
    // The queue the scene goes to: a node fetches an archive, so it is offsite.
    Queue In() const { return NamesArchive ? Queue::Offsite : Queue::Onsite; }
    // The segmentation mode: 1 (whole scene) without an "oru_segment" line; a value that is
    // not a whole number gives 0.
    int Segment = 1;
};

// What every face says of a scene that saves no image.
QString SavesNoImagesText(const QString &scene);

class SceneFile {
public:
    // Returns false when the file cannot be read. A leading byte-order mark is read past.
    bool Load(const QString &path);
    // Writes every line ended by CR LF, after the byte-order mark the file was read with;
    // returns false on failure.
    bool Save(const QString &path) const;

    // The first line at or after from that equals text once trimmed, letter case ignored;
    // -1 when there is none.
    qsizetype Find(const QString &text, qsizetype from = 0) const;
    // The "SaveRGB 1" or "SaveAlpha 1" line; -1 when the scene saves no such images.
    qsizetype SaveLine(ImageKind kind) const;
    // The scene saves images of some kind: without, nothing it renders reaches the server.
    bool SavesImages() const { return SaveLine(ImageKind::Rgb) >= 0 || SaveLine(ImageKind::Alpha) >= 0; }
    // The path of the prefix line that follows the save line, trimmed; none when the scene
    // saves no such images or the next line is no prefix line.
    std::optional<QString> ImagePrefix(ImageKind kind) const;
    // Makes the line after the save line a prefix line for prefix (appended when the save
    // line is the last). Does nothing without a save line.
    void SetImagePrefix(ImageKind kind, const QString &prefix);
    // The scene keeps its own image names: an "oru_preserveOutput 2" line below the first.
    bool PreservesOutput() const;
    SceneValues Values() const;
    // The "FrameSize W H" line's size; none without one, or with sizes no image has.
    std::optional<QSize> FrameSize() const;
    // Every content line naming a ".zip" archive is rewritten to name it as it is uploaded
    // (lower case, "_" for blanks). Returns whether the scene has such a line.
    bool NameArchivesAsUploaded();
    // The archives the content lines name, as they are uploaded.
    QStringList ArchiveNames() const;

    QStringList Lines;
    bool ByteOrderMark = false;
};

} // namespace starvane
